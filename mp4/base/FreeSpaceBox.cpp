#include "mp4/base/FreeSpaceBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

FreeSpaceBox::FreeSpaceBox() : Box(fourCC("skip")) {}

FreeSpaceBox::FreeSpaceBox(uint64_t skipSize) : Box(fourCC("skip")), m_skipSize(skipSize) {}

void FreeSpaceBox::SetBoxSize(uint64_t payload) {
    if (m_forceLargeForm) {
        m_size = 1;
        m_largeSize = payload + headerSize(true);
    } else {
        Box::SetBoxSize(payload);
    }
}

uint64_t FreeSpaceBox::totalSizeFor(uint64_t payload) const {
    return m_forceLargeForm ? payload + headerSize(true) : Box::totalSizeFor(payload);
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

bool FreeSpaceBox::take(uint64_t bytes) {
    if (bytes > m_skipSize) return false;
    m_skipSize -= bytes;
    return true;
}

void FreeSpaceBox::setCoveredSize(uint64_t total) {
    // Totals from 4 GiB - 8 up cannot be reached with the 8-byte header (the
    // size form switches at 4 GiB - 16 of payload), so those take the 16-byte
    // header.
    constexpr uint64_t kLargeFrom = (uint64_t(1) << 32) - 8;
    m_forceLargeForm = total >= kLargeFrom;
    uint64_t header = headerSize(m_forceLargeForm);
    m_skipSize = total > header ? total - header : 0;
}

}  // namespace mp4
}  // namespace orx
