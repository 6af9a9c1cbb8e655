#pragma once
// When each sample of a track is shown, taken from boxes alone: decode time
// plus composition offset, through the edit list (an edit of duration 0
// runs to the end of the media). Used on the crafted inputs and on every
// output read back, so that both are read by the same rules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/driver/OutputReader.h"
#include "tests/support/FragmentedFileBuilder.h"

namespace timelinetest {

struct Edit {
    uint64_t duration;  // movie timescale; 0: to the end of the media
    int64_t mediaTime;  // -1: empty
};

// One track as boxes describe it.
struct TrackTiming {
    uint32_t trackId = 0;
    uint32_t mediaTimescale = 0;
    uint32_t movieTimescale = 0;
    std::vector<uint64_t> decodeTimes;
    std::vector<int64_t> offsets;
    std::vector<uint32_t> durations;
    std::vector<bool> sync;
    std::vector<testsupport::Bytes> data;
    std::vector<Edit> edits;

    // Per sample: the time (seconds) it is shown at, none when no edit shows it.
    std::vector<std::optional<double>> shownTimes() const;
};

// Every track of a crafted input, decode times counted as the fragments
// state them (each traf's baseMediaDecodeTime, else the track's start time
// and the durations before).
std::vector<TrackTiming> inputTimings(testsupport::FragmentedFileBuilder const& input);
// Every track of a fragmented file on disk (as a muxer wrote it): the
// movie box's tracks, edits and track defaults, and the samples of every
// track fragment run, with their bytes.
std::vector<TrackTiming> fragmentedFileTimings(std::string const& path);
// Every visible track of an output.
std::vector<TrackTiming> outputTimings(enginetest::OutputFile const& output);

// Checks every sample of every output against the input: bytes, key flag
// and shown time. outputs are the flat file or the chunks in order; each is
// allowed one start of its own (the time of the input's presentation it
// shows at its 0), the same for all its tracks. The input's presentation is
// counted from start seconds. Returns the chunk starts found.
std::vector<double> expectSameTimes(std::vector<TrackTiming> const& input,
                                    std::vector<std::vector<TrackTiming>> const& outputs, double start,
                                    double tolerance);

}  // namespace timelinetest
