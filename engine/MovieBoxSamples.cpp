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

void MovieBoxSamples::validate(uint64_t fileSize) const {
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
    if (constantSize == 0 ? sizes.size() != sampleCount : uint64_t(sampleCount) * constantSize > fileSize) {
        malformed();
    }
    uint32_t previous = 0;
    for (uint32_t sync : syncSamples) {
        if (sync <= previous || sync > sampleCount) malformed();
        previous = sync;
    }
    MovieBoxSampleCursor cursor(*this);
    while (!cursor.atEnd()) {
        if (cursor.nextChunkOffset() > fileSize) malformed();
        for (uint32_t n = cursor.nextChunk(); n != 0; --n) {
            MovieBoxSample const sample = cursor.nextSample();
            if (uint64_t(sample.position) > fileSize || sample.size > fileSize - uint64_t(sample.position)) malformed();
        }
    }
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
    // Positions past the file are refused by validate(), before any use.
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
