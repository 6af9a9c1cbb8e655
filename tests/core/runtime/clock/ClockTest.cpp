#include "core/NBTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

// The interval clock truncates both its readings to milliseconds and follows
// the wall clock, which may be slewed: its interval may differ from a steady
// clock's by a little more than a millisecond either way.
int64_t const kSlackMillis = 2;

int64_t atLeast(Steady::time_point from, Steady::time_point to) {
    return std::chrono::floor<std::chrono::milliseconds>(to - from).count() - kSlackMillis;
}

int64_t atMost(Steady::time_point from, Steady::time_point to) {
    return std::chrono::ceil<std::chrono::milliseconds>(to - from).count() + kSlackMillis;
}

}  // namespace

// Every reading is taken between two readings of a steady clock, so the
// bounds follow from what happened, not from how fast the machine is.
TEST(IntervalClock, StartsAtFirstCallAndCountsMilliseconds) {
    Steady::time_point const beforeFirst = Steady::now();
    int64_t const first = NBTime::GetTime64();
    Steady::time_point const afterFirst = Steady::now();
    EXPECT_GE(first, 0);
    EXPECT_LE(first, atMost(beforeFirst, afterFirst));

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Steady::time_point const beforeLater = Steady::now();
    int64_t const later = NBTime::GetTime64();
    Steady::time_point const afterLater = Steady::now();
    EXPECT_GE(later, atLeast(afterFirst, beforeLater));
    EXPECT_LE(later, atMost(beforeFirst, afterLater));

    int const truncated = NBTime::GetTime();
    Steady::time_point const afterTruncated = Steady::now();
    EXPECT_GE(truncated, later);
    EXPECT_LE(truncated, atMost(beforeFirst, afterTruncated));
}
