#pragma once

#include <cstdint>

namespace orx {
namespace mp4 {

// Decodes one unsigned Exp-Golomb code (H.264 ue(v)) that starts `*bitOffset`
// bits (0-31) into `buffer`, of which `available` bytes may be read; bytes
// past them count as zero. Returns the value and stores the number of bits
// the code occupies (2j + 1) in *bitOffset. A null buffer or offset gives 0.
// Offsets of 8 bits and more start at later bytes. A window of 32 zero bits
// holds no code: the result is 0xFFFFFFFF and 32 is stored.
uint32_t decodeUExpGolomb(uint8_t const* buffer, uint32_t available, uint32_t* bitOffset);

}  // namespace mp4
}  // namespace orx
