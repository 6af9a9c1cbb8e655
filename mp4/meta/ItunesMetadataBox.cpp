/*
 * Writes one metadata item as a box tagged with the item's tag that wraps a `data` box. The `data`
 * payload is a zero locale word and the raw value bytes, then, once SetMaxDataSize has enabled it,
 * a free-space reserve that SetDataString shrinks by the value's length.
 */
#include "mp4/meta/ItunesMetadataBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

DataBox::DataBox(uint8_t version, uint32_t flags) : FullBox(fourCC("data"), version, flags) {}

void DataBox::SetDataString(std::string const& value) {
    m_value = value;
    if (m_reserveEnabled) {
        // The clamp stops at zero: a 1000-byte reserve and a 30-byte value leave 970, and a
        // 1200-byte value leaves 0.
        m_reserve.setSkipSizeClamped(int64_t(m_reserve.getSkipSize()) - int64_t(value.size()));
    }
}

void DataBox::SetMaxDataSize(uint32_t size) {
    m_reserve.setSkipSize(size);
    m_reserveEnabled = true;
}

uint64_t DataBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, 0);  // locale
    out::putBytes(ws, reinterpret_cast<uint8_t const*>(m_value.data()), m_value.size());
    // The size counts the locale and the value bytes; the reserve adds its own dumped size.
    uint64_t size = 4 + m_value.size();
    if (m_reserveEnabled) {
        size += m_reserve.DumpBox(ws);
    }
    return size;
}

ItunesMetadataBox::ItunesMetadataBox(uint32_t tag, uint8_t version, uint32_t flags)
    : Box(tag), m_data(version, flags) {}

// The item's payload is its `data` box alone.
uint64_t ItunesMetadataBox::WriteExtnBox(Quenda::IVWriteStream* ws) { return m_data.DumpBox(ws); }

}  // namespace mp4
}  // namespace orx
