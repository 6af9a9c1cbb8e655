/*
 * Checks names and values before they reach getenv, setenv or unsetenv, so an invalid one never
 * reaches the C library and the call reports failure or empty.
 */
#include "core/NBEnvironment.h"

#include <cstdlib>
#include <cstring>

namespace orx {
namespace util {

namespace {

bool validName(NBLocaleString const& name) {
    char const* text = name.c_str();
    return text[0] != 0 && std::strchr(text, '=') == nullptr;
}

bool validValue(NBLocaleString const& value) {
    // An empty value is refused, so setting a variable to empty is not possible through this call.
    return value.c_str()[0] != 0;
}

}  // namespace

NBLocaleString getEnvironmentVariable(NBLocaleString const& name) {
    // getenv's null for an unset variable becomes the empty text.
    char const* value = validName(name) ? std::getenv(name.c_str()) : nullptr;
    return NBLocaleString(value != nullptr ? value : "");
}

bool setEnvironmentVariable(NBLocaleString const& name, NBLocaleString const& value) {
    if (!validName(name) || !validValue(value)) {
        return false;
    }
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unSetEnvironmentVariable(NBLocaleString const& name) {
    return validName(name) && ::unsetenv(name.c_str()) == 0;
}

}  // namespace util
}  // namespace orx
