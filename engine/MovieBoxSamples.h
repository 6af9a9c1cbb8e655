#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orx {
namespace mp4 {

// The samples one track lists in the input's own sample tables (a muxer that
// does not leave the movie box empty puts its first fragment there). The
// tables are kept as read; a cursor walks them chunk by chunk.
struct MovieBoxSamples {
    struct Run {
        uint32_t count;
        uint32_t value;
    };
    struct ChunkRun {
        uint32_t firstChunk;
        uint32_t samplesPerChunk;
        uint32_t descIndex;
    };

    // The tables read so far, one bit per kind: each may appear once.
    uint32_t tablesRead = 0;
    std::vector<Run> durations;
    std::vector<Run> compositionOffsets;
    bool signedOffsets = false;
    std::vector<ChunkRun> chunkRuns;
    uint32_t sampleCount = 0;
    uint32_t constantSize = 0;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> chunkOffsets;
    bool hasSyncTable = false;
    std::vector<uint32_t> syncSamples;
    // Set once pass 1 has counted the samples of a usable track: only those
    // are copied.
    bool counted = false;
    // Set when the input holds fewer of the samples than the tables list.
    bool cutShort = false;

    // Throws parse status 28 unless the tables agree with one another.
    void validate() const;
    // Keeps the samples, from the first, that a file of fileSize bytes holds
    // whole: a recording cut short inside them ends before the first it does
    // not hold, as a track run does. Returns cutShort.
    bool keepSamplesWithin(uint64_t fileSize);
    uint64_t totalDuration() const;
};

struct MovieBoxSample {
    int64_t position;
    uint32_t size;
    uint32_t duration;
    uint32_t compositionOffset;
    bool sync;
};

// Whether a file of fileSize bytes holds the whole sample: a recording cut
// short ends before the first sample it does not.
inline bool heldWithin(MovieBoxSample const& sample, uint64_t fileSize) {
    uint64_t const position = uint64_t(sample.position);
    return position <= fileSize && sample.size <= fileSize - position;
}

// Walks the samples of valid tables in order: nextChunk() before each chunk,
// then nextSample() as often as the chunk holds samples.
class MovieBoxSampleCursor {
public:
    explicit MovieBoxSampleCursor(MovieBoxSamples const& samples) : m_samples(samples) {}

    bool atEnd() const { return m_chunk >= m_samples.chunkOffsets.size() || m_sample >= m_samples.sampleCount; }
    // Where the chunk the next nextChunk() starts lies in the input.
    uint64_t nextChunkOffset() const { return m_samples.chunkOffsets[m_chunk]; }
    // Starts the next chunk; returns how many samples it holds.
    uint32_t nextChunk();
    uint32_t chunkDescIndex() const { return m_descIndex; }
    MovieBoxSample nextSample();

private:
    MovieBoxSamples const& m_samples;
    size_t m_chunk = 0;  // the chunk the next nextChunk() starts
    size_t m_chunkRun = 0;
    uint32_t m_descIndex = 0;
    uint64_t m_position = 0;
    uint32_t m_sample = 0;  // samples handed out so far
    size_t m_duration = 0;
    uint32_t m_durationUsed = 0;
    size_t m_offset = 0;
    uint32_t m_offsetUsed = 0;
    size_t m_sync = 0;
};

}  // namespace mp4
}  // namespace orx
