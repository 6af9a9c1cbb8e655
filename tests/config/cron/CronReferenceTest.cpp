// Both searches against a minute-by-minute reference built from the entry's
// own matching, around the daylight-saving changes of zones whose offsets or
// changes are whole hours, half hours and three quarters of an hour.

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/NBCronEntry.h"
#include "tests/support/TimeZone.h"

namespace {

struct Zone {
    char const* name;
    char const* rule;  // POSIX rules, so that no zone database is needed
};

// Every offset here is a whole number of minutes, so a minute of local time
// is a minute of the epoch's seconds.
long long const kMinute = 60;

long long minuteOf(double seconds) { return static_cast<long long>(std::floor(seconds / kMinute)); }

long long offsetAt(long long seconds) {
    time_t const at = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&at, &local);
    return local.tm_gmtoff;
}

// The instants of 2026 at which the offset changes, to the second.
std::vector<long long> changesOf2026() {
    std::vector<long long> changes;
    long long const first = utcSeconds(2026, 1, 1, 0, 0, 0);
    long long const end = utcSeconds(2027, 1, 1, 0, 0, 0);
    for (long long hour = first; hour < end; hour += 3600) {
        if (offsetAt(hour) == offsetAt(hour + 3600)) {
            continue;
        }
        long long before = hour;
        long long after = hour + 3600;
        while (after - before > 1) {
            long long const middle = before + (after - before) / 2;
            (offsetAt(middle) == offsetAt(before) ? before : after) = middle;
        }
        changes.push_back(after);
    }
    return changes;
}

std::string show(double seconds) {
    time_t const at = static_cast<time_t>(std::floor(seconds));
    tm local{};
    localtime_r(&at, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

// Every schedule below matches at least once a week.
long long const kReach = 8 * 24 * 60;

// Whether the entry matches each minute within reach of a span of starts,
// asked once per minute.
class MinuteReference {
public:
    MinuteReference(NBCronEntry const& entry, long long firstStart, long long lastStart)
        : m_entry(entry),
          m_base(minuteOf(static_cast<double>(firstStart)) - kReach),
          m_known(static_cast<std::size_t>(minuteOf(static_cast<double>(lastStart)) + kReach - m_base + 1), kUnknown) {}

    // The first matching minute after the minute of from, or the last one
    // before it; -1 when there is none within reach.
    long long next(double from) { return walk(minuteOf(from), 1); }
    long long last(double from) { return walk(minuteOf(from), -1); }

private:
    enum : char { kUnknown, kNo, kYes };

    long long walk(long long minute, int direction) {
        for (long long step = 1; step <= kReach; ++step) {
            long long const candidate = minute + direction * step;
            if (matches(candidate)) {
                return candidate;
            }
        }
        return -1;
    }
    bool matches(long long minute) {
        char& known = m_known.at(static_cast<std::size_t>(minute - m_base));
        if (known == kUnknown) {
            known = m_entry.matches(NBTime(static_cast<double>(minute * kMinute))) ? kYes : kNo;
        }
        return known == kYes;
    }

    NBCronEntry const& m_entry;
    long long const m_base;
    std::vector<char> m_known;
};

long long const kAround = 5 * 3600;

wchar_t const* const kSchedules[] = {
    L"* * * * *",        L"0 * * * *",        L"59 * * * *",       L"15,45 * * * *",     L"45 1 * * *",
    L"* 1 * * *",        L"* 2 * * *",        L"30 2 * * *",       L"0,30 1-3 * * *",    L"10-20 0-4 * * *",
    L"50 3 * * *",       L"0 0 * * *",        L"59 23 * * *",      L"* 23 * * 6",        L"30 2 * * 0",
    L"* * * * 0",        L"0 3 * * 1",        L"0 12 * 3,4,9,10,11 *",
};

void PrintTo(Zone const& zone, std::ostream* out) { *out << zone.name; }

class CronAroundDaylightSaving : public testing::TestWithParam<Zone> {
protected:
    // Searches from starts every few minutes (whole, and with seconds and a
    // fraction) within five hours of each change of 2026 and from the seconds
    // around the change itself, and compares the minute each finds with the
    // reference's.
    void compare(bool backward) {
        std::vector<long long> const changes = changesOf2026();
        ASSERT_EQ(2u, changes.size()) << "a zone with daylight saving changes twice a year";
        for (wchar_t const* schedule : kSchedules) {
            NBCronEntry const entry{NBString(schedule)};
            ASSERT_TRUE(entry.isValid());
            int wrong = 0;
            std::ostringstream firstWrong;
            for (long long change : changes) {
                MinuteReference reference(entry, change - kAround, change + kAround + 2 * kMinute);
                std::vector<double> starts = {change - 1.0, static_cast<double>(change), change + 1.0};
                for (long long start = change - kAround; start <= change + kAround; start += 7 * kMinute) {
                    starts.push_back(static_cast<double>(start));
                    starts.push_back(start + 97.25);
                }
                for (double from : starts) {
                    NBTime out;
                    bool const found = backward ? entry.getLastMatchingDate(NBTime(from), out)
                                                : entry.getNextMatchingDate(NBTime(from), out);
                    long long const expected = backward ? reference.last(from) : reference.next(from);
                    bool const agrees = found && minuteOf(out.getTime()) == expected && entry.matches(out) &&
                                        (backward ? out.getTime() < from : out.getTime() > from);
                    if (!agrees && wrong++ < 3) {
                        firstWrong << "\n  from " << show(from) << ": found "
                                   << (found ? show(out.getTime()) : std::string("nothing")) << ", reference "
                                   << show(static_cast<double>(expected * kMinute));
                    }
                }
            }
            EXPECT_EQ(0, wrong) << "schedule \"" << NBString(schedule).toMultiByte().c_str() << "\""
                                << firstWrong.str();
        }
    }

private:
    ScopedTimeZone m_zone{GetParam().rule};
};

TEST_P(CronAroundDaylightSaving, LastMatchAgreesWithMinuteByMinuteReference) { compare(true); }

TEST_P(CronAroundDaylightSaving, NextMatchAgreesWithMinuteByMinuteReference) { compare(false); }

INSTANTIATE_TEST_SUITE_P(
    Zones, CronAroundDaylightSaving,
    testing::Values(Zone{"LordHowe", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"},  // half-hour change
                    Zone{"Berlin", kCentralEurope},                            // whole hours
                    Zone{"NewYork", "EST5EDT,M3.2.0,M11.1.0"},                 // whole hours, west
                    Zone{"Chatham", "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45"},  // 45-minute offset
                    Zone{"StJohns", "NST3:30NDT,M3.2.0,M11.1.0"},                      // 30-minute offset
                    Zone{"Beirut", "EET-2EEST,M3.5.0/0,M10.5.0/0"},                    // changes at midnight
                    Zone{"Santiago", "<-04>4<-03>,M9.1.6/24,M4.1.6/24"}),              // changes at 24:00
    [](testing::TestParamInfo<Zone> const& info) { return std::string(info.param.name); });

// The case that showed the fault: in the half hour that Lord Howe lives twice
// when summer time ends, the later 01:45 is the last match before 03:00.
TEST(CronHalfHourFallBack, LastMatchIsTheLaterOccurrence) {
    ScopedTimeZone const zone("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
    NBCronEntry const entry{NBString(L"45 1 * * *")};
    NBTime out;
    // 2026-04-05 03:00 +1030 and 01:45 +1030.
    ASSERT_TRUE(entry.getLastMatchingDate(NBTime(static_cast<double>(utcSeconds(2026, 4, 4, 16, 30, 0))), out));
    EXPECT_EQ(static_cast<double>(utcSeconds(2026, 4, 4, 15, 15, 0)), out.getTime()) << show(out.getTime());
}

}  // namespace
