#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

    // The kinds of table, one bit each: each may appear once (stsz or stz2,
    // stco or co64).
    enum Table : uint32_t {
        kDurations = 1,
        kCompositionOffsets = 2,
        kChunkRuns = 4,
        kSizes = 8,
        kSyncSamples = 16,
        kChunkOffsets = 32
    };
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
    // Where an edit that shows the samples counted ends, in the input's
    // media time: from the earliest composition (decode time and offset)
    // on, as long as they last. Set when they are counted.
    uint64_t shownEnd = 0;

    // Whether any table lists a sample: tables that all list none (as those
    // of a recording whose fragments carry every sample) describe nothing,
    // and a table missing there loses nothing.
    bool listsSamples() const;
    // Throws parse status 28, with words that name the track and the tables,
    // unless the tables agree with one another: every table a sample needs
    // is there and all count the same samples.
    void validate(uint32_t trackId) const;
    // Keeps the samples, from the first, that a file of fileSize bytes holds
    // whole: a recording cut short inside them ends before the first it does
    // not hold, as a track run does. referTo is told the bytes of the file
    // that every sample kept lies in, and the part of the first one not kept
    // that the file holds. Returns cutShort.
    bool keepSamplesWithin(uint64_t fileSize, std::function<void(uint64_t from, uint64_t to)> const& referTo);
    uint64_t totalDuration() const;
};

struct MovieBoxSample {
    int64_t position;
    uint32_t size;
    uint32_t duration;
    uint32_t compositionOffset;
    bool sync;
    // False when no box states it: the timeline gives it (see
    // TrackTimeline::addSampleOfUnstatedDuration).
    bool durationStated = true;
};

// Offsets of version 1 runs and tables are signed.
inline int64_t compositionOffsetOf(MovieBoxSample const& sample, bool signedOffsets) {
    return signedOffsets ? int64_t(int32_t(sample.compositionOffset)) : int64_t(sample.compositionOffset);
}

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
