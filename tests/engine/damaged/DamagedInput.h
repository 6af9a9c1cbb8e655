#pragma once
// Shared pieces of the damaged-input tests: running one conversion of given
// bytes through the tool and judging how it ended.
#include <cstdint>
#include <string>

#include "ToolRun.h"
#include "tests/support/FragmentedFileBuilder.h"

namespace damaged {

using testsupport::Bytes;

struct Conversion {
    ToolRun run;
    std::string dir;     // holds in.mp4 and the outputs; removed by the caller
    std::string output;  // the main output's path
};

// Converts bytes (written as in.mp4) into out.mp4, with -s and -c as asked.
Conversion convertBytes(Bytes const& input, bool split = false, bool correct = false);

// One chunk per fragment (the sample description changes at each one):
// as many temporary files live at once before the moves.
testsupport::FragmentedFileBuilder chunkInput(int chunks);
testsupport::FragmentedFileBuilder threeChunkInput();

// A recording by ffmpeg of 64x48 H.264 video at 25 frames a second, a key
// frame a second, and AAC sound, of the given lengths in seconds, with the
// given muxer options; empty bytes when it cannot be made.
Bytes ffmpegRecording(std::string const& videoSeconds, std::string const& soundSeconds,
                      std::string const& muxerOptions);
// A fragment at each key frame, its data offsets counted from its start.
std::string const kBaseMoof = "-movflags frag_keyframe+empty_moov+default_base_moof";

// A video track with an edit and an audio track, one fragment each.
testsupport::FragmentedFileBuilder smallMovie();

// Converts the damaged bytes, plain and with -s, and expects each run to
// succeed without a warning and to show every sample of the undamaged
// recording as it does (named `what` in failures).
void expectEverySampleKept(Bytes const& undamaged, Bytes const& damaged, std::string const& what);

// The last line the tool printed.
std::string lastLine(std::string const& text);

// Offset of the first box of this type at or after `from` (its size field),
// found by its four characters; npos when absent.
size_t findBox(Bytes const& bytes, char const* type, size_t from = 0);
void putU32(Bytes& bytes, size_t offset, uint32_t value);
void putU64(Bytes& bytes, size_t offset, uint64_t value);

// The status line of a damaged table, and the line after it that names a
// box too short for the fields its version, flags or count declare.
std::string const kTables = "Parsing Exception:\t-28\tError reading MP4 tables.";
std::string tooShort(std::string const& box);

// Printed, also without -v, when a recording is cut short.
std::string const kTruncatedWarning = "Warning:\t-117\tFile is truncated.  Will only be partially playable.";

// Every run must stay within these, whatever the input.
constexpr double kMaxSeconds = 20;
constexpr long kMaxRssKb = 1024 * 1024;

}  // namespace damaged
