#pragma once

// 8-bit text over the same pool and buffer layout as NBString. Holds UTF-8
// when made from an NBString, but never interprets its bytes.

#include "core/NBStringPool.h"

namespace orx {
class TimeStamp;
}

class NBMBString {
public:
    static NBMBString const EMPTY;

    constexpr NBMBString() : m_pStr(NBStringPool::nullNarrow()) {}
    NBMBString(char const* text);
    // count -1: up to the zero byte; a count below -1 gives the empty string.
    NBMBString(char const* text, long count);
    NBMBString(NBMBString const& other);
    NBMBString(NBMBString&& other) noexcept;
    ~NBMBString();

    NBMBString& operator=(NBMBString const& other);
    NBMBString& operator=(NBMBString&& other) noexcept;
    // count -1: up to the zero byte; a count below -1 empties the string.
    NBMBString& copyString(long count, char const* text);
    void clear();

    NBMBString& operator+=(char ch);
    NBMBString& operator+=(NBMBString const& other);

    bool equals(NBMBString const& other) const;
    bool equalsIgnoreCase(NBMBString const& other) const;

    int size() const;
    bool isEmpty() const;
    char charAt(int index) const;
    char const* c_str() const { return m_pStr; }
    operator char const*() const { return m_pStr; }

    int indexOf(char ch, int start = 0) const;
    int indexOf(char const* pattern, int start = 0) const;
    int lastIndexOf(char ch) const;
    int lastIndexOf(char const* pattern) const;

    // The FIRST count bytes (-1: all).
    NBMBString substring(int count) const;
    // count bytes from start (-1: the rest).
    NBMBString substring(int start, int count) const;

    NBMBString& trim();
    NBMBString& replace(char const& from, char const& to);
    NBMBString& unescape();
    // '%' and two lower-case hex digits for punctuation and control bytes;
    // the space only when escapeSpaces is true.
    NBMBString escape(bool escapeSpaces) const;

    int atoi() const;
    long long atoi64() const;
    double atof() const;

    static NBMBString toString(int value);
    static NBMBString toString(unsigned int value);
    static NBMBString toString(short value);
    static NBMBString toString(long value);
    static NBMBString toString(void const* value);
    static NBMBString toString(orx::TimeStamp const& value);
    // 17 significant digits in the stream's default notation.
    static NBMBString toString(double value);

private:
    char* m_pStr;
};

NBMBString operator+(char lhs, NBMBString const& rhs);
NBMBString operator+(NBMBString const& lhs, char rhs);
NBMBString operator+(NBMBString const& lhs, NBMBString const& rhs);

bool operator==(NBMBString const& lhs, NBMBString const& rhs);
bool operator!=(NBMBString const& lhs, NBMBString const& rhs);
bool operator<(NBMBString const& lhs, NBMBString const& rhs);
bool operator<=(NBMBString const& lhs, NBMBString const& rhs);
bool operator>(NBMBString const& lhs, NBMBString const& rhs);
bool operator>=(NBMBString const& lhs, NBMBString const& rhs);
bool operator==(NBMBString const& lhs, char const* rhs);
bool operator!=(NBMBString const& lhs, char const* rhs);
bool operator<(NBMBString const& lhs, char const* rhs);
bool operator<=(NBMBString const& lhs, char const* rhs);
bool operator>(NBMBString const& lhs, char const* rhs);
bool operator>=(NBMBString const& lhs, char const* rhs);
bool operator==(char const* lhs, NBMBString const& rhs);
bool operator!=(char const* lhs, NBMBString const& rhs);
bool operator<(char const* lhs, NBMBString const& rhs);
bool operator<=(char const* lhs, NBMBString const& rhs);
bool operator>(char const* lhs, NBMBString const& rhs);
bool operator>=(char const* lhs, NBMBString const& rhs);
