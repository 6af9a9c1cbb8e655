// A track whose trak header is lost (the movie header's size 8 too large
// swallows it) has its boxes read in the movie box itself, as one in its
// trak: the samples its movie box lists are carried too. Where its
// description cannot be read there, the samples the input names of it are
// announced with their count, also without -v, as any track left out is,
// and nothing else of the file is lost; the same layout without the
// damage, and an unusual but valid one, give every sample with no word.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/PresentationCheck.h"

using namespace damaged;
using namespace testsupport;

namespace {

FragmentedFileBuilder videoAndSound() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    for (size_t f = 0; f < 3; ++f) {
        b.addFragment(1, videoSamples(10, 40, 10, 10 * f));
        b.addFragment(2, audioSamples(17, 1024));
    }
    // Data offsets from each fragment's start: a box put in before the
    // fragments moves nothing they state.
    for (FragmentSpec& fragment : b.fragments) fragment.trafs.front().tfhdFlags = kTfhdDefaultBaseIsMoof;
    return b;
}

struct Input {
    std::string name;
    Bytes bytes;
};

// The crafted file, and recordings by ffmpeg whose movie box lists no
// sample or the first fragment's samples. Empty bytes where ffmpeg is
// missing.
std::vector<Input> inputs() {
    return {{"crafted", videoAndSound().build()},
            {"ffmpeg, samples in the fragments only", ffmpegRecording("2", "2", kBaseMoof)},
            {"ffmpeg, the first samples listed in the movie box", ffmpegRecording("2", "2", "-movflags frag_keyframe")}};
}

// The movie header's size grows by 8 and swallows the first trak header.
void swallowFirstTrackHeader(Bytes& file) {
    size_t const mvhd = findBox(file, "mvhd");
    ASSERT_NE(std::string::npos, mvhd);
    uint32_t const size = uint32_t(bigEndianAt(file.data(), mvhd, 4));
    ASSERT_EQ(mvhd + size, findBox(file, "trak"));
    putU32(file, mvhd, size + 8);
}

// The first box of this type in the movie box (the video track's).
size_t firstInMovie(Bytes const& file, char const* type) { return findBox(file, type, findBox(file, "moov")); }

}  // namespace

TEST(LostTrackHeader, AnUnreadableDescriptionLeavesOutItsTrackWithAWordAndNothingElse) {
    struct Case {
        char const* name;
        char const* box;  // retyped, or whose first byte after its header is damaged
        char letter;      // 0: the configuration's version
        char const* line;  // empty: the count of the samples the input names readably
        bool tablesRead;   // the movie box's sample tables of the track are read
    } const cases[] = {
        {"media box retyped", "mdia", 'A', "", false},
        {"media information box retyped", "minf", 'F', "", false},
        {"sample table box retyped", "stbl", 'L', "", false},
        {"sample description box retyped", "stsd", 'D', "", true},
        {"entry of a type the output cannot describe", "avc1", '2',
         "Warning:\t-107\tTrack has unsupported sample type. (track ID 1)\n", true},
        {"configuration of a version no reader knows", "avcC", 0, "Warning:\t-108\tInvalid video codec. (track ID 1)\n",
         true},
    };
    for (Input const& input : inputs()) {
        if (input.bytes.empty()) continue;
        Presentation expected = readPresentation(input.bytes);
        ASSERT_TRUE(expected.errors.empty()) << input.name << ": " << expected.errors.front();
        ASSERT_TRUE(expected.track(1));
        // Those its movie box lists lie before the first fragment.
        size_t const firstFragment = findBox(input.bytes, "moof");
        std::vector<PresentedSample> const video = expected.track(1)->samples;
        size_t const fragmentSamples = size_t(std::count_if(
            video.begin(), video.end(), [&](PresentedSample const& s) { return s.offset > firstFragment; }));
        expected.tracks.erase(std::remove_if(expected.tracks.begin(), expected.tracks.end(),
                                             [](PresentedTrack const& t) { return t.trackId == 1; }),
                              expected.tracks.end());
        for (Case const& c : cases) {
            Bytes damaged = input.bytes;
            swallowFirstTrackHeader(damaged);
            size_t const box = firstInMovie(damaged, c.box);
            ASSERT_NE(std::string::npos, box) << c.box;
            if (c.letter != 0) {
                damaged[box + 7] = static_cast<uint8_t>(c.letter);
            } else {
                damaged[box + 8] = 2;
            }
            size_t const named = c.tablesRead ? video.size() : fragmentSamples;
            std::string const line = *c.line != 0 ? std::string(c.line)
                                                  : "Warning:\t-103\tFound incomplete track. (track ID 1, " +
                                                        std::to_string(named) + " samples)\n";
            for (bool split : {false, true}) {
                std::string const which = input.name + ", " + c.name + (split ? " with -s" : "");
                Conversion const run = convertBytes(damaged, split);
                EXPECT_EQ(0, run.run.exitCode) << which << "\n" << run.run.out;
                EXPECT_EQ("The conversion process starts... \n" + line +
                              "The conversion process completes successfully... \n",
                          run.run.out)
                    << which;
                if (run.run.exitCode == 0) {
                    Findings const findings =
                        compareRun(expected, run.output, split, run.dir + "/out.smil", run.run.out);
                    EXPECT_TRUE(findings.empty()) << which << "\n" << findings.text(5);
                }
                removeDir(run.dir);
            }
        }
    }
}

TEST(LostTrackHeader, LookAlikesGiveEverySampleWithNoWord) {
    for (Input const& input : inputs()) {
        if (input.bytes.empty()) continue;
        Bytes swallowed = input.bytes;
        swallowFirstTrackHeader(swallowed);
        expectEverySampleKept(input.bytes, swallowed, input.name + ": the trak header swallowed, its boxes whole");
    }

    // Valid: a box of a type nobody reads between the movie header and the
    // first track.
    FragmentedFileBuilder padded = videoAndSound();
    padded.postProcess = [](Bytes& file) {
        size_t const trak = findBox(file, "trak");
        size_t const moov = findBox(file, "moov");
        Bytes const extra = {0, 0, 0, 8, 'x', 't', 'r', 'a'};
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(trak), extra.begin(), extra.end());
        putU32(file, moov, uint32_t(bigEndianAt(file.data(), moov, 4)) + 8);
    };
    expectEverySampleKept(videoAndSound().build(), padded.build(), "a box of an unknown type before the first track");
}
