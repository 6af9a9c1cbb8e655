/*
 * Records sample durations as (count, delta) pairs. Each pair takes 8 bytes from the reserve
 * before it is stored and is written exactly as added, after the entry count.
 */
#include "mp4/tables/TimeToSampleBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

TimeToSampleBox::TimeToSampleBox(uint8_t, uint32_t) : SampleTable(fourCC("stts")) {}

uint32_t TimeToSampleBox::addSample(uint32_t sampleCount, uint32_t sampleDelta) {
    if (!takeEntryRoom(__LINE__)) return 0;
    m_entries.push_back({sampleCount, sampleDelta});
    return 1;
}

uint64_t TimeToSampleBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::BlockWriter block(ws);
        block.add32(getEntryCount());
        for (TimeToSampleEntry const& entry : m_entries) {
            block.add32(entry.sample_count);
            block.add32(entry.sample_delta);
        }
    }
    // The size comes from the entry count alone, so it is known before any write: 4 plus 8 per
    // entry, e.g. 25 entries give 204.
    return 4 + entriesSize();
}

}  // namespace mp4
}  // namespace orx
