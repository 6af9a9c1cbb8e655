/*
 * Checks NBTime, a point in time held as seconds since the Unix epoch in a double. Its calendar
 * getters and field constructor work in local time. The tests also cover its two date parsers,
 * field stepping and setting, formatting, zone offset and span arithmetic. Every test that depends
 * on the zone pins it with ScopedTimeZone, so results do not follow the machine's setting. NBTime
 * counts months from 0 as struct tm does, while utcSeconds takes months from 1.
 */
#include "core/NBTime.h"
#include "core/NBString.h"

#include "tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 1994-11-06 08:49:37 UTC, a Sunday.
time_t const kNov1994 = 784111777;

// The expected local fields, with the month counted from 0 as NBTime returns it.
struct LocalFields {
    int year, month, day, hour, minute, second;
};

// Compares all six local fields, and labels each failure with what so that table cases can be told
// apart.
void expectLocal(NBTime const& time, LocalFields const& f, std::string const& what) {
    EXPECT_EQ(time.getYear(), f.year) << what;
    EXPECT_EQ(time.getMonth(), f.month) << what;
    EXPECT_EQ(time.getDay(), f.day) << what;
    EXPECT_EQ(time.getHour(), f.hour) << what;
    EXPECT_EQ(time.getMinute(), f.minute) << what;
    EXPECT_EQ(time.getSecond(), f.second) << what;
}

}  // namespace

TEST(NBTime, CalendarFieldsAreLocal) {
    ScopedTimeZone zone(kCentralEurope);
    // In November Central Europe is one hour ahead of UTC, so 08:49 UTC reads 09:49. format with
    // true prints UTC.
    NBTime time(static_cast<double>(kNov1994));
    expectLocal(time, {1994, 10, 6, 9, 49, 37}, "winter");
    EXPECT_EQ(time.getDayOfWeek(), 0);
    EXPECT_STREQ(time.format(L"%Y-%m-%d %H:%M:%S", true).c_str(), L"1994-11-06 08:49:37");
    EXPECT_STREQ(time.format(L"%Y-%m-%d %H:%M:%S", false).c_str(), L"1994-11-06 09:49:37");

    // In July daylight saving applies, so 12:00 UTC reads 14:00 local.
    NBTime summer(static_cast<double>(utcSeconds(2024, 7, 1, 12, 0, 0)));
    expectLocal(summer, {2024, 6, 1, 14, 0, 0}, "summer");

    tm fields{};
    EXPECT_EQ(time.getLocalTm(&fields), &fields);
    EXPECT_EQ(fields.tm_hour, 9);
    // Called with nullptr, getLocalTm returns one shared buffer that the next such call
    // overwrites. So both calls give the same pointer, and it holds summer's 14 h.
    tm* shared = time.getLocalTm(nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, summer.getLocalTm(nullptr));
    EXPECT_EQ(shared->tm_hour, 14);
}

TEST(NBTime, FieldConstructorIsLocalAndReachesBeyond2038) {
    ScopedTimeZone zone(kCentralEurope);
    EXPECT_EQ(NBTime(1994, 10, 6, 9, 49, 37).getTime(), kNov1994);
    EXPECT_EQ(NBTime(2024, 6, 1, 14, 0, 0).getTime(), utcSeconds(2024, 7, 1, 12, 0, 0));

    // 2050 is beyond the 32-bit time_t range. In winter, 10:30 local is 09:30 UTC.
    NBTime const late(2050, 0, 15, 10, 30, 0);
    EXPECT_EQ(late.getTime(), utcSeconds(2050, 1, 15, 9, 30, 0));
    expectLocal(late, {2050, 0, 15, 10, 30, 0}, "2050");

    // A time before 1970 is negative, yet its local fields still come back whole. 1 June 1960 fell
    // on day 3 of the week.
    NBTime const early(1960, 5, 1, 12, 0, 0);
    EXPECT_LT(early.getTime(), 0);
    expectLocal(early, {1960, 5, 1, 12, 0, 0}, "1960");
    EXPECT_EQ(early.getDayOfWeek(), 3);
}

TEST(NBTime, MillisecondPartHoldsForAnyTime) {
    EXPECT_EQ(NBTime(1.25).getMilli(), 250);
    EXPECT_EQ(NBTime(1700000000.5).getMilli(), 500);
    // The millisecond part is taken after flooring: -0.25 s is 0.75 s past second -1, which gives
    // 750.
    EXPECT_EQ(NBTime(-0.25).getMilli(), 750);
    EXPECT_EQ(NBTime(0).getMilli(), 0);
    EXPECT_GE(NBTime(1e300).getMilli(), 0);
    EXPECT_LT(NBTime(1e300).getMilli(), 1000);
}

TEST(NBTime, DateTextConstructor) {
    ScopedTimeZone zone(kCentralEurope);
    struct Case {
        wchar_t const* text;
        LocalFields local;
    };
    // The text form reads day-month-year and a time, and skips a leading weekday and a trailing
    // zone. The fields equal the text as written, with no shift from GMT. Missing seconds read as
    // 0. A year before 1970 becomes 1970, and an unknown month becomes January (0).
    Case const readable[] = {
        {L"Sun, 06-Nov-1994 08:49:37 GMT", {1994, 10, 6, 8, 49, 37}},
        {L"06-Nov-1994 08:49:37", {1994, 10, 6, 8, 49, 37}},
        {L"06-Nov-1994 08:49 ", {1994, 10, 6, 8, 49, 0}},
        {L"06-Nov-1994 08:49", {1994, 10, 6, 8, 49, 0}},
        {L"6-nov-2031   23:05:01", {2031, 10, 6, 23, 5, 1}},
        {L"06-Nov-1960 08:49:37", {1970, 10, 6, 8, 49, 37}},
        {L"06-Xyz-1994 08:49:37", {1994, 0, 6, 8, 49, 37}},
    };
    for (Case const& c : readable) {
        NBTime const time(c.text);
        std::wstring const text(c.text);
        expectLocal(time, c.local, std::string(text.begin(), text.end()));
    }
    EXPECT_EQ(NBTime(L"Sun, 06-Nov-1994 08:49:37 GMT"), NBTime(L"06-Nov-1994 08:49:37"));

    // Text lacking the dashes, the year, the colon, the minutes or the time leaves the time at 0,
    // and so do empty text and a null pointer.
    wchar_t const* const unreadable[] = {
        L"06 Nov 1994 08:49:37", L"06-Nov-1994", L"06-Nov-1994 0849", L"06-Nov 08:49:37",
        L"06-Nov-1994 08:", L"", L"Sun,",
    };
    for (wchar_t const* text : unreadable) {
        std::wstring const shown(text);
        EXPECT_EQ(NBTime(text).getTime(), 0) << std::string(shown.begin(), shown.end());
    }
    EXPECT_EQ(NBTime(static_cast<wchar_t const*>(nullptr)).getTime(), 0);
}

TEST(NBTime, ParseTimeTable) {
    ScopedTimeZone zone(kUtc);
    struct Case {
        char const* text;
        time_t expected;
    };
    // parseTime accepts the three header date forms, a form with no weekday, ISO dates with an
    // offset or Z, and a plain count of seconds. A two-digit year such as 38 reads as 2038. An ISO
    // date without a zone suffix, fields out of range, a year before 1970, or truncated text gives
    // 0.
    Case const cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kNov1994},
        {"Sun, 06-Nov-1994 08:49:37 GMT", kNov1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kNov1994},
        {"Sun Nov  6 08:49:37 1994", kNov1994},
        {"Nov  6 08:49:37 1994", kNov1994},
        {"1994-11-06T08:49:37+01:00", kNov1994},
        {"1994-11-06T08:49:37Z ", kNov1994},
        {"784111777", kNov1994},
        {"Sat, 06 Nov 2021 08:49:37 GMT", utcSeconds(2021, 11, 6, 8, 49, 37)},
        {"Thu, 31 Dec 2099 23:59:59 GMT", utcSeconds(2099, 12, 31, 23, 59, 59)},
        {"Mon, 01-Feb-38 03:14:08 GMT", utcSeconds(2038, 2, 1, 3, 14, 8)},
        {"2050-06-15T12:00:00+00:00", utcSeconds(2050, 6, 15, 12, 0, 0)},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", utcSeconds(1994, 1, 6, 8, 49, 37)},
        // Refused: field ranges, year before 1970, too short.
        {"1994-11-06T08:49:37", 0},
        {"Sun, 06 Nov 1969 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 24:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:60:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:60 GMT", 0},
        {"Sun, 00 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
        {"1994-13-06T08:49:37+01:00", 0},
        {"Sun, 06 Nov 1994 08:49", 0},
        {"Sun, 06-Nov-94 08:4", 0},
        {"Sun, ", 0},
        {"Nov  6 08:49:37", 0},
        {"", 0},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(NBTime::parseTime(c.text, false), c.expected) << c.text;
    }
    EXPECT_EQ(NBTime::parseTime(nullptr, false), 0);
}

TEST(NBTime, ParseTimeReadsHeaderDatesAsLocalTime) {
    ScopedTimeZone zone(kCentralEurope);
    // Header dates are taken as local wall time despite the GMT suffix. In Central Europe in
    // November the result is therefore 3600 s earlier. A plain number is not affected.
    EXPECT_EQ(NBTime::parseTime("Sun, 06 Nov 1994 08:49:37 GMT", false), kNov1994 - 3600);
    EXPECT_EQ(NBTime::parseTime("784111777", false), kNov1994);
}

TEST(NBTime, ParseTimeRelativeNumberCountsFromNow) {
    time_t const before = time(nullptr);
    time_t const parsed = NBTime::parseTime("3600", true);
    time_t const after = time(nullptr);
    EXPECT_GE(parsed, before + 3600);
    EXPECT_LE(parsed, after + 3600);
    // With relative set, the number is added to the current time, and a number too large to add
    // gives 0. Absolute parsing keeps the same number as it is.
    EXPECT_EQ(NBTime::parseTime("9223372036854775807", true), 0);
    EXPECT_EQ(NBTime::parseTime("9223372036854775807", false), 9223372036854775807L);
}

TEST(NBTime, AddAndSet) {
    ScopedTimeZone zone(kCentralEurope);
    NBTime time(static_cast<double>(kNov1994));
    // add moves by fixed counts of seconds per unit, and an unknown unit such as 9 changes
    // nothing. Here that is -86400, then 7200 + 180 + 4 = 7384.
    time.add(NBTime::DAYS, -1);
    EXPECT_EQ(time.getTime(), kNov1994 - 86400);
    time.add(NBTime::HOURS, 2);
    time.add(NBTime::MINUTES, 3);
    time.add(NBTime::SECONDS, 4);
    time.add(9, 100);
    EXPECT_EQ(time.getTime(), kNov1994 - 86400 + 7384);

    NBTime hour(static_cast<double>(kNov1994));
    // From these cases, field 4 sets the hour, 0 the day of the month, 2 the minute and 3 the
    // second. The other fields are kept.
    hour.set(4, 23);
    expectLocal(hour, {1994, 10, 6, 23, 49, 37}, "hour");
    hour.set(0, 1);
    hour.set(2, 5);
    hour.set(3, 6);
    expectLocal(hour, {1994, 10, 1, 23, 5, 6}, "day, minute, second");

    NBTime fraction(kNov1994 + 0.75);
    // set(1, 99) leaves whole seconds, dropping the 0.75 fraction. Day 32 of November normalises
    // to 2 December, which is month 11.
    fraction.set(1, 99);
    EXPECT_EQ(fraction.getTime(), kNov1994);
    fraction.set(0, 32);
    expectLocal(fraction, {1994, 11, 2, 9, 49, 37}, "normalised");
}

TEST(NBTime, SetKeepsTheLocalHourAcrossDaylightSaving) {
    ScopedTimeZone zone(kCentralEurope);
    // The clocks go forward on the night after 30 March 2024. Setting day 31 keeps 12:00 local
    // rather than moving a fixed 86400 s, which would read 13:00.
    NBTime time(2024, 2, 30, 12, 0, 0);
    time.set(0, 31);
    expectLocal(time, {2024, 2, 31, 12, 0, 0}, "after the change");
}

// The hour that is repeated when daylight saving ends (02:00 to 03:00 on
// 25 October 2026 in Central Europe) holds each wall-clock time twice. A
// field set there keeps the occurrence the time was in; a step that takes
// the time out of that hour lands where the wall clock says.
TEST(NBTime, SetKeepsTheOccurrenceOfARepeatedHour) {
    ScopedTimeZone zone(kCentralEurope);
    // 00:00 UTC on 25 October 2026 is the first 02:00 local, and one hour later is the second one.
    // For example, setting hour 4 from the second 02:01 gives 04:01, two hours later.
    double const firstTwoOClock = static_cast<double>(utcSeconds(2026, 10, 25, 0, 0, 0));
    double const secondTwoOClock = firstTwoOClock + 3600;
    struct Case {
        char const* name;
        double start;
        int field;
        int value;
        double expected;
    };
    Case const cases[] = {
        {"second of the first", firstTwoOClock + 61, NBTime::SECOND, 0, firstTwoOClock + 60},
        {"second of the second", secondTwoOClock + 61, NBTime::SECOND, 0, secondTwoOClock + 60},
        {"minute of the second", secondTwoOClock + 61, NBTime::MINUTE, 59, secondTwoOClock + 59 * 60 + 1},
        {"hour into the repeated hour from after it", secondTwoOClock + 3600, NBTime::HOUR, 2,
         secondTwoOClock},
        {"hour out of the second", secondTwoOClock + 60, NBTime::HOUR, 4, secondTwoOClock + 2 * 3600 + 60},
        {"day away from the second", secondTwoOClock, NBTime::DAY_OF_MONTH, 26, secondTwoOClock + 86400},
    };
    for (Case const& c : cases) {
        NBTime time(c.start);
        time.set(c.field, c.value);
        // Compared as whole seconds.
        EXPECT_EQ(static_cast<long long>(c.expected), static_cast<long long>(time.getTime())) << c.name;
    }
}

TEST(NBTime, FormatLimits) {
    ScopedTimeZone zone(kUtc);
    NBTime const time(static_cast<double>(kNov1994));
    // A null format prints the same text as %c. A 500-character result comes back whole, but a
    // 600-character one comes back empty.
    EXPECT_FALSE(time.format(nullptr, false).isEmpty());
    EXPECT_STREQ(time.format(nullptr, false).c_str(), time.format(L"%c", false).c_str());
    std::wstring const fits(500, L'x');
    EXPECT_EQ(time.format(fits.c_str(), false).length(), 500);
    std::wstring const tooLong(600, L'x');
    EXPECT_TRUE(time.format(tooLong.c_str(), false).isEmpty());
}

TEST(NBTime, MonthNamesIgnoreCase) {
    struct Case {
        wchar_t const* name;
        int month;
    };
    // Only the three-letter abbreviation matches, in any letter case. Anything else, including the
    // full name and empty text, gives 0, the same as January.
    Case const cases[] = {{L"nov", 10}, {L"Jan", 0}, {L"DEC", 11}, {L"Foo", 0}, {L"November", 0}, {L"", 0}};
    for (Case const& c : cases) {
        EXPECT_EQ(NBTime::getMonth(NBString(c.name)), c.month);
    }
}

TEST(NBTime, TimeZoneOffset) {
    {
        ScopedTimeZone zone(kUtc);
        // The offset is the number of seconds to add to local time to reach UTC, so zones east of
        // UTC are negative: CET-1 gives -3600 and EST5 gives 18000.
        EXPECT_EQ(NBTime::calcTimeZoneOffset(), 0);
    }
    {
        ScopedTimeZone zone("CET-1");
        EXPECT_EQ(NBTime::calcTimeZoneOffset(), -3600);
    }
    {
        ScopedTimeZone zone("EST5");
        EXPECT_EQ(NBTime::calcTimeZoneOffset(), 18000);
    }
    {
        ScopedTimeZone zone(kCentralEurope);
        time_t const now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        // Central Europe's result depends on whether daylight saving is in effect right now, so
        // the expectation follows localtime_r.
        EXPECT_EQ(NBTime::calcTimeZoneOffset(), local.tm_isdst > 0 ? -7200 : -3600);
    }
}

TEST(NBTime, ArithmeticWithSpans) {
    NBTime const start(100.0);
    NBTime const end(250.5);
    // Subtracting two times gives a 150.5 s span. Adding it in either order, or subtracting it,
    // leads back to the other end.
    NBTimeSpan const span = end - start;
    EXPECT_EQ(span.getTotalSeconds(), 150.5);
    EXPECT_EQ(start + span, end);
    EXPECT_EQ(span + start, end);
    EXPECT_EQ(end - span, start);
    NBTime moving = start;
    moving += span;
    EXPECT_EQ(moving, end);
    moving -= span;
    EXPECT_EQ(moving, start);
    EXPECT_TRUE(start < end && end > start && start <= start && end >= end && start != end);
}

// Each reading is taken between two others, so no pause of a busy machine
// can put it out of bounds.
TEST(NBTime, CurrentTimeHasMicroseconds) {
    time_t const before = time(nullptr);
    double const now = NBTime::getCurrentTime();
    time_t const after = time(nullptr);
    EXPECT_GE(now, static_cast<double>(before));
    // time() may trail the precise clock by a tick of the scheduler.
    EXPECT_LT(now, static_cast<double>(after) + 1.1);
    // A default-constructed NBTime takes the current time, so it lies between two getCurrentTime
    // readings.
    double const made = NBTime().getTime();
    EXPECT_GE(made, now);
    EXPECT_LE(made, NBTime::getCurrentTime());
}
