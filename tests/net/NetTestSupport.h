#pragma once

// Helpers shared by the net tests.

#include <string>

#include "core/NBMBString.h"
#include "core/NBString.h"

namespace nettest {

// UTF-8 copies, so that failed comparisons print readable text.
inline std::string narrow(NBString const& text) { return text.toMultiByte().c_str(); }
inline std::string narrow(NBMBString const& text) { return text.c_str(); }

}  // namespace nettest
