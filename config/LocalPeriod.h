#pragma once

// The local hour or the local date of an instant as it is lived: the stretch
// of time through which it stays the same. A daylight-saving change makes
// such a stretch shorter or longer than its hour or day, starts it at other
// than minute 0 (a change by half an hour, or at a quarter to the hour), or
// splits one hour of the clock into two stretches with another hour between
// them; stepping a wall-clock field by whole hours or days then passes over
// times that are there or lands on times that are not.

#include <ctime>

namespace orx {
namespace util {

enum class LocalPeriod { Hour, Day };

// The first and the last second of the stretch that holds the instant; the
// instant itself when the calendar cannot hold it.
time_t firstSecondOf(LocalPeriod period, time_t at);
time_t lastSecondOf(LocalPeriod period, time_t at);

}  // namespace util
}  // namespace orx
