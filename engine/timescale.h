#pragma once

#include <cstdint>

namespace orx {
namespace mp4 {

// time in units of 1/from seconds expressed in units of 1/to seconds, rounded
// to the nearest unit. Equal timescales, or an unknown one (0), leave the time
// unchanged; results beyond 64 bits saturate.
inline uint64_t rescaleTime(uint64_t time, uint32_t from, uint32_t to) {
    if (from == to || from == 0 || to == 0) {
        return time;
    }
    unsigned __int128 scaled = (static_cast<unsigned __int128>(time) * to + from / 2) / from;
    if (scaled > UINT64_MAX) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(scaled);
}

}  // namespace mp4
}  // namespace orx
