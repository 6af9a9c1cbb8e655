// Samples listed in the input's own sample tables. Muxers that do not leave
// the movie box empty put the first fragment's samples there (their data in a
// media-data box before the first movie fragment); they come first in time,
// and the fragments carry on after them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/BigEndian.h"
#include "engine/StatusCause.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"

namespace orx {
namespace mp4 {

using orx::streams::fail;
using orx::streams::ParseStatus;
using orx::streams::StreamParseError;
using orx::util::FilePos;

namespace {

// The tables of the track being read in pass 1; null when there is none.
MovieBoxSamples* tablesOf(F4VFlattener& flattener, MovieBoxSamples::Table table) {
    if (flattener.m_pass != 1 || !flattener.m_curTrack) return nullptr;
    MovieBoxSamples& samples = flattener.m_movieBoxSamples[flattener.m_curTrack->m_tkhd.getTrackID()];
    if (samples.tablesRead & table) fail(orx::streams::PARSE_DUPLICATE_BOX);
    samples.tablesRead |= table;
    return &samples;
}

void requireBytes(F4VFlattener& flattener, BoxHeader const& header, int64_t bytes) {
    if (flattener.BytesUntil(header.end).toINT64() < bytes) fail(orx::streams::PARSE_TRUNCATED_BOX);
}

// An entry table whose count comes from the input: it must fit in its box
// before anything is allocated, and is then read in one go.
std::vector<uint8_t> readTable(F4VFlattener& flattener, BoxHeader const& header, uint32_t count, uint32_t entryBytes) {
    uint64_t const bytes = uint64_t(count) * entryBytes;
    int64_t const left = flattener.BytesUntil(header.end).toINT64();
    if (left < 0 || bytes > uint64_t(left)) fail(orx::streams::PARSE_TRUNCATED_BOX);
    std::vector<uint8_t> table(bytes);
    if (bytes != 0 && flattener.read(table.data(), FilePos(static_cast<int64_t>(bytes))) != bytes) {
        fail(orx::streams::PARSE_FILE_READ_ERROR);
    }
    return table;
}

std::vector<MovieBoxSamples::Run> readRuns(F4VFlattener& flattener, BoxHeader const& header) {
    uint32_t const count = flattener.read<uint32_t>();
    std::vector<uint8_t> const table = readTable(flattener, header, count, 8);
    std::vector<MovieBoxSamples::Run> runs(count);
    for (uint32_t i = 0; i < count; ++i) {
        runs[i] = {bigEndian32(&table[8 * i]), bigEndian32(&table[8 * i + 4])};
    }
    return runs;
}

// The compact form of the sample sizes: 4, 8 or 16 bits each, two 4-bit
// sizes to a byte, the first in its high bits.
void readCompactSizes(F4VFlattener& flattener, BoxHeader const& header, MovieBoxSamples& samples) {
    flattener.skip(3);
    uint32_t const bits = flattener.read<uint8_t>();
    uint32_t const count = flattener.read<uint32_t>();
    if (bits != 4 && bits != 8 && bits != 16) {
        std::string const why = "The compact sample-size table (stz2) gives its sizes in " + std::to_string(bits) +
                                " bits each, not in 4, 8 or 16.";
        throw StreamParseError(orx::streams::PARSE_MP4_TABLES_ERROR, StatusCause::because(why.c_str()));
    }
    std::vector<uint8_t> const table = bits == 4 ? readTable(flattener, header, count / 2 + count % 2, 1)
                                                 : readTable(flattener, header, count, bits / 8);
    samples.sampleCount = count;
    samples.sizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (bits == 4) {
            samples.sizes[i] = (i % 2 == 0 ? table[i / 2] >> 4 : table[i / 2]) & 0xF;
        } else {
            samples.sizes[i] = bits == 8 ? table[i] : bigEndian16(&table[2 * i]);
        }
    }
}

// Copies one chunk of a track's movie-box samples into the current output
// (switching outputs as the splitting asks), as a track run is copied.
void copyChunk(F4VFlattener& flattener, uint32_t trackId, MovieBoxSamples const& samples,
               MovieBoxSampleCursor& cursor) {
    uint32_t count = cursor.nextChunk();
    flattener.setCurTrack(trackId);
    flattener.setCurTraf(trackId);
    if (!flattener.m_curTrack || !flattener.m_curTraf) fail(orx::streams::PARSE_UNKNOWN_ERROR);
    // The index as pass 1 took it: the correction looks up its prefix size.
    uint32_t const inputDescIndex = flattener.describingIndex(*flattener.m_curTrack, cursor.chunkDescIndex());
    uint32_t const descIndex = flattener.m_job.m_split ? 1 : inputDescIndex;
    ++flattener.m_curTrack->m_runCount;

    bool const correct = flattener.startCorrection(descIndex, inputDescIndex);
    bool const hasOffsets = !samples.compositionOffsets.empty();
    bool newChunk = true;
    for (; count != 0; --count) {
        flattener.copySample(trackId, descIndex, cursor.nextSample(), hasOffsets, samples.signedOffsets, correct,
                             newChunk);
    }
    flattener.endRun(descIndex);
}

}  // namespace

void F4VFlattener::parseTimeToSample(BoxHeader header) {
    MovieBoxSamples* samples = tablesOf(*this, MovieBoxSamples::kDurations);
    if (!samples) return;
    requireBytes(*this, header, 8);
    skip(4);
    samples->durations = readRuns(*this, header);
}

void F4VFlattener::parseCompositionToSample(BoxHeader header) {
    MovieBoxSamples* samples = tablesOf(*this, MovieBoxSamples::kCompositionOffsets);
    if (!samples) return;
    requireBytes(*this, header, 8);
    uint8_t const version = read<uint8_t>();
    skip(3);
    if (version > 1) orx::streams::failBoxVersion(version);
    samples->signedOffsets = version == 1;
    samples->compositionOffsets = readRuns(*this, header);
}

void F4VFlattener::parseSampleToChunk(BoxHeader header) {
    MovieBoxSamples* samples = tablesOf(*this, MovieBoxSamples::kChunkRuns);
    if (!samples) return;
    requireBytes(*this, header, 8);
    skip(4);
    uint32_t const count = read<uint32_t>();
    std::vector<uint8_t> const table = readTable(*this, header, count, 12);
    samples->chunkRuns.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t const* entry = &table[12 * i];
        samples->chunkRuns[i] = {bigEndian32(entry), bigEndian32(entry + 4), bigEndian32(entry + 8)};
    }
}

void F4VFlattener::parseSampleSize(BoxHeader header) {
    MovieBoxSamples* samples = tablesOf(*this, MovieBoxSamples::kSizes);
    if (!samples) return;
    requireBytes(*this, header, 12);
    skip(4);
    if (header.type == fourCC("stz2")) {
        readCompactSizes(*this, header, *samples);
        return;
    }
    samples->constantSize = read<uint32_t>();
    samples->sampleCount = read<uint32_t>();
    if (samples->constantSize != 0) return;
    std::vector<uint8_t> const table = readTable(*this, header, samples->sampleCount, 4);
    samples->sizes.resize(samples->sampleCount);
    for (uint32_t i = 0; i < samples->sampleCount; ++i) samples->sizes[i] = bigEndian32(&table[4 * i]);
}

void F4VFlattener::parseSyncSample(BoxHeader header) {
    MovieBoxSamples* samples = tablesOf(*this, MovieBoxSamples::kSyncSamples);
    if (!samples) return;
    requireBytes(*this, header, 8);
    skip(4);
    uint32_t const count = read<uint32_t>();
    std::vector<uint8_t> const table = readTable(*this, header, count, 4);
    samples->hasSyncTable = true;
    samples->syncSamples.resize(count);
    for (uint32_t i = 0; i < count; ++i) samples->syncSamples[i] = bigEndian32(&table[4 * i]);
}

void F4VFlattener::parseChunkOffset(BoxHeader header) {
    MovieBoxSamples* samples = tablesOf(*this, MovieBoxSamples::kChunkOffsets);
    if (!samples) return;
    requireBytes(*this, header, 8);
    skip(4);
    uint32_t const count = read<uint32_t>();
    bool const wide = header.type == fourCC("co64");
    std::vector<uint8_t> const table = readTable(*this, header, count, wide ? 8 : 4);
    samples->chunkOffsets.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        samples->chunkOffsets[i] = wide ? bigEndian64(&table[8 * i]) : bigEndian32(&table[4 * i]);
    }
}

void F4VFlattener::countMovieBoxSamples(TrackBox& track) {
    uint32_t const trackId = track.m_tkhd.getTrackID();
    auto found = m_movieBoxSamples.find(trackId);
    if (found == m_movieBoxSamples.end()) return;
    MovieBoxSamples& samples = found->second;
    // Files whose fragments carry every sample list none here.
    if (!samples.listsSamples()) {
        m_movieBoxSamples.erase(found);
        return;
    }
    samples.validate(trackId);
    bool const leftOut = leavesOutTrack(track);
    auto const referTo = [this, trackId, leftOut](uint64_t from, uint64_t to) {
        m_mediaData.addReferred(int64_t(from), int64_t(to), trackId, leftOut);
    };
    if (samples.keepSamplesWithin(static_cast<uint64_t>(m_mp4FileIo->Size(false)), referTo)) noteCutTrack(trackId);
    if (uint64_t(track.m_sampleCount) + samples.sampleCount > 0xFFFFFFFFull) fail(orx::streams::PARSE_MP4_TABLES_ERROR);

    // Fragments carry on where these samples end: a first decode time equal
    // to their length is no gap.
    MovieBoxSampleCursor cursor(samples);
    uint64_t decode = 0;
    int64_t firstShown = INT64_MAX;
    while (!cursor.atEnd()) {
        uint32_t count = cursor.nextChunk();
        countRun(track);
        uint32_t const descIndex = describingIndex(track, cursor.chunkDescIndex());
        noteDescIndex(track, descIndex);
        // A chunk is a run: its data must not lie in a fragment box either.
        Extent chunk{-1, -1};
        for (; count != 0; --count) {
            MovieBoxSample const sample = cursor.nextSample();
            if (chunk.first < 0) chunk.first = sample.position;
            chunk.second = sample.position + int64_t(sample.size);
            countSample(track, sample, samples.signedOffsets);
            checkSampleForm(track, descIndex, sample);
            firstShown = std::min(firstShown, int64_t(decode) + compositionOffsetOf(sample, samples.signedOffsets));
            decode += sample.duration;
        }
        m_runExtents.push_back({chunk, trackId, true});
    }
    samples.shownEnd = decode == 0 ? 0 : uint64_t(std::max<int64_t>(firstShown, 0)) + decode;
    samples.counted = true;
}

void F4VFlattener::copyMovieBoxSamples() {
    struct TrackWalk {
        uint32_t trackId;
        MovieBoxSamples const* samples;
        MovieBoxSampleCursor cursor;
    };
    std::vector<TrackWalk> walks;
    for (auto const& entry : m_movieBoxSamples) {
        if (!entry.second.counted) continue;
        walks.push_back({entry.first, &entry.second, MovieBoxSampleCursor(entry.second)});
        // Pass 2 meets the same end of the input as pass 1.
        if (entry.second.cutShort) noteCutTrack(entry.first);
    }
    if (walks.empty()) return;
    for (auto const& output : m_outputFiles) {
        if (!output->m_model->m_movieFragmentBox) output->m_model->m_movieFragmentBox.reset(new MovieFragmentBox());
    }
    // Chunks go out in the order they lie in the input, so the tracks stay
    // interleaved as they were and neighbouring samples are copied together.
    for (;;) {
        TrackWalk* next = nullptr;
        for (TrackWalk& walk : walks) {
            if (walk.cursor.atEnd()) continue;
            if (!next || walk.cursor.nextChunkOffset() < next->cursor.nextChunkOffset()) next = &walk;
        }
        if (!next) break;
        copyChunk(*this, next->trackId, *next->samples, next->cursor);
    }
    m_curTrack.reset();
    m_curTraf.reset();
}

}  // namespace mp4
}  // namespace orx
