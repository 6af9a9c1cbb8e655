#include "core/time_cast.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace orx {
namespace util {

int dsleep(TimeSpan span) {
    timespec const duration = time_cast<timespec, TimeSpan>(span);
    return nanosleep(&duration, nullptr);
}

namespace {

// Keeps absurd requests inside the types the system calls take; the calls
// themselves then refuse what they cannot do.
double clamped(double value, double low, double high) { return std::isnan(value) ? 0 : std::clamp(value, low, high); }

}  // namespace

int dsleep(double seconds) {
    double const bounded = clamped(seconds, -1e15, 1e15);
    double const whole = std::trunc(bounded);
    timespec duration;
    duration.tv_sec = static_cast<time_t>(whole);
    duration.tv_nsec = static_cast<long>((bounded - whole) * 1000000000.0);
    return nanosleep(&duration, nullptr);
}

int msleep(double millis) { return usleep(static_cast<useconds_t>(clamped(millis * 1000, 0, 4294967295.0))); }

}  // namespace util
}  // namespace orx
