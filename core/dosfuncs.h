#pragma once

// Case-insensitive comparison and in-place case change of zero-terminated
// text. strcmpi returns the lowered character of a minus that of b at the
// first difference (or where either text ends), so 0 means equal.

int strcmpi(char const* a, char const* b);
int strcmpi(wchar_t const* a, wchar_t const* b);
char* strlwr(char* text);
char* strupr(char* text);
wchar_t* wstrlwr(wchar_t* text);
wchar_t* wstrupr(wchar_t* text);
