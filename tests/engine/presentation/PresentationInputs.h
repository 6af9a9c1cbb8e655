#pragma once
// The fragmented inputs of the presentation tests, made at test time: by
// ffmpeg from synthetic sources (each muxer's own way of timing a track)
// and by the crafted-file builder (recordings with pauses, late tracks,
// long gaps and description changes).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace presentationtest {

struct MadeInput {
    std::string path;        // empty when the input could not be made
    std::string skipReason;  // why, when a tool it needs is missing
    // A recording that stops inside its last fragment: what it holds whole
    // is its presentation.
    bool cutShort = false;
    // A file whose presentation the outputs must show, where it is not the
    // input's own: the tool shows more of the input than its edits do.
    std::string shownAs = {};
};

struct InputMaker {
    std::string name;
    // Writes the input into dir.
    std::function<MadeInput(std::string const& dir)> make;
    // Decodable media: other readers can check its outputs (the crafted
    // files carry made-up slices that no decoder takes).
    bool realMedia = true;
    // Run with -c too: a recording whose samples the correction reads
    // (cut short, or written by another muxer) must come out the same, as
    // none of its samples needs rewriting.
    bool correctToo = false;
    // Tracks the tool does not carry (a codec or a second track of a kind):
    // each must be left out of every output, and the console must name it.
    std::vector<uint32_t> leftOut = {};
};

std::vector<InputMaker> ffmpegInputs();
std::vector<InputMaker> craftedInputs();
std::vector<InputMaker> gstreamerInputs();
std::vector<InputMaker> bundledFixtures();
// Crafted recordings in the box layouts of segmenters and packagers.
std::vector<InputMaker> packagerLayoutInputs();
// Small recordings (a few fragments) to cut at every point of their
// fragments: one by ffmpeg with AAC, one crafted with two descriptions.
std::vector<InputMaker> cutSweepInputs();

}  // namespace presentationtest
