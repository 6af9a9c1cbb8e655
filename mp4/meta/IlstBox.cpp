/*
 * Builds the `ilst` item list from items appended in call order, optionally followed by a
 * free-space reserve. Setting either limit sizes that reserve to the limit count times the
 * measured size of a text item carrying the largest value, and enables it. Each item added after
 * that takes its own size out of the reserve. DumpBox records where the list was written, so
 * UpdateDumpedBox can rewrite it there.
 */
#include "mp4/meta/IlstBox.h"

namespace orx {
namespace mp4 {

IlstBox::IlstBox() : Box(fourCC("ilst")) {}

void IlstBox::AddMetadataBox(uint32_t tag, uint8_t const* bytes, uint32_t length, uint32_t typeIndicator) {
    ItunesMetadataBox item(tag, 0, typeIndicator);
    // A null byte pointer gives an empty value; otherwise exactly length bytes are copied,
    // embedded zeros included.
    item.SetMetadataString(bytes != nullptr ? std::string(reinterpret_cast<char const*>(bytes), length) : std::string());
    m_items.push_back(item);
    if (m_reserveEnabled) {
        // The item is measured by dumping it with a null stream. The reserve then shrinks by that
        // size, clamped at zero.
        m_reserve.setSkipSizeClamped(int64_t(m_reserve.getSkipSize()) - int64_t(item.DumpBox(nullptr)));
    }
}

void IlstBox::SetMaxNumOfEntries(uint32_t count) {
    m_maxItems = count;
    sizeReserve();
}

void IlstBox::SetMaxITuneMetadataSize(uint32_t size) {
    m_maxItemValue = size;
    sizeReserve();
}

void IlstBox::sizeReserve() {
    ItunesMetadataBox largest(fourCC("imdb"), 0, DataBox::kTextType);
    largest.SetMaxMetadataSize(m_maxItemValue);
    // The reserve is set afresh from the two limits. With the defaults, one item and 1000 bytes,
    // it equals the size of one item whose data reserve holds 1000 bytes.
    m_reserve.setSkipSize(uint64_t(m_maxItems) * largest.DumpBox(nullptr));
    m_reserveEnabled = true;
}

uint64_t IlstBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = 0;
    for (ItunesMetadataBox& item : m_items) {
        size += item.DumpBox(ws);
    }
    // The reserve goes after every item, inside the list.
    if (m_reserveEnabled) {
        size += m_reserve.DumpBox(ws);
    }
    return size;
}

uint64_t IlstBox::DumpBox(Quenda::IVWriteStream* ws) { return dumpPositioned(*this, m_placement, ws); }

uint64_t IlstBox::UpdateDumpedBox(Quenda::IVWriteStream* ws) { return rewritePositioned(*this, m_placement, ws); }

}  // namespace mp4
}  // namespace orx
