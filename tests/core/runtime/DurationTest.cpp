/*
 * Checks TimeSpan and Time, which count in units of 100 ns, and time_cast between them, NBTime
 * (seconds in a double) and timespec. It also checks the return values of the dsleep and msleep
 * wrappers. Building a span from a double truncates toward zero, and values beyond the int64 range
 * saturate. The int reading forms hold only while the unit count fits in 32 bits.
 */
#include "core/time_cast.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

using orx::util::Time;
using orx::util::TimeSpan;
using orx::util::time_cast;

TEST(TimeSpan, UnitsTable) {
    struct Case {
        TimeSpan span;
        int64_t hectonanos;
    };
    // Parts below one unit are dropped toward zero. For example, -1.9 units gives -1, and 0.19 µs
    // is 1.9 units, which gives 1. 2.5 ms is 25000 units.
    Case const cases[] = {
        {TimeSpan::seconds<double>(1.5), 15000000},
        {TimeSpan::millis<double>(2.5), 25000},
        {TimeSpan::micros<double>(2.5), 25},
        {TimeSpan::hectonanos<double>(-1.9), -1},
        {TimeSpan::micros<double>(0.19), 1},
        {TimeSpan::seconds<double>(-0.5), -5000000},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.span.asHectonanos(), c.hectonanos);
    }
}

TEST(TimeSpan, ReadingForms) {
    TimeSpan const span = TimeSpan::seconds<double>(1.5);
    EXPECT_EQ(span.asNanos(), 1500000000);
    EXPECT_DOUBLE_EQ(span.asHectonanos<double>(), 15000000.0);
    EXPECT_DOUBLE_EQ(span.asMicros<double>(), 1500000.0);
    EXPECT_DOUBLE_EQ(span.asMillis<double>(), 1500.0);
    EXPECT_DOUBLE_EQ(span.asSeconds<double>(), 1.5);
    EXPECT_EQ(span.asHectonanos<int>(), 15000000);
    EXPECT_EQ(span.asMicros<int>(), 1500000);
    EXPECT_EQ(span.asMillis<int>(), 1500);
}

TEST(TimeSpan, IntFormsHoldOnlyWithin32Bits) {
    // The int form misses here even though 300000 fits an int. 300 s is 3000000000 units of 100
    // ns, which is beyond INT_MAX, while 214 s is 2140000000 units and still fits.
    TimeSpan const span = TimeSpan::seconds<double>(300);
    EXPECT_DOUBLE_EQ(span.asMillis<double>(), 300000.0);
    EXPECT_NE(span.asMillis<int>(), 300000);
    EXPECT_EQ(TimeSpan::seconds<double>(214).asMillis<int>(), 214000);
}

TEST(TimeSpan, OutOfRangeValuesSaturate) {
    int64_t const max = std::numeric_limits<int64_t>::max();
    int64_t const min = std::numeric_limits<int64_t>::min();
    // 1e300 s clamps to the int64 maximum, -1e300 clamps to the minimum, and NaN gives 0. asNanos
    // multiplies by 100 and clamps as well, so max/10 units already saturates.
    EXPECT_EQ(TimeSpan::seconds<double>(1e300).asHectonanos(), max);
    EXPECT_EQ(TimeSpan::seconds<double>(-1e300).asHectonanos(), min);
    EXPECT_EQ(TimeSpan::seconds<double>(std::nan("")).asHectonanos(), 0);
    EXPECT_EQ(TimeSpan(max / 10).asNanos(), max);
    EXPECT_EQ(TimeSpan(min / 10).asNanos(), min);
}

TEST(Time, ArithmeticFromTheEpoch) {
    Time const epoch = Time::unixEpoch();
    EXPECT_EQ(epoch.asHectonanos(), 0);
    Time later = epoch + TimeSpan(150);
    EXPECT_EQ(later.asHectonanos(), 150);
    later += TimeSpan(-50);
    EXPECT_EQ((later - epoch).asHectonanos(), 100);
    EXPECT_EQ((epoch - later).asHectonanos(), -100);
}

TEST(TimeCast, BetweenTimeAndNBTime) {
    EXPECT_EQ(time_cast<NBTime>(Time::unixEpoch()).getTime(), 0);
    // 15000000 units is 1.5 s after the epoch. Conversion to NBTime yields seconds as a double,
    // and 1700000000 s becomes 1700000000 times 10^7 units.
    EXPECT_EQ(time_cast<NBTime>(Time(15000000)).getTime(), 1.5);
    EXPECT_EQ(time_cast<Time>(NBTime(1.5)).asHectonanos(), 15000000);
    EXPECT_EQ(time_cast<Time>(NBTime(1700000000L)).asHectonanos(), 17000000000000000);
}

TEST(TimeCast, ToTimespecKeepsTheSignInBothParts) {
    struct Case {
        double seconds;
        time_t tvSec;
        long tvNsec;
    };
    // A negative span makes tv_sec and tv_nsec both negative, rather than borrowing a second into
    // a positive nanosecond part.
    Case const cases[] = {{1.5, 1, 500000000}, {-1.5, -1, -500000000}, {0, 0, 0}, {2, 2, 0}};
    for (Case const& c : cases) {
        timespec const converted = time_cast<timespec>(TimeSpan::seconds<double>(c.seconds));
        EXPECT_EQ(converted.tv_sec, c.tvSec) << c.seconds;
        EXPECT_EQ(converted.tv_nsec, c.tvNsec) << c.seconds;
    }
}

TEST(Sleep, ReturnsTheSystemCallsResult) {
    EXPECT_EQ(orx::util::dsleep(TimeSpan::millis<double>(2)), 0);
    EXPECT_EQ(orx::util::dsleep(0.002), 0);
    EXPECT_EQ(orx::util::msleep(2), 0);

    errno = 0;
    // A negative duration returns -1 and sets errno to EINVAL, including the huge negative double.
    // msleep(-5) returns 0.
    EXPECT_EQ(orx::util::dsleep(TimeSpan::seconds<double>(-1.5)), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(orx::util::dsleep(-1e300), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(orx::util::msleep(-5), 0);
}

TEST(Sleep, SleepsAtLeastAsLongAsAskedInSeconds) {
    auto const start = std::chrono::steady_clock::now();
    orx::util::dsleep(0.05);
    std::chrono::duration<double> const slept = std::chrono::steady_clock::now() - start;
    // The lower bound allows 1 ms for clock granularity.
    EXPECT_GE(slept.count(), 0.049);
    // Only a sleep in the wrong unit (50 s) comes near this; a busy machine
    // does not.
    EXPECT_LT(slept.count(), 25.0);
}
