/*
 * Keeps a point in time as a double of seconds since the epoch and converts it to and from local
 * calendar fields through mktime and localtime_r. It also parses two text families: the wide
 * constructor reads "day-Mon-year h:m[:s]", and parseTime reads HTTP-style dates or plain second
 * counts into DateFields, which toLocalSeconds range-checks before converting. Every field getter
 * goes through fields(), which floors and clamps the seconds first. set() edits local fields and
 * converts back through localToSecondsKeeping so the repeated daylight-saving hour keeps its
 * occurrence. GetTime64 measures from a base fixed by the first caller.
 */
#include "core/NBTime.h"

#include "core/NBString.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

char const* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
wchar_t const* const g_pstrMonths[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                         L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
char const* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Header dates are refused outside these years.
int const kFirstYear = 1970;
int const kLastYear = 9999;

// 0 until the first GetTime64(); the first caller that sets it wins.
std::atomic<int64_t> g_clockBase{0};

// Reads the wall clock, so results follow any change to the system time; microseconds are
// truncated, not rounded.
int64_t nowMillis() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

// Local fields to seconds; daylight saving decided by the system.
double localToSeconds(tm fields) {
    // mktime also normalizes out-of-range fields, so day 32 of January becomes 1 February and day
    // 0 the last day of the month before.
    fields.tm_isdst = -1;
    return static_cast<double>(mktime(&fields));
}

bool sameWallClock(tm const& a, tm const& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// A wall-clock time of the hour repeated when daylight saving ends is there
// twice, and the system's choice between the two depends on its earlier
// conversions: the occurrence with the given daylight-saving flag is taken
// when it is one of them.
double localToSecondsKeeping(tm fields, int isdst) {
    fields.tm_isdst = -1;
    // mktime normalizes fields in place, so the copy below and the wall-clock comparison both work
    // on the normalized values.
    time_t const any = mktime(&fields);
    if (any == static_cast<time_t>(-1) || isdst < 0) {
        return static_cast<double>(any);
    }
    tm kept = fields;
    kept.tm_isdst = isdst;
    time_t const chosen = mktime(&kept);
    // Forcing a flag outside the doubled hour makes mktime shift the time by an hour, which
    // changes the wall-clock fields; that mismatch rejects the forced result and keeps the first
    // one.
    bool const isThere = chosen != static_cast<time_t>(-1) && kept.tm_isdst == isdst && sameWallClock(kept, fields);
    return static_cast<double>(isThere ? chosen : any);
}

// The month is passed through as 0..11; only the year is offset to the tm base of 1900.
tm localFields(int year, int month, int day, int hour, int minute, int second) {
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

std::wstring trimmed(std::wstring const& text) {
    std::wstring::size_type first = 0;
    std::wstring::size_type last = text.size();
    while (first < last && std::iswspace(text[first])) {
        ++first;
    }
    while (last > first && std::iswspace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// Leading spaces are skipped and trailing text ignored; text without digits gives 0.
int wideToInt(std::wstring const& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

// Finds the first letter and reads a three-letter month name there (with
// case); an unknown name is January. Never moves the cursor past the text.
int make_month(char const* text, char const** cursor) {
    while (*text && !std::isalpha(static_cast<unsigned char>(*text))) {
        ++text;
    }
    int month = 0;
    if (*text) {
        for (int i = 0; i < 12; ++i) {
            if (std::strncmp(text, kMonths[i], 3) == 0) {
                month = i;
                break;
            }
        }
        // Steps over up to three characters even when no name matched, but never past the
        // terminator.
        for (int i = 0; i < 3 && *text; ++i) {
            ++text;
        }
    }
    *cursor = text;
    return month;
}

// strtol skips leading whitespace; when no digits follow, it gives 0 and the cursor stays where it
// was.
long readNumber(char const** cursor) {
    char* end = nullptr;
    long value = std::strtol(*cursor, &end, 10);
    *cursor = end;
    return value;
}

void skipOne(char const** cursor) {
    if (**cursor) {
        ++*cursor;
    }
}

char const* skipSpaces(char const* text) {
    while (*text == ' ') {
        ++text;
    }
    return text;
}

// Two-digit years of old header dates: 70..99 are 19xx, 00..69 are 20xx.
long fullYear(long year) {
    if (year >= 0 && year < 70) {
        return year + 2000;
    }
    if (year >= 70 && year < 100) {
        return year + 1900;
    }
    return year;
}

struct DateFields {
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    long minute = 0;
    long second = 0;
};

// Any single character separates the parts: "08:49:37" gives 8, 49 and 37.
void readClock(char const** cursor, DateFields& date) {
    date.hour = readNumber(cursor);
    skipOne(cursor);
    date.minute = readNumber(cursor);
    skipOne(cursor);
    date.second = readNumber(cursor);
}

time_t toLocalSeconds(DateFields const& date) {
    // Days up to 31 pass for every month, and mktime then rolls 31 Feb into March. A refused date
    // returns 0, which is the same value as the epoch itself.
    if (date.second < 0 || date.second > 59 || date.minute < 0 || date.minute > 59 || date.hour < 0 ||
        date.hour > 23 || date.day < 1 || date.day > 31 || date.month < 0 || date.month > 11 ||
        date.year < kFirstYear || date.year > kLastYear) {
        return 0;
    }
    return static_cast<time_t>(localToSeconds(
        localFields(static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
                    static_cast<int>(date.hour), static_cast<int>(date.minute), static_cast<int>(date.second))));
}

}  // namespace

int64_t NBTime::GetTime64() {
    // Two threads can both see 0 here; compare_exchange lets only one base be stored, and both
    // then subtract that base.
    if (g_clockBase.load() == 0) {
        int64_t expected = 0;
        g_clockBase.compare_exchange_strong(expected, nowMillis());
    }
    return nowMillis() - g_clockBase.load();
}

// The mask wraps the value back to 0 after 2^31 ms, about 24.8 days after the first call.
int NBTime::GetTime() { return static_cast<int>(GetTime64() & 0x7FFFFFFF); }

double NBTime::getCurrentTime() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

double NBTime::calcTimeZoneOffset() {
    time_t const now = time(nullptr);
    tm utc;
    tm local;
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    // The UTC fields read as local standard time; daylight saving is taken
    // out separately.
    utc.tm_isdst = 0;
    // For UTC+1 in standard time the UTC fields lag by an hour, so mktime gives now - 3600 and the
    // offset is -3600. At UTC+2 in summer, reading the fields as standard time also gives -3600,
    // and the step below makes it -7200.
    double offset = difftime(mktime(&utc), now);
    if (local.tm_isdst > 0) {
        offset -= 3600;
    }
    return offset;
}

NBTime::NBTime() : m_seconds(getCurrentTime()) {}

NBTime::NBTime(short year, short month, short day, short hour, short minute, short second)
    : m_seconds(localToSeconds(localFields(year, month, day, hour, minute, second))) {}

// "Sun, 06-Nov-1994 08:49:37 GMT" becomes day 6, month 10, 1994, 08:49:37 in local time; anything
// after the seconds, such as the zone, is ignored.
NBTime::NBTime(wchar_t const* text) : m_seconds(0) {
    if (!text) {
        return;
    }
    std::wstring rest = text;
    std::wstring::size_type comma = rest.find(L',');
    if (comma != std::wstring::npos) {
        rest = trimmed(rest.substr(comma + 1));
    }
    std::wstring::size_type space = rest.find(L' ');
    if (space == std::wstring::npos) {
        return;
    }
    std::wstring const datePart = rest.substr(0, space);
    std::wstring const timePart = trimmed(rest.substr(space + 1));

    std::wstring::size_type dash = datePart.find(L'-');
    if (dash == std::wstring::npos) {
        return;
    }
    int const day = wideToInt(datePart.substr(0, dash));
    std::wstring const monthAndYear = datePart.substr(dash + 1);
    dash = monthAndYear.find(L'-');
    if (dash == std::wstring::npos) {
        return;
    }
    int const month = getMonth(NBString(trimmed(monthAndYear.substr(0, dash)).c_str()));
    int year = wideToInt(monthAndYear.substr(dash + 1));
    // Two-digit years are not widened here, so "94" becomes 1970.
    if (year <= 1969) {
        year = 1970;
    }

    std::wstring::size_type colon = timePart.find(L':');
    if (colon == std::wstring::npos) {
        return;
    }
    int const hour = wideToInt(timePart.substr(0, colon));
    std::wstring const minuteAndSecond = timePart.substr(colon + 1);
    // "08:" stops here and leaves the time at 0.
    if (minuteAndSecond.empty()) {
        return;
    }
    int minute = 0;
    int second = 0;
    colon = minuteAndSecond.find(L':');
    if (colon != std::wstring::npos) {
        minute = wideToInt(minuteAndSecond.substr(0, colon));
        second = wideToInt(minuteAndSecond.substr(colon + 1));
    } else {
        minute = wideToInt(minuteAndSecond);
    }
    m_seconds = localToSeconds(localFields(year, month, day, hour, minute, second));
}

tm NBTime::fields(bool utc) const {
    // Far beyond any calendar the system converts; keeps the cast defined.
    double const bound = 1e17;
    // NaN maps to the epoch; flooring makes -0.5 s the second -1, which agrees with getMilli.
    double const whole = std::isnan(m_seconds) ? 0 : std::clamp(std::floor(m_seconds), -bound, bound);
    time_t const seconds = static_cast<time_t>(whole);
    tm result{};
    if (utc) {
        gmtime_r(&seconds, &result);
    } else {
        localtime_r(&seconds, &result);
    }
    return result;
}

short NBTime::getMilli() const {
    if (std::isnan(m_seconds)) {
        return 0;
    }
    // For -0.25 s, floor(-250) is -250, fmod keeps -250, and the correction below gives 750 ms in
    // second -1.
    double millis = std::fmod(std::floor(m_seconds * 1000), 1000);
    if (millis < 0) {
        millis += 1000;
    }
    return static_cast<short>(millis);
}

int NBTime::getYear() const { return fields(false).tm_year + 1900; }
int NBTime::getMonth() const { return fields(false).tm_mon; }
int NBTime::getDay() const { return fields(false).tm_mday; }
int NBTime::getHour() const { return fields(false).tm_hour; }
int NBTime::getMinute() const { return fields(false).tm_min; }
int NBTime::getSecond() const { return fields(false).tm_sec; }
int NBTime::getDayOfWeek() const { return fields(false).tm_wday; }

tm* NBTime::getLocalTm(tm* result) const {
    static tm shared;
    if (!result) {
        result = &shared;
    }
    *result = fields(false);
    return result;
}

// Days are a fixed 86400 s, so across a daylight-saving change the local clock time moves by an
// hour. Unknown units change nothing.
void NBTime::add(int unit, int amount) {
    switch (unit) {
    case DAYS:
        m_seconds += static_cast<double>(amount) * 86400;
        break;
    case HOURS:
        m_seconds += static_cast<double>(amount) * 3600;
        break;
    case MINUTES:
        m_seconds += static_cast<double>(amount) * 60;
        break;
    case SECONDS:
        m_seconds += amount;
        break;
    default:
        break;
    }
}

void NBTime::set(int field, int value) {
    // fields() floors the seconds, so every set() call drops the fraction of a second, even for an
    // unknown field.
    tm local = fields(false);
    switch (field) {
    case DAY_OF_MONTH:
        local.tm_mday = value;
        break;
    case MINUTE:
        local.tm_min = value;
        break;
    case SECOND:
        local.tm_sec = value;
        break;
    case HOUR:
        local.tm_hour = value;
        break;
    default:
        break;
    }
    // The flag from localtime_r keeps a time in the repeated hour on the same occurrence.
    // Out-of-range values are normalized by mktime: day 0 is the last day of the previous month.
    m_seconds = localToSecondsKeeping(local, local.tm_isdst);
}

NBString NBTime::format(wchar_t const* format, bool utc) const {
    tm const calendar = fields(utc);
    wchar_t text[512];
    // wcsftime also returns 0 for a result that is empty by design, such as an empty format, which
    // gives the same empty string.
    if (wcsftime(text, 512, format ? format : L"%c", &calendar) == 0) {
        return NBString();
    }
    return NBString(text);
}

int NBTime::getMonth(NBString const& name) {
    for (int i = 0; i < 12; ++i) {
        // The whole string must match, so "November" is not found and gives 0.
        if (wcscasecmp(name.c_str(), g_pstrMonths[i]) == 0) {
            return i;
        }
    }
    return 0;
}

time_t NBTime::parseTime(char const* text, bool relative) {
    if (!text) {
        return 0;
    }
    DateFields date;
    char const* p = nullptr;
    if (char const* comma = std::strchr(text, ',')) {
        // RFC 1123 "06 Nov 1994 08:49:37 GMT" or RFC 850 "06-Nov-94 08:49:37 GMT".
        p = skipSpaces(comma + 1);
        bool const dashed = std::strchr(p, '-') != nullptr;
        // "06 Nov 1994 08:49:37" has 20 characters and "06-Nov-94 08:49:37" has 18. A dash
        // anywhere after the comma selects the shorter minimum.
        if (std::strlen(p) < (dashed ? 18u : 20u)) {
            return 0;
        }
        date.day = readNumber(&p);
        // make_month skips the space or dash before the name; the dash after it is skipped below
        // only in the dashed form.
        date.month = make_month(p, &p);
        if (dashed) {
            skipOne(&p);
        }
        date.year = readNumber(&p);
        readClock(&p, date);
    } else {
        p = skipSpaces(text);
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            // asctime order "Nov  6 08:49:37 1994", with or without the day name.
            for (char const* dayName : kDays) {
                if (std::strncmp(p, dayName, 3) == 0 && p[3] == ' ') {
                    p = skipSpaces(p + 4);
                    break;
                }
            }
            // "Nov  6 08:49:37 1994" is exactly 20 characters after the day name is removed.
            if (std::strlen(p) < 20) {
                return 0;
            }
            date.month = make_month(p, &p);
            date.day = readNumber(&p);
            readClock(&p, date);
            date.year = readNumber(&p);
        } else if (!std::strchr(p, 'T')) {
            // A digit-led string without a 'T' is a count of seconds: atol reads "12abc" as 12.
            // With relative set, it is added to now, and an overflowing sum gives 0.
            long const seconds = std::atol(p);
            if (!relative) {
                return seconds;
            }
            time_t fromNow = 0;
            return __builtin_add_overflow(time(nullptr), seconds, &fromNow) ? 0 : fromNow;
        } else {
            // ISO 8601 "1994-11-06T08:49:37+01:00"; the zone itself is not read.
            if (std::strlen(p) <= 20) {
                return 0;
            }
            date.year = readNumber(&p);
            skipOne(&p);
            // ISO months 1..12 become 0..11.
            date.month = readNumber(&p) - 1;
            skipOne(&p);
            date.day = readNumber(&p);
            skipOne(&p);
            readClock(&p, date);
            // This returns before fullYear, so a two-digit ISO year is never widened and is then
            // refused as before 1970.
            return toLocalSeconds(date);
        }
    }
    date.year = fullYear(date.year);
    return toLocalSeconds(date);
}
