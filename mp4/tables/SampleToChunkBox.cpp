/*
 * Groups samples into chunks. AddFrame counts samples in the open chunk, and MarkNextChunk closes
 * it as one entry of first chunk, sample count and description index, numbering chunks from 1. The
 * open count, next chunk number and current description index are shared between calls, and clear
 * resets all three.
 */
#include "mp4/tables/SampleToChunkBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

SampleToChunkBox::SampleToChunkBox(uint8_t, uint32_t) : SampleTable(fourCC("stsc")) {}

uint32_t SampleToChunkBox::MarkNextChunk() {
    uint32_t added = 1;
    // An empty chunk adds no entry and reports 1. The chunk number advances only when an entry was
    // stored; e.g. 5 frames and then MarkNextChunk store (1, 5, 1) and move to chunk 2.
    if (m_samplesInChunk > 0) {
        added = addSampleChunk(m_nextChunk, m_samplesInChunk, m_currentDescIndex);
        if (added != 0) ++m_nextChunk;
    }
    m_samplesInChunk = 0;
    return added;
}

uint32_t SampleToChunkBox::addSampleChunk(uint32_t firstChunk, uint32_t samplesPerChunk,
                                          uint32_t sampleDescriptionIndex) {
    if (!takeEntryRoom(__LINE__)) return 0;
    m_entries.push_back({firstChunk, samplesPerChunk, sampleDescriptionIndex});
    return 1;
}

void SampleToChunkBox::clear() {
    m_entries.clear();
    m_samplesInChunk = 0;
    m_nextChunk = 1;
    m_currentDescIndex = 1;
}

uint64_t SampleToChunkBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::BlockWriter block(ws);
        block.add32(getEntryCount());
        for (SampleToChunkEntry const& entry : m_entries) {
            block.add32(entry.first_chunk);
            block.add32(entry.samples_per_chunk);
            block.add32(entry.sample_description_index);
        }
    }
    // 4 for the count plus 12 per entry, e.g. 3 chunks give 40.
    return 4 + entriesSize();
}

}  // namespace mp4
}  // namespace orx
