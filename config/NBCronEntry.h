#pragma once

// A schedule in five whitespace-separated fields in the manner of a cron
// table: minute, hour, day of the month, month (1-12) and day of the week
// (0-6, Sunday 0). A field is "*" or a list of values and ranges ("1,3-5").
// Calendar fields are read in local time.

#include <cstdint>
#include <vector>

#include "core/NBString.h"
#include "core/NBTime.h"
#include "core/Time.h"

class NBCronEntry {
public:
    enum FieldIndex { MINUTE = 0, HOUR = 1, DAY_OF_MONTH = 2, MONTH = 3, DAY_OF_WEEK = 4 };

    explicit NBCronEntry(NBString const& text);
    NBCronEntry(NBCronEntry const& other);
    NBCronEntry& operator=(NBCronEntry const&) = delete;
    virtual ~NBCronEntry();

    bool isValid() const { return m_valid; }
    NBString const& getText() const { return m_text; }

    bool matches(NBTime const& time) const;
    bool matches(orx::util::Time const& time) const;
    // True when the field is "*" or lists the value.
    bool matches(int field, int value) const;

    // The first matching time after from. False when the schedule is not
    // valid or can never match, or the calendar has no local fields for from.
    bool getNextMatchingDate(NBTime const& from, NBTime& out) const;
    bool getNextMatchingDate(orx::util::Time const& from, orx::util::Time& out) const;
    // A matching time before from. False when the schedule is not valid or
    // can never match, or the calendar has no local fields for from.
    bool getLastMatchingDate(NBTime const& from, NBTime& out) const;
    bool getLastMatchingDate(orx::util::Time const& from, orx::util::Time& out) const;

    // Moves the time by whole local calendar days, keeping its wall-clock
    // time across daylight-saving changes.
    static void addCalendarDays(NBTime& time, int days);

private:
    typedef std::vector<int16_t> ValueList;

    void init();
    void parseField(NBString const& field);
    void validate();
    void clear();
    bool isAny(int field) const;

    class SearchBudget;
    // Steps out by days (direction +1 or -1) until month, day of week and day
    // of month match; a step lands on the first second of the next day or the
    // last second of the one before. False when both the day of month and the
    // day of week are restricted, which no search can satisfy.
    bool shiftToMatchingDay(NBTime& out, int direction, SearchBudget& budget) const;

    // One list per field read; null means "*".
    std::vector<ValueList*> m_fields;
    NBString m_text;
    bool m_valid;
};
