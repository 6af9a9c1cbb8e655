#pragma once

#include <cstdint>
#include <limits>

namespace orx {
namespace util {

// A duration in 100-nanosecond units ("hectonanos"); may be negative.
class TimeSpan {
public:
    explicit TimeSpan(long hectonanos = 0) : m_hectonanos(hectonanos) {}

    // A span from a value in the named unit; the final hectonano value is
    // truncated toward zero.
    template <class T>
    static TimeSpan hectonanos(T value);
    template <class T>
    static TimeSpan micros(T value);
    template <class T>
    static TimeSpan millis(T value);
    template <class T>
    static TimeSpan seconds(T value);

    int64_t asHectonanos() const { return m_hectonanos; }
    // Saturates for spans beyond about 292 years.
    int64_t asNanos() const {
        int64_t nanos = 0;
        if (__builtin_mul_overflow(m_hectonanos, 100, &nanos)) {
            return m_hectonanos < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        return nanos;
    }

    // The double forms are exact for any span; the int forms narrow the
    // count to 32 bits first and so hold only within +-214.7483647 s.
    template <class T>
    T asHectonanos() const;
    template <class T>
    T asMicros() const;
    template <class T>
    T asMillis() const;
    template <class T>
    T asSeconds() const;

    bool operator==(TimeSpan const& other) const { return m_hectonanos == other.m_hectonanos; }
    bool operator!=(TimeSpan const& other) const { return m_hectonanos != other.m_hectonanos; }
    bool operator<(TimeSpan const& other) const { return m_hectonanos < other.m_hectonanos; }

private:
    // Truncates toward zero; values beyond the 64-bit count saturate and NaN
    // gives 0.
    static int64_t countFrom(double hectonanos) {
        if (!(hectonanos == hectonanos)) {
            return 0;
        }
        if (hectonanos >= 9223372036854775807.0) {
            return std::numeric_limits<int64_t>::max();
        }
        if (hectonanos <= -9223372036854775808.0) {
            return std::numeric_limits<int64_t>::min();
        }
        return static_cast<int64_t>(hectonanos);
    }

    int64_t m_hectonanos;
};

template <>
inline TimeSpan TimeSpan::hectonanos<double>(double value) {
    return TimeSpan(countFrom(value));
}
template <>
inline TimeSpan TimeSpan::micros<double>(double value) {
    return hectonanos<double>(value * 10);
}
template <>
inline TimeSpan TimeSpan::millis<double>(double value) {
    return micros<double>(value * 1000);
}
template <>
inline TimeSpan TimeSpan::seconds<double>(double value) {
    return millis<double>(value * 1000);
}

template <>
inline double TimeSpan::asHectonanos<double>() const {
    return static_cast<double>(m_hectonanos);
}
template <>
inline double TimeSpan::asMicros<double>() const {
    return asHectonanos<double>() / 10;
}
template <>
inline double TimeSpan::asMillis<double>() const {
    return asMicros<double>() / 1000;
}
template <>
inline double TimeSpan::asSeconds<double>() const {
    return asMillis<double>() / 1000;
}

template <>
inline int TimeSpan::asHectonanos<int>() const {
    return static_cast<int>(m_hectonanos);
}
template <>
inline int TimeSpan::asMicros<int>() const {
    return asHectonanos<int>() / 10;
}
template <>
inline int TimeSpan::asMillis<int>() const {
    return asMicros<int>() / 1000;
}

}  // namespace util
}  // namespace orx
