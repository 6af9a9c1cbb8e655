#include "mp4/base/ExpGolomb.h"

namespace orx {
namespace mp4 {

namespace {

// Bytes at or past `available` read as zero.
uint32_t bigEndianWord(uint8_t const* buffer, uint32_t available, uint64_t start) {
    uint32_t word = 0;
    for (uint64_t i = start; i < start + 4; ++i) {
        word = (word << 8) | (i < available ? buffer[i] : 0);
    }
    return word;
}

}  // namespace

uint32_t decodeUExpGolomb(uint8_t const* buffer, uint32_t available, uint32_t* bitOffset) {
    if (buffer == nullptr || bitOffset == nullptr) return 0;
    uint64_t startByte = *bitOffset / 8;
    uint32_t shift = *bitOffset % 8;
    uint32_t window = bigEndianWord(buffer, available, startByte) << shift;
    if (shift != 0) window |= bigEndianWord(buffer, available, startByte + 4) >> (32 - shift);

    if (window == 0) {
        // No code starts within 32 bits: there is no value to give.
        *bitOffset = 32;
        return 0xFFFFFFFF;
    }
    uint32_t zeros = 0;
    while ((window & (0x80000000u >> zeros)) == 0) ++zeros;
    // The suffix is the `zeros` bits after the one bit; bits past the window
    // count as zero.
    uint64_t afterOne = uint64_t(window) << (zeros + 1);
    uint32_t suffix = zeros == 0 ? 0 : uint32_t((afterOne & 0xFFFFFFFFu) >> (32 - zeros));
    *bitOffset = 2 * zeros + 1;
    return uint32_t((uint64_t(1) << zeros) - 1 + suffix);
}

}  // namespace mp4
}  // namespace orx
