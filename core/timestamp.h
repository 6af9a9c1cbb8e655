#pragma once

#include <cstdint>

namespace orx {

// A media timestamp: a value counted in its own timescale (units per second)
// plus two states that make it unusable: "update to the latest value" and
// "invalid". Misuse (arithmetic, comparison or reading while unusable, a
// timescale of 0) is reported through onFAssert and the operation goes on
// with the stored numbers.
class TimeStamp {
public:
    TimeStamp();
    TimeStamp(long value, unsigned int timescale);

    void updateTimestamp(long value);
    void setUpdateToLatest();
    void setInvalid();

    bool isUpdateToLatest() const { return m_updateToLatest; }
    bool isInvalid() const { return m_invalid; }
    bool isUsable() const { return !m_updateToLatest && !m_invalid; }

    // value * to / from without intermediate overflow; a zero source
    // timescale is reported and leaves the value unchanged.
    static int64_t trnsfrmToNewTimescale(long value, unsigned int from, unsigned int to);

    void updateTimeScale(unsigned int timescale);

    bool operator==(TimeStamp const& other) const;
    bool operator!=(TimeStamp const& other) const;
    bool operator<(TimeStamp const& other) const;
    bool operator<=(TimeStamp const& other) const;
    bool operator>(TimeStamp const& other) const;
    bool operator>=(TimeStamp const& other) const;

    TimeStamp& operator+=(TimeStamp const& other);
    TimeStamp& operator-=(TimeStamp const& other);
    TimeStamp operator+(TimeStamp const& other) const;
    TimeStamp operator-(TimeStamp const& other) const;

    uint64_t toU64() const;
    int64_t toI64() const;
    uint32_t toU32() const;

    unsigned int getTimescale() const { return m_timescale; }

    static void assertAndLogCallStack();

private:
    // The other stamp's value in this stamp's timescale; reports when either
    // stamp is unusable.
    int64_t otherInMyScale(TimeStamp const& other) const;
    void reportIfUnusable() const;

    int64_t m_value;
    unsigned int m_timescale;
    bool m_updateToLatest;
    bool m_invalid;
};

}  // namespace orx
