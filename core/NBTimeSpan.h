#pragma once

class NBString;

// A signed difference of two points in time, in seconds (fractions allowed).
class NBTimeSpan {
public:
    NBTimeSpan(double seconds = 0.0) : m_seconds(seconds) {}
    NBTimeSpan(int days, short hours, short minutes, short seconds)
        : m_seconds(((static_cast<double>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}

    double getTotalSeconds() const { return m_seconds; }
    int getTotalMinutes() const;
    int getTotalHours() const;
    int getDays() const;

    // The parts within the next larger unit; never negative, also for a
    // negative span (-30 s is day -1 at 23:59:30).
    short getSeconds() const;
    short getMinutes() const;
    short getHours() const;

    // "%D" days, "%H" "%M" "%S" two-digit parts, "%%" a percent sign; any
    // other "%x" is dropped. Null means "%Dd:%Hh:%Mm:%Ss".
    NBString format(wchar_t const* format = nullptr) const;

    NBTimeSpan operator+(NBTimeSpan const& other) const { return NBTimeSpan(m_seconds + other.m_seconds); }
    NBTimeSpan operator-(NBTimeSpan const& other) const { return NBTimeSpan(m_seconds - other.m_seconds); }
    NBTimeSpan& operator+=(NBTimeSpan const& other) {
        m_seconds += other.m_seconds;
        return *this;
    }
    NBTimeSpan& operator-=(NBTimeSpan const& other) {
        m_seconds -= other.m_seconds;
        return *this;
    }

    bool operator==(NBTimeSpan const& other) const { return m_seconds == other.m_seconds; }
    bool operator!=(NBTimeSpan const& other) const { return m_seconds != other.m_seconds; }
    bool operator<(NBTimeSpan const& other) const { return m_seconds < other.m_seconds; }
    bool operator>(NBTimeSpan const& other) const { return m_seconds > other.m_seconds; }
    bool operator<=(NBTimeSpan const& other) const { return m_seconds <= other.m_seconds; }
    bool operator>=(NBTimeSpan const& other) const { return m_seconds >= other.m_seconds; }

private:
    double m_seconds;
};
