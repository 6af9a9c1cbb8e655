#include "mp4/base/Descriptor.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

uint32_t Descriptor::WriteBaseDesc(Quenda::IVWriteStream* ws) const {
    if (ws != nullptr) {
        out::put8(ws, m_tag);
        // Four-byte expandable size: 7 bits per byte, continuation bit set
        // on all but the last.
        out::put8(ws, uint8_t(0x80 | ((m_payloadSize >> 21) & 0x7F)));
        out::put8(ws, uint8_t(0x80 | ((m_payloadSize >> 14) & 0x7F)));
        out::put8(ws, uint8_t(0x80 | ((m_payloadSize >> 7) & 0x7F)));
        out::put8(ws, uint8_t(m_payloadSize & 0x7F));
    }
    return DescSize();
}

uint32_t Descriptor::DumpDesc(Quenda::IVWriteStream* ws) {
    uint32_t payload = WriteExtnDesc(nullptr);
    SetDescSize(payload);
    uint32_t header = WriteBaseDesc(ws);
    return header + WriteExtnDesc(ws);
}

}  // namespace mp4
}  // namespace orx
