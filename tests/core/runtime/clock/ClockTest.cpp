#include "core/NBTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(IntervalClock, StartsAtFirstCallAndCountsMilliseconds) {
    int64_t const first = NBTime::GetTime64();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 50);

    sleep(1);
    int64_t const later = NBTime::GetTime64();
    EXPECT_GE(later, 1000);
    EXPECT_LT(later, 1500);

    int const truncated = NBTime::GetTime();
    EXPECT_GE(truncated, later);
    EXPECT_LT(truncated, 1600);
}
