#pragma once

// The system's text type: wide characters (one code point per wchar_t) held in
// a buffer of the process-wide string pool. The object is one pointer to the
// first character; the pool keeps the length in a small header in front of it.
// Narrow text enters and leaves as UTF-8.

#include <cstdarg>
#include <cstddef>

#include "core/NBStringPool.h"

namespace orx {
class TimeStamp;
}

class NBMBString;

// UTF-8 codec over sequences of 1 to 6 bytes (code points of up to 31 bits).
// Encodes one code point; returns its byte count, or 0 when room is too small
// (room 0 only measures).
int _WideCharToUTF8(wchar_t ch, char* out, int room);
// Encodes a zero-terminated text; returns bytes written + 1, 0 on failure
// (room 0: the bytes needed, terminator included, and a room of exactly that
// many bytes is enough).
int WideCharToUTF8(wchar_t const* text, char* out, int room);
// Decodes one sequence; returns its byte count, 0 when invalid. With store 0
// only the lead byte is examined and nothing is stored.
int _UTF8ToWideChar(char const* bytes, int available, wchar_t* out, int store);
// Decodes count bytes; returns characters + 1, 0 on failure (room 0: the
// characters needed, terminator included).
int UTF8ToWideChar(char const* bytes, long count, wchar_t* out, long room);

class NBString {
public:
    static NBString const EMPTY;

    // The shared empty character; needs no start-up code, so EMPTY is usable
    // from any other start-up initialiser.
    constexpr NBString() : m_pStr(NBStringPool::nullWide()) {}
    NBString(wchar_t const* text);
    // count -1: up to the terminator; other negative counts give the empty string.
    NBString(wchar_t const* text, long count);
    NBString(wchar_t ch);
    NBString(NBString const& other);
    NBString(NBString&& other) noexcept;
    // UTF-8 up to the terminator; invalid text gives the empty string. For
    // texts: a name's bytes become a path through NBSystemPath.
    NBString(char const* utf8);
    // count bytes of UTF-8; any negative count gives the empty string.
    NBString(char const* utf8, long count);
    ~NBString();

    NBString& operator=(NBString const& other);
    NBString& operator=(NBString&& other) noexcept;
    NBString& operator=(wchar_t const* text);
    NBString& operator=(wchar_t ch);
    // The byte through the current locale; a byte it cannot convert assigns nothing.
    NBString& operator=(char ch);
    NBString& operator=(char const* utf8);
    NBString& copy(int count, wchar_t const* text);
    NBString& copyString(int count, wchar_t const* text);
    NBString& copyString(int count, char const* utf8);
    void clear();

    NBString& operator+=(NBString const& other);
    NBString& operator+=(wchar_t const* text);
    NBString& operator+=(wchar_t ch);
    // The byte through the current locale; a byte it cannot convert appends nothing.
    NBString& operator+=(char ch);
    NBString& operator+=(char const* utf8);
    NBString& concatInPlace(int count, wchar_t const* text);
    // Becomes the first count1 characters of text1 followed by count2 of text2.
    NBString& append(int count1, wchar_t const* text1, int count2, wchar_t const* text2);

    int compareTo(wchar_t const* text) const;
    bool equals(NBString const& other) const;
    bool equalsIgnoreCase(NBString const& other) const;
    int compareIgnoreCaseTo(wchar_t const* text) const;

    int length() const;
    bool isEmpty() const;
    int getBufferSize() const;
    wchar_t charAt(int index) const;
    wchar_t const* c_str() const { return m_pStr; }
    operator wchar_t const*() const { return m_pStr; }

    int indexOf(wchar_t ch, int start = 0) const;
    int indexOf(wchar_t const* pattern, int start = 0) const;
    int lastIndexOf(wchar_t ch) const;
    int lastIndexOf(wchar_t const* pattern) const;

    // The FIRST count characters (-1: all).
    NBString substring(int count) const;
    // count characters from start (-1: the rest).
    NBString substring(int start, int count) const;

    NBString& toLowerCase();
    NBString& toUpperCase();
    NBString& replace(wchar_t const& from, wchar_t const& to);
    NBString& trim();
    NBString& trimSlashes();
    NBString& erase(int index, int count);
    bool erase(NBString const& pattern);
    bool eraseAll(NBString const& pattern);
    NBString& unescape();

    int atoi() const;
    long long atoi64() const;
    double atof() const;

    static NBString toString(int value);
    static NBString toString(unsigned int value);
    static NBString toString(short value);
    static NBString toString(long value);
    static NBString toString(unsigned long value);
    static NBString toString(double value);
    static NBString toString(void const* value);
    static NBString toString(orx::TimeStamp const& value);

    // printf-style with the wide rules ("%s" narrow, "%S" wide argument). The
    // arguments may refer to this string's own characters. A result that does
    // not fit in 65536 characters gives the empty string.
    NBString& format(wchar_t const* fmt, ...);
    NBString& formatV(wchar_t const* fmt, va_list args);
    static NBString formatString(wchar_t const* fmt, ...);
    static NBString formatVString(wchar_t const* fmt, va_list args);

    // UTF-8 form; empty when the text cannot be encoded.
    NBMBString toMultiByte() const;

    static void cleanUp(wchar_t const* buffer);

private:
    void initNarrow(char const* utf8, long count);

    wchar_t* m_pStr;
};

NBString operator+(NBString const& lhs, NBString const& rhs);
NBString operator+(NBString const& lhs, wchar_t const* rhs);
NBString operator+(wchar_t const* lhs, NBString const& rhs);
NBString operator+(NBString const& lhs, wchar_t rhs);
NBString operator+(wchar_t lhs, NBString const& rhs);

bool operator==(NBString const& lhs, NBString const& rhs);
bool operator!=(NBString const& lhs, NBString const& rhs);
bool operator<(NBString const& lhs, NBString const& rhs);
bool operator<=(NBString const& lhs, NBString const& rhs);
bool operator>(NBString const& lhs, NBString const& rhs);
bool operator>=(NBString const& lhs, NBString const& rhs);
bool operator==(NBString const& lhs, wchar_t const* rhs);
bool operator!=(NBString const& lhs, wchar_t const* rhs);
bool operator<(NBString const& lhs, wchar_t const* rhs);
bool operator<=(NBString const& lhs, wchar_t const* rhs);
bool operator>(NBString const& lhs, wchar_t const* rhs);
bool operator>=(NBString const& lhs, wchar_t const* rhs);
bool operator==(wchar_t const* lhs, NBString const& rhs);
bool operator!=(wchar_t const* lhs, NBString const& rhs);
bool operator<(wchar_t const* lhs, NBString const& rhs);
bool operator<=(wchar_t const* lhs, NBString const& rhs);
bool operator>(wchar_t const* lhs, NBString const& rhs);
bool operator>=(wchar_t const* lhs, NBString const& rhs);

// Decodes UTF-8 into a string (the cast form of NBString(char const*)).
template <class T>
T utf8_cast(char const* utf8);
template <>
inline NBString utf8_cast<NBString>(char const* utf8) {
    return NBString(utf8);
}

namespace orx {
namespace util {

// Two lower-case hexadecimal digits per byte, high half first.
NBString convertBytesToHexString(void const* data, unsigned long size);

}  // namespace util
}  // namespace orx

// Most users of the text type also need its narrow companion.
#include "core/NBMBString.h"
