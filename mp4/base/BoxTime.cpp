/*
 * Reads the UTC clock into a VDateTime and turns such a record into the seconds-since-1904 count
 * that box time stamps hold; currentBoxTime does both steps in turn.
 */
#include "mp4/base/BoxTime.h"

#include <ctime>

namespace orx {
namespace mp4 {

uint32_t const NumDaysinMonths[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

void GetSystemTime(Quenda::VDateTime* time) {
    if (time == nullptr) return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    time->kind = 2;
    time->day = uint8_t(utc.tm_mday);
    time->month = uint8_t(utc.tm_mon + 1);
    time->year = uint16_t(utc.tm_year + 1900);
    time->hour = uint8_t(utc.tm_hour);
    time->minute = uint8_t(utc.tm_min);
    time->second = uint8_t(utc.tm_sec);
    time->millisecond = 0;
}

uint64_t secondsSince1904(Quenda::VDateTime const& time) {
    // Every year divisible by 4 is a leap year between 1904 and 2099.
    uint64_t year = time.year;
    // A month outside 1 to 12 counts as January, so the table index stays in range.
    uint32_t month = time.month >= 1 && time.month <= 12 ? time.month : 1;
    // (year - 1901) / 4 counts the leap years before `year`; 1905-03-01 gives 365 + 1 + 59 + 0 + 0
    // = 425 days.
    uint64_t days = (year - 1904) * 365 + (year - 1901) / 4 + NumDaysinMonths[month - 1] +
                    ((month > 2 && year % 4 == 0) ? 1 : 0) + time.day - 1;
    return days * 86400 + uint64_t(time.hour) * 3600 + uint64_t(time.minute) * 60 + time.second;
}

uint64_t currentBoxTime() {
    Quenda::VDateTime now;
    GetSystemTime(&now);
    return secondsSince1904(now);
}

}  // namespace mp4
}  // namespace orx
