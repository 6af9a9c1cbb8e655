/*
 * Writes the `mdat` header in its 64-bit form and records where the header and the sample bytes
 * begin. Samples are then appended straight to the stream and counted in the large size.
 * UpdateBaseBox seeks back and rewrites the header with the running count, so DumpBox must first
 * run with a real stream.
 */
#include "mp4/base/MediaDataBox.h"

#include "files/WriteStream.h"
#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

MediaDataBox::MediaDataBox() : Box(fourCC("mdat")) {}

void MediaDataBox::SetBoxSize(uint64_t payload) {
    // Always the 64-bit form: the samples appended later may pass 4 GiB.
    m_size = 1;
    // m_size 1 selects the 64-bit form; 16 is its header size, so an empty box totals 16.
    m_largeSize = payload + 16;
}

uint64_t MediaDataBox::WriteExtnBox(Quenda::IVWriteStream*) { return 0; }

uint64_t MediaDataBox::DumpBox(Quenda::IVWriteStream* ws) {
    SetBoxSize(WriteExtnBox(nullptr));
    if (ws != nullptr) ws->GetPos(&m_header.position);
    uint64_t header = WriteBaseBox(ws);
    if (ws != nullptr) {
        // Sample data starts right after the header: a header at offset 40 gives a base offset of
        // 56.
        ws->GetPos(&m_baseDataOffset);
        m_header.size = header;
    }
    return header + WriteExtnBox(ws);
}

uint64_t MediaDataBox::WriteMediaData(Quenda::IVWriteStream* ws, uint8_t const* data, uint32_t length) {
    if (AppendMediaData(ws, data, length) == 0) return 0;
    UpdateBaseBox(ws);
    return length;
}

uint64_t MediaDataBox::AppendMediaData(Quenda::IVWriteStream* ws, uint8_t const* data, uint32_t length) {
    if (ws == nullptr || data == nullptr || length == 0) return 0;
    ws->Write(length, data);
    m_largeSize += length;
    return length;
}

uint64_t MediaDataBox::UpdateBaseBox(Quenda::IVWriteStream* ws) {
    if (ws == nullptr) return 0;
    // A zero size means DumpBox never ran with a stream.
    if (m_header.size == 0) {
        // Never written: position 0 holds the file's first box.
        boxAssertFailed(__LINE__);
        return 0;
    }
    out::WriteAt at(ws, m_header.position);
    return WriteBaseBox(ws);
}

}  // namespace mp4
}  // namespace orx
