#pragma once

#include "core/NBLocaleString.h"

namespace orx {
namespace util {

// A name is valid when it is not empty and holds no '='; a value when it is
// not empty. Invalid input changes nothing.

// The variable's value; empty when it is not set or the name is invalid.
NBLocaleString getEnvironmentVariable(NBLocaleString const& name);
// Sets (overwriting) the variable; true on success.
bool setEnvironmentVariable(NBLocaleString const& name, NBLocaleString const& value);
bool unSetEnvironmentVariable(NBLocaleString const& name);

}  // namespace util
}  // namespace orx
