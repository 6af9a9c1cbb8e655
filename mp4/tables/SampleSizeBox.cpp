/*
 * Keeps one size per sample. Each size takes 4 bytes from the reserve, and WriteExtnBox emits the
 * constant sample size, the count and then the sizes.
 */
#include "mp4/tables/SampleSizeBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

SampleSizeBox::SampleSizeBox(uint8_t, uint32_t) : SampleTable(fourCC("stsz")) {}

uint32_t SampleSizeBox::addSampleChunk(uint32_t size) {
    if (!takeEntryRoom(__LINE__)) return 0;
    m_entries.push_back(size);
    return 1;
}

uint64_t SampleSizeBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::BlockWriter block(ws);
        block.add32(m_constantSampleSize);
        block.add32(getEntryCount());
        for (uint32_t size : m_entries) block.add32(size);
    }
    // 8 covers the constant-size field and the count, e.g. 100 samples give 408 bytes, whether or
    // not a stream is given.
    return 8 + entriesSize();
}

}  // namespace mp4
}  // namespace orx
