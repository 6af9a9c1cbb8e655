#pragma once

#include <cstdint>
#include <string>

namespace orx {
namespace mp4 {

// An amount in the words a warning gives it: one is "1 byte", any other
// "N bytes".
inline std::string countOf(uint64_t count, char const* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace mp4
}  // namespace orx
