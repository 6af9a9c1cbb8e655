/*
 * Implements TimeStamp: a 64-bit value counted in its own timescale, plus two flags that mark it
 * unusable. Every comparison and arithmetic operator first rescales the other stamp into this
 * stamp's timescale, using a 128-bit multiply-then-divide clamped to 64 bits. A result therefore
 * always keeps the left operand's timescale and flags. Misuse is reported through one fixed report
 * point, and the operation still runs on the stored numbers.
 */
#include "core/timestamp.h"

#include "core/NBAssert.h"

#include <limits>

namespace orx {

namespace {

// The file and line that misuse reports have always named.
char g_reportFile[] = "common/timestamp/src/timestamp";
int const kReportLine = 281;

// Clamps a 128-bit intermediate to the int64_t range, so rescaled values and sums stop at the
// limits instead of wrapping.
int64_t saturate(__int128 value) {
    if (value > std::numeric_limits<int64_t>::max()) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value < std::numeric_limits<int64_t>::min()) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

}  // namespace

// A default stamp stays unusable until updateTimestamp gives it a value, or until it is replaced
// by a stamp from the two-argument constructor.
TimeStamp::TimeStamp() : m_value(-1), m_timescale(1000), m_updateToLatest(false), m_invalid(true) {}

TimeStamp::TimeStamp(long value, unsigned int timescale)
    : m_value(value), m_timescale(timescale), m_updateToLatest(false), m_invalid(false) {}

void TimeStamp::updateTimestamp(long value) {
    m_value = value;
    m_updateToLatest = false;
    m_invalid = false;
}

void TimeStamp::setUpdateToLatest() {
    m_value = -1;
    m_updateToLatest = true;
    m_invalid = false;
}

void TimeStamp::setInvalid() {
    m_value = -1;
    m_updateToLatest = false;
    m_invalid = true;
}

// Division truncates toward zero. 1500 at timescale 1000 converted to 90000 gives 1500*90000/1000
// = 135000, while 1 at timescale 3 converted to 1000 gives 333.
int64_t TimeStamp::trnsfrmToNewTimescale(long value, unsigned int from, unsigned int to) {
    if (from == to) {
        return value;
    }
    if (from == 0 || to == 0) {
        assertAndLogCallStack();
        return value;
    }
    // 128 bits hold any 64-bit value times any 32-bit timescale.
    return saturate(static_cast<__int128>(value) * to / from);
}

void TimeStamp::updateTimeScale(unsigned int timescale) {
    // An unusable stamp is reported, yet the rescale still runs on the stored value.
    reportIfUnusable();
    if (timescale == 0) {
        assertAndLogCallStack();
        return;
    }
    m_value = trnsfrmToNewTimescale(m_value, m_timescale, timescale);
    m_timescale = timescale;
}

void TimeStamp::reportIfUnusable() const {
    if (!isUsable()) {
        assertAndLogCallStack();
    }
}

int64_t TimeStamp::otherInMyScale(TimeStamp const& other) const {
    if (!isUsable() || !other.isUsable()) {
        assertAndLogCallStack();
    }
    return trnsfrmToNewTimescale(other.m_value, other.m_timescale, m_timescale);
}

// Compares in this stamp's timescale, so truncation can make the result depend on operand order:
// a(1, 3) == b(333, 1000) compares 1 with 0, while b == a compares 333 with 333.
bool TimeStamp::operator==(TimeStamp const& other) const { return m_value == otherInMyScale(other); }
bool TimeStamp::operator!=(TimeStamp const& other) const { return !(*this == other); }
bool TimeStamp::operator<(TimeStamp const& other) const { return m_value < otherInMyScale(other); }
bool TimeStamp::operator<=(TimeStamp const& other) const { return m_value <= otherInMyScale(other); }
bool TimeStamp::operator>(TimeStamp const& other) const { return m_value > otherInMyScale(other); }
bool TimeStamp::operator>=(TimeStamp const& other) const { return m_value >= otherInMyScale(other); }

TimeStamp& TimeStamp::operator+=(TimeStamp const& other) {
    m_value = saturate(static_cast<__int128>(m_value) + otherInMyScale(other));
    return *this;
}

TimeStamp& TimeStamp::operator-=(TimeStamp const& other) {
    m_value = saturate(static_cast<__int128>(m_value) - otherInMyScale(other));
    return *this;
}

TimeStamp TimeStamp::operator+(TimeStamp const& other) const {
    TimeStamp sum(*this);
    sum += other;
    return sum;
}

TimeStamp TimeStamp::operator-(TimeStamp const& other) const {
    TimeStamp difference(*this);
    difference -= other;
    return difference;
}

uint64_t TimeStamp::toU64() const {
    reportIfUnusable();
    return static_cast<uint64_t>(m_value);
}

int64_t TimeStamp::toI64() const {
    reportIfUnusable();
    return m_value;
}

uint32_t TimeStamp::toU32() const {
    reportIfUnusable();
    return static_cast<uint32_t>(m_value);
}

void TimeStamp::assertAndLogCallStack() { onFAssert(g_reportFile, kReportLine); }

}  // namespace orx
