#pragma once

#include "mp4/tables/SampleTable.h"

namespace orx {
namespace mp4 {

struct SampleToChunkEntry {
    uint32_t first_chunk;
    uint32_t samples_per_chunk;
    uint32_t sample_description_index;
};

// `stsc`: one entry per chunk that received samples, even when neighbours
// hold equal counts.
class SampleToChunkBox : public SampleTable<SampleToChunkEntry, 12> {
public:
    using SampleChunk = SampleToChunkEntry;

    SampleToChunkBox(uint8_t version = 0, uint32_t flags = 0);

    // One more sample in the open chunk.
    void AddFrame() { ++m_samplesInChunk; }
    // Description index (1-based) of the chunks closed from now on.
    void setSampleDesc(uint32_t index) { m_currentDescIndex = index; }
    // Closes the open chunk; a chunk without samples is not numbered. 0 when
    // the reserve had no room for the entry.
    uint32_t MarkNextChunk();
    // 1 when added, 0 when the reserve has no room (nothing changes).
    uint32_t addSampleChunk(uint32_t firstChunk, uint32_t samplesPerChunk, uint32_t sampleDescriptionIndex);
    void clear();

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    uint32_t m_samplesInChunk = 0;
    uint32_t m_nextChunk = 1;
    uint32_t m_currentDescIndex = 1;
};

}  // namespace mp4
}  // namespace orx
