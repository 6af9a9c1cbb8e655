#include "mp4/base/FreeSpaceBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

FreeSpaceBox::FreeSpaceBox() : Box(fourCC("skip")) {}

FreeSpaceBox::FreeSpaceBox(uint64_t skipSize) : Box(fourCC("skip")) { setSkipSize(skipSize); }

void FreeSpaceBox::SetBoxSize(uint64_t payload) {
    setSizeFields(payload, m_largeForm || needsLargeForm(payload + headerSize(true)));
}

uint64_t FreeSpaceBox::totalSizeFor(uint64_t payload) const {
    return m_largeForm ? payload + headerSize(true) : Box::totalSizeFor(payload);
}

uint64_t FreeSpaceBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::putZeros(ws, m_skipSize);
    return m_skipSize;
}

void FreeSpaceBox::DumpBoxAt(Quenda::IVWriteStream* ws, uint64_t position) {
    if (ws == nullptr) return;
    out::WriteAt at(ws, position);
    DumpBox(ws);
}

void FreeSpaceBox::setSkipSize(uint64_t size) {
    m_skipSize = size;
    m_largeForm = needsLargeForm(size + headerSize(true));
}

bool FreeSpaceBox::take(uint64_t bytes) {
    if (bytes > m_skipSize) return false;
    m_skipSize -= bytes;
    return true;
}

void FreeSpaceBox::give(uint64_t bytes) {
    if (!m_largeForm && needsLargeForm(m_skipSize + bytes + headerSize(true))) {
        // The 16-byte header takes 8 of the bytes given, so the total still
        // grows by exactly `bytes`.
        m_largeForm = true;
        m_skipSize = m_skipSize + bytes - 8;
        return;
    }
    m_skipSize += bytes;
}

void FreeSpaceBox::setCoveredSize(uint64_t total) {
    // Totals from 4 GiB - 8 up cannot be reached with the 8-byte header (the
    // size form switches at 4 GiB - 16 of payload), so those take the 16-byte
    // header.
    constexpr uint64_t kLargeFrom = (uint64_t(1) << 32) - 8;
    m_largeForm = total >= kLargeFrom;
    uint64_t header = headerSize(m_largeForm);
    m_skipSize = total > header ? total - header : 0;
}

uint64_t dumpWithReserve(Box& box, WritePlacement& placement, FreeSpaceBox* reserve, Quenda::IVWriteStream* ws) {
    uint64_t total = box.DumpBox(ws);
    if (reserve != nullptr) total += reserve->DumpBox(ws);
    if (ws != nullptr) placement.withReserve = total;
    return total;
}

uint64_t rewriteWithReserve(Box& box, WritePlacement const& placement, FreeSpaceBox* reserve,
                            Quenda::IVWriteStream* ws) {
    if (ws == nullptr) return 0;
    if (placement.withReserve == 0) return rewritePositioned(box, placement, ws);
    box.SetBoxSize(box.WriteExtnBox(nullptr));
    uint64_t const total = box.getTotalSize() + (reserve != nullptr ? reserve->DumpBox(nullptr) : 0);
    if (total != placement.withReserve) {
        // The pair no longer fills the room it was written in.
        boxAssertFailed(__LINE__);
        return 0;
    }
    out::WriteAt at(ws, placement.position);
    box.WriteBaseBox(ws);
    box.WriteExtnBox(ws);
    if (reserve != nullptr) reserve->DumpBox(ws);
    return total;
}

}  // namespace mp4
}  // namespace orx
