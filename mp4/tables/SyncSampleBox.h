#pragma once

#include "mp4/tables/SampleTable.h"

namespace orx {
namespace mp4 {

// `stss`: the numbers (1-based) of the sync samples.
class SyncSampleBox : public SampleTable<uint32_t, 4> {
public:
    SyncSampleBox(uint8_t version = 0, uint32_t flags = 0);

    // 1 when added, 0 when the reserve has no room (nothing changes).
    uint32_t addSyncSample(uint32_t sampleNumber);
    void clear() { m_entries.clear(); }

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
};

}  // namespace mp4
}  // namespace orx
