#pragma once

#include <cstdint>

namespace orx {
namespace mp4 {

// Follows the length prefixes of one length-prefixed H.264 sample over its
// bytes, given in pieces as a copy reads them: whether its units fill it.
// A sample fills its size when its units, each holding at least one byte,
// end where it ends, or are followed only by zero bytes (padding no decoder
// reads as a unit). A sample read from a place one byte off, or whose size
// is not its own, does not.
class UnitLengths {
public:
    UnitLengths(uint64_t size, uint8_t prefixSize) : m_size(size), m_prefixSize(prefixSize) {}

    // The next bytes of the sample, in order, none past its end.
    void feed(uint8_t const* bytes, uint64_t length);
    // Once every byte was fed.
    bool filled() const { return !m_broken && (m_size == 0 || m_next != 0); }

private:
    uint64_t m_size;
    uint8_t m_prefixSize;
    uint64_t m_fed = 0;
    uint64_t m_next = 0;  // where the next unit's prefix starts
    uint64_t m_unit = 0;  // the prefix read so far
    uint8_t m_prefixRead = 0;
    bool m_padding = false;  // from m_next on, only zero bytes may follow
    bool m_broken = false;
};

}  // namespace mp4
}  // namespace orx
