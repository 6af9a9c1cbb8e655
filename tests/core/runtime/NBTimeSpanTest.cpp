/*
 * Checks NBTimeSpan, a signed span of seconds. It splits into days, total hours and total minutes,
 * and into hour, minute and second parts within a day. Days count toward minus infinity, so the
 * parts of a negative span stay non-negative: -30 s is day -1 at 23:59:30. The whole-unit getters
 * saturate at the int limits. format expands % fields, with a default layout when given null.
 */
#include "core/NBTimeSpan.h"
#include "core/NBString.h"

#include <gtest/gtest.h>

#include <climits>

TEST(NBTimeSpan, PartsTable) {
    struct Case {
        double seconds;
        int days, totalHours, totalMinutes;
        short hours, minutes, secondsPart;
    };
    // 93784.5 s is 1 day of 86400 s plus 7384 s, which is 2 h 3 min 4 s, giving totals of 26 h and
    // 1563 min. -90061 s floors to day -2, leaving 172800 - 90061 = 82739 s, which is 22:58:59.
    // Even -1e-15 floors to day -1 and reads 23:59:59.
    Case const cases[] = {
        {93784.5, 1, 26, 1563, 2, 3, 4},
        {-30, -1, -1, -1, 23, 59, 30},
        {0, 0, 0, 0, 0, 0, 0},
        {86399.999, 0, 23, 1439, 23, 59, 59},
        {-90061, -2, -26, -1502, 22, 58, 59},
        {-1e-15, -1, -1, -1, 23, 59, 59},
        {-0.5, -1, -1, -1, 23, 59, 59},
        {-86400 * 3 - 1e-9, -4, -73, -4321, 23, 59, 59},
    };
    for (Case const& c : cases) {
        NBTimeSpan const span(c.seconds);
        EXPECT_EQ(span.getDays(), c.days) << c.seconds;
        EXPECT_EQ(span.getTotalHours(), c.totalHours) << c.seconds;
        EXPECT_EQ(span.getTotalMinutes(), c.totalMinutes) << c.seconds;
        EXPECT_EQ(span.getHours(), c.hours) << c.seconds;
        EXPECT_EQ(span.getMinutes(), c.minutes) << c.seconds;
        EXPECT_EQ(span.getSeconds(), c.secondsPart) << c.seconds;
    }
}

TEST(NBTimeSpan, WholeUnitsOfHugeSpansSaturate) {
    // 1e30 s gives INT_MAX days, -1e30 gives INT_MIN minutes, and the seconds part still lands
    // within 0 to 59.
    EXPECT_EQ(NBTimeSpan(1e30).getDays(), INT_MAX);
    EXPECT_EQ(NBTimeSpan(-1e30).getTotalMinutes(), INT_MIN);
    EXPECT_GE(NBTimeSpan(1e30).getSeconds(), 0);
    EXPECT_LT(NBTimeSpan(1e30).getSeconds(), 60);
}

TEST(NBTimeSpan, FromDaysHoursMinutesSeconds) {
    EXPECT_EQ(NBTimeSpan(1, 2, 3, 4).getTotalSeconds(), 93784);
    // -1 day plus 30 s is -86400 + 30 = -86370.
    EXPECT_EQ(NBTimeSpan(-1, 0, 0, 30).getTotalSeconds(), -86370);
}

TEST(NBTimeSpan, FormatTable) {
    struct Case {
        double seconds;
        wchar_t const* format;
        wchar_t const* expected;
    };
    // A null format gives the default d:h:m:s layout. %% prints a percent sign. An unknown %X and
    // a trailing lone % print nothing. %D prints the day count without padding.
    Case const cases[] = {
        {93784.5, nullptr, L"1d:02h:03m:04s"},
        {93784.5, L"%H:%M:%S", L"02:03:04"},
        {93784.5, L"100%% after %D days", L"100% after 1 days"},
        {93784.5, L"a%Xb%", L"ab"},
        {93784.5, L"", L""},
        {-30, nullptr, L"-1d:23h:59m:30s"},
        {-1e-15, nullptr, L"-1d:23h:59m:59s"},
    };
    for (Case const& c : cases) {
        EXPECT_STREQ(NBTimeSpan(c.seconds).format(c.format).c_str(), c.expected);
    }
}

TEST(NBTimeSpan, ArithmeticAndComparisons) {
    NBTimeSpan span(10);
    span += NBTimeSpan(5);
    EXPECT_EQ(span.getTotalSeconds(), 15);
    span -= NBTimeSpan(20);
    EXPECT_EQ(span, NBTimeSpan(-5));
    EXPECT_EQ((NBTimeSpan(1) + NBTimeSpan(2)).getTotalSeconds(), 3);
    EXPECT_EQ((NBTimeSpan(1) - NBTimeSpan(2)).getTotalSeconds(), -1);
    EXPECT_TRUE(NBTimeSpan(1) < NBTimeSpan(2) && NBTimeSpan(2) > NBTimeSpan(1));
    EXPECT_TRUE(NBTimeSpan(1) <= NBTimeSpan(1) && NBTimeSpan(1) >= NBTimeSpan(1) && NBTimeSpan(1) != NBTimeSpan(2));
}
