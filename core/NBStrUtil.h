#pragma once

// Free-standing text helpers: the string pool's entry points, bounded
// formatting and copying, console output, hexadecimal helpers, log-value
// quoting, splitting, and tokenizers for header-like text.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/NBString.h"

class NBStringPool;

class NBStrUtil {
public:
    // The process-wide pool, made by the first caller; never destroyed.
    static NBStringPool* poolInstance();
    static int collectGarbage();
    static void shutdown();

    // Formats into at most room characters; -1 (and a terminated buffer)
    // when the text does not fit, else the characters written.
    static int vsnprintf(wchar_t* buffer, unsigned long room, wchar_t const* fmt, va_list args);

    // Wide printf-style output. The stream stays byte-oriented: the text is
    // formatted wide and written in the locale's multibyte form, so narrow
    // and wide output can share a stream. Returns the characters written, or
    // -1 when formatting fails.
    static int fprintf(FILE* stream, wchar_t const* fmt, ...);
    static int printf(wchar_t const* fmt, ...);
    static bool m_ConsoleOutputEnabled;

    // vsnprintf that reports (assertion) a result that filled the buffer.
    static int mbVsnprintf(char* buffer, unsigned long size, char const* fmt, va_list args);
    static int mbSnprintf(char* buffer, unsigned long size, char const* fmt, ...);

    // "41 0A "-style dump of at most the first 1024 bytes; printable bytes
    // appear as themselves unless hexOnly.
    static NBString formatBuffer(unsigned char const* data, unsigned long count, bool hexOnly);

    static unsigned long mbStrlcpy(char* dest, char const* src, unsigned long size);
    static unsigned long mbStrlcat(char* dest, char const* src, unsigned long size);

    static int hexStrToInt(NBString const& text);
    // Escapes inner double quotes of a log value; true when the value must
    // be written quoted (it holds one of the special characters, or force).
    static bool isStringNeedQuote(NBString& value, NBString const& specials, bool force);

    // Tokenizers over a writable zero-terminated text. Each returns the next
    // token (cut from the text by a zero byte) and moves the cursor past it;
    // null when nothing is left or the cursor is null.
    static char* getNextPair(char** cursor);
    static char* getNextParam(char** cursor);
    static char* getNextField(char** cursor);
    static char* getNextLWSToken(char** cursor);
    static char* getNextElement(char** cursor);

    static std::atomic<NBStringPool*> m_gStringPool;
};

// How many characters a text holds, a zero character among them.
inline long textLength(NBString const& text) { return text.length(); }
inline long textLength(NBMBString const& text) { return text.size(); }

// Splits text at sep into the container (cleared first); returns its size.
// The whole text is split: a zero character in it belongs to its piece.
// keepEmpty false drops every empty piece; true consumes exactly one
// separator before each piece, so inner runs give empty pieces. A piece
// never exceeds the string length limit, so no piece needs a length check.
template <class Container, class Str, class Ch>
int splitStr(Str const& text, Container& out, Ch sep, bool keepEmpty) {
    out.clear();
    Ch const* chars = text.c_str();
    long const end = textLength(text);
    long pos = 0;
    for (;;) {
        if (pos < end && chars[pos] == sep) {
            ++pos;
            if (!keepEmpty) {
                continue;
            }
        }
        if (pos >= end) {
            return static_cast<int>(out.size());
        }
        long stop = pos;
        while (stop < end && chars[stop] != sep) {
            ++stop;
        }
        out.push_back(Str(chars + pos, stop - pos));
        pos = stop;
    }
}
