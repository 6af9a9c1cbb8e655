// Cron schedules and their searches, in UTC and in a zone with a half-hour
// offset and daylight saving. A copy reads the same; a search finds the first
// matching minute after its start (or the last one before it), as a walk
// minute by minute over the entry's own matching finds it within a bounded
// window, and says it found none only when the walk finds none either.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "config/NBCronEntry.h"
#include "core/NBString.h"
#include "core/NBTime.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Every offset of these zones is a whole number of minutes, so a minute of
// local time is a minute of the epoch's seconds; and neither moves its clock
// across midnight, so the local month, date and hour only ever go one way as
// time goes on (an hour lived twice is lived in one stretch).
char const* const kZones[] = {"UTC0", "NST3:30NDT,M3.2.0,M11.1.0"};

long long const kMinute = 60;
// Reaches every month and day of the week, and a 29 February for about one
// start in four; a search that goes further is only checked to pass over no
// match within it.
long long const kWindowMinutes = 400LL * 24 * 60;

long long minuteOf(double seconds) { return static_cast<long long>(std::floor(seconds / kMinute)); }

tm localAt(long long minute) {
    time_t const at = static_cast<time_t>(minute * kMinute);
    tm fields{};
    localtime_r(&at, &fields);
    return fields;
}

enum class Stretch { Month, Day, Hour };

// What every minute of one local month, date or hour shares.
long long stretchOf(Stretch stretch, long long minute) {
    tm const local = localAt(minute);
    long long const year = local.tm_year;
    switch (stretch) {
    case Stretch::Month:
        return year * 12 + local.tm_mon;
    case Stretch::Day:
        return year * 366 + local.tm_yday;
    case Stretch::Hour:
        break;
    }
    return (year * 366 + local.tm_yday) * 24 + local.tm_hour;
}

// The first minute past the stretch of minute in the direction, or the one
// past limit when the stretch reaches it: leaps out by doubling steps (the
// last one up to limit), then halves back to the edge.
long long pastStretch(Stretch stretch, long long minute, int direction, long long limit) {
    long long const inside = stretchOf(stretch, minute);
    long long const reach = (limit - minute) * direction;
    long long within = 0;
    long long beyond = 1;
    for (;;) {
        if (beyond > reach) {
            if (stretchOf(stretch, limit) == inside) {
                return limit + direction;
            }
            beyond = reach;
        }
        if (stretchOf(stretch, minute + direction * beyond) != inside) {
            break;
        }
        within = beyond;
        beyond *= 2;
    }
    while (beyond - within > 1) {
        long long const middle = within + (beyond - within) / 2;
        (stretchOf(stretch, minute + direction * middle) == inside ? within : beyond) = middle;
    }
    return minute + direction * beyond;
}

// The first matching minute after the minute of from (direction 1) or the
// last one before it (-1), asked of the entry minute by minute; months, days
// and hours whose own field the entry refuses are passed over whole. False
// when none lies within the window.
bool walk(NBCronEntry const& entry, double from, int direction, long long& found) {
    long long const start = minuteOf(from);
    long long const limit = start + direction * kWindowMinutes;
    for (long long minute = start + direction; (minute - limit) * direction <= 0;) {
        if (entry.matches(NBTime(static_cast<double>(minute * kMinute)))) {
            found = minute;
            return true;
        }
        tm const local = localAt(minute);
        if (!entry.matches(NBCronEntry::MONTH, local.tm_mon + 1)) {
            minute = pastStretch(Stretch::Month, minute, direction, limit);
        } else if (!entry.matches(NBCronEntry::DAY_OF_MONTH, local.tm_mday) ||
                   !entry.matches(NBCronEntry::DAY_OF_WEEK, local.tm_wday)) {
            minute = pastStretch(Stretch::Day, minute, direction, limit);
        } else if (!entry.matches(NBCronEntry::HOUR, local.tm_hour)) {
            minute = pastStretch(Stretch::Hour, minute, direction, limit);
        } else {
            minute += direction;
        }
    }
    return false;
}

// One search against the walk: what it finds matches, lies on the right side
// of from and is the walk's minute, or lies beyond the window the walk found
// empty; it finds nothing only where the walk finds nothing.
void compare(NBCronEntry const& entry, NBTime const& from, int direction) {
    NBTime out;
    bool const found = direction > 0 ? entry.getNextMatchingDate(from, out) : entry.getLastMatchingDate(from, out);
    if (!entry.isValid()) {
        FUZZ_CHECK(!found);
        return;
    }
    long long expected = 0;
    bool const walked = walk(entry, from.getTime(), direction, expected);
    if (!found) {
        FUZZ_CHECK(!walked);
        return;
    }
    FUZZ_CHECK(entry.matches(out));
    FUZZ_CHECK((out.getTime() - from.getTime()) * direction > 0);
    long long const minute = minuteOf(out.getTime());
    if (walked) {
        FUZZ_CHECK(minute == expected);
    } else {
        FUZZ_CHECK((minute - minuteOf(from.getTime())) * direction > kWindowMinutes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // From 1970 to 2100, with a fraction of a second.
    double const seconds = static_cast<double>(input.ConsumeIntegralInRange<int64_t>(0, 4102444800)) +
                           input.ConsumeIntegralInRange<int>(0, 999) / 1000.0;
    std::string const text = input.ConsumeRemainingBytesAsString();
    NBCronEntry const entry(NBString(text.data(), static_cast<long>(text.size())));
    NBCronEntry const copy(entry);
    FUZZ_CHECK(copy.isValid() == entry.isValid() && copy.getText() == entry.getText());
    for (int field = NBCronEntry::MINUTE; field <= NBCronEntry::DAY_OF_WEEK; ++field) {
        for (int value = -1; value <= 60; ++value) {
            FUZZ_CHECK(copy.matches(field, value) == entry.matches(field, value));
        }
    }
    for (char const* zone : kZones) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        compare(entry, NBTime(seconds), 1);
        compare(entry, NBTime(seconds), -1);
    }
    return 0;
}
