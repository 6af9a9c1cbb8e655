/*
 * Records the 1-based numbers of the sync samples. Each number takes 4 bytes from the reserve, and
 * WriteExtnBox emits the count followed by the numbers.
 */
#include "mp4/tables/SyncSampleBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

SyncSampleBox::SyncSampleBox(uint8_t, uint32_t) : SampleTable(fourCC("stss")) {}

uint32_t SyncSampleBox::addSyncSample(uint32_t sampleNumber) {
    if (!takeEntryRoom(__LINE__)) return 0;
    m_entries.push_back(sampleNumber);
    return 1;
}

uint64_t SyncSampleBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::BlockWriter block(ws);
        block.add32(getEntryCount());
        for (uint32_t number : m_entries) block.add32(number);
    }
    // 4 for the count plus 4 per number, e.g. 3 sync samples give 16.
    return 4 + entriesSize();
}

}  // namespace mp4
}  // namespace orx
