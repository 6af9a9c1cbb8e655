#pragma once

// Decimal texts from the network (ports, version numbers) are read like atoi,
// but a value outside the int range saturates instead of being undefined.

namespace orx {
namespace util {

// Leading white space, an optional sign, then digits up to the first non-digit.
int saturatedAtoi(char const* text);
int saturatedAtoi(wchar_t const* text);

}  // namespace util
}  // namespace orx
