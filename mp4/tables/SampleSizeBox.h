#pragma once

#include "mp4/tables/SampleTable.h"

namespace orx {
namespace mp4 {

// `stsz`: one size per sample (the constant sample size stays 0).
class SampleSizeBox : public SampleTable<uint32_t, 4> {
public:
    SampleSizeBox(uint8_t version = 0, uint32_t flags = 0);

    // 1 when added, 0 when the reserve has no room (nothing changes).
    uint32_t addSampleChunk(uint32_t size);
    void clear() {
        m_entries.clear();
        m_constantSampleSize = 0;
    }

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    uint32_t m_constantSampleSize = 0;
};

}  // namespace mp4
}  // namespace orx
