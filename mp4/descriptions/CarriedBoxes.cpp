/*
 * Collects whole child boxes as raw bytes in two groups, one written before the configuration box
 * and one after, and records each box's type so holds() can find it in either group.
 */
#include "mp4/descriptions/CarriedBoxes.h"

#include <algorithm>

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

void CarriedBoxes::add(uint8_t const* box, uint64_t length, bool beforeConfig) {
    // Anything shorter than an 8-byte box header is dropped without a record; the box's own size
    // field is not checked against `length`.
    if (box == nullptr || length < 8) return;
    // The type is the big-endian four-character code in bytes 4 to 7, just after the 32-bit size.
    m_types.push_back(uint32_t(box[4]) << 24 | uint32_t(box[5]) << 16 | uint32_t(box[6]) << 8 | box[7]);
    std::vector<uint8_t>& group = beforeConfig ? m_before : m_after;
    group.insert(group.end(), box, box + length);
}

bool CarriedBoxes::holds(uint32_t type) const {
    return std::find(m_types.begin(), m_types.end(), type) != m_types.end();
}

uint64_t CarriedBoxes::write(Quenda::IVWriteStream* ws, bool beforeConfig) const {
    std::vector<uint8_t> const& group = beforeConfig ? m_before : m_after;
    out::putBytes(ws, group.data(), group.size());
    return group.size();
}

}  // namespace mp4
}  // namespace orx
