#include "mp4/descriptions/CarriedBoxes.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

void CarriedBoxes::add(uint8_t const* box, uint64_t length, bool beforeConfig) {
    if (box == nullptr) return;
    std::vector<uint8_t>& group = beforeConfig ? m_before : m_after;
    group.insert(group.end(), box, box + length);
}

uint64_t CarriedBoxes::write(Quenda::IVWriteStream* ws, bool beforeConfig) const {
    std::vector<uint8_t> const& group = beforeConfig ? m_before : m_after;
    out::putBytes(ws, group.data(), group.size());
    return group.size();
}

}  // namespace mp4
}  // namespace orx
