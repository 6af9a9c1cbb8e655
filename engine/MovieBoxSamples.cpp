#include "engine/MovieBoxSamples.h"

#include <algorithm>

#include "engine/StreamParseError.h"

namespace orx {
namespace mp4 {

namespace {

[[noreturn]] void malformed() { throw orx::streams::StreamParseError(orx::streams::PARSE_MP4_TABLES_ERROR); }

uint64_t samplesIn(std::vector<MovieBoxSamples::Run> const& runs) {
    uint64_t total = 0;
    for (MovieBoxSamples::Run const& run : runs) total += run.count;
    return total;
}

}  // namespace

void MovieBoxSamples::validate() const {
    if (chunkRuns.empty() || chunkRuns.front().firstChunk != 1) malformed();
    uint64_t const chunkCount = chunkOffsets.size();
    uint64_t listed = 0;
    for (size_t i = 0; i < chunkRuns.size(); ++i) {
        ChunkRun const& run = chunkRuns[i];
        if (run.samplesPerChunk == 0 || run.descIndex == 0 || run.firstChunk > chunkCount) malformed();
        uint64_t const end = i + 1 < chunkRuns.size() ? chunkRuns[i + 1].firstChunk : chunkCount + 1;
        if (end <= run.firstChunk) malformed();
        listed += (end - run.firstChunk) * run.samplesPerChunk;
    }
    if (listed != sampleCount || samplesIn(durations) != sampleCount) malformed();
    if (!compositionOffsets.empty() && samplesIn(compositionOffsets) != sampleCount) malformed();
    if (constantSize == 0 && sizes.size() != sampleCount) malformed();
    uint32_t previous = 0;
    for (uint32_t sync : syncSamples) {
        if (sync <= previous || sync > sampleCount) malformed();
        previous = sync;
    }
}

bool MovieBoxSamples::keepSamplesWithin(uint64_t fileSize) {
    // Every sample kept lies within the file, so the walk ends within as
    // many samples as the file has bytes (or its size table entries).
    uint32_t held = 0;
    bool whole = true;
    MovieBoxSampleCursor cursor(*this);
    while (whole && !cursor.atEnd()) {
        for (uint32_t n = cursor.nextChunk(); whole && n != 0; --n) {
            whole = heldWithin(cursor.nextSample(), fileSize);
            held += whole ? 1 : 0;
        }
    }
    cutShort = held < sampleCount;
    sampleCount = held;
    return cutShort;
}

uint64_t MovieBoxSamples::totalDuration() const {
    uint64_t total = 0;
    for (Run const& run : durations) total += uint64_t(run.count) * run.value;
    return total;
}

uint32_t MovieBoxSampleCursor::nextChunk() {
    std::vector<MovieBoxSamples::ChunkRun> const& runs = m_samples.chunkRuns;
    while (m_chunkRun + 1 < runs.size() && runs[m_chunkRun + 1].firstChunk <= m_chunk + 1) ++m_chunkRun;
    m_descIndex = runs[m_chunkRun].descIndex;
    m_position = m_samples.chunkOffsets[m_chunk];
    ++m_chunk;
    return std::min(runs[m_chunkRun].samplesPerChunk, m_samples.sampleCount - m_sample);
}

MovieBoxSample MovieBoxSampleCursor::nextSample() {
    MovieBoxSample sample;
    // Only keepSamplesWithin() meets positions past the file: every sample
    // a copy reads lies within it.
    sample.position = static_cast<int64_t>(std::min<uint64_t>(m_position, INT64_MAX));
    sample.size = m_samples.constantSize != 0 ? m_samples.constantSize : m_samples.sizes[m_sample];
    m_position += sample.size;

    while (m_samples.durations[m_duration].count == m_durationUsed) {
        ++m_duration;
        m_durationUsed = 0;
    }
    sample.duration = m_samples.durations[m_duration].value;
    ++m_durationUsed;

    sample.compositionOffset = 0;
    if (!m_samples.compositionOffsets.empty()) {
        while (m_samples.compositionOffsets[m_offset].count == m_offsetUsed) {
            ++m_offset;
            m_offsetUsed = 0;
        }
        sample.compositionOffset = m_samples.compositionOffsets[m_offset].value;
        ++m_offsetUsed;
    }

    ++m_sample;
    sample.sync = !m_samples.hasSyncTable;
    if (m_sync < m_samples.syncSamples.size() && m_samples.syncSamples[m_sync] == m_sample) {
        sample.sync = true;
        ++m_sync;
    }
    return sample;
}

}  // namespace mp4
}  // namespace orx
