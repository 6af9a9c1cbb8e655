/*
 * Writes `dinf`, which holds one `dref`, which in turn holds a single entry box: `urn ` when
 * m_entryKind is kUrnEntry, otherwise `url `. Entry texts are written as raw bytes, and their byte
 * counts are the payload sizes.
 */
#include "mp4/media/DataInfoBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

namespace {
// No terminating zero is written; an empty string adds 0 bytes.
uint64_t putText(Quenda::IVWriteStream* ws, std::string const& text) {
    out::putBytes(ws, reinterpret_cast<uint8_t const*>(text.data()), text.size());
    return text.size();
}
}  // namespace

// The version argument is ignored; both entry kinds are always version 0.
DataEntryUrlBox::DataEntryUrlBox(uint8_t, uint32_t flags) : FullBox(fourCC("url "), 0, flags) {}

uint64_t DataEntryUrlBox::WriteExtnBox(Quenda::IVWriteStream* ws) { return putText(ws, m_location); }

DataEntryUrnBox::DataEntryUrnBox(uint8_t, uint32_t flags) : FullBox(fourCC("urn "), 0, flags) {}

uint64_t DataEntryUrnBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = putText(ws, m_name);
    return size + putText(ws, m_location);
}

// The `url ` entry always gets flags 1, whatever flags are passed; the `urn ` entry takes the
// `dref`'s flags.
DataReferenceBox::DataReferenceBox(uint8_t, uint32_t flags)
    : FullBox(fourCC("dref"), 0, flags), m_url(0, 1), m_urn(0, flags) {}

uint64_t DataReferenceBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // The count is written as stored; exactly one entry box follows it.
    out::put32(ws, m_entryCount);
    if (m_entryKind == kUrnEntry) {
        return 4 + m_urn.DumpBox(ws);
    }
    return 4 + m_url.DumpBox(ws);
}

DataInfoBox::DataInfoBox(uint8_t version, uint32_t flags) : Box(fourCC("dinf")), m_dref(version, flags) {}

uint64_t DataInfoBox::WriteExtnBox(Quenda::IVWriteStream* ws) { return m_dref.DumpBox(ws); }

}  // namespace mp4
}  // namespace orx
