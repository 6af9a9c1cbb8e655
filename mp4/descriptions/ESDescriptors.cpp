/*
 * Writes the payloads of the ES_Descriptor and the descriptors it nests. Each WriteExtnDesc writes
 * its fields and returns their byte count, and the enclosing descriptor adds the DumpDesc result
 * of each child to its own count. ESDescriptor writes its DecoderConfigDescriptor (which writes
 * its DecoderSpecificInfo) and then its SLConfigDescriptor.
 */
#include "mp4/descriptions/ESDescriptors.h"

#include "mp4/base/Box.h"
#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

uint32_t DecoderSpecificInfo::setSpecificInfo(uint8_t const* data, uint32_t length) {
    // A null pointer is accepted only with length 0, which leaves the info empty.
    if (length > kMaxLength || (data == nullptr && length > 0)) {
        boxAssertFailed(__LINE__);
        return 0;
    }
    m_info.assign(data, data + length);
    return 1;
}

uint32_t DecoderSpecificInfo::WriteExtnDesc(Quenda::IVWriteStream* ws) {
    out::putBytes(ws, m_info.data(), m_info.size());
    return uint32_t(m_info.size());
}

uint32_t DecoderConfigDescriptor::WriteExtnDesc(Quenda::IVWriteStream* ws) {
    out::put8(ws, m_objectTypeIndication);
    // The low bit is reserved and always 1.
    out::put8(ws, uint8_t((m_streamType & 0x3F) << 2 | (m_upStream != 0 ? 2 : 0) | 1));
    out::put8(ws, uint8_t(m_bufferSizeDB >> 16));
    out::put8(ws, uint8_t(m_bufferSizeDB >> 8));
    out::put8(ws, uint8_t(m_bufferSizeDB));
    out::put32(ws, m_maxBitrate);
    out::put32(ws, m_avgBitrate);
    // 13 = object type 1 + stream byte 1 + buffer size 3 + two bitrates of 4 each.
    uint32_t size = 13;
    if (m_specificInfoFlag != 0) {
        size += m_specificInfo.DumpDesc(ws);
    }
    return size;
}

uint32_t SLConfigDescriptor::WriteExtnDesc(Quenda::IVWriteStream* ws) {
    out::put8(ws, m_predefined);
    return 1;
}

void ESDescriptor::setURL(uint8_t const* text, uint32_t length) {
    uint32_t const kept = length < 255 ? length : 255;
    // A null `text` leaves the URL empty, whatever `length` says.
    m_url.assign(text, text + (text != nullptr ? kept : 0));
}

uint32_t ESDescriptor::WriteExtnDesc(Quenda::IVWriteStream* ws) {
    out::put16(ws, m_esId);
    out::put8(ws, uint8_t((m_streamDependenceFlag != 0 ? 0x80 : 0) | (m_urlFlag != 0 ? 0x40 : 0) |
                          (m_ocrStreamFlag != 0 ? 0x20 : 0) | (m_streamPriority & 0x1F)));
    // Three bytes so far: the 16-bit ES_ID and the flags byte. Example: with only a 10-byte URL
    // set, the size reaches 3 + 1 + 10 = 14 before the child descriptors are added.
    uint32_t size = 3;
    if (m_streamDependenceFlag != 0) {
        out::put16(ws, m_dependsOnEsId);
        size += 2;
    }
    if (m_urlFlag != 0) {
        out::put8(ws, uint8_t(m_url.size()));
        out::putBytes(ws, m_url.data(), m_url.size());
        size += 1 + uint32_t(m_url.size());
    }
    if (m_ocrStreamFlag != 0) {
        out::put16(ws, m_ocrEsId);
        size += 2;
    }
    size += m_decoderConfig.DumpDesc(ws);
    size += m_slConfig.DumpDesc(ws);
    return size;
}

}  // namespace mp4
}  // namespace orx
