#include "config/LocalPeriod.h"

namespace orx {
namespace util {

namespace {

struct Local {
    tm fields;
    bool known;

    explicit Local(time_t at) : fields(), known(localtime_r(&at, &fields) != nullptr) {}

    bool samePeriod(LocalPeriod period, Local const& other) const {
        return fields.tm_year == other.fields.tm_year && fields.tm_yday == other.fields.tm_yday &&
               (period == LocalPeriod::Day || fields.tm_hour == other.fields.tm_hour);
    }
    // Seconds of the clock since the period began.
    time_t elapsed(LocalPeriod period) const {
        time_t const inHour = fields.tm_min * 60 + fields.tm_sec;
        return period == LocalPeriod::Hour ? inHour : fields.tm_hour * 3600 + inHour;
    }
};

// Seconds the clock shows in a period when no change of offset falls in it.
time_t clockLength(LocalPeriod period) { return period == LocalPeriod::Hour ? 3600 : 86400; }

long offsetAt(time_t at) { return Local(at).fields.tm_gmtoff; }

// The first second in (before, after] whose offset is the offset at after,
// when the offset at before differs: the change of offset between them.
time_t changeBetween(time_t before, time_t after) {
    long const offset = offsetAt(after);
    while (after - before > 1) {
        time_t const middle = before + (after - before) / 2;
        (offsetAt(middle) == offset ? after : before) = middle;
    }
    return after;
}

}  // namespace

// Without a change of offset in between, the clock runs back to the start of
// the period in as many seconds as it shows; a change on the way is found and
// the period followed across it for as long as it lasts.
time_t firstSecondOf(LocalPeriod period, time_t at) {
    Local const of(at);
    if (!of.known) {
        return at;
    }
    for (;;) {
        Local const here(at);
        time_t const guess = at - here.elapsed(period);
        if (offsetAt(guess) != here.fields.tm_gmtoff) {
            time_t const change = changeBetween(guess, at);
            if (!Local(change - 1).samePeriod(period, of)) {
                return change;
            }
            at = change - 1;
            continue;
        }
        if (!Local(guess - 1).samePeriod(period, of)) {
            return guess;
        }
        at = guess - 1;
    }
}

time_t lastSecondOf(LocalPeriod period, time_t at) {
    Local const of(at);
    if (!of.known) {
        return at;
    }
    for (;;) {
        Local const here(at);
        time_t const guess = at + clockLength(period) - 1 - here.elapsed(period);
        if (offsetAt(guess) != here.fields.tm_gmtoff) {
            time_t const change = changeBetween(at, guess);
            if (!Local(change).samePeriod(period, of)) {
                return change - 1;
            }
            at = change;
            continue;
        }
        if (!Local(guess + 1).samePeriod(period, of)) {
            return guess;
        }
        at = guess + 1;
    }
}

}  // namespace util
}  // namespace orx
