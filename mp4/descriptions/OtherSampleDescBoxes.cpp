/*
 * Writes the hint entry's payload as a 32-bit byte count followed by the bytes, so an empty
 * payload adds 4.
 */
#include "mp4/descriptions/OtherSampleDescBoxes.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

uint64_t HintSampleDescBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, uint32_t(m_data.size()));
    out::putBytes(ws, m_data.data(), m_data.size());
    return 4 + m_data.size();
}

}  // namespace mp4
}  // namespace orx
