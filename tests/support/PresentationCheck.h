#pragma once
// Holds the tool's outputs against their input's presentation (see
// Presentation.h): for every track of every output, each sample's bytes,
// key flag, sample description, whether it is shown and when, relative to
// the output's start.
//
// Every output has one start for all its tracks, so that a track moved
// against the others is found however the output starts: the video key
// frame the output shows first (without one, the sample it shows first)
// fixes where the output starts in the input's presentation, and every
// sample, in every track, must be shown at its input time minus that start,
// to within one tick of the output's movie timescale (an edit's duration
// cannot say more). A flat output may so take away a time every track waits
// in the input. A chunk starts at its own first key frame, since chunks are
// cut at key frames; chunks are played one after the other, so this is what
// keeps the tracks of a chunk together, whatever a cut at a gap does to the
// time between chunks. The playlist names only chunks that show samples and
// whose video, if any, begins with a key frame.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/Presentation.h"

namespace testsupport {

struct Findings {
    std::vector<std::string> summary;  // one line per output and track that differs, and per run-wide fault
    std::vector<std::string> details;  // one line per sample
    // What each chunk holds (not a fault): which input samples of each track,
    // and the input times they span.
    std::vector<std::string> overview;

    bool empty() const { return summary.empty() && details.empty(); }
    // The summary, then at most `detailCap` detail lines and how many more
    // there are, then the overview.
    std::string text(size_t detailCap = 20) const;
};

Findings compareFlat(Presentation const& input, Presentation const& output, std::string const& outputName);

struct SplitRun {
    std::vector<std::string> chunkPaths;  // every chunk file written, in chunk-number order
    std::vector<std::string> playlist;    // the names the playlist gives, in its order (playlistSources)
    // What the run printed without -v. A chunk left out of the playlist must
    // be named there (by its file name, "[n]" or "chunk n") on a line that
    // gives a span of input time in which each of its shown samples starts
    // (the span the playlist skips, up to where the next chunk it names
    // starts): two times in seconds ("0.5", "0.500 s") or milliseconds
    // ("500 ms").
    std::string console;
};

Findings compareChunks(Presentation const& input, SplitRun const& run);

// The chunk files of an output name "dir/out.mp4" that a split run wrote:
// dir/out_<n>.mp4, in the order of n.
std::vector<std::string> chunkFilesOf(std::string const& output);

// What a run wrote against its input: the flat file `output`, or, with
// `split`, every chunk of it and the playlist file `playlist`, read with
// the console the run printed.
Findings compareRun(Presentation const& input, std::string const& output, bool split, std::string const& playlist,
                    std::string const& console);

}  // namespace testsupport
