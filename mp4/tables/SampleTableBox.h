#pragma once

// The sample table box `stbl` of one track: the sample descriptions and the
// tables that locate and time every sample.

#include "mp4/base/Box.h"
#include "mp4/descriptions/SampleDescriptionBox.h"
#include "mp4/tables/ChunkLargeOffsetBox.h"
#include "mp4/tables/CompositionOffsetBox.h"
#include "mp4/tables/SampleSizeBox.h"
#include "mp4/tables/SampleToChunkBox.h"
#include "mp4/tables/SyncSampleBox.h"
#include "mp4/tables/TimeToSampleBox.h"

namespace orx {
namespace mp4 {

class SampleTableBox : public Box {
public:
    // The tables are always version 0, flags 0; the arguments are accepted
    // for the shape shared by the media boxes.
    SampleTableBox(uint8_t version = 0, uint32_t flags = 0, uint32_t descriptionArg = 0);
    SampleTableBox(SampleTableBox const& other) = default;
    explicit SampleTableBox(SampleTableBox const* other) : SampleTableBox(*other) {}
    SampleTableBox& operator=(SampleTableBox const& other) = default;

    void setCTTSPresent(uint8_t present) { m_cttsPresent = present; }
    void setSyncSamplePresent(uint8_t present) { m_stssPresent = present; }

    // stsd, stts, stsc, stsz, co64, then ctts and stss when present, each
    // followed by its reserve as a `skip` (readers refuse bytes after the
    // entries inside these boxes).
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    uint8_t m_cttsPresent = 0;
    uint8_t m_stssPresent = 0;
    TimeToSampleBox m_stts;
    CompositionOffsetBox m_ctts;
    SampleDescriptionBox m_stsd;
    SampleSizeBox m_stsz;
    SampleToChunkBox m_stsc;
    ChunkLargeOffsetBox m_co64;
    SyncSampleBox m_stss;
};

}  // namespace mp4
}  // namespace orx
