#pragma once

// Text algorithms shared by the wide and the 8-bit string types: both hold a
// zero-terminated buffer of known length and follow the same index rules.

#include <string_view>

namespace nbstringalgo {

// Position of ch at or after start; -1 when absent or start is outside the text.
template <class C>
int indexOf(C const* text, int length, C ch, int start) {
    if (start < 0 || start >= length) {
        return -1;
    }
    auto at = std::basic_string_view<C>(text, length).find(ch, start);
    return at == std::basic_string_view<C>::npos ? -1 : static_cast<int>(at);
}

template <class C>
int indexOf(C const* text, int length, C const* pattern, int start) {
    if (pattern == nullptr || start < 0 || start >= length) {
        return -1;
    }
    auto at = std::basic_string_view<C>(text, length).find(pattern, start);
    return at == std::basic_string_view<C>::npos ? -1 : static_cast<int>(at);
}

template <class C>
int lastIndexOf(C const* text, int length, C ch) {
    auto at = std::basic_string_view<C>(text, length).rfind(ch);
    return at == std::basic_string_view<C>::npos ? -1 : static_cast<int>(at);
}

// An empty pattern is found at 0.
template <class C>
int lastIndexOf(C const* text, int length, C const* pattern) {
    if (pattern == nullptr || pattern[0] == 0) {
        return 0;
    }
    auto at = std::basic_string_view<C>(text, length).rfind(pattern);
    return at == std::basic_string_view<C>::npos ? -1 : static_cast<int>(at);
}

// The range that substring(start, count) takes; false when it is empty.
// A negative start gives nothing rather than reading before the text.
inline bool substringRange(int length, int start, int& count) {
    if (start < 0 || start > length || count < -1) {
        return false;
    }
    int const rest = length - start;
    if (count == -1 || count > rest) {
        count = rest;
    }
    return count > 0;
}

// The [begin, end) that is left once the leading and trailing characters
// that strip accepts are dropped.
template <class C, class Pred>
void trimmedRange(C const* text, int length, Pred strip, int& begin, int& end) {
    begin = 0;
    end = length;
    while (begin < end && strip(text[begin])) {
        ++begin;
    }
    while (end > begin && strip(text[end - 1])) {
        --end;
    }
}

template <class C>
void replaceInPlace(C* text, int length, C from, C to) {
    for (int i = 0; i < length; ++i) {
        if (text[i] == from) {
            text[i] = to;
        }
    }
}

// Any character counts as a digit (lower-case letters and everything else
// by the same offset); unsigned, so characters far outside the hexadecimal
// range wrap instead of overflowing.
template <class C>
unsigned int hexValue(C c) {
    unsigned int const code = static_cast<unsigned int>(c);
    if (c >= '0' && c <= '9') return code - '0';
    if (c >= 'A' && c <= 'F') return code - 55;
    return code - 87;
}

// Decodes %XX escapes in place; returns true when anything was decoded.
// A '%' that ends the text has nothing to decode and stays.
template <class C>
bool unescapeInPlace(C* text) {
    C* out = text;
    bool decoded = false;
    for (C const* in = text; *in != 0;) {
        if (in[0] == '%' && in[1] != 0) {
            unsigned int value = 16 * hexValue(in[1]);
            if (in[2] != 0) {
                value += hexValue(in[2]);
                in += 3;
            } else {
                in += 2;
            }
            *out++ = static_cast<C>(value);
            decoded = true;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    return decoded;
}

}  // namespace nbstringalgo
