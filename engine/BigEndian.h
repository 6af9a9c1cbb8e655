#pragma once
// Numbers as the box formats store them, most significant byte first, read
// straight out of a table already in memory.

#include <cstdint>

namespace orx {
namespace mp4 {

inline uint16_t bigEndian16(uint8_t const* bytes) { return uint16_t((uint32_t(bytes[0]) << 8) | uint32_t(bytes[1])); }

inline uint32_t bigEndian32(uint8_t const* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

inline uint64_t bigEndian64(uint8_t const* bytes) { return (uint64_t(bigEndian32(bytes)) << 32) | bigEndian32(bytes + 4); }

}  // namespace mp4
}  // namespace orx
