#pragma once

#include "mp4/tables/FrameType.h"
#include "mp4/tables/SampleTable.h"

namespace orx {
namespace mp4 {

struct CompositionOffsetEntry {
    uint32_t sample_count;
    uint32_t sample_offset;  // signed when the box is written as version 1
};

// `ctts`. Written as version 1 (signed offsets) once it holds a negative
// offset, else version 0, where an offset of 2^31 or more stands as it is:
// readers of version 1 take such an offset as negative.
class CompositionOffsetBox : public SampleTable<CompositionOffsetEntry, 8> {
public:
    using SampleEntry = CompositionOffsetEntry;

    CompositionOffsetBox(uint8_t version = 0, uint32_t flags = 0);

    // 1 when added, 0 when the reserve has no room (nothing changes). The
    // offset is written in 32 bits, signed when it is negative.
    uint32_t addSample(uint32_t sampleCount, int64_t sampleOffset);
    // Derives offsets from a sequence of frame types: an anchor (P) is
    // delayed past the B frames that follow it in decode order.
    void addSampleByType(enumFrameType type, uint32_t delta);
    void clear();

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    // Settles a pending anchor, then rewrites the box in place.
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws) override;

    uint32_t m_anchorPending = 0;
    uint32_t m_bFrameCount = 0;
    uint32_t m_lastDelta = 0;

private:
    void settleAnchor(uint32_t delta);
};

}  // namespace mp4
}  // namespace orx
