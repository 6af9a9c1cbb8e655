#pragma once

#include "core/NBTime.h"
#include "core/Time.h"
#include "core/TimeSpan.h"

#include <ctime>

namespace orx {
namespace util {

// Conversions between the library's time types and the system's.
template <class To, class From>
To time_cast(From const& from);

template <>
inline NBTime time_cast<NBTime, Time>(Time const& time) {
    return NBTime((time - Time::unixEpoch()).asSeconds<double>());
}

template <>
inline Time time_cast<Time, NBTime>(NBTime const& time) {
    return Time::unixEpoch() + TimeSpan::seconds<double>(time.getTime());
}

// Both parts carry the span's sign (truncating division); nanosleep refuses a
// negative span with EINVAL.
template <>
inline timespec time_cast<timespec, TimeSpan>(TimeSpan const& span) {
    int64_t const nanos = span.asNanos();
    timespec result;
    result.tv_sec = static_cast<time_t>(nanos / 1000000000);
    result.tv_nsec = static_cast<long>(nanos % 1000000000);
    return result;
}

// Sleeps return the system call's result: 0, or -1 with errno (for example
// after a signal).
int dsleep(TimeSpan span);
int dsleep(double seconds);
int msleep(double millis);

}  // namespace util
}  // namespace orx
