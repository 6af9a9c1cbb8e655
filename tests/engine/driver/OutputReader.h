#pragma once
// Reads back a flattened file: its top-level boxes and, per track, the
// sample tables, so tests can check timing, key frames and sample bytes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/FragmentedFileBuilder.h"

namespace enginetest {

using testsupport::Bytes;

struct TrackTables {
    uint32_t trackId = 0;
    uint32_t mediaTimescale = 0;
    uint64_t mediaDuration = 0;
    uint64_t trackDuration = 0;
    uint8_t mdhdVersion = 0;
    uint8_t tkhdVersion = 0;
    std::vector<uint32_t> durations;       // stts, expanded
    std::vector<int64_t> cttsOffsets;      // ctts, expanded (empty without ctts)
    bool hasCtts = false;
    std::vector<uint32_t> sizes;           // stsz
    std::vector<uint32_t> syncSamples;     // stss (1-based)
    bool hasStss = false;
    std::vector<uint64_t> chunkOffsets;    // co64
    struct StscEntry {
        uint32_t firstChunk, samplesPerChunk, descIndex;
    };
    std::vector<StscEntry> stsc;
    uint32_t stsdEntries = 0;
    struct Edit {
        uint64_t duration;
        int64_t mediaTime;
        bool operator==(Edit const& o) const { return duration == o.duration && mediaTime == o.mediaTime; }
    };
    std::vector<Edit> edits;               // elst (empty without edts)
    uint8_t elstVersion = 0;
    std::vector<Bytes> samples;            // the bytes of every sample, in order
};

struct OutputFile {
    Bytes bytes;
    std::vector<std::string> topLevel;     // box types in order
    std::vector<std::string> moovChildren; // box types in order ("skip" for hidden tracks)
    uint32_t movieTimescale = 0;
    uint64_t movieDuration = 0;
    uint8_t mvhdVersion = 0;
    uint64_t mdatDeclaredSize = 0;
    uint64_t mdatActualSize = 0;
    std::vector<TrackTables> tracks;       // visible tracks only

    TrackTables const* track(uint32_t id) const;
};

// Parses a flattened file; records problems in `errors` instead of throwing.
OutputFile readOutput(std::string const& path, std::vector<std::string>& errors);
// The same, with every problem reported as a failure of the running test.
OutputFile readBack(std::string const& path);

// The bytes of the samples, in their order.
std::vector<Bytes> dataOf(std::vector<testsupport::SampleSpec> const& samples);

}  // namespace enginetest
