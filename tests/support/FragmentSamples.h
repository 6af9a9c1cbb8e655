#pragma once
// Reads the samples a fragmented file lists, from its own boxes (track
// extends defaults, fragment headers, decode times and track runs), so that
// tests can compare a flattened output with the input sample by sample.
#include <cstdint>
#include <map>
#include <vector>

#include "tests/support/FragmentedFileBuilder.h"

namespace testsupport {

struct FragmentSample {
    uint64_t offset = 0;       // where the run puts the sample's first byte
    uint32_t size = 0;
    bool sync = false;
    uint64_t decodeTime = 0;   // from the track's first decode time (tfdt)
    int64_t compositionOffset = 0;
    uint64_t fragmentEnd = 0;  // just past the movie fragment that lists it
};

// Per track ID, every sample of the file's movie fragments, in order.
std::map<uint32_t, std::vector<FragmentSample>> fragmentSamples(Bytes const& file);

}  // namespace testsupport
