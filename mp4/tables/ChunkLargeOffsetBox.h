#pragma once

#include "mp4/tables/SampleTable.h"

namespace orx {
namespace mp4 {

// `co64`: chunk offsets, always 64-bit.
class ChunkLargeOffsetBox : public SampleTable<uint64_t, 8> {
public:
    ChunkLargeOffsetBox(uint8_t version = 0, uint32_t flags = 0);

    // 1 when added, 0 when the reserve has no room (nothing changes).
    uint32_t addChunckOff(uint64_t offset);
    void clear() { m_entries.clear(); }

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
};

}  // namespace mp4
}  // namespace orx
