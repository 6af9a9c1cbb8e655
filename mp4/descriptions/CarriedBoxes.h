#pragma once

// Children of a sample entry that the model does not describe itself (pixel
// aspect, colour, clean aperture, bit rate, field order, channel layout, ...).
// They are carried byte for byte in the input's order: those that stood
// before the entry's configuration box (`avcC`, `esds`) are written before
// it, the others after it.

#include <cstdint>
#include <vector>

namespace Quenda {
class IVWriteStream;
}

namespace orx {
namespace mp4 {

class CarriedBoxes {
public:
    // Appends one whole box (header included) to the group before or after
    // the configuration box.
    void add(uint8_t const* box, uint64_t length, bool beforeConfig);
    // Writes one group (nothing with a null stream); returns its size.
    uint64_t write(Quenda::IVWriteStream* ws, bool beforeConfig) const;
    uint64_t totalSize() const { return m_before.size() + m_after.size(); }
    // Whether a box of this type is carried, in either group.
    bool holds(uint32_t type) const;

    std::vector<uint8_t> m_before;
    std::vector<uint8_t> m_after;

private:
    std::vector<uint32_t> m_types;
};

}  // namespace mp4
}  // namespace orx
