/*
 * Builds a track's composition offsets from frame types fed in decode order. addSampleByType holds
 * back each P-type anchor until the next anchor shows how many B frames followed it. settleAnchor
 * then writes the anchor's offset and zero offsets for those B frames. The pending flag, the
 * B-frame count and the last delta carry this state between calls. UpdateDumpedBox settles an
 * anchor still pending, so a final rewrite also covers the last one.
 */
#include "mp4/tables/CompositionOffsetBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

CompositionOffsetBox::CompositionOffsetBox(uint8_t, uint32_t) : SampleTable(fourCC("ctts")) {}

uint32_t CompositionOffsetBox::addSample(uint32_t sampleCount, int64_t sampleOffset) {
    if (!takeEntryRoom(__LINE__)) return 0;
    // The offset is cut to 32 bits. A negative one keeps its two's complement bits, e.g. -512 is
    // stored as 0xFFFFFE00, and it switches the box to version 1 so readers take it as signed.
    m_entries.push_back({sampleCount, uint32_t(sampleOffset)});
    if (sampleOffset < 0) m_version = 1;
    return 1;
}

void CompositionOffsetBox::settleAnchor(uint32_t delta) {
    // The anchor is shown after its B frames, so its offset spans them and itself. For example,
    // delta 512 with 2 B frames gives 1536, and the 2 B frames get 0.
    addSample(1, delta * (m_bFrameCount + 1));
    if (m_bFrameCount > 0) addSample(m_bFrameCount, 0);
}

void CompositionOffsetBox::addSampleByType(enumFrameType type, uint32_t delta) {
    m_lastDelta = delta;
    switch (type) {
        case eFrameTypeIDR:
        case eFrameTypeI:
        case eFrameTypeSI:
            if (m_anchorPending != 0 && m_bFrameCount > 0) {
                settleAnchor(delta);
                addSample(1, delta);
            } else if (m_anchorPending != 0) {
                addSample(2, delta);
            } else {
                addSample(1, delta);
            }
            m_anchorPending = 0;
            m_bFrameCount = 0;
            break;
        case eFrameTypeP:
        case eFrameTypeSP:
            // A P frame settles the previous anchor, if any, and becomes the pending one, since
            // its own B frames are not known yet.
            if (m_anchorPending != 0) settleAnchor(delta);
            m_anchorPending = 1;
            m_bFrameCount = 0;
            break;
        case eFrameTypeB:
            // B frames are only counted here; their entries are written when their anchor is
            // settled.
            ++m_bFrameCount;
            break;
        default:
            break;
    }
}

void CompositionOffsetBox::clear() {
    m_entries.clear();
    m_anchorPending = 0;
    m_bFrameCount = 0;
    // Back to version 0, since no negative offset remains.
    m_version = 0;
}

uint64_t CompositionOffsetBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::BlockWriter block(ws);
        block.add32(getEntryCount());
        for (CompositionOffsetEntry const& entry : m_entries) {
            block.add32(entry.sample_count);
            block.add32(entry.sample_offset);
        }
    }
    return 4 + entriesSize();
}

uint64_t CompositionOffsetBox::UpdateDumpedBox(Quenda::IVWriteStream* ws) {
    // The last anchor has no later anchor to settle it, so it is settled here with the last delta
    // seen.
    if (m_anchorPending != 0) {
        settleAnchor(m_lastDelta);
        m_anchorPending = 0;
        m_bFrameCount = 0;
    }
    return SampleTable::UpdateDumpedBox(ws);
}

}  // namespace mp4
}  // namespace orx
