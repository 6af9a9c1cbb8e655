#pragma once

#include <cstdint>

namespace orx {
namespace mp4 {

// time in units of 1/from seconds expressed in units of 1/to seconds, rounded
// to the nearest unit, in 128 bits: nothing saturates. Equal timescales, or
// an unknown one (0), leave the time unchanged.
inline unsigned __int128 rescaleTimeWide(uint64_t time, uint32_t from, uint32_t to) {
    if (from == to || from == 0 || to == 0) {
        return time;
    }
    return (static_cast<unsigned __int128>(time) * to + from / 2) / from;
}

// As rescaleTimeWide; results beyond 64 bits saturate.
inline uint64_t rescaleTime(uint64_t time, uint32_t from, uint32_t to) {
    unsigned __int128 const scaled = rescaleTimeWide(time, from, to);
    if (scaled > UINT64_MAX) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(scaled);
}

// The length, in units of 1/to seconds, of an edit that shows media up to
// the end of its track's media (a length in units of 1/from): rounded up,
// as the last sample may be shorter than half a unit; rounded down, the
// edit would end before that sample starts, and readers would hide it. An
// edit that ends elsewhere is rescaled as any time is (rescaleTime).
inline uint64_t editLengthToMediaEnd(uint64_t length, uint32_t from, uint32_t to) {
    if (from == to || from == 0 || to == 0) {
        return length;
    }
    unsigned __int128 const scaled = (static_cast<unsigned __int128>(length) * to + (from - 1)) / from;
    return scaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(scaled);
}

// The same length rounded down: with editLengthToMediaEnd, the bounds of
// what a writer that rounded either way may have stated for it.
inline uint64_t editLengthRoundedDown(uint64_t length, uint32_t from, uint32_t to) {
    if (from == to || from == 0 || to == 0) {
        return length;
    }
    unsigned __int128 const scaled = static_cast<unsigned __int128>(length) * to / from;
    return scaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(scaled);
}

// Media times sum without wrapping: an input may state times at the end of
// their field.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace mp4
}  // namespace orx
