#pragma once
// Helpers of the tests that flatten files made by ffmpeg and compare what
// independent readers (ffprobe, GStreamer) show of the input and the output.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FragmentedFileBuilder.h"

namespace mediatools {

using testsupport::Bytes;

std::string toolPath();

// visit(type, start, end) for every box of file between from and to.
void eachBox(Bytes const& file, size_t from, size_t to,
             std::function<void(std::string const& type, size_t start, size_t end)> const& visit);

// Moves the fragments of one track later by delta units of its timescale.
void delayTrack(Bytes& file, uint32_t trackId, uint64_t delta);

struct Edit {
    uint32_t duration;  // movie timescale
    int32_t mediaTime;  // media timescale; -1: an empty edit
};
// Gives a track of a file without edit lists the edit list edits. The
// file's fragments must address their data from the movie fragment, as
// nothing after the movie box moves.
void setEditList(Bytes& file, uint32_t trackId, std::vector<Edit> const& edits);

// Every packet of one stream ("v", "a") as ffprobe reads it: times and size.
std::vector<std::string> packets(std::string const& path, char const* stream);

// The presentation times of every frame GStreamer decodes of the file's
// first video or first audio stream ("video", "audio").
std::vector<std::string> shownFrames(std::string const& path, char const* kind);

// Whether GStreamer can decode the codec of that stream as this file holds
// it: its decoder is installed, and its demuxer links one to the codec (it
// links none to some codecs of QuickTime files).
bool gstreamerDecodes(std::string const& path, char const* kind);

bool haveGStreamerDecoders();

// ffprobe's strictest reading of the file: empty when it has nothing to say.
std::string strictProbe(std::string const& path);

}  // namespace mediatools
