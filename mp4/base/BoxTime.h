#pragma once

#include <cstdint>

namespace Quenda {

// A calendar time record; kind 2 is UTC.
struct VDateTime {
    int32_t kind = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    uint16_t year = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint16_t millisecond = 0;
};

}  // namespace Quenda

namespace orx {
namespace mp4 {

// Days before each month of a common year.
extern uint32_t const NumDaysinMonths[12];

// Fills the record with the current UTC time (kind 2, millisecond 0). A null
// pointer does nothing.
void GetSystemTime(Quenda::VDateTime* time);

// Whole seconds since 1904-01-01 00:00:00 UTC, the epoch of the box time
// stamps, for a calendar time between 1904 and 2099.
uint64_t secondsSince1904(Quenda::VDateTime const& time);

// The current time as a box time stamp.
uint64_t currentBoxTime();

}  // namespace mp4
}  // namespace orx
