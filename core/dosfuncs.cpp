/*
 * Provides case-insensitive comparison and in-place upper and lower casing for narrow and wide
 * zero-terminated text, one character at a time through the C library's case mapping.
 */
#include "core/dosfuncs.h"

#include <cctype>
#include <cwctype>

int strcmpi(char const* a, char const* b) {
    for (;; ++a, ++b) {
        int const la = std::tolower(static_cast<signed char>(*a));
        int const lb = std::tolower(static_cast<signed char>(*b));
        // The loop stops at the first mismatch or at either terminator. "ab" against "ABc" ends at
        // 0 versus 'c' and returns a negative value, while equal texts return 0 at their shared
        // terminator.
        if (la != lb || *a == 0 || *b == 0) {
            return la - lb;
        }
    }
}

int strcmpi(wchar_t const* a, wchar_t const* b) {
    for (;; ++a, ++b) {
        int const la = static_cast<int>(std::towlower(*a));
        int const lb = static_cast<int>(std::towlower(*b));
        if (la != lb || *a == 0 || *b == 0) {
            return la - lb;
        }
    }
}

char* strlwr(char* text) {
    for (char* p = text; *p != 0; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return text;
}

char* strupr(char* text) {
    for (char* p = text; *p != 0; ++p) {
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return text;
}

wchar_t* wstrlwr(wchar_t* text) {
    for (wchar_t* p = text; *p != 0; ++p) {
        *p = static_cast<wchar_t>(std::towlower(*p));
    }
    return text;
}

wchar_t* wstrupr(wchar_t* text) {
    for (wchar_t* p = text; *p != 0; ++p) {
        *p = static_cast<wchar_t>(std::towupper(*p));
    }
    return text;
}
