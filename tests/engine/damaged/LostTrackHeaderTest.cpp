// A track whose trak header is lost (the movie header's size 8 too large
// swallows it) has its boxes read in the movie box itself. Where its
// description cannot be read there, the samples the fragments carry of it
// are announced with their count, also without -v, as any track left out
// is, and nothing else of the file is lost; the same layout without the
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

constexpr uint32_t kVideoSamples = 30;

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

// The movie header's size grows by 8 and swallows the first trak header.
void swallowFirstTrackHeader(Bytes& file) {
    size_t const mvhd = findBox(file, "mvhd");
    ASSERT_NE(std::string::npos, mvhd);
    ASSERT_EQ(mvhd + 108, findBox(file, "trak"));
    putU32(file, mvhd, 108 + 8);
}

// The first box of this type in the movie box (the video track's).
size_t firstInMovie(Bytes const& file, char const* type) { return findBox(file, type, findBox(file, "moov")); }

// Its last letter changes.
void retypeFirst(Bytes& file, char const* type, char letter) {
    size_t const box = firstInMovie(file, type);
    ASSERT_NE(std::string::npos, box);
    file[box + 7] = static_cast<uint8_t>(letter);
}

}  // namespace

TEST(LostTrackHeader, AnUnreadableDescriptionLeavesOutItsTrackWithAWordAndNothingElse) {
    Bytes const whole = videoAndSound().build();
    std::string const incomplete =
        "Warning:\t-103\tFound incomplete track. (track ID 1, " + std::to_string(kVideoSamples) + " samples)\n";
    struct Case {
        char const* name;
        char const* box;  // retyped, or the entry type or configuration damaged
        char letter;
        std::string line;
    } const cases[] = {
        {"media box retyped", "mdia", 'A', incomplete},
        {"media information box retyped", "minf", 'F', incomplete},
        {"sample table box retyped", "stbl", 'L', incomplete},
        {"sample description box retyped", "stsd", 'D', incomplete},
        {"entry of a type the output cannot describe", "avc1", '2',
         "Warning:\t-107\tTrack has unsupported sample type. (track ID 1)\n"},
        {"configuration of a version no reader knows", "avcC", 0,
         "Warning:\t-108\tInvalid video codec. (track ID 1)\n"},
    };
    Presentation expected = readPresentation(whole);
    ASSERT_TRUE(expected.errors.empty()) << expected.errors.front();
    expected.tracks.erase(std::remove_if(expected.tracks.begin(), expected.tracks.end(),
                                         [](PresentedTrack const& t) { return t.trackId == 1; }),
                          expected.tracks.end());
    for (Case const& c : cases) {
        Bytes damaged = whole;
        swallowFirstTrackHeader(damaged);
        if (c.letter != 0) {
            retypeFirst(damaged, c.box, c.letter);
        } else {
            damaged[firstInMovie(damaged, c.box) + 8] = 2;
        }
        for (bool split : {false, true}) {
            std::string const which = std::string(c.name) + (split ? " with -s" : "");
            Conversion const run = convertBytes(damaged, split);
            EXPECT_EQ(0, run.run.exitCode) << which << "\n" << run.run.out;
            EXPECT_EQ("The conversion process starts... \n" + c.line +
                          "The conversion process completes successfully... \n",
                      run.run.out)
                << which;
            if (run.run.exitCode == 0) {
                Findings const findings = compareRun(expected, run.output, split, run.dir + "/out.smil", run.run.out);
                EXPECT_TRUE(findings.empty()) << which << "\n" << findings.text(5);
            }
            removeDir(run.dir);
        }
    }
}

TEST(LostTrackHeader, LookAlikesGiveEverySampleWithNoWord) {
    Bytes const whole = videoAndSound().build();
    Bytes swallowed = whole;
    swallowFirstTrackHeader(swallowed);
    expectEverySampleKept(whole, swallowed, "the trak header swallowed, its boxes whole");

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
    expectEverySampleKept(whole, padded.build(), "a box of an unknown type before the first track");
}
