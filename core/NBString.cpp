/*
 * Implements the pool-backed wide string declared in NBString.h. Every constructor first points
 * m_pStr at the pool's shared null buffer and only then asks the pool for storage. Assignment goes
 * through the pool's copy, concatenation through append, in-place edits through toMutable, and
 * destruction through release, so the pool owns every buffer and its length header. Narrow input
 * is decoded from UTF-8 into NBTempBuffer scratch space, while single narrow characters go through
 * the current locale. Formatting retries NBStrUtil::vsnprintf with growing buffers, and number
 * parsing encodes the text back to UTF-8 for the C library.
 */
#include "core/NBString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "core/NBAssert.h"
#include "core/NBStringAlgo.h"
#include "core/NBStrUtil.h"
#include "core/NBTempBuffer.h"
#include "core/dosfuncs.h"
#include "core/timestamp.h"

// Built by the constexpr default constructor, so EMPTY holds the shared null buffer and its
// destructor never reaches the pool.
NBString const NBString::EMPTY;

namespace {

// Every pool access goes through poolInstance, so the first string operation that needs storage is
// what creates the pool.
NBStringPool& pool() {
    return *NBStrUtil::poolInstance();
}

// Lets the comparison functions treat a null pointer as the empty text, so a null pointer compares
// equal to an empty string.
wchar_t const* orEmpty(wchar_t const* text) {
    return text != nullptr ? text : L"";
}

// Decodes n bytes of UTF-8 into out (room n + 1); the characters decoded,
// 0 for none, -1 when the bytes are not valid UTF-8.
int decodeUtf8(char const* utf8, long n, wchar_t* out) {
    // UTF8ToWideChar counts the terminator, so a success is one more than the characters decoded.
    // For example, the two bytes of one two-byte sequence return 2 and give 1 here. A room of n +
    // 1 is enough because every character takes at least one byte.
    int const result = UTF8ToWideChar(utf8, n, out, n + 1);
    return result == 0 ? -1 : result - 1;
}

// One byte through the current locale; false when the locale cannot convert it.
bool localeByteToWide(char ch, wchar_t& out) {
    // A fresh state for each call means the byte never continues an earlier partial sequence. A
    // lead byte of a longer sequence returns -2 and an invalid byte returns -1; both are refused.
    std::mbstate_t state{};
    std::size_t const result = std::mbrtowc(&out, &ch, 1, &state);
    if (result == static_cast<std::size_t>(-1) || result == static_cast<std::size_t>(-2)) {
        return false;
    }
    if (result == 0) {
        out = 0;
    }
    return true;
}

}  // namespace

NBString::NBString(wchar_t const* text) : m_pStr(NBStringPool::nullWide()) {
    m_pStr = pool().get(text, -1);
}

NBString::NBString(wchar_t const* text, long count) : m_pStr(NBStringPool::nullWide()) {
    // Only -1 means up to the terminator. Other negative counts and a count of 0 leave the shared
    // empty buffer, and only positive counts are narrowed to int and reach the pool.
    if (count == -1) {
        m_pStr = pool().get(text, -1);
        return;
    }
    if (count < -1) {
        return;
    }
    int const narrowed = orx::util::typeConvert<int>(count);
    if (narrowed > 0) {
        m_pStr = pool().get(text, narrowed);
    }
}

NBString::NBString(wchar_t ch) : m_pStr(NBStringPool::nullWide()) {
    m_pStr = pool().get(&ch, 1);
}

NBString::NBString(NBString const& other) : m_pStr(NBStringPool::nullWide()) {
    // Passing the stored length rather than -1 keeps any zero character inside the text.
    m_pStr = pool().get(other.m_pStr, NBStringPool::length(other.m_pStr));
}

NBString::NBString(NBString&& other) noexcept : m_pStr(other.m_pStr) {
    // The moved-from string is left on the null buffer, so its destructor skips the pool.
    other.m_pStr = NBStringPool::nullWide();
}

NBString::NBString(char const* utf8) : m_pStr(NBStringPool::nullWide()) {
    initNarrow(utf8, -1);
}

NBString::NBString(char const* utf8, long count) : m_pStr(NBStringPool::nullWide()) {
    // The cap keeps n + 1 (the scratch room) and the decoder's characters + 1 result within int
    // range; every negative count, -1 among them, gives the empty string.
    if (count >= 0 && count <= 0x7FFFFFFE) {
        initNarrow(utf8, count);
    }
}

NBString::~NBString() {
    // Empty strings never touch the pool, so strings that outlive all text
    // work (EMPTY among them) do not make one at exit.
    if (!NBStringPool::isNull(m_pStr)) {
        pool().release(m_pStr);
    }
}

void NBString::initNarrow(char const* utf8, long count) {
    if (utf8 == nullptr) {
        return;
    }
    // An n of 0 or less returns early and leaves the string empty.
    long const n = count == -1 ? static_cast<long>(std::strlen(utf8)) : count;
    if (n <= 0) {
        return;
    }
    NBTempBuffer<wchar_t> wide(n + 1);
    int const chars = decodeUtf8(utf8, n, wide.get());
    // Both invalid UTF-8 (-1) and an empty decode (0) leave the string on the null buffer.
    if (chars > 0) {
        m_pStr = pool().get(wide.get(), chars);
    }
}

NBString& NBString::operator=(NBString const& other) {
    // Skips self-assignment, where the pool would be handed the same buffer as both the target and
    // the source.
    if (this != &other) {
        m_pStr = pool().copy(m_pStr, other.m_pStr, NBStringPool::length(other.m_pStr));
    }
    return *this;
}

NBString& NBString::operator=(NBString&& other) noexcept {
    if (this != &other) {
        // The old buffer is swapped into other rather than released, so it is freed when other is
        // destroyed or reassigned.
        wchar_t* old = m_pStr;
        m_pStr = other.m_pStr;
        other.m_pStr = old;
    }
    return *this;
}

NBString& NBString::operator=(wchar_t const* text) {
    m_pStr = pool().copy(m_pStr, text, -1);
    return *this;
}

NBString& NBString::operator=(wchar_t ch) {
    m_pStr = pool().copy(m_pStr, &ch, 1);
    return *this;
}

NBString& NBString::operator=(char ch) {
    wchar_t wide;
    // Unlike the char const* forms, this decodes through the locale, not UTF-8. Under a UTF-8
    // locale, a byte of 0x80 or above is refused and the string keeps its old value.
    if (localeByteToWide(ch, wide)) {
        m_pStr = pool().copy(m_pStr, &wide, 1);
    }
    return *this;
}

NBString& NBString::operator=(char const* utf8) {
    if (utf8 == nullptr) {
        // A null pointer empties the string through a copy of zero characters.
        m_pStr = pool().copy(m_pStr, nullptr, 0);
        return *this;
    }
    long const n = static_cast<long>(std::strlen(utf8));
    NBTempBuffer<wchar_t> wide(n + 1);
    int const chars = n == 0 ? 0 : decodeUtf8(utf8, n, wide.get());
    // Invalid UTF-8 (chars -1) assigns the empty string, whereas operator+= leaves the string
    // unchanged on the same input.
    m_pStr = pool().copy(m_pStr, wide.get(), chars > 0 ? chars : 0);
    return *this;
}

NBString& NBString::copy(int count, wchar_t const* text) {
    m_pStr = pool().copy(m_pStr, text, count);
    return *this;
}

NBString& NBString::copyString(int count, wchar_t const* text) {
    return copy(count, text);
}

NBString& NBString::copyString(int count, char const* utf8) {
    long n = 0;
    if (utf8 != nullptr) {
        // Count -1 measures with strlen and any other negative count is treated as 0. Every path
        // that decodes nothing, whether empty, null or invalid input, ends in clear().
        n = count == -1 ? static_cast<long>(std::strlen(utf8)) : (count < 0 ? 0 : count);
    }
    if (n > 0) {
        NBTempBuffer<wchar_t> wide(n + 1);
        int const chars = decodeUtf8(utf8, n, wide.get());
        if (chars > 0) {
            m_pStr = pool().copy(m_pStr, wide.get(), chars);
            return *this;
        }
    }
    clear();
    return *this;
}

void NBString::clear() {
    // The shared null buffer is never released; clear() points the string back at it, so clearing
    // twice is harmless.
    if (!NBStringPool::isNull(m_pStr)) {
        pool().release(m_pStr);
        m_pStr = NBStringPool::nullWide();
    }
}

NBString& NBString::operator+=(NBString const& other) {
    // Uses the stored length so an embedded zero character in other is appended too.
    m_pStr = pool().append(m_pStr, other.m_pStr, NBStringPool::length(other.m_pStr));
    return *this;
}

NBString& NBString::operator+=(wchar_t const* text) {
    if (text != nullptr) {
        m_pStr = pool().append(m_pStr, text, -1);
    }
    return *this;
}

NBString& NBString::operator+=(wchar_t ch) {
    m_pStr = pool().append(m_pStr, &ch, 1);
    return *this;
}

NBString& NBString::operator+=(char ch) {
    wchar_t wide;
    if (localeByteToWide(ch, wide)) {
        m_pStr = pool().append(m_pStr, &wide, 1);
    }
    return *this;
}

NBString& NBString::operator+=(char const* utf8) {
    if (utf8 == nullptr) {
        return *this;
    }
    // Null, empty and invalid UTF-8 input all leave the string unchanged.
    long const n = static_cast<long>(std::strlen(utf8));
    if (n == 0) {
        return *this;
    }
    NBTempBuffer<wchar_t> wide(n + 1);
    int const chars = decodeUtf8(utf8, n, wide.get());
    if (chars > 0) {
        m_pStr = pool().append(m_pStr, wide.get(), chars);
    }
    return *this;
}

NBString& NBString::concatInPlace(int count, wchar_t const* text) {
    m_pStr = pool().append(m_pStr, text, count);
    return *this;
}

NBString& NBString::append(int count1, wchar_t const* text1, int count2, wchar_t const* text2) {
    // Built apart from this string: either text may lie inside it.
    NBString joined;
    joined.m_pStr = pool().get(text1, count1);
    joined.m_pStr = pool().append(joined.m_pStr, text2, count2);
    // After the swap, joined holds the old buffer and releases it when it goes out of scope. For
    // example, with "abcdef", append(2, c_str(), 2, c_str() + 4) gives "abef".
    std::swap(m_pStr, joined.m_pStr);
    return *this;
}

NBString operator+(NBString const& lhs, NBString const& rhs) {
    // Each operator+ builds a fresh result through append; a wchar_t const* operand is passed with
    // count -1 and read up to its terminator.
    NBString result;
    result.append(lhs.length(), lhs.c_str(), rhs.length(), rhs.c_str());
    return result;
}

NBString operator+(NBString const& lhs, wchar_t const* rhs) {
    NBString result;
    result.append(lhs.length(), lhs.c_str(), -1, rhs);
    return result;
}

NBString operator+(wchar_t const* lhs, NBString const& rhs) {
    NBString result;
    result.append(-1, lhs, rhs.length(), rhs.c_str());
    return result;
}

NBString operator+(NBString const& lhs, wchar_t rhs) {
    NBString result;
    result.append(lhs.length(), lhs.c_str(), 1, &rhs);
    return result;
}

NBString operator+(wchar_t lhs, NBString const& rhs) {
    NBString result;
    result.append(1, &lhs, rhs.length(), rhs.c_str());
    return result;
}

int NBString::compareTo(wchar_t const* text) const {
    // wcscmp stops at the first zero character, so two texts that differ only after an embedded
    // zero compare equal.
    return std::wcscmp(m_pStr, orEmpty(text));
}

bool NBString::equals(NBString const& other) const {
    // If both buffers are interned and the pool reports interned texts as unique, distinct
    // pointers prove the texts differ, which skips the character comparison.
    if (m_pStr == other.m_pStr) {
        return true;
    }
    if (NBStringPool::type(m_pStr) == NBStringPool::TYPE_INTERNED &&
        NBStringPool::type(other.m_pStr) == NBStringPool::TYPE_INTERNED && pool().internedAreUnique()) {
        return false;
    }
    return std::wcscmp(m_pStr, other.m_pStr) == 0;
}

bool NBString::equalsIgnoreCase(NBString const& other) const {
    return m_pStr == other.m_pStr || strcmpi(m_pStr, other.m_pStr) == 0;
}

int NBString::compareIgnoreCaseTo(wchar_t const* text) const {
    return strcmpi(m_pStr, orEmpty(text));
}

bool operator==(NBString const& lhs, NBString const& rhs) {
    return lhs.compareTo(rhs) == 0;
}
bool operator!=(NBString const& lhs, NBString const& rhs) {
    return lhs.compareTo(rhs) != 0;
}
bool operator<(NBString const& lhs, NBString const& rhs) {
    return lhs.compareTo(rhs) < 0;
}
bool operator<=(NBString const& lhs, NBString const& rhs) {
    return lhs.compareTo(rhs) <= 0;
}
bool operator>(NBString const& lhs, NBString const& rhs) {
    return lhs.compareTo(rhs) > 0;
}
bool operator>=(NBString const& lhs, NBString const& rhs) {
    return lhs.compareTo(rhs) >= 0;
}
bool operator==(NBString const& lhs, wchar_t const* rhs) {
    return lhs.compareTo(rhs) == 0;
}
bool operator!=(NBString const& lhs, wchar_t const* rhs) {
    return lhs.compareTo(rhs) != 0;
}
bool operator<(NBString const& lhs, wchar_t const* rhs) {
    return lhs.compareTo(rhs) < 0;
}
bool operator<=(NBString const& lhs, wchar_t const* rhs) {
    return lhs.compareTo(rhs) <= 0;
}
bool operator>(NBString const& lhs, wchar_t const* rhs) {
    return lhs.compareTo(rhs) > 0;
}
bool operator>=(NBString const& lhs, wchar_t const* rhs) {
    return lhs.compareTo(rhs) >= 0;
}
// Forms with the pointer on the left flip the comparison: "abc" < s is computed as
// s.compareTo("abc") > 0.
bool operator==(wchar_t const* lhs, NBString const& rhs) {
    return rhs.compareTo(lhs) == 0;
}
bool operator!=(wchar_t const* lhs, NBString const& rhs) {
    return rhs.compareTo(lhs) != 0;
}
bool operator<(wchar_t const* lhs, NBString const& rhs) {
    return rhs.compareTo(lhs) > 0;
}
bool operator<=(wchar_t const* lhs, NBString const& rhs) {
    return rhs.compareTo(lhs) >= 0;
}
bool operator>(wchar_t const* lhs, NBString const& rhs) {
    return rhs.compareTo(lhs) < 0;
}
bool operator>=(wchar_t const* lhs, NBString const& rhs) {
    return rhs.compareTo(lhs) <= 0;
}

int NBString::length() const {
    return NBStringPool::length(m_pStr);
}

bool NBString::isEmpty() const {
    // Reads only the first character, so a text that starts with a zero character counts as empty
    // even though length() is not 0.
    return m_pStr[0] == 0;
}

int NBString::getBufferSize() const {
    // Counts bytes without the terminator: a five-character text gives 5 * sizeof(wchar_t), which
    // is 20 where wchar_t is 4 bytes.
    return length() * static_cast<int>(sizeof(wchar_t));
}

wchar_t NBString::charAt(int index) const {
    // An out-of-range index gives 0, the same value as the terminator.
    return index >= 0 && index < length() ? m_pStr[index] : 0;
}

int NBString::indexOf(wchar_t ch, int start) const {
    return nbstringalgo::indexOf(m_pStr, length(), ch, start);
}

int NBString::indexOf(wchar_t const* pattern, int start) const {
    return nbstringalgo::indexOf(m_pStr, length(), pattern, start);
}

int NBString::lastIndexOf(wchar_t ch) const {
    return nbstringalgo::lastIndexOf(m_pStr, length(), ch);
}

int NBString::lastIndexOf(wchar_t const* pattern) const {
    return nbstringalgo::lastIndexOf(m_pStr, length(), pattern);
}

NBString NBString::substring(int count) const {
    int const len = length();
    // "hello".substring(9) returns the whole text, substring(3) returns "hel", and 0 or any
    // negative count other than -1 returns the empty string.
    if (count == -1 || count > len) {
        return *this;
    }
    if (count <= 0) {
        return NBString();
    }
    return NBString(m_pStr, count);
}

NBString NBString::substring(int start, int count) const {
    // Copies only when substringRange accepts start and count; a count of -1 then reaches the
    // constructor as -1 and reads to the terminator, that is, the rest of the text.
    return nbstringalgo::substringRange(length(), start, count) ? NBString(m_pStr + start, count) : NBString();
}

NBString& NBString::toLowerCase() {
    // Characters are written only into the buffer toMutable returns, since the pool also holds
    // interned buffers. The loop stops at the first zero character, so any characters after an
    // embedded zero keep their case.
    m_pStr = pool().toMutable(m_pStr);
    for (wchar_t* p = m_pStr; *p != 0; ++p) {
        *p = static_cast<wchar_t>(std::towlower(*p));
    }
    return *this;
}

NBString& NBString::toUpperCase() {
    m_pStr = pool().toMutable(m_pStr);
    for (wchar_t* p = m_pStr; *p != 0; ++p) {
        *p = static_cast<wchar_t>(std::towupper(*p));
    }
    return *this;
}

NBString& NBString::replace(wchar_t const& from, wchar_t const& to) {
    // The referenced characters are copied first because from or to may refer into this string's
    // own buffer, which toMutable can replace.
    wchar_t const oldChar = from;
    wchar_t const newChar = to;
    m_pStr = pool().toMutable(m_pStr);
    nbstringalgo::replaceInPlace(m_pStr, length(), oldChar, newChar);
    return *this;
}

namespace {

template <class Pred>
void trimWith(NBString& text, Pred strip) {
    wchar_t const* chars = text.c_str();
    int begin = 0;
    int end = 0;
    // For "  ab ", trimmedRange gives begin 2 and end 4, so copy(2, chars + 2) leaves "ab". An
    // untouched text skips the copy entirely.
    nbstringalgo::trimmedRange(chars, text.length(), strip, begin, end);
    if (begin != 0 || end != text.length()) {
        text.copy(end - begin, chars + begin);
    }
}

}  // namespace

NBString& NBString::trim() {
    trimWith(*this, [](wchar_t c) { return std::iswspace(c) != 0; });
    return *this;
}

NBString& NBString::trimSlashes() {
    trimWith(*this, [](wchar_t c) { return c == L'/'; });
    return *this;
}

NBString& NBString::erase(int index, int count) {
    int const len = length();
    // A negative index or count names nothing in the text: nothing is removed.
    if (index < 0 || count <= 0 || index >= len) {
        return *this;
    }
    // The count is clamped to what remains: "hello".erase(3, 10) becomes append(3, "hel", 0, ...),
    // giving "hel".
    if (count > len - index) {
        count = len - index;
    }
    return append(index, m_pStr, len - index - count, m_pStr + index + count);
}

bool NBString::erase(NBString const& pattern) {
    if (pattern.isEmpty()) {
        return false;
    }
    int const at = indexOf(pattern.c_str(), 0);
    if (at < 0) {
        return false;
    }
    erase(at, pattern.length());
    return true;
}

bool NBString::eraseAll(NBString const& pattern) {
    // Each pass searches again from the start, so matches created by a removal are removed as
    // well: erasing "ab" from "aabb" leaves "ab", then "".
    while (erase(pattern)) {
    }
    return false;
}

NBString& NBString::unescape() {
    // Returns early so the shared null buffer is never made mutable. The stored length is
    // refreshed only when decoding shortened the text, keeping the header in step with the new
    // terminator.
    if (isEmpty()) {
        return *this;
    }
    m_pStr = pool().toMutable(m_pStr);
    bool const decoded = nbstringalgo::unescapeInPlace(m_pStr);
    if (decoded) {
        NBStringPool::updateLength(m_pStr);
    }
    return *this;
}

namespace {

// The text as UTF-8 in scratch space, for the C library's number parsers.
template <class Parse>
auto parseAsUtf8(NBString const& text, Parse parse) -> decltype(parse("")) {
    // Allows up to six UTF-8 bytes per character plus a terminator; three characters give a room
    // of 19. An encoding failure parses as 0.
    int const room = text.length() * 6 + 1;
    NBTempBuffer<char> utf8(room);
    if (WideCharToUTF8(text.c_str(), utf8.get(), room) == 0) {
        return 0;
    }
    return parse(utf8.get());
}

}  // namespace

int NBString::atoi() const {
    return parseAsUtf8(*this, [](char const* s) { return std::atoi(s); });
}

long long NBString::atoi64() const {
    return parseAsUtf8(*this, [](char const* s) { return std::atoll(s); });
}

double NBString::atof() const {
    return parseAsUtf8(*this, [](char const* s) { return std::atof(s); });
}

NBString NBString::toString(int value) {
    return formatString(L"%d", value);
}

NBString NBString::toString(unsigned int value) {
    return formatString(L"%u", value);
}

NBString NBString::toString(short value) {
    return formatString(L"%hd", value);
}

NBString NBString::toString(long value) {
    // Widened to long long so the format does not depend on the width of long.
    return formatString(L"%lld", static_cast<long long>(value));
}

NBString NBString::toString(unsigned long value) {
    return formatString(L"%llu", static_cast<unsigned long long>(value));
}

NBString NBString::toString(double value) {
    return formatString(L"%f", value);
}

NBString NBString::toString(void const* value) {
    return formatString(L"%p", value);
}

NBString NBString::toString(orx::TimeStamp const& value) {
    return formatString(L"%llu", static_cast<unsigned long long>(value.toU64()));
}

NBString& NBString::format(wchar_t const* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    formatV(fmt, args);
    va_end(args);
    return *this;
}

namespace {

// The first attempt uses the stack. Heap attempts then run from 5120 to 65536 characters in steps
// of 1024, which is 60 tries, because the step is added before each try.
int const FIRST_ROOM = 2048;
int const HEAP_ROOM_START = 4096;
int const HEAP_ROOM_STEP = 1024;
int const HEAP_ROOM_LAST = 65536;

// One attempt with its own copy of the arguments, so every retry starts
// from the first argument. errno tells a text that can never be formatted
// (a narrow argument the locale cannot convert) from one that did not fit.
int formatAttempt(wchar_t* buffer, int room, wchar_t const* fmt, va_list args, bool& hopeless) {
    va_list copy;
    va_copy(copy, args);
    // errno is cleared first so that a stale EILSEQ from earlier work does not end the retries.
    errno = 0;
    int const result = NBStrUtil::vsnprintf(buffer, static_cast<unsigned long>(room), fmt, copy);
    va_end(copy);
    hopeless = result < 0 && errno == EILSEQ;
    return result;
}

}  // namespace

NBString& NBString::formatV(wchar_t const* fmt, va_list args) {
    if (fmt == nullptr) {
        clear();
        return *this;
    }
    // The text is made in scratch space and the old buffer released only
    // afterwards, so the arguments may point into this string.
    wchar_t* formatted = nullptr;
    bool hopeless = false;
    wchar_t first[FIRST_ROOM];
    std::unique_ptr<wchar_t[]> heap;
    if (formatAttempt(first, FIRST_ROOM, fmt, args, hopeless) >= 0) {
        formatted = first;
    }
    for (int room = HEAP_ROOM_START; formatted == nullptr && !hopeless && room < HEAP_ROOM_LAST;) {
        room += HEAP_ROOM_STEP;
        // Frees the previous attempt before allocating the next, so at most one heap buffer exists
        // at a time.
        heap.reset();
        heap.reset(new wchar_t[room]);
        if (formatAttempt(heap.get(), room, fmt, args, hopeless) >= 0) {
            formatted = heap.get();
        }
    }
    // When no attempt fits, or the arguments cannot be converted, the string becomes empty.
    wchar_t* fresh = formatted != nullptr ? pool().get(formatted, -1) : NBStringPool::nullWide();
    pool().release(m_pStr);
    m_pStr = fresh;
    return *this;
}

NBString NBString::formatString(wchar_t const* fmt, ...) {
    NBString result;
    va_list args;
    va_start(args, fmt);
    result.formatV(fmt, args);
    va_end(args);
    return result;
}

NBString NBString::formatVString(wchar_t const* fmt, va_list args) {
    NBString result;
    result.formatV(fmt, args);
    return result;
}

NBMBString NBString::toMultiByte() const {
    int const room = length() * 6 + 1;
    NBTempBuffer<char> utf8(room);
    int const written = WideCharToUTF8(m_pStr, utf8.get(), room);
    if (written == 0) {
        return NBMBString();
    }
    // written includes the terminator, so one is subtracted; a failed encoding returns an empty
    // narrow string.
    return NBMBString(utf8.get(), written - 1);
}

void NBString::cleanUp(wchar_t const* buffer) {
    pool().release(buffer);
}

namespace orx {
namespace util {

NBString convertBytesToHexString(void const* data, unsigned long size) {
    if (data == nullptr || size == 0) {
        return NBString();
    }
    static wchar_t const digits[] = L"0123456789abcdef";
    unsigned char const* bytes = static_cast<unsigned char const*>(data);
    std::unique_ptr<wchar_t[]> hex(new wchar_t[size * 2]);
    for (unsigned long i = 0; i < size; ++i) {
        // The high half of each byte comes first: 0xA5 becomes "a5". A length is passed, so the
        // scratch buffer needs no terminator, and null data or a size of 0 gives the empty string.
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return NBString(hex.get(), static_cast<long>(size * 2));
}

}  // namespace util
}  // namespace orx
