#include "config/NBCronEntry.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "config/LocalPeriod.h"
#include "core/time_cast.h"

namespace {

// Only the first five fields are ever consulted; a sixth is read all the same.
int const kMaxFields = 6;

struct FieldRange {
    int16_t low;
    int16_t high;
};

FieldRange const kRanges[kMaxFields] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}, {0, INT16_MAX}};

// A range never adds more values than this to one field, whatever the text.
size_t const kMaxRangeValues = 65536;

// A schedule that matches nothing in this span never matches at all (the
// longest gap between matches, 29 February with a year that is not leap in
// between, is eight years).
double const kSearchSpanSeconds = 10.0 * 366 * 86400;
// Bounds the work of one search independently of the clock.
int const kMaxSearchSteps = 2000000;

int16_t toValue(NBString const& token) {
    long long const value = token.atoi64();
    if (value > INT16_MAX) {
        return INT16_MAX;
    }
    return static_cast<int16_t>(value < 0 ? 0 : value);
}

bool sameDate(NBTime const& lhs, NBTime const& rhs) {
    return lhs.getDay() == rhs.getDay() && lhs.getMonth() == rhs.getMonth() && lhs.getYear() == rhs.getYear();
}

bool sameHour(NBTime const& lhs, NBTime const& rhs) { return lhs.getHour() == rhs.getHour() && sameDate(lhs, rhs); }

bool sameMinute(NBTime const& lhs, NBTime const& rhs) {
    return lhs.getMinute() == rhs.getMinute() && sameHour(lhs, rhs);
}

// Far beyond any calendar the system converts; keeps the conversion defined.
double const kSecondsBound = 1e17;

time_t wholeSeconds(NBTime const& time) {
    return static_cast<time_t>(std::floor(std::max(-kSecondsBound, std::min(kSecondsBound, time.getTime()))));
}

// A time the system's calendar has local fields for.
bool onCalendar(NBTime const& time) {
    if (!(std::fabs(time.getTime()) < kSecondsBound)) {
        return false;
    }
    time_t const seconds = wholeSeconds(time);
    tm fields;
    return localtime_r(&seconds, &fields) != nullptr;
}

NBTime firstSecondOf(orx::util::LocalPeriod period, NBTime const& time) {
    return NBTime(static_cast<double>(orx::util::firstSecondOf(period, wholeSeconds(time))));
}

NBTime lastSecondOf(orx::util::LocalPeriod period, NBTime const& time) {
    return NBTime(static_cast<double>(orx::util::lastSecondOf(period, wholeSeconds(time))));
}

// Steps to the first second of the next hour or day as lived, or to the last
// second of the one before.
NBTime stepPeriod(orx::util::LocalPeriod period, NBTime const& time, int direction) {
    return direction > 0 ? NBTime(lastSecondOf(period, time).getTime() + 1)
                         : NBTime(firstSecondOf(period, time).getTime() - 1);
}

}  // namespace

// Counts the steps of one search and tells when it has gone too far.
class NBCronEntry::SearchBudget {
public:
    explicit SearchBudget(NBTime const& from) : m_from(from.getTime()) {}
    bool spent(NBTime const& out) {
        return ++m_steps > kMaxSearchSteps || std::fabs(out.getTime() - m_from) > kSearchSpanSeconds;
    }

private:
    double m_from;
    int m_steps = 0;
};

NBCronEntry::NBCronEntry(NBString const& text) : m_text(text), m_valid(false) { init(); }

NBCronEntry::NBCronEntry(NBCronEntry const& other) : m_text(other.m_text), m_valid(false) { init(); }

NBCronEntry::~NBCronEntry() { clear(); }

void NBCronEntry::clear() {
    for (ValueList* list : m_fields) {
        delete list;
    }
    m_fields.clear();
}

void NBCronEntry::init() {
    clear();
    wchar_t const* chars = m_text.c_str();
    int const length = m_text.length();
    int pos = 0;
    while (static_cast<int>(m_fields.size()) < kMaxFields) {
        while (pos < length && std::iswspace(chars[pos])) {
            ++pos;
        }
        if (pos >= length) {
            break;
        }
        int const start = pos;
        while (pos < length && !std::iswspace(chars[pos])) {
            ++pos;
        }
        parseField(NBString(chars + start, pos - start));
    }
    validate();
}

void NBCronEntry::parseField(NBString const& field) {
    if (field == L"*") {
        m_fields.push_back(nullptr);
        return;
    }
    FieldRange const range = kRanges[m_fields.size()];
    ValueList* list = nullptr;
    wchar_t const* chars = field.c_str();
    int const length = field.length();
    bool expectValue = true;
    bool afterDash = false;
    int pos = 0;
    while (pos < length) {
        if (std::iswspace(chars[pos])) {
            ++pos;
            continue;
        }
        int const start = pos;
        if (std::iswdigit(chars[pos])) {
            while (pos < length && std::iswdigit(chars[pos])) {
                ++pos;
            }
        } else {
            ++pos;
        }
        NBString const token(chars + start, pos - start);
        if (!expectValue) {
            afterDash = token == L"-";
            expectValue = true;
            continue;
        }
        int16_t const value = toValue(token);
        if (list == nullptr) {
            list = new ValueList;
        }
        if (afterDash && !list->empty()) {
            // Values outside the field's range would all be moved onto its
            // ends, which the range's own ends already stand for.
            int first = list->back() + 1;
            int last = value - 1;
            first = first < range.low ? range.low : first;
            last = last > range.high ? range.high : last;
            size_t added = 0;
            for (int v = first; v <= last && added < kMaxRangeValues; ++v, ++added) {
                list->push_back(static_cast<int16_t>(v));
            }
        }
        list->push_back(value);
        expectValue = false;
        afterDash = false;
    }
    m_fields.push_back(list);
}

void NBCronEntry::validate() {
    m_valid = m_fields.size() >= 5;
    if (!m_valid) {
        return;
    }
    for (int field = 0; field < 5; ++field) {
        if (m_fields[field] == nullptr) {
            continue;
        }
        for (int16_t& value : *m_fields[field]) {
            value = value < kRanges[field].low ? kRanges[field].low : value;
            value = value > kRanges[field].high ? kRanges[field].high : value;
        }
    }
    if (!isAny(DAY_OF_MONTH) && !isAny(DAY_OF_WEEK)) {
        m_valid = false;
    }
}

bool NBCronEntry::isAny(int field) const {
    return field >= 0 && field < static_cast<int>(m_fields.size()) && m_fields[field] == nullptr;
}

bool NBCronEntry::matches(int field, int value) const {
    if (field < 0 || field >= static_cast<int>(m_fields.size())) {
        return false;
    }
    ValueList const* list = m_fields[field];
    if (list == nullptr) {
        return true;
    }
    for (int16_t allowed : *list) {
        if (allowed == value) {
            return true;
        }
    }
    return false;
}

bool NBCronEntry::matches(NBTime const& time) const {
    tm fields;
    time.getLocalTm(&fields);
    return matches(MINUTE, fields.tm_min) && matches(HOUR, fields.tm_hour) && matches(DAY_OF_MONTH, fields.tm_mday) &&
           matches(MONTH, fields.tm_mon + 1) && matches(DAY_OF_WEEK, fields.tm_wday);
}

bool NBCronEntry::matches(orx::util::Time const& time) const {
    return matches(orx::util::time_cast<NBTime>(time));
}

// Whole calendar days at the same wall-clock time, so that a day with a
// daylight-saving change is neither skipped nor visited twice.
void NBCronEntry::addCalendarDays(NBTime& time, int days) {
    double const fraction = time.getTime() - std::floor(time.getTime());
    time.set(NBTime::DAY_OF_MONTH, time.getDay() + days);
    time = time.getTime() + fraction;
}

bool NBCronEntry::shiftToMatchingDay(NBTime& out, int direction, SearchBudget& budget) const {
    using orx::util::LocalPeriod;
    while (!isAny(MONTH) && !matches(MONTH, out.getMonth() + 1) && !budget.spent(out)) {
        out = stepPeriod(LocalPeriod::Day, out, direction);
    }
    while (!isAny(DAY_OF_WEEK) && !matches(DAY_OF_WEEK, out.getDayOfWeek()) && !budget.spent(out)) {
        out = stepPeriod(LocalPeriod::Day, out, direction);
    }
    if (!isAny(DAY_OF_MONTH)) {
        if (!isAny(DAY_OF_WEEK)) {
            return false;
        }
        while (!matches(DAY_OF_MONTH, out.getDay()) && !budget.spent(out)) {
            out = stepPeriod(LocalPeriod::Day, out, direction);
        }
    }
    return true;
}

bool NBCronEntry::getNextMatchingDate(NBTime const& from, NBTime& out) const {
    using orx::util::LocalPeriod;
    if (!m_valid || !onCalendar(from)) {
        return false;
    }
    SearchBudget budget(from);
    NBTime const start = from;
    out = from;
    bool moved = false;
    do {
        while (!matches(out)) {
            if (budget.spent(out)) {
                return false;
            }
            // Steps over days and hours land on the first second of the
            // next one as lived.
            if (!shiftToMatchingDay(out, 1, budget)) {
                return false;
            }
            if (!isAny(HOUR)) {
                while (!matches(HOUR, out.getHour()) && !budget.spent(out)) {
                    out = stepPeriod(LocalPeriod::Hour, out, 1);
                }
            } else if (!sameDate(out, start)) {
                out = firstSecondOf(LocalPeriod::Day, out);
            }
            if (!isAny(MINUTE)) {
                while (!matches(MINUTE, out.getMinute()) && !budget.spent(out)) {
                    out.add(NBTime::MINUTES, 1);
                }
                if (sameMinute(out, start)) {
                    continue;
                }
            } else {
                if (sameHour(out, start)) {
                    continue;
                }
                out = firstSecondOf(LocalPeriod::Hour, out);
            }
            out.set(NBTime::SECOND, 0);
        }
        // A start that matches is not its own successor. Every restricted
        // field is searched again from the next minute on, so that a later
        // value of a list in the same hour or day is not passed over.
        moved = out == from;
        if (moved) {
            out.add(NBTime::MINUTES, 1);
            if (!isAny(MINUTE)) {
                out.set(NBTime::SECOND, 0);
            }
        }
    } while (moved || out == from);
    return true;
}

bool NBCronEntry::getLastMatchingDate(NBTime const& from, NBTime& out) const {
    using orx::util::LocalPeriod;
    if (!m_valid || !onCalendar(from)) {
        return false;
    }
    SearchBudget budget(from);
    NBTime const start = from;
    out = from;
    bool moved = false;
    do {
        while (!matches(out)) {
            if (budget.spent(out)) {
                return false;
            }
            // A step back over a day or an hour lands on its last second as
            // lived, so that no later matching time within it is passed
            // over, also where the clock went back by less than an hour.
            if (!shiftToMatchingDay(out, -1, budget)) {
                return false;
            }
            if (!isAny(HOUR)) {
                while (!matches(HOUR, out.getHour()) && !budget.spent(out)) {
                    out = stepPeriod(LocalPeriod::Hour, out, -1);
                }
            } else if (!sameDate(out, start)) {
                out = lastSecondOf(LocalPeriod::Day, out);
            }
            if (!isAny(MINUTE)) {
                while (!matches(MINUTE, out.getMinute()) && !budget.spent(out)) {
                    out.add(NBTime::MINUTES, -1);
                }
                if (!sameMinute(out, start)) {
                    out.set(NBTime::SECOND, 0);
                }
            } else if (!sameHour(out, start)) {
                out = lastSecondOf(LocalPeriod::Hour, out);
            }
        }
        moved = out == from;
        if (moved) {
            out.add(NBTime::MINUTES, -1);
            if (!isAny(MINUTE)) {
                out.set(NBTime::SECOND, 0);
            }
        }
    } while (moved || out == from);
    return true;
}

bool NBCronEntry::getNextMatchingDate(orx::util::Time const& from, orx::util::Time& out) const {
    NBTime found = orx::util::time_cast<NBTime>(out);
    bool const ok = getNextMatchingDate(orx::util::time_cast<NBTime>(from), found);
    out = orx::util::time_cast<orx::util::Time>(found);
    return ok;
}

bool NBCronEntry::getLastMatchingDate(orx::util::Time const& from, orx::util::Time& out) const {
    NBTime found = orx::util::time_cast<NBTime>(out);
    bool const ok = getLastMatchingDate(orx::util::time_cast<NBTime>(from), found);
    out = orx::util::time_cast<orx::util::Time>(found);
    return ok;
}
