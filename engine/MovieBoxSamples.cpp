/*
 * Checks, trims and walks the sample tables that one track lists in the movie box. validate()
 * confirms that the tables agree, and MovieBoxSampleCursor relies on those counts when it indexes
 * chunk offsets, sizes and duration runs. keepSamplesWithin() walks the tables once to keep only
 * the samples the file holds whole, and it lowers sampleCount, where every later cursor stops. The
 * cursor keeps one position in each table (chunk run, duration run, offset run, sync entry) and
 * moves each forward as it hands out samples, chunk by chunk in table order. A Disagreement turns
 * any mismatch into a StreamParseError that names the track.
 */
#include "engine/MovieBoxSamples.h"

#include <algorithm>
#include <string>

#include "engine/StatusCause.h"
#include "engine/StreamParseError.h"

namespace orx {
namespace mp4 {

namespace {

// Sums the counts of run-length entries into 64 bits, so that many runs of up to UINT32_MAX
// samples each cannot wrap.
uint64_t samplesIn(std::vector<MovieBoxSamples::Run> const& runs) {
    uint64_t total = 0;
    for (MovieBoxSamples::Run const& run : runs) total += run.count;
    return total;
}

// Gives each table kind words that name the box types carrying it, for the sentences Disagreement
// builds.
char const* describe(MovieBoxSamples::Table table) {
    switch (table) {
        case MovieBoxSamples::kDurations: return "time-to-sample table (stts)";
        case MovieBoxSamples::kCompositionOffsets: return "composition-offset table (ctts)";
        case MovieBoxSamples::kChunkRuns: return "sample-to-chunk table (stsc)";
        case MovieBoxSamples::kSizes: return "sample-size table (stsz or stz2)";
        case MovieBoxSamples::kSyncSamples: return "sync-sample table (stss)";
        case MovieBoxSamples::kChunkOffsets: return "chunk-offset table (stco or co64)";
    }
    return "";
}

// The tables of one track, told what they disagree on.
class Disagreement {
public:
    explicit Disagreement(uint32_t trackId) : m_trackId(trackId) {}

    // Builds one sentence, for example "The movie box's sample tables of track ID 2 disagree: its
    // sync-sample table (stss) names samples out of order or past its 40.", and throws it as the
    // cause of a tables parse error.
    [[noreturn]] void raise(std::string const& what) const {
        std::string const why =
            "The movie box's sample tables of track ID " + std::to_string(m_trackId) + " disagree: " + what + ".";
        throw orx::streams::StreamParseError(orx::streams::PARSE_MP4_TABLES_ERROR, StatusCause::because(why.c_str()));
    }
    // The size table's count is the reference; for example, 10 listed against 12 gives "its
    // time-to-sample table (stts) lists 10 samples, its sample-size table (stsz or stz2) 12".
    void requireCount(MovieBoxSamples::Table table, uint64_t count, uint64_t sampleCount) const {
        if (count == sampleCount) return;
        raise(std::string("its ") + describe(table) + " lists " + std::to_string(count) + " samples, its " +
              describe(MovieBoxSamples::kSizes) + " " + std::to_string(sampleCount));
    }

private:
    uint32_t m_trackId;
};

}  // namespace

// Any nonzero count or any entry in the size, duration, offset, chunk-offset or sync tables means
// the track describes samples; chunk runs alone do not count.
bool MovieBoxSamples::listsSamples() const {
    return sampleCount != 0 || samplesIn(durations) != 0 || samplesIn(compositionOffsets) != 0 ||
           !chunkOffsets.empty() || !syncSamples.empty();
}

void MovieBoxSamples::validate(uint32_t trackId) const {
    Disagreement const tables(trackId);
    // These four tables are needed to place, size and time a sample; composition offsets and sync
    // samples may be absent.
    for (Table needed : {kDurations, kChunkRuns, kSizes, kChunkOffsets}) {
        if (!(tablesRead & needed)) {
            tables.raise(std::string("its ") + describe(needed) + " is missing, while its other tables list samples");
        }
    }
    uint64_t const chunkCount = chunkOffsets.size();
    uint64_t listed = 0;
    // Chunk numbers are 1-based, so the runs must begin at chunk 1; with no runs at all, the check
    // fails at once.
    bool inOrder = !chunkRuns.empty() && chunkRuns.front().firstChunk == 1;
    for (size_t i = 0; inOrder && i < chunkRuns.size(); ++i) {
        ChunkRun const& run = chunkRuns[i];
        // Each run covers chunks up to the next run's first chunk, and the last run covers chunks
        // up to chunkCount + 1. Example: with 5 chunks and runs {1, 3 per chunk} and {4, 2 per
        // chunk}, the first covers chunks 1 to 3 (9 samples) and the second chunks 4 to 5 (4
        // samples), so listed is 13.
        uint64_t const end = i + 1 < chunkRuns.size() ? chunkRuns[i + 1].firstChunk : chunkCount + 1;
        // A run must hold samples, name a sample description (1-based), start at an existing chunk
        // and start before the next run; once one fails, the loop ends and adds nothing more.
        inOrder = run.samplesPerChunk != 0 && run.descIndex != 0 && run.firstChunk <= chunkCount &&
                  run.firstChunk < end;
        listed += inOrder ? (end - run.firstChunk) * run.samplesPerChunk : 0;
    }
    if (!inOrder) {
        tables.raise(std::string("its ") + describe(kChunkRuns) + " does not describe the " +
                     std::to_string(chunkCount) + " chunks of its " + describe(kChunkOffsets) + " in order");
    }
    tables.requireCount(kChunkRuns, listed, sampleCount);
    tables.requireCount(kDurations, samplesIn(durations), sampleCount);
    // The composition-offset table is optional, so it is counted only when present.
    if (!compositionOffsets.empty()) {
        tables.requireCount(kCompositionOffsets, samplesIn(compositionOffsets), sampleCount);
    }
    // Sync entries are 1-based sample numbers that must rise strictly; starting previous at 0 also
    // rejects a 0 entry.
    uint32_t previous = 0;
    for (uint32_t sync : syncSamples) {
        if (sync <= previous || sync > sampleCount) {
            tables.raise(std::string("its ") + describe(kSyncSamples) + " names samples out of order or past its " +
                         std::to_string(sampleCount));
        }
        previous = sync;
    }
}

bool MovieBoxSamples::keepSamplesWithin(uint64_t fileSize,
                                        std::function<void(uint64_t from, uint64_t to)> const& referTo) {
    // Every sample kept lies within the file, so the walk ends within as
    // many samples as the file has bytes (or its size table entries).
    uint32_t held = 0;
    bool whole = true;
    // The cursor walks all the tables as listed, before sampleCount is lowered.
    MovieBoxSampleCursor cursor(*this);
    while (whole && !cursor.atEnd()) {
        for (uint32_t n = cursor.nextChunk(); whole && n != 0; --n) {
            MovieBoxSample const sample = cursor.nextSample();
            // The first sample the file does not hold whole ends both loops, so the samples kept
            // are always a prefix.
            whole = heldWithin(sample, fileSize);
            held += whole ? 1 : 0;
            // A sample the file holds only in part refers to that part: the
            // recording cut short is announced as such.
            uint64_t const from = std::min(uint64_t(sample.position), fileSize);
            referTo(from, from + std::min<uint64_t>(sample.size, fileSize - from));
        }
    }
    // Lowering sampleCount makes every later cursor stop before the first lost sample.
    cutShort = held < sampleCount;
    sampleCount = held;
    return cutShort;
}

uint64_t MovieBoxSamples::totalDuration() const {
    uint64_t total = 0;
    // The product is taken in 64 bits, because count times duration can exceed 32 bits.
    for (Run const& run : durations) total += uint64_t(run.count) * run.value;
    return total;
}

uint32_t MovieBoxSampleCursor::nextChunk() {
    std::vector<MovieBoxSamples::ChunkRun> const& runs = m_samples.chunkRuns;
    while (m_chunkRun + 1 < runs.size() && runs[m_chunkRun + 1].firstChunk <= m_chunk + 1) ++m_chunkRun;
    m_descIndex = runs[m_chunkRun].descIndex;
    m_position = m_samples.chunkOffsets[m_chunk];
    ++m_chunk;
    // After keepSamplesWithin() the last chunk may hold fewer samples than its run says, so the
    // count is capped by the samples still left.
    return std::min(runs[m_chunkRun].samplesPerChunk, m_samples.sampleCount - m_sample);
}

MovieBoxSample MovieBoxSampleCursor::nextSample() {
    MovieBoxSample sample;
    // Only keepSamplesWithin() meets positions past the file: every sample
    // a copy reads lies within it.
    sample.position = static_cast<int64_t>(std::min<uint64_t>(m_position, INT64_MAX));
    // A nonzero constant size stands for every sample; only when it is 0 are per-sample sizes
    // indexed.
    sample.size = m_samples.constantSize != 0 ? m_samples.constantSize : m_samples.sizes[m_sample];
    // The samples of a chunk lie back to back, so the next one starts where this one ends.
    m_position += sample.size;

    // Skips duration runs that are used up, including runs whose count is 0.
    while (m_samples.durations[m_duration].count == m_durationUsed) {
        ++m_duration;
        m_durationUsed = 0;
    }
    sample.duration = m_samples.durations[m_duration].value;
    ++m_durationUsed;

    sample.compositionOffset = 0;
    if (!m_samples.compositionOffsets.empty()) {
        // Moves through composition-offset runs the same way as the duration runs, skipping runs
        // whose count is 0.
        while (m_samples.compositionOffsets[m_offset].count == m_offsetUsed) {
            ++m_offset;
            m_offsetUsed = 0;
        }
        sample.compositionOffset = m_samples.compositionOffsets[m_offset].value;
        ++m_offsetUsed;
    }

    // After the increment, m_sample is this sample's 1-based number, which is what the sync table
    // lists.
    ++m_sample;
    // Without a sync table, every sample counts as a sync sample.
    sample.sync = !m_samples.hasSyncTable;
    if (m_sync < m_samples.syncSamples.size() && m_samples.syncSamples[m_sync] == m_sample) {
        sample.sync = true;
        ++m_sync;
    }
    return sample;
}

}  // namespace mp4
}  // namespace orx
