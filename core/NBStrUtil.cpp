/*
 * Provides the shared string pool, wide and narrow formatted output, bounded C-string copying, hex
 * dumping and parsing, quoting checks, and in-place tokenisers for header-like text. Wide output
 * is formatted into a growing buffer, then converted to multibyte bytes for narrow stdio. The
 * tokenisers cut tokens by writing terminators into the caller's buffer and advancing a cursor, so
 * each call continues where the last stopped. They honour quoted, angle-bracketed and
 * parenthesised runs, with backslash escapes.
 */
#include "core/NBStrUtil.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "core/NBAssert.h"
#include "core/NBStringPool.h"
#include "core/OwningProcess.h"

std::atomic<NBStringPool*> NBStrUtil::m_gStringPool{nullptr};
bool NBStrUtil::m_ConsoleOutputEnabled = true;

NBStringPool* NBStrUtil::poolInstance() {
    static orx::util::OwningProcess maker{orx::util::OwningProcess::Nobody()};
    // The pool is made through madeOnce on the shared atomic pointer. collectGarbage and shutdown
    // only load that pointer and do nothing before the pool exists.
    return &orx::util::madeOnce(m_gStringPool, maker, [] { return new NBStringPool(); });
}

int NBStrUtil::collectGarbage() {
    NBStringPool* pool = m_gStringPool.load(std::memory_order_acquire);
    return pool != nullptr ? pool->collectGarbage() : 0;
}

void NBStrUtil::shutdown() {
    NBStringPool* pool = m_gStringPool.load(std::memory_order_acquire);
    if (pool != nullptr) {
        pool->term();
    }
}

int NBStrUtil::vsnprintf(wchar_t* buffer, unsigned long room, wchar_t const* fmt, va_list args) {
    if (room == 0) {
        return -1;
    }
    int const result = std::vswprintf(buffer, room, fmt, args);
    // vswprintf reports text that does not fit with -1, unlike narrow vsnprintf. The buffer is
    // then terminated at its last slot so it always holds a string.
    if (result == -1 || static_cast<unsigned long>(result) == room) {
        buffer[room - 1] = 0;
        return -1;
    }
    return result;
}

namespace {

// The whole formatted text, however long (up to the string length limit);
// false when it cannot be formatted at all.
bool formatWide(std::wstring& out, wchar_t const* fmt, va_list args) {
    if (fmt == nullptr) {
        return false;
    }
    // Room doubles from 2048 while it stays within the pool's length limit plus the terminator.
    // Each attempt gets its own va_list copy because formatting consumes the arguments.
    for (std::size_t room = 2048; room <= static_cast<std::size_t>(NBStringPool::MAX_LENGTH) + 1; room *= 2) {
        std::unique_ptr<wchar_t[]> buffer(new wchar_t[room]);
        va_list copy;
        va_copy(copy, args);
        // Cleared so that a stale EILSEQ from earlier does not stop the growth; only an encoding
        // error from this attempt ends it.
        errno = 0;
        int const result = NBStrUtil::vsnprintf(buffer.get(), room, fmt, copy);
        va_end(copy);
        if (result >= 0) {
            out.assign(buffer.get(), static_cast<std::size_t>(result));
            return true;
        }
        if (errno == EILSEQ) {
            return false;
        }
    }
    return false;
}

// Writes wide text in the locale's multibyte form through narrow stdio, so
// the stream's orientation stays byte-wide. A character the locale cannot
// represent is written as '?'.
int writeWide(FILE* stream, wchar_t const* fmt, va_list args) {
    std::wstring text;
    if (stream == nullptr || !formatWide(text, fmt, args)) {
        return -1;
    }
    std::string bytes;
    bytes.reserve(text.size());
    char one[MB_LEN_MAX];
    std::mbstate_t state{};
    for (wchar_t ch : text) {
        std::size_t const n = std::wcrtomb(one, ch, &state);
        // For a character the locale cannot convert, the shift state is reset before going on,
        // since it is unspecified after the error.
        if (n == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            bytes.push_back('?');
        } else {
            bytes.append(one, n);
        }
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        return -1;
    }
    // The count is of wide characters written, not of bytes.
    return static_cast<int>(text.size());
}

}  // namespace

int NBStrUtil::fprintf(FILE* stream, wchar_t const* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int const result = writeWide(stream, fmt, args);
    va_end(args);
    return result;
}

int NBStrUtil::printf(wchar_t const* fmt, ...) {
    if (!m_ConsoleOutputEnabled) {
        // Disabled console output is not an error: nothing is written and 0 is returned.
        return 0;
    }
    va_list args;
    va_start(args, fmt);
    int const result = writeWide(stdout, fmt, args);
    va_end(args);
    return result;
}

int NBStrUtil::mbVsnprintf(char* buffer, unsigned long size, char const* fmt, va_list args) {
    int const result = std::vsnprintf(buffer, size, fmt, args);
    // On -1 or a result equal to size, the buffer is terminated at its last slot when it has one,
    // and the failure is reported. The result is returned either way.
    if (result == -1 || static_cast<unsigned long>(result) == size) {
        if (size != 0) {
            buffer[size - 1] = 0;
        }
        orx::util::assertFailed("util/NBStrUtil", 500);
    }
    return result;
}

int NBStrUtil::mbSnprintf(char* buffer, unsigned long size, char const* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int const result = mbVsnprintf(buffer, size, fmt, args);
    va_end(args);
    return result;
}

NBString NBStrUtil::formatBuffer(unsigned char const* data, unsigned long count, bool hexOnly) {
    if (data == nullptr) {
        return NBString();
    }
    static wchar_t const digits[] = L"0123456789ABCDEF";
    // At most 1024 bytes are shown, each followed by a blank. Example: bytes 41 0A give "A 0A ",
    // or "41 0A " with hexOnly.
    unsigned long const shown = count < 1024 ? count : 1024;
    std::wstring text;
    text.reserve(shown * 3);
    for (unsigned long i = 0; i < shown; ++i) {
        unsigned char const byte = data[i];
        if (!hexOnly && byte >= 32 && byte <= 126) {
            text.push_back(static_cast<wchar_t>(byte));
        } else {
            text.push_back(digits[byte >> 4]);
            text.push_back(digits[byte & 0x0F]);
        }
        text.push_back(L' ');
    }
    return NBString(text.c_str(), static_cast<long>(text.size()));
}

unsigned long NBStrUtil::mbStrlcpy(char* dest, char const* src, unsigned long size) {
    unsigned long const length = std::strlen(src);
    if (size != 0) {
        // Copies at most size - 1 bytes and returns the full source length, so a result of size or
        // more means truncation. Example: "hello" into size 4 gives "hel" and returns 5.
        unsigned long const n = length < size - 1 ? length : size - 1;
        std::memcpy(dest, src, n);
        dest[n] = 0;
    }
    return length;
}

unsigned long NBStrUtil::mbStrlcat(char* dest, char const* src, unsigned long size) {
    unsigned long const srcLength = std::strlen(src);
    unsigned long destLength = 0;
    while (destLength < size && dest[destLength] != 0) {
        ++destLength;
    }
    // When no terminator is found within size, nothing is written and size plus the source length
    // is returned.
    if (destLength == size) {
        return size + srcLength;
    }
    unsigned long const room = size - destLength - 1;
    // Example: dest "ab", src "cde", size 5. Room is 2, dest becomes "abcd" and 5 is returned.
    unsigned long const n = srcLength < room ? srcLength : room;
    std::memcpy(dest + destLength, src, n);
    dest[destLength + n] = 0;
    return destLength + srcLength;
}

int NBStrUtil::hexStrToInt(NBString const& text) {
    // Texts longer than 8 digits keep the low 32 bits of their value.
    unsigned int value = 0;
    int const length = text.length();
    for (int i = 0; i < length; ++i) {
        // Only the low byte of each character is read. Any character that is not 1-9, A-F or a-f
        // counts as digit 0, and so does '0'. Example: "1f" gives 1*16 + 15 = 31.
        unsigned int const c = static_cast<unsigned int>(text.charAt(i)) & 0xFF;
        unsigned int digit = 0;
        if (c >= '1' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        value = value * 16 + digit;
    }
    return static_cast<int>(value);
}

bool NBStrUtil::isStringNeedQuote(NBString& value, NBString const& specials, bool force) {
    if (value.isEmpty() || specials.isEmpty()) {
        return false;
    }
    std::wstring text(value.c_str(), static_cast<std::size_t>(value.length()));
    std::size_t const last = text.size() - 1;
    // A lone '"' is not a quoted value: it needs escaping like any other.
    bool const quoted = text.size() >= 2 && text[0] == L'"' && text[last] == L'"';
    bool needsQuote = false;
    bool changed = false;
    // Walks backwards so that a backslash inserted at i shifts only characters already visited.
    // Example: a"b becomes a\"b, and "x"y" keeps its outer quotes and becomes "x\"y".
    for (std::size_t i = text.size(); i-- > 0;) {
        wchar_t const c = text[i];
        // A character right after a backslash is taken as already escaped: it is neither escaped
        // again nor checked against specials.
        bool const escaped = i > 0 && text[i - 1] == L'\\';
        if (escaped) {
            continue;
        }
        if (c == L'"' && !(quoted && (i == 0 || i == last))) {
            text.insert(i, 1, L'\\');
            changed = true;
        }
        if (!quoted && specials.indexOf(c, 0) >= 0) {
            needsQuote = true;
        }
    }
    if (changed) {
        value = NBString(text.c_str(), static_cast<long>(text.size()));
    }
    // A value already in quotes never needs quoting. Otherwise any unescaped character from
    // specials makes it need quoting.
    return force || needsQuote;
}

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Steps from just after an opening character to its closing one; a
// backslash takes the next character with it, unless the text ends there.
// Returns the closing character, or the terminator when there is none.
char* findClose(char* p, char close) {
    while (*p != 0 && *p != close) {
        // A backslash skips the next character, so an escaped closing character does not end the
        // run.
        p += (*p == '\\' && p[1] != 0) ? 2 : 1;
    }
    return p;
}

// Ends a token at p (when p is not the end) and moves the cursor after it.
void cutAt(char* p, char** cursor) {
    if (*p != 0) {
        *p = 0;
        *cursor = p + 1;
    } else {
        *cursor = p;
    }
}

template <class IsSeparator>
char* nextQuotedToken(char** cursor, IsSeparator isSeparator) {
    if (cursor == nullptr || *cursor == nullptr) {
        return nullptr;
    }
    char* p = *cursor;
    for (;;) {
        while (*p != 0 && isSeparator(*p)) {
            ++p;
        }
        if (*p == 0) {
            *cursor = p;
            return nullptr;
        }
        // A parenthesised comment is skipped whole, separators and all, and scanning resumes after
        // it.
        if (*p == '(') {
            p = findClose(p + 1, ')');
            if (*p != 0) {
                ++p;
            }
            continue;
        }
        // A quoted or angle-bracketed token is returned without its delimiters. The closing
        // delimiter is overwritten by the terminator.
        if (*p == '"' || *p == '<') {
            char* token = p + 1;
            cutAt(findClose(token, *p == '"' ? '"' : '>'), cursor);
            return token;
        }
        char* token = p;
        while (*p != 0 && !isSeparator(*p)) {
            ++p;
        }
        cutAt(p, cursor);
        return token;
    }
}

}  // namespace

char* NBStrUtil::getNextPair(char** cursor) {
    // Example: on a=1,"b;c" this returns a=1, then b;c, then null.
    return nextQuotedToken(cursor, [](char c) { return c == ',' || c == ';'; });
}

char* NBStrUtil::getNextParam(char** cursor) {
    return nextQuotedToken(cursor, [](char c) { return c == ';'; });
}

char* NBStrUtil::getNextField(char** cursor) {
    // Blanks, commas, semicolons and equals signs all separate fields, so name=value yields name,
    // then value.
    return nextQuotedToken(cursor, [](char c) { return isSpace(c) || c == ',' || c == ';' || c == '='; });
}

char* NBStrUtil::getNextLWSToken(char** cursor) {
    if (cursor == nullptr || *cursor == nullptr) {
        return nullptr;
    }
    char* p = *cursor;
    while (*p != 0 && isSpace(*p)) {
        ++p;
    }
    if (*p == 0) {
        *cursor = p;
        return nullptr;
    }
    char* token = p;
    while (*p != 0 && !isSpace(*p)) {
        ++p;
    }
    cutAt(p, cursor);
    return token;
}

char* NBStrUtil::getNextElement(char** cursor) {
    if (cursor == nullptr || *cursor == nullptr) {
        return nullptr;
    }
    char* p = *cursor;
    // Leading blanks and commas are skipped.
    while (*p != 0 && (isSpace(*p) || *p == ',')) {
        ++p;
    }
    if (*p == 0) {
        *cursor = p;
        return nullptr;
    }
    char* element = p;
    // Unlike the tokenisers above, an element keeps its quotes, brackets and inner blanks. It ends
    // only at a comma outside them. Example: x <a,b>, y gives x <a,b>, then y.
    while (*p != 0 && *p != ',') {
        char close = 0;
        switch (*p) {
        case '"':
            close = '"';
            break;
        case '<':
            close = '>';
            break;
        case '(':
            close = ')';
            break;
        default:
            break;
        }
        if (close == 0) {
            ++p;
            continue;
        }
        p = findClose(p + 1, close);
        if (*p != 0) {
            ++p;
        }
    }
    cutAt(p, cursor);
    return element;
}
