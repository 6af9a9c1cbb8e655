// The local hour and the local date as lived, where daylight-saving changes
// make them longer, shorter, begin off the hour or come twice.

#include <gtest/gtest.h>

#include "config/LocalPeriod.h"
#include "tests/support/TimeZone.h"

namespace {

using orx::util::LocalPeriod;

char const kLordHowe[] = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";
char const kChatham[] = "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45";
char const kBeirut[] = "EET-2EEST,M3.5.0/0,M10.5.0/0";

struct PeriodCase {
    char const* what;
    char const* zone;
    LocalPeriod period;
    time_t at;
    time_t first;
    time_t last;
};

TEST(LocalPeriod, FirstAndLastSecondAsLived) {
    PeriodCase const cases[] = {
        // 01:00 +11 to 01:59:59 +1030: the half hour after 01:30 comes twice.
        {"Lord Howe, hour 1 of the fall-back", kLordHowe, LocalPeriod::Hour, utcSeconds(2026, 4, 4, 15, 15, 0),
         utcSeconds(2026, 4, 4, 14, 0, 0), utcSeconds(2026, 4, 4, 15, 29, 59)},
        {"Lord Howe, the fall-back day", kLordHowe, LocalPeriod::Day, utcSeconds(2026, 4, 4, 15, 15, 0),
         utcSeconds(2026, 4, 4, 13, 0, 0), utcSeconds(2026, 4, 5, 13, 29, 59)},
        // 02:30 +11 to 02:59:59 +11: the clock skips 02:00 to 02:30.
        {"Lord Howe, hour 2 of the spring-forward", kLordHowe, LocalPeriod::Hour, utcSeconds(2026, 10, 3, 15, 45, 0),
         utcSeconds(2026, 10, 3, 15, 30, 0), utcSeconds(2026, 10, 3, 15, 59, 59)},
        {"Lord Howe, an hour before it", kLordHowe, LocalPeriod::Hour, utcSeconds(2026, 10, 3, 15, 5, 0),
         utcSeconds(2026, 10, 3, 14, 30, 0), utcSeconds(2026, 10, 3, 15, 29, 59)},
        // Hour 2 comes in two stretches with part of hour 3 between them.
        {"Chatham, first stretch of hour 2", kChatham, LocalPeriod::Hour, utcSeconds(2026, 4, 4, 12, 25, 0),
         utcSeconds(2026, 4, 4, 12, 15, 0), utcSeconds(2026, 4, 4, 13, 14, 59)},
        {"Chatham, second stretch of hour 2", kChatham, LocalPeriod::Hour, utcSeconds(2026, 4, 4, 14, 5, 0),
         utcSeconds(2026, 4, 4, 14, 0, 0), utcSeconds(2026, 4, 4, 14, 14, 59)},
        {"Chatham, the fall-back day", kChatham, LocalPeriod::Day, utcSeconds(2026, 4, 4, 14, 5, 0),
         utcSeconds(2026, 4, 4, 10, 15, 0), utcSeconds(2026, 4, 5, 11, 14, 59)},
        // The clock goes back from midnight to 23:00 of the day before.
        {"Beirut, hour 23 before the fall-back", kBeirut, LocalPeriod::Hour, utcSeconds(2026, 10, 24, 21, 30, 0),
         utcSeconds(2026, 10, 24, 20, 0, 0), utcSeconds(2026, 10, 24, 21, 59, 59)},
        {"Beirut, the day before the fall-back", kBeirut, LocalPeriod::Day, utcSeconds(2026, 10, 24, 21, 30, 0),
         utcSeconds(2026, 10, 23, 21, 0, 0), utcSeconds(2026, 10, 24, 21, 59, 59)},
        // Midnight is skipped: the day begins at 01:00.
        {"Beirut, the spring-forward day", kBeirut, LocalPeriod::Day, utcSeconds(2026, 3, 28, 22, 30, 0),
         utcSeconds(2026, 3, 28, 22, 0, 0), utcSeconds(2026, 3, 29, 20, 59, 59)},
        {"Berlin, an ordinary hour", kCentralEurope, LocalPeriod::Hour, utcSeconds(2026, 6, 10, 8, 17, 45),
         utcSeconds(2026, 6, 10, 8, 0, 0), utcSeconds(2026, 6, 10, 8, 59, 59)},
    };
    for (PeriodCase const& c : cases) {
        ScopedTimeZone const zone(c.zone);
        EXPECT_EQ(c.first, orx::util::firstSecondOf(c.period, c.at)) << c.what;
        EXPECT_EQ(c.last, orx::util::lastSecondOf(c.period, c.at)) << c.what;
        EXPECT_EQ(c.first, orx::util::firstSecondOf(c.period, c.first)) << c.what;
        EXPECT_EQ(c.last, orx::util::lastSecondOf(c.period, c.last)) << c.what;
    }
}

}  // namespace
