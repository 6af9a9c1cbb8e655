/*
 * Parses decimal integers without overflowing. saturatedAtoi skips leading white space and an
 * optional sign, then clamps the value to the int range. parsePortNumber accepts only a whole
 * string of digits from 0 to 65535.
 */
#include "net/NetNumber.h"

#include <climits>

namespace {

template <class Ch>
bool isBlank(Ch ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

template <class Ch>
int parse(Ch const* text) {
    if (text == nullptr) {
        return 0;
    }
    while (isBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long long value = 0;
    // For a negative number the limit is the magnitude of INT_MIN, one more than INT_MAX. With
    // 32-bit int, -2147483648 parses exactly and its negation below still fits.
    long long const limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Clamping after every digit keeps value far from the long long limit on long digit runs,
        // e.g. 99999999999 gives INT_MAX.
        if (value > limit) {
            value = limit;
        }
    }
    // Parsing stops at the first non-digit, and text with no digits gives 0.
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

namespace orx {
namespace util {

int saturatedAtoi(char const* text) {
    return parse(text);
}

int saturatedAtoi(wchar_t const* text) {
    return parse(text);
}

bool parsePortNumber(wchar_t const* text, int& port) {
    if (text == nullptr || *text == 0) {
        return false;
    }
    long value = 0;
    for (; *text != 0; ++text) {
        if (*text < L'0' || *text > L'9') {
            return false;
        }
        value = value * 10 + (*text - L'0');
        // Checked after each digit, so a long string fails early. Signs and spaces are refused,
        // while leading zeros are accepted, e.g. 00080 gives 80.
        if (value > 65535) {
            return false;
        }
    }
    port = static_cast<int>(value);
    return true;
}

}  // namespace util
}  // namespace orx
