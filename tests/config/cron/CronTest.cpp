/*
 * Tests for NBCronEntry that check how schedules parse, field by field, and how searches run
 * forwards and backwards from local start times. The CronTest fixture sets a fixed central
 * European zone. `at` and `show` convert between local wall-clock text and NBTime, so the cases
 * can be written as readable times. The parse tests do not derive from CronTest, because they
 * never read local time. Every search test that writes times as text does derive from it, so the
 * zone is in force for both its start and its expected result.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "config/NBCronEntry.h"
#include "core/time_cast.h"
#include "tests/support/TimeZone.h"

namespace {

// Central European time with its daylight-saving rules, written out so that
// no time-zone database is needed: summer time from the last Sunday of March
// 02:00 to the last Sunday of October 03:00. In 2026 those are 29 March and
// 25 October.
class CronTest : public testing::Test {
private:
    // A fixture member is constructed before and destroyed after each test body. So every test
    // derived from CronTest, and only those tests, runs under kCentralEurope.
    ScopedTimeZone m_zone{kCentralEurope};
};

// "YYYY-MM-DD HH:MM:SS" in local time.
NBTime at(char const* text) {
    int y, mo, d, h, mi, s;
    // sscanf must fill all six fields, so text with missing parts fails here, naming the text.
    EXPECT_EQ(6, std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s)) << text;
    // NBTime takes a zero-based month, so "2026-06-10" becomes month 5. `show` adds the 1 back.
    return NBTime(static_cast<short>(y), static_cast<short>(mo - 1), static_cast<short>(d), static_cast<short>(h),
                  static_cast<short>(mi), static_cast<short>(s));
}

std::string show(NBTime const& time) {
    char text[64];
    // The format matches the expected strings of the search tables, so results are compared as
    // text.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", time.getYear(), time.getMonth() + 1,
                  time.getDay(), time.getHour(), time.getMinute(), time.getSecond());
    return text;
}

// ---------------------------------------------------------------- parsing

struct FieldCase {
    wchar_t const* text;
    bool valid;
    // The index of the field to test, as the table uses it: 0 is minute, 1 hour, 2 day of month, 3
    // month, 4 weekday and 5 a sixth field.
    int field;
    std::vector<int> allowed;     // values that must match
    std::vector<int> notAllowed;  // values that must not
};

class CronParse : public testing::TestWithParam<FieldCase> {};

TEST_P(CronParse, ValuesAndValidity) {
    FieldCase const& c = GetParam();
    NBCronEntry entry{NBString(c.text)};
    EXPECT_EQ(c.valid, entry.isValid());
    for (int value : c.allowed) {
        EXPECT_TRUE(entry.matches(c.field, value)) << "value " << value;
    }
    for (int value : c.notAllowed) {
        EXPECT_FALSE(entry.matches(c.field, value)) << "value " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CronParse,
    testing::Values(FieldCase{L"0 3 * * *", true, 0, {0}, {1, 59}},
                    FieldCase{L"0 3 * * *", true, 2, {1, 15, 31}, {}},
                    FieldCase{L"1-5 * * * *", true, 0, {1, 2, 3, 4, 5}, {0, 6}},
                    FieldCase{L"1,3-5 * * * *", true, 0, {1, 3, 4, 5}, {2, 6}},
                    FieldCase{L"5-1 * * * *", true, 0, {5, 1}, {2, 3, 4}},
                    FieldCase{L"*/5 * * * *", true, 0, {0, 5}, {10, 15}},
                    FieldCase{L"75 * * * *", true, 0, {59}, {75}},
                    FieldCase{L"50-70 * * * *", true, 0, {50, 55, 59}, {49, 60, 70}},
                    FieldCase{L"* * * * 7", true, 4, {6}, {0, 7}},
                    FieldCase{L"* * 0 * *", true, 2, {1}, {0}},
                    FieldCase{L"* * * 0-13 *", true, 3, {1, 12}, {0, 13}},
                    FieldCase{L"99999999999 * * * *", true, 0, {59}, {}},
                    FieldCase{L"0-32767,0-32767 * * * *", true, 0, {0, 59}, {}},
                    FieldCase{L"  0\t 3   *  *\n * ", true, 1, {3}, {4}},
                    FieldCase{L"0 3 * * * 1-2", true, 5, {1, 2}, {3}},
                    FieldCase{L"0 3 * *", false, 0, {0}, {}},
                    FieldCase{L"", false, 0, {}, {0}},
                    FieldCase{L"0 3 1 * 1", false, 2, {1}, {}},
                    FieldCase{L"a b c d e", false, 0, {0}, {1}}));

// The copy keeps the original's text and gives the same matches for values 2 and 3.
TEST(Cron, CopyParsesAgain) {
    NBCronEntry original{NBString(L"1,2 * * * *")};
    NBCronEntry copy(original);
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(original.getText(), copy.getText());
    EXPECT_TRUE(copy.matches(0, 2));
    EXPECT_FALSE(copy.matches(0, 3));
}

// Schedules that fail to parse return false from both searches, whatever the start.
TEST(Cron, InvalidSchedulesFindNothing) {
    for (wchar_t const* text : {L"0 3 * *", L"0 3 1 * 1"}) {
        NBCronEntry entry{NBString(text)};
        NBTime out(123.0);
        EXPECT_FALSE(entry.getNextMatchingDate(NBTime(1000000.0), out));
        EXPECT_FALSE(entry.getLastMatchingDate(NBTime(1000000.0), out));
    }
}

// ---------------------------------------------------------------- searching

struct SearchCase {
    char const* name;
    wchar_t const* schedule;
    char const* from;
    char const* expected;
};

// Deriving from CronTest makes each case's local "from" and "expected" texts read in the central
// European zone.
class CronNext : public CronTest, public testing::WithParamInterface<SearchCase> {};
class CronLast : public CronTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(CronNext, FindsFirstMatchAfter) {
    NBCronEntry entry{NBString(GetParam().schedule)};
    NBTime out;
    // ASSERT stops the case here, so `show` is never called on an NBTime that was not filled.
    ASSERT_TRUE(entry.getNextMatchingDate(at(GetParam().from), out));
    EXPECT_EQ(GetParam().expected, show(out));
    EXPECT_TRUE(entry.matches(out));
}

TEST_P(CronLast, FindsLatestMatchBefore) {
    NBCronEntry entry{NBString(GetParam().schedule)};
    NBTime out;
    ASSERT_TRUE(entry.getLastMatchingDate(at(GetParam().from), out));
    EXPECT_EQ(GetParam().expected, show(out));
    EXPECT_TRUE(entry.matches(out));
}

std::string caseName(testing::TestParamInfo<SearchCase> const& info) { return info.param.name; }

// A match must lie after the start's own minute, so the exact start "17 10" from 10:17:45 moves on
// to the next day. With "*" minutes the start's seconds are kept, as 10:17:45 gives 10:18:45.
// Otherwise the seconds are zero. On 29 March, 02:30 does not exist, so "30 2" first matches on
// the 30th.
INSTANTIATE_TEST_SUITE_P(
    Table, CronNext,
    testing::Values(
        SearchCase{"NextDay", L"0 3 * * *", "2026-06-10 10:17:45", "2026-06-11 03:00:00"},
        SearchCase{"SameDay", L"0 3 * * *", "2026-06-10 02:59:10", "2026-06-10 03:00:00"},
        SearchCase{"NextHour", L"0 * * * *", "2026-06-10 10:17:45", "2026-06-10 11:00:00"},
        SearchCase{"EveryMinuteKeepsSeconds", L"* * * * *", "2026-06-10 10:17:45", "2026-06-10 10:18:45"},
        SearchCase{"ExactStartMovesOn", L"17 10 * * *", "2026-06-10 10:17:45", "2026-06-11 10:17:00"},
        SearchCase{"LaterMinuteInSameHour", L"15,45 * * * *", "2026-06-10 10:15:30", "2026-06-10 10:45:00"},
        SearchCase{"LaterHourInSameDay", L"17 9,10 * * *", "2026-06-10 09:17:45", "2026-06-10 10:17:00"},
        SearchCase{"WrapsToNextHourList", L"15,45 * * * *", "2026-06-10 10:45:00", "2026-06-10 11:15:00"},
        SearchCase{"MonthBoundary", L"0 12 1 * *", "2026-01-31 13:00:00", "2026-02-01 12:00:00"},
        SearchCase{"ThirtyFirstSkipsShortMonths", L"0 0 31 * *", "2026-04-01 00:00:00", "2026-05-31 00:00:00"},
        SearchCase{"YearBoundary", L"0 0 1 1 *", "2026-12-31 23:59:00", "2027-01-01 00:00:00"},
        SearchCase{"LeapDay", L"0 0 29 2 *", "2026-03-01 00:00:00", "2028-02-29 00:00:00"},
        SearchCase{"Weekday", L"30 8 * * 1-5", "2026-06-12 09:00:00", "2026-06-15 08:30:00"},
        SearchCase{"MonthList", L"0 0 * 3,9 *", "2026-04-15 00:00:00", "2026-09-01 00:00:00"},
        SearchCase{"SundayAcrossSpringForward", L"0 0 * * 0", "2026-03-28 23:30:00", "2026-03-29 00:00:00"},
        SearchCase{"MissingHourOnSpringForward", L"30 2 * * *", "2026-03-28 12:00:00", "2026-03-30 02:30:00"},
        SearchCase{"AfterSpringForward", L"0 3 * * *", "2026-03-29 01:30:00", "2026-03-29 03:00:00"},
        SearchCase{"DayAfterSpringForward", L"17 10 * * *", "2026-03-28 10:17:45", "2026-03-29 10:17:00"},
        SearchCase{"DayAfterFallBack", L"0 12 * * *", "2026-10-25 12:00:00", "2026-10-26 12:00:00"},
        SearchCase{"MidnightOnFallBack", L"0 0 * * *", "2026-10-24 23:59:59", "2026-10-25 00:00:00"}),
    caseName);

// Backwards, the start's own minute is also excluded, so "17 10" from 10:17:45 gives the previous
// day. "* 3 * * *" from 10:17:45 returns 03:59:59, the last second of the last matching minute,
// while "* * * * *" keeps the start's seconds and gives 10:16:45. The leap-day search from 2027
// reaches back to 2024.
INSTANTIATE_TEST_SUITE_P(
    Table, CronLast,
    testing::Values(
        SearchCase{"SameDay", L"0 3 * * *", "2026-06-10 10:17:45", "2026-06-10 03:00:00"},
        SearchCase{"PreviousDay", L"0 3 * * *", "2026-06-10 02:59:10", "2026-06-09 03:00:00"},
        SearchCase{"EveryMinuteKeepsSeconds", L"* * * * *", "2026-06-10 10:17:45", "2026-06-10 10:16:45"},
        SearchCase{"ExactStartMovesBack", L"17 10 * * *", "2026-06-10 10:17:45", "2026-06-09 10:17:00"},
        SearchCase{"EarlierMinuteInSameHour", L"15,17 * * * *", "2026-06-10 10:17:45", "2026-06-10 10:15:00"},
        SearchCase{"LastMinuteOfPreviousHour", L"15,17 * * * *", "2026-06-10 10:15:45", "2026-06-10 09:17:00"},
        SearchCase{"MinuteInEarlierHour", L"30 3 * * *", "2026-06-10 10:17:45", "2026-06-10 03:30:00"},
        SearchCase{"LatestMondayNotAWeekEarlier", L"0 3 * * 1", "2026-06-09 01:00:00", "2026-06-08 03:00:00"},
        SearchCase{"MonthBoundary", L"0 12 1 * *", "2026-03-01 10:00:00", "2026-02-01 12:00:00"},
        SearchCase{"YearBoundary", L"0 0 31 12 *", "2027-01-01 00:00:00", "2026-12-31 00:00:00"},
        SearchCase{"HourStarLastMinute", L"* 3 * * *", "2026-06-10 10:17:45", "2026-06-10 03:59:59"},
        SearchCase{"AcrossSpringForward", L"17 10 * * *", "2026-03-29 10:17:45", "2026-03-28 10:17:00"},
        SearchCase{"AcrossFallBack", L"17 10 * * *", "2026-10-26 10:17:45", "2026-10-25 10:17:00"},
        SearchCase{"LeapDay", L"0 0 29 2 *", "2027-06-01 00:00:00", "2024-02-29 00:00:00"}),
    caseName);

// These entries parse, but no calendar has 30 or 31 February, or a 31st in April, June, September
// or November. Both searches must stop and return false instead of looping.
TEST_F(CronTest, ImpossibleScheduleGivesUp) {
    for (wchar_t const* text : {L"0 0 31 2 *", L"0 0 30 2 *", L"0 0 31 4,6,9,11 *"}) {
        NBCronEntry entry{NBString(text)};
        ASSERT_TRUE(entry.isValid());
        NBTime out;
        EXPECT_FALSE(entry.getNextMatchingDate(at("2026-01-01 00:00:00"), out)) << text;
        EXPECT_FALSE(entry.getLastMatchingDate(at("2026-01-01 00:00:00"), out)) << text;
    }
}

// A start that is no time or lies beyond every calendar ends the search
// within its bounds.
TEST_F(CronTest, StartBeyondTheCalendarEndsTheSearch) {
    NBCronEntry entry{NBString(L"0 3 * * *")};
    for (double from : {std::nan(""), 1e300, -1e300, 1e17, -1e17, HUGE_VAL}) {
        NBTime out;
        EXPECT_FALSE(entry.getNextMatchingDate(NBTime(from), out)) << from;
        EXPECT_FALSE(entry.getLastMatchingDate(NBTime(from), out)) << from;
    }
}

// 10 June 2026 is a Wednesday (weekday 3). Seconds are ignored, so 08:30:59 matches, while 08:31
// and Thursday the 11th do not.
TEST_F(CronTest, MatchesReadsLocalFields) {
    NBCronEntry entry{NBString(L"30 8 * 6 3")};
    EXPECT_TRUE(entry.matches(at("2026-06-10 08:30:59")));
    EXPECT_FALSE(entry.matches(at("2026-06-10 08:31:00")));
    EXPECT_FALSE(entry.matches(at("2026-06-11 08:30:00")));
}

// Through time_cast the Time overloads give the same 03:00 answers as the NBTime cases, forwards
// and backwards.
TEST_F(CronTest, TimeOverloadsAgree) {
    using orx::util::Time;
    using orx::util::time_cast;
    NBCronEntry entry{NBString(L"0 3 * * *")};
    NBTime const from = at("2026-06-10 10:17:45");
    Time out(0);
    ASSERT_TRUE(entry.getNextMatchingDate(time_cast<Time>(from), out));
    EXPECT_EQ("2026-06-11 03:00:00", show(time_cast<NBTime>(out)));
    ASSERT_TRUE(entry.getLastMatchingDate(time_cast<Time>(from), out));
    EXPECT_EQ("2026-06-10 03:00:00", show(time_cast<NBTime>(out)));
    EXPECT_TRUE(entry.matches(out));
}

// Through the hour that is repeated when daylight saving ends, an hourly
// schedule matches each real hour once: 02:00 summer time, 02:00 winter time,
// then 03:00, an hour apart each, forwards and backwards.
TEST_F(CronTest, HourlyScheduleStepsThroughTheRepeatedHour) {
    NBCronEntry entry{NBString(L"0 * * * *")};
    // 01:00 local on 25 October is still summer time, so one hour later is the first 02:00, in
    // summer time. The next three steps land on 02:00 winter time, 03:00 and 04:00.
    double const firstTwoOClock = at("2026-10-25 01:00:00").getTime() + 3600;
    NBTime from = at("2026-10-25 01:30:00");
    for (int step = 0; step < 4; ++step) {
        NBTime out;
        ASSERT_TRUE(entry.getNextMatchingDate(from, out)) << "after " << show(from);
        EXPECT_EQ(static_cast<long long>(firstTwoOClock) + step * 3600, static_cast<long long>(out.getTime()));
        // Each result becomes the next start. This only advances because a start exactly on a
        // match is excluded.
        from = out;
    }
    // This is 04:30 winter time. Going back yields 04:00, 03:00, the second 02:00 and then the
    // first 02:00.
    from = NBTime(firstTwoOClock + 3 * 3600 + 1800);
    for (int step = 3; step >= 0; --step) {
        NBTime out;
        ASSERT_TRUE(entry.getLastMatchingDate(from, out)) << "before " << show(from);
        EXPECT_EQ(static_cast<long long>(firstTwoOClock) + step * 3600, static_cast<long long>(out.getTime()));
        from = out;
    }
}

TEST_F(CronTest, FractionOfTheStartStaysWhenNothingMoved) {
    NBCronEntry entry{NBString(L"* * * * *")};
    NBTime out;
    // The 0.25 s fraction must survive: 10:17:45.25 gives 10:18:45.25. EXPECT_DOUBLE_EQ allows for
    // rounding in the sum.
    ASSERT_TRUE(entry.getNextMatchingDate(NBTime(at("2026-06-10 10:17:45").getTime() + 0.25), out));
    EXPECT_DOUBLE_EQ(at("2026-06-10 10:18:45").getTime() + 0.25, out.getTime());
}

}  // namespace
