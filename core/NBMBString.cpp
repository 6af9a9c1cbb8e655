/*
 * Implements a byte string whose text lives in buffers handed out by a shared string pool. Each
 * object holds one pooled pointer, which starts as the pool's null sentinel. Construction,
 * copying, appending and trimming all go through the pool, and the pointer the pool returns
 * replaces m_pStr. The comparison operators treat null as the empty string and compare with
 * strcmp. Searching, trimming and substring checks use nbstringalgo over the stored length.
 * replace and unescape first ask the pool for a writable buffer.
 */
#include "core/NBMBString.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/lexical_cast.hpp>

#include "core/NBAssert.h"
#include "core/NBStringAlgo.h"
#include "core/NBStrUtil.h"
#include "core/NBTempBuffer.h"
#include "core/dosfuncs.h"
#include "core/timestamp.h"

// Default-constructed, so it holds the pool's null sentinel and owns no pooled buffer.
NBMBString const NBMBString::EMPTY;

namespace {

NBStringPool& pool() {
    return *NBStrUtil::poolInstance();
}

char const* orEmpty(char const* text) {
    return text != nullptr ? text : "";
}

// Counts above the int range are reported and then narrowed.
int narrowCount(long count, int line) {
    if (count > 0x7FFFFFFE) {
        orx::util::assertFailed("util/NBString", line);
    }
    return static_cast<int>(count);
}

// The bytes that are escaped: control bytes 26 to 31, the space and the
// ASCII punctuation. Digits, letters, bytes 0 to 25 and bytes of 128 or
// more are never escaped.
bool __NeedsAsciiEscape(signed char c) {
    // For example, '/' (47) and '@' (64) are escaped, while '0' (48) and 'A' (65) are not. A byte
    // such as 0xC3 is negative as a signed char, so it fails every test.
    return (c >= 26 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || c >= 123;
}

}  // namespace

NBMBString::NBMBString(char const* text) : m_pStr(NBStringPool::nullNarrow()) {
    // A count of -1 makes the pool measure the text up to its zero byte.
    m_pStr = pool().get(text, -1);
}

NBMBString::NBMBString(char const* text, long count) : m_pStr(NBStringPool::nullNarrow()) {
    // A count below -1 keeps the null sentinel, so the result is the empty string.
    if (count < -1) {
        return;
    }
    int const n = count == -1 ? -1 : narrowCount(count, 559);
    // A count of 0 also keeps the sentinel, so an empty string never takes a pooled buffer.
    if (n == -1 || n > 0) {
        m_pStr = pool().get(text, n);
    }
}

NBMBString::NBMBString(NBMBString const& other) : m_pStr(NBStringPool::nullNarrow()) {
    // The stored length is passed, so the pool copies without scanning for the zero byte.
    m_pStr = pool().get(other.m_pStr, NBStringPool::length(other.m_pStr));
}

NBMBString::NBMBString(NBMBString&& other) noexcept : m_pStr(other.m_pStr) {
    // The source keeps only the sentinel, so its destructor releases nothing.
    other.m_pStr = NBStringPool::nullNarrow();
}

NBMBString::~NBMBString() {
    // The null sentinel is never handed back to the pool.
    if (!NBStringPool::isNull(m_pStr)) {
        pool().release(m_pStr);
    }
    m_pStr = nullptr;
}

NBMBString& NBMBString::operator=(NBMBString const& other) {
    if (this != &other) {
        // The copy is taken before the old buffer is released, so the source text is still
        // readable when it is copied, even if both strings point at one pooled buffer.
        char* fresh = pool().get(other.m_pStr, NBStringPool::length(other.m_pStr));
        pool().release(m_pStr);
        m_pStr = fresh;
    }
    return *this;
}

NBMBString& NBMBString::operator=(NBMBString&& other) noexcept {
    if (this != &other) {
        // This is a swap: the old buffer passes to other and is released when other is destroyed
        // or reassigned.
        char* old = m_pStr;
        m_pStr = other.m_pStr;
        other.m_pStr = old;
    }
    return *this;
}

NBMBString& NBMBString::copyString(long count, char const* text) {
    int n = 0;
    // Any count below -1 leaves n at 0, so the pool copy yields the empty string.
    if (count == -1) {
        n = -1;
    } else if (count >= 0) {
        n = narrowCount(count, 704);
    }
    // The pool may return a different buffer, so its result always replaces m_pStr.
    m_pStr = pool().copy(m_pStr, text, n);
    return *this;
}

void NBMBString::clear() {
    if (!NBStringPool::isNull(m_pStr)) {
        pool().release(m_pStr);
        m_pStr = NBStringPool::nullNarrow();
    }
}

NBMBString& NBMBString::operator+=(char ch) {
    // The address of the parameter serves as a one-byte source. The pool may move the buffer while
    // it grows.
    m_pStr = pool().append(m_pStr, &ch, 1);
    return *this;
}

NBMBString& NBMBString::operator+=(NBMBString const& other) {
    m_pStr = pool().append(m_pStr, other.m_pStr, NBStringPool::length(other.m_pStr));
    return *this;
}

NBMBString operator+(char lhs, NBMBString const& rhs) {
    // The count of 1 is needed because &lhs is not zero-terminated.
    NBMBString result(&lhs, 1);
    result += rhs;
    return result;
}

NBMBString operator+(NBMBString const& lhs, char rhs) {
    NBMBString result(lhs);
    result += rhs;
    return result;
}

NBMBString operator+(NBMBString const& lhs, NBMBString const& rhs) {
    NBMBString result(lhs);
    result += rhs;
    return result;
}

bool NBMBString::equals(NBMBString const& other) const {
    // Identical pointers hold identical text, which covers shared buffers and self-comparison.
    if (m_pStr == other.m_pStr) {
        return true;
    }
    // When the pool reports interned strings as unique, two different interned pointers must hold
    // different text, so strcmp is skipped.
    if (NBStringPool::type(m_pStr) == NBStringPool::TYPE_INTERNED &&
        NBStringPool::type(other.m_pStr) == NBStringPool::TYPE_INTERNED && pool().internedAreUnique()) {
        return false;
    }
    return std::strcmp(m_pStr, other.m_pStr) == 0;
}

bool NBMBString::equalsIgnoreCase(NBMBString const& other) const {
    // Only a pointer match is checked before the case-insensitive compare; the interned shortcut
    // does not apply when case is ignored.
    return m_pStr == other.m_pStr || strcmpi(m_pStr, other.m_pStr) == 0;
}

namespace {

int compare(char const* lhs, char const* rhs) {
    // Null is mapped to "", so a null string equals "" and sorts before any non-empty text.
    return std::strcmp(orEmpty(lhs), orEmpty(rhs));
}

}  // namespace

bool operator==(NBMBString const& lhs, NBMBString const& rhs) {
    // Every operator below reaches compare through the conversion to char const*.
    return compare(lhs, rhs) == 0;
}
bool operator!=(NBMBString const& lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) != 0;
}
bool operator<(NBMBString const& lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) < 0;
}
bool operator<=(NBMBString const& lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) <= 0;
}
bool operator>(NBMBString const& lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) > 0;
}
bool operator>=(NBMBString const& lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) >= 0;
}
bool operator==(NBMBString const& lhs, char const* rhs) {
    return compare(lhs, rhs) == 0;
}
bool operator!=(NBMBString const& lhs, char const* rhs) {
    return compare(lhs, rhs) != 0;
}
bool operator<(NBMBString const& lhs, char const* rhs) {
    return compare(lhs, rhs) < 0;
}
bool operator<=(NBMBString const& lhs, char const* rhs) {
    return compare(lhs, rhs) <= 0;
}
bool operator>(NBMBString const& lhs, char const* rhs) {
    return compare(lhs, rhs) > 0;
}
bool operator>=(NBMBString const& lhs, char const* rhs) {
    return compare(lhs, rhs) >= 0;
}
bool operator==(char const* lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) == 0;
}
bool operator!=(char const* lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) != 0;
}
bool operator<(char const* lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) < 0;
}
bool operator<=(char const* lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) <= 0;
}
bool operator>(char const* lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) > 0;
}
bool operator>=(char const* lhs, NBMBString const& rhs) {
    return compare(lhs, rhs) >= 0;
}

int NBMBString::size() const {
    // The length comes from the pool's record of the buffer, not from scanning with strlen.
    return NBStringPool::length(m_pStr);
}

bool NBMBString::isEmpty() const {
    // A null pointer and a buffer starting with the zero byte both count as empty.
    return m_pStr == nullptr || m_pStr[0] == 0;
}

char NBMBString::charAt(int index) const {
    // An out-of-range index gives 0; for "abc", charAt(3) and charAt(-1) both return 0.
    return index >= 0 && index < size() ? m_pStr[index] : 0;
}

int NBMBString::indexOf(char ch, int start) const {
    return nbstringalgo::indexOf(m_pStr, size(), ch, start);
}

int NBMBString::indexOf(char const* pattern, int start) const {
    return nbstringalgo::indexOf(m_pStr, size(), pattern, start);
}

int NBMBString::lastIndexOf(char ch) const {
    return nbstringalgo::lastIndexOf(m_pStr, size(), ch);
}

int NBMBString::lastIndexOf(char const* pattern) const {
    return nbstringalgo::lastIndexOf(m_pStr, size(), pattern);
}

NBMBString NBMBString::substring(int count) const {
    int const length = size();
    // For "abc": substring(-1) and substring(5) return a copy of the whole string, substring(0)
    // and substring(-2) return "", and substring(2) returns "ab".
    if (count == -1 || count > length) {
        return *this;
    }
    if (count <= 0) {
        return NBMBString();
    }
    return NBMBString(m_pStr, count);
}

NBMBString NBMBString::substring(int start, int count) const {
    // substringRange checks start and count against the size; any range it rejects gives the empty
    // string.
    return nbstringalgo::substringRange(size(), start, count) ? NBMBString(m_pStr + start, count) : NBMBString();
}

NBMBString& NBMBString::trim() {
    auto const isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    int begin = 0;
    int end = 0;
    nbstringalgo::trimmedRange(m_pStr, size(), isSpace, begin, end);
    // The buffer is rewritten only when the range changed. For "  ab ", begin is 2 and end is 4,
    // so "ab" is copied into place.
    if (begin != 0 || end != size()) {
        m_pStr = pool().copy(m_pStr, m_pStr + begin, end - begin);
    }
    return *this;
}

NBMBString& NBMBString::replace(char const& from, char const& to) {
    char const oldByte = from;
    char const newByte = to;
    // The buffer is made writable before replaceInPlace writes into it.
    m_pStr = pool().toMutable(m_pStr);
    nbstringalgo::replaceInPlace(m_pStr, size(), oldByte, newByte);
    return *this;
}

NBMBString& NBMBString::unescape() {
    // An empty string is returned as it is, with no writable buffer requested.
    if (isEmpty()) {
        return *this;
    }
    m_pStr = pool().toMutable(m_pStr);
    bool const decoded = nbstringalgo::unescapeInPlace(m_pStr);
    if (decoded) {
        // Decoding shortens the text, so the stored length is refreshed only when unescapeInPlace
        // reports a change.
        NBStringPool::updateLength(m_pStr);
    }
    return *this;
}

NBMBString NBMBString::escape(bool escapeSpaces) const {
    int const length = size();
    if (length == 0) {
        return NBMBString();
    }
    static char const digits[] = "0123456789abcdef";
    // In the worst case every byte becomes three characters, plus one for the terminator.
    NBTempBuffer<char> out(static_cast<std::size_t>(length) * 3 + 1);
    char* p = out.get();
    for (int i = 0; i < length; ++i) {
        char const c = m_pStr[i];
        // The space falls inside the escaped range, so the flag alone decides it. For "a b/", true
        // gives "a%20b%2f" and false gives "a b%2f".
        bool const escaped = c == ' ' ? escapeSpaces : __NeedsAsciiEscape(static_cast<signed char>(c));
        if (escaped) {
            unsigned char const byte = static_cast<unsigned char>(c);
            *p++ = '%';
            *p++ = digits[byte >> 4];
            *p++ = digits[byte & 0x0F];
        } else {
            *p++ = c;
        }
    }
    // The written length is passed, so the pool does not rescan the text.
    return NBMBString(out.get(), static_cast<long>(p - out.get()));
}

int NBMBString::atoi() const {
    // std::atoi returns 0 when the text has no leading number.
    return std::atoi(m_pStr);
}

long long NBMBString::atoi64() const {
    return std::atoll(m_pStr);
}

double NBMBString::atof() const {
    return std::atof(m_pStr);
}

namespace {

template <class T>
NBMBString printed(char const* fmt, T value) {
    // snprintf truncates to the 64-byte buffer and always zero-terminates it.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return NBMBString(buffer);
}

}  // namespace

NBMBString NBMBString::toString(int value) {
    return printed("%d", value);
}

NBMBString NBMBString::toString(unsigned int value) {
    return printed("%u", value);
}

NBMBString NBMBString::toString(short value) {
    return printed("%hd", value);
}

NBMBString NBMBString::toString(long value) {
    // Casting to long long matches %lld whatever width long has.
    return printed("%lld", static_cast<long long>(value));
}

NBMBString NBMBString::toString(void const* value) {
    return printed("%p", value);
}

NBMBString NBMBString::toString(orx::TimeStamp const& value) {
    // The timestamp is printed as its unsigned 64-bit value.
    return printed("%llu", static_cast<unsigned long long>(value.toU64()));
}

NBMBString NBMBString::toString(double value) {
    try {
        // A failed conversion throws bad_lexical_cast and yields the empty string.
        std::string const text = boost::lexical_cast<std::string>(value);
        return NBMBString(text.c_str(), static_cast<long>(text.size()));
    } catch (boost::bad_lexical_cast const&) {
        return NBMBString();
    }
}
