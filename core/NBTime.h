#pragma once

#include "core/NBTimeSpan.h"

#include <cstdint>
#include <ctime>

class NBString;

// A point in time: seconds since 1970-01-01 00:00:00 UTC (fractions allowed),
// with its calendar fields in local time, plus the process's interval clock.
// Calendar conversions carry years outside 1970..2038 through whole
// four-year blocks.
class NBTime {
public:
    // Units of add().
    enum Unit { DAYS = 0, HOURS = 1, MINUTES = 2, SECONDS = 3 };
    // Fields of set(); the hour is 4 there, not 1 as in add().
    enum Field { DAY_OF_MONTH = 0, MINUTE = 2, SECOND = 3, HOUR = 4 };

    // Milliseconds since the first call in this process.
    static int64_t GetTime64();
    // GetTime64() cut to its low 31 bits, so it never becomes negative.
    static int GetTime();
    static double getCurrentTime();
    // UTC minus local time in seconds (negative east of Greenwich).
    static double calcTimeZoneOffset();

    NBTime();
    NBTime(double seconds) : m_seconds(seconds) {}
    NBTime(long seconds) : m_seconds(static_cast<double>(seconds)) {}
    NBTime(int seconds) : m_seconds(seconds) {}
    NBTime(NBTime const& other) = default;
    // (year, month 0..11, day of month, hour, minute, second) in local time.
    NBTime(short year, short month, short day, short hour, short minute, short second);
    // 'Sun, 06-Nov-1994 08:49:37 GMT' or '06-Nov-1994 08:49:37' in local
    // time; 0 when the text cannot be read.
    explicit NBTime(wchar_t const* text);

    NBTime& operator=(NBTime const& other) = default;
    NBTime& operator=(double seconds) {
        m_seconds = seconds;
        return *this;
    }

    double getTime() const { return m_seconds; }
    short getMilli() const;
    int getYear() const;
    int getMonth() const;
    int getDay() const;
    int getHour() const;
    int getMinute() const;
    int getSecond() const;
    int getDayOfWeek() const;

    // Fills the record with the local fields; with null, one process-wide
    // record (not for concurrent use).
    tm* getLocalTm(tm* fields) const;

    void add(int unit, int amount);
    void set(int field, int value);

    // wcsftime into at most 512 characters; null means "%c". Empty when the
    // result does not fit.
    NBString format(wchar_t const* format = nullptr, bool utc = false) const;

    // Index 0..11 of the month name, without regard to case; 0 when unknown.
    static int getMonth(NBString const& name);
    // Seconds since the epoch from an HTTP-style date (RFC 1123, RFC 850,
    // asctime order, ISO 8601) or a number of seconds, relative to now when
    // `relative` is set; 0 when the text cannot be read.
    static time_t parseTime(char const* text, bool relative);

    NBTimeSpan operator-(NBTime const& other) const { return NBTimeSpan(m_seconds - other.m_seconds); }
    NBTime operator+(NBTimeSpan const& span) const { return NBTime(m_seconds + span.getTotalSeconds()); }
    NBTime operator-(NBTimeSpan const& span) const { return NBTime(m_seconds - span.getTotalSeconds()); }
    NBTime& operator+=(NBTimeSpan const& span) {
        m_seconds += span.getTotalSeconds();
        return *this;
    }
    NBTime& operator-=(NBTimeSpan const& span) {
        m_seconds -= span.getTotalSeconds();
        return *this;
    }

    bool operator==(NBTime const& other) const { return m_seconds == other.m_seconds; }
    bool operator!=(NBTime const& other) const { return m_seconds != other.m_seconds; }
    bool operator<(NBTime const& other) const { return m_seconds < other.m_seconds; }
    bool operator>(NBTime const& other) const { return m_seconds > other.m_seconds; }
    bool operator<=(NBTime const& other) const { return m_seconds <= other.m_seconds; }
    bool operator>=(NBTime const& other) const { return m_seconds >= other.m_seconds; }

private:
    tm fields(bool utc) const;

    double m_seconds;
};

inline NBTime operator+(NBTimeSpan const& span, NBTime const& time) { return time + span; }
