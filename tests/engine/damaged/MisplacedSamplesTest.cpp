// Recordings whose samples, by one damaged offset or size, share bytes with
// other samples or take bytes from beside the media data they lie in: a
// run's data offset or a track fragment's base one byte off, a sample one
// byte longer, a chunk offset of the movie box one byte off. Which samples
// still hold what they should cannot be told: the run stops with the status
// of damaged tables, naming the track, in every mode, and leaves nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/ScratchDir.h"

using namespace damaged;
using namespace testsupport;

namespace {

// Two seconds of 64x48 H.264 video and (unless videoOnly) AAC sound, as
// ffmpeg writes them with these muxer options.
Bytes ffmpegRecording(std::string const& name, std::string const& options, bool videoOnly = false) {
    std::string const dir = makeDir("unfrag-misplaced");
    std::string const path = dir + "/" + name;
    std::string const command =
        "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=2 " +
        std::string(videoOnly ? "" : "-f lavfi -i sine=duration=2 -c:a aac ") +
        "-c:v libx264 -g 25 -pix_fmt yuv420p " + options + " '" + path + "'";
    Bytes bytes;
    if (std::system(command.c_str()) == 0) bytes = readFile(path);
    removeDir(dir);
    return bytes;
}

uint32_t u32(Bytes const& bytes, size_t at) { return uint32_t(bigEndianAt(bytes.data(), at, 4)); }

// The boxes on a path below the top (each step the first or, with "#last",
// the last of its type), one list per match of the first step.
std::vector<ChildBox> boxesAt(Bytes const& file, std::vector<std::string> const& path) {
    std::vector<ChildBox> level = childBoxes(file.data(), 0, file.size()).boxes;
    std::vector<ChildBox> found;
    for (std::string const& step : path) {
        bool const last = step.size() > 5 && step.substr(4) == "#last";
        std::string const type = step.substr(0, 4);
        found.clear();
        for (ChildBox const& box : level) {
            if (box.type == type) found.push_back(box);
        }
        if (found.empty()) return {};
        ChildBox const chosen = last ? found.back() : found.front();
        size_t const skip = type == "stsd" ? 8 : 0;
        level = childBoxes(file.data(), chosen.payload + skip, chosen.end).boxes;
        found = {chosen};
    }
    return found;
}

// Adds `delta` to the 32-bit field `offset` bytes into the box at `path`.
bool addTo(Bytes& file, std::vector<std::string> const& path, size_t offset, int32_t delta) {
    std::vector<ChildBox> const box = boxesAt(file, path);
    if (box.empty()) return false;
    size_t const at = box.front().payload + offset;
    putU32(file, at, u32(file, at) + uint32_t(delta));
    return true;
}

// The last sample size that the last run of the file lists.
bool lastSampleLonger(Bytes& file) {
    std::vector<ChildBox> const run = boxesAt(file, {"moof#last", "traf#last", "trun#last"});
    if (run.empty()) return false;
    uint32_t const flags = u32(file, run.front().payload) & 0xFFFFFF;
    uint32_t const count = u32(file, run.front().payload + 4);
    if (!(flags & kTrunSize) || count == 0) return false;
    size_t const entry = 4u * (((flags & kTrunDuration) != 0) + 1 + ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
    size_t const at = run.front().payload + 8 + ((flags & kTrunDataOffset) ? 4 : 0) +
                      ((flags & kTrunFirstSampleFlags) ? 4 : 0) + (count - 1) * entry +
                      ((flags & kTrunDuration) ? 4 : 0);
    putU32(file, at, u32(file, at) + 1);
    return true;
}

std::string const kStatus = "Parsing Exception:\t-28\tError reading MP4 tables.";

}  // namespace

TEST(MisplacedSamples, AreDamagedTablesThatNameTheirTrack) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string const fragmented = "-movflags frag_keyframe+empty_moov+default_base_moof";
    struct Case {
        char const* what;
        Bytes recording;
        std::function<bool(Bytes&)> damage;
        std::string words;  // how the reason line starts
    } const cases[] = {
        {"CMAF, the first video run's data offset one byte on",
         ffmpegRecording("cmaf.mp4", "-movflags cmaf+frag_keyframe+empty_moov+default_base_moof"),
         [](Bytes& f) { return addTo(f, {"moof", "traf", "trun"}, 8, 1); },
         "Samples of track IDs 1 and 2 claim the same bytes, from byte "},
        {"the first video run's data offset one byte back, into the media data's header",
         ffmpegRecording("back.mp4", fragmented), [](Bytes& f) { return addTo(f, {"moof", "traf", "trun"}, 8, -1); },
         "Samples of track ID 1 lie partly outside the media data that holds them, from byte "},
        {"video only, the last base data offset one byte on, into the fragment index after it",
         ffmpegRecording("video.mp4", "-movflags frag_keyframe+empty_moov", true),
         [](Bytes& f) { return addTo(f, {"moof#last", "traf#last", "tfhd"}, 12, 1); },
         "Samples of track ID 1 lie partly outside the media data that holds them, from byte "},
        {"ismv, the last sample one byte longer", ffmpegRecording("smooth.ismv", "-f ismv"), lastSampleLonger,
         "Samples of track ID 2 lie partly outside the media data that holds them, from byte "},
        {"samples in the movie box, the first chunk offset one byte on",
         ffmpegRecording("listed.mp4", "-movflags frag_keyframe"),
         [](Bytes& f) { return addTo(f, {"moov", "trak", "mdia", "minf", "stbl", "stco"}, 8, 1); },
         "Samples of track IDs 1 and 2 claim the same bytes, from byte "},
    };
    for (Case const& c : cases) {
        ASSERT_FALSE(c.recording.empty()) << c.what << ": ffmpeg failed";
        Bytes damaged = c.recording;
        ASSERT_TRUE(c.damage(damaged)) << c.what << ": nothing to damage";
        for (int mode = 0; mode < 3; ++mode) {
            bool const split = mode == 1, correct = mode == 2;
            std::string const what = std::string(c.what) + (split ? " with -s" : correct ? " with -c" : "");
            Conversion const undamaged = convertBytes(c.recording, split, correct);
            EXPECT_EQ(0, undamaged.run.exitCode) << what << " (undamaged)\n" << undamaged.run.out;
            removeDir(undamaged.dir);
            Conversion const run = convertBytes(damaged, split, correct);
            EXPECT_EQ(28, run.run.exitCode) << what << "\n" << run.run.out;
            EXPECT_NE(std::string::npos, run.run.out.find(kStatus + "\n" + c.words)) << what << "\n" << run.run.out;
            EXPECT_EQ(std::vector<std::string>{"in.mp4"}, namesIn(run.dir)) << what;
            removeDir(run.dir);
        }
    }
}
