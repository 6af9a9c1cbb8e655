/*
 * Builds the `uuid` box that carries an XMP packet. The constructor passes the 16-byte identifier
 * to Box, SetXMPBlob copies the packet into owned raw bytes, and WriteExtnBox writes them out.
 */
#include "mp4/base/XMPDataBox.h"

#include "mp4/base/BoxStream.h"

#include <cstring>

namespace orx {
namespace mp4 {

uint8_t const XMPDataBox::type[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                      0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

XMPDataBox::XMPDataBox() : Box(fourCC("uuid"), type) {}

void XMPDataBox::SetXMPBlob(uint8_t const* data, uint64_t length) {
    // Null or empty input keeps any packet already stored.
    if (data == nullptr || length == 0) return;
    m_raw.reset(new uint8_t[length]);
    std::memcpy(m_raw.get(), data, length);
    m_rawLength = length;
}

uint64_t XMPDataBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::putBytes(ws, m_raw.get(), m_rawLength);
    return m_raw ? m_rawLength : 0;
}

}  // namespace mp4
}  // namespace orx
