#pragma once

// Decimal texts from the network (ports, version numbers) are read like atoi,
// but a value outside the int range saturates instead of being undefined.

namespace orx {
namespace util {

// Leading white space, an optional sign, then digits up to the first non-digit.
int saturatedAtoi(char const* text);
int saturatedAtoi(wchar_t const* text);

// A port number: one or more decimal digits and nothing else, at most 65535.
// False for anything else (a sign, blanks, trailing characters, overflow).
bool parsePortNumber(wchar_t const* text, int& port);

}  // namespace util
}  // namespace orx
