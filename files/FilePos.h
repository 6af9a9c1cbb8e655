#pragma once

#include <cstdint>

namespace orx {
namespace util {

// A file position or length. Every offset the media engine and the read cache
// handle is one of these, so that 64-bit files work everywhere; narrowing back
// to 32 bits is allowed but never silent.
class FilePos {
public:
    FilePos() : m_value(0) {}
    FilePos(int value) : m_value(value) {}
    FilePos(unsigned int value) : m_value(value) {}
    FilePos(long value) : m_value(value) {}
    FilePos(long long value) : m_value(static_cast<int64_t>(value)) {}
    FilePos(unsigned long value) : m_value(static_cast<int64_t>(value)) {}
    FilePos(double value) : m_value(static_cast<int64_t>(value)) {}

    long toINT64() const { return m_value; }

    int toInt() const {
        int narrowed = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(m_value)));
        if (static_cast<int64_t>(narrowed) != m_value) {
            printConversionWarning(m_value, static_cast<int64_t>(narrowed), kToIntLine);
        }
        return narrowed;
    }

    unsigned int toUnsigned() const {
        unsigned int narrowed = static_cast<uint32_t>(static_cast<uint64_t>(m_value));
        if (static_cast<int64_t>(narrowed) != m_value) {
            printConversionWarning(m_value, static_cast<int64_t>(narrowed), kToUnsignedLine);
        }
        return narrowed;
    }

    FilePos(FilePos const& other) = default;
    FilePos& operator=(FilePos const& other) = default;
    FilePos& operator=(long value) {
        m_value = value;
        return *this;
    }

    FilePos& operator+=(FilePos const& other) {
        m_value = static_cast<int64_t>(static_cast<uint64_t>(m_value) + static_cast<uint64_t>(other.m_value));
        return *this;
    }

    bool operator!() const { return m_value == 0; }

    // Line numbers the warning names for the two narrowings.
    static constexpr int kToIntLine = 127;
    static constexpr int kToUnsignedLine = 133;

private:
    // Reports a lossy narrowing (assertion report, then a warning line on
    // standard error); kept out of line so the inline accessors stay small.
    static void printConversionWarning(long value, long narrowed, int line);

    long m_value;
};

inline FilePos operator+(FilePos const& a, FilePos const& b) {
    return FilePos(static_cast<long>(static_cast<uint64_t>(a.toINT64()) + static_cast<uint64_t>(b.toINT64())));
}

inline FilePos operator-(FilePos const& a, FilePos const& b) {
    return FilePos(static_cast<long>(static_cast<uint64_t>(a.toINT64()) - static_cast<uint64_t>(b.toINT64())));
}

inline bool operator<(FilePos const& a, FilePos const& b) { return a.toINT64() < b.toINT64(); }
inline bool operator>(FilePos const& a, FilePos const& b) { return a.toINT64() > b.toINT64(); }
inline bool operator>=(FilePos const& a, FilePos const& b) { return a.toINT64() >= b.toINT64(); }
inline bool operator!=(FilePos const& a, FilePos const& b) { return a.toINT64() != b.toINT64(); }
inline bool operator==(FilePos const& a, long value) { return a.toINT64() == value; }

}  // namespace util
}  // namespace orx
