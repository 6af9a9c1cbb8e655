#pragma once

#include "mp4/tables/SampleTable.h"

namespace orx {
namespace mp4 {

struct TimeToSampleEntry {
    uint32_t sample_count;
    uint32_t sample_delta;
};

// `stts`: one (count, delta) entry per added call; nothing is merged.
class TimeToSampleBox : public SampleTable<TimeToSampleEntry, 8> {
public:
    using SampleEntry = TimeToSampleEntry;

    TimeToSampleBox(uint8_t version = 0, uint32_t flags = 0);

    // 1 when added, 0 when the reserve has no room (nothing changes).
    uint32_t addSample(uint32_t sampleCount, uint32_t sampleDelta);
    // Number of entries: the sample count while every sample has its own.
    uint32_t getNumSamples() const { return getEntryCount(); }
    void clear() { m_entries.clear(); }

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
};

}  // namespace mp4
}  // namespace orx
