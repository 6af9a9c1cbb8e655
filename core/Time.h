/*
 * A Time is one 64-bit count of 100-nanosecond units since the Unix epoch. Adding a TimeSpan moves
 * it, and subtracting two Times gives a TimeSpan, all by plain integer arithmetic.
 */
#pragma once

#include "core/TimeSpan.h"

namespace orx {
namespace util {

// A point in time in 100-nanosecond units since 1970-01-01 00:00:00 UTC.
class Time {
public:
    explicit Time(long hectonanos) : m_hectonanos(hectonanos) {}

    static Time unixEpoch() { return Time(0); }

    int64_t asHectonanos() const { return m_hectonanos; }

    Time& operator+=(TimeSpan const& span) {
        m_hectonanos += span.asHectonanos();
        return *this;
    }
    // Example: Time(30000000) minus unixEpoch() gives TimeSpan(30000000), which is 3 seconds.
    TimeSpan operator-(Time const& other) const { return TimeSpan(m_hectonanos - other.m_hectonanos); }

    bool operator==(Time const& other) const { return m_hectonanos == other.m_hectonanos; }
    bool operator!=(Time const& other) const { return m_hectonanos != other.m_hectonanos; }
    bool operator<(Time const& other) const { return m_hectonanos < other.m_hectonanos; }

private:
    int64_t m_hectonanos;
};

inline Time operator+(Time time, TimeSpan const& span) {
    time += span;
    return time;
}

}  // namespace util
}  // namespace orx
