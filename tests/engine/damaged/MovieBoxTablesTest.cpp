// A recording whose movie box lists its first samples (ffmpeg with
// -frag_duration and without empty_moov), damaged in those tables, through
// the whole tool: tables that disagree are refused as damaged (status 28)
// with a line that names the track and the table, and media data that no
// sample refers to is announced, also without -v; no sample is dropped
// without a word.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Presentation.h"

using namespace damaged;
using namespace testsupport;

namespace {

std::string const kSuccess = "The conversion process completes successfully... ";

// The nth box of this type (1: the first). The movie box comes first and
// holds track 1 before track 2: the first box of a table's type is track
// 1's, the second track 2's.
size_t nthBox(Bytes const& file, char const* type, int nth) {
    size_t at = findBox(file, type);
    for (int n = 1; n < nth && at != std::string::npos; ++n) at = findBox(file, type, at + 8);
    return at;
}

std::function<void(Bytes&)> retype(char const* type, int nth, char const* damaged) {
    return [=](Bytes& file) {
        size_t const at = nthBox(file, type, nth);
        ASSERT_NE(std::string::npos, at);
        std::copy(damaged, damaged + 4, file.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
}

std::string disagree(uint32_t trackId, char const* table) {
    return "The movie box's sample tables of track ID " + std::to_string(trackId) + " disagree: its " + table +
           " is missing, while its other tables list samples.";
}

}  // namespace

TEST(MovieBoxTables, FfmpegRecordingDamagedInThem) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Bytes const whole = ffmpegRecording("1.8", "1.5", "-frag_duration 280000");
    ASSERT_FALSE(whole.empty()) << "could not make the recording";
    Presentation const input = readPresentation(whole);
    ASSERT_TRUE(input.errors.empty());
    ASSERT_EQ(2u, input.tracks.size());

    char const* const sizes = "sample-size table (stsz or stz2)";
    struct Case {
        char const* name;
        std::function<void(Bytes&)> damage;
        int exitCode;
        std::string line;  // the last line with a status; a warning printed without -v with 0
        bool audioKept = true;
    } const cases[] = {
        {"untouched", [](Bytes&) {}, 0, ""},
        {"video sizes of a damaged type", retype("stsz", 1, "stsZ"), 28, disagree(1, sizes)},
        {"audio sizes of a damaged type", retype("stsz", 2, "stsZ"), 28, disagree(2, sizes)},
        {"video sizes left out", retype("stsz", 1, "free"), 28, disagree(1, sizes)},
        {"video durations of a damaged type", retype("stts", 1, "sttZ"), 28,
         disagree(1, "time-to-sample table (stts)")},
        {"video chunks of a damaged type", retype("stsc", 1, "stsC"), 28, disagree(1, "sample-to-chunk table (stsc)")},
        {"video chunk offsets of a damaged type", retype("stco", 1, "stcO"), 28,
         disagree(1, "chunk-offset table (stco or co64)")},
        {"the first video sample 100 bytes shorter",
         [](Bytes& file) {
             size_t const stsz = nthBox(file, "stsz", 1);
             ASSERT_NE(std::string::npos, stsz);
             size_t const first = stsz + 20;
             putU32(file, first, static_cast<uint32_t>(bigEndianAt(file.data(), first, 4) - 100));
         },
         0, "Warning:\t-130\tMedia data that no track run refers to is left out: 100 bytes"},
        // The audio track's one sample entry: its samples in the movie box
        // are not counted, and their data is no loss of its own.
        {"audio of a type the output does not carry", retype("mp4a", 1, "mp4b"), 0,
         "Warning:\t-107\tTrack has unsupported sample type. (track ID 2)", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = whole;
        c.damage(damaged);
        Conversion const run = convertBytes(damaged);
        EXPECT_EQ(c.exitCode, run.run.exitCode) << run.run.out;
        if (c.exitCode != 0) {
            EXPECT_EQ(c.line, lastLine(run.run.out));
        } else {
            EXPECT_EQ(kSuccess, lastLine(run.run.out));
            size_t warnings = 0;
            for (size_t at = run.run.out.find("Warning:"); at != std::string::npos;
                 at = run.run.out.find("Warning:", at + 1)) {
                ++warnings;
            }
            EXPECT_EQ(c.line.empty() ? 0u : 1u, warnings) << run.run.out;
            EXPECT_NE(std::string::npos, run.run.out.find(c.line + "\n")) << run.run.out;
            // Every sample of a track kept is there, the one shortened too.
            enginetest::OutputFile const out = enginetest::readBack(run.output);
            for (PresentedTrack const& track : input.tracks) {
                if (track.trackId == 2 && !c.audioKept) continue;
                ASSERT_TRUE(out.track(track.trackId));
                EXPECT_EQ(track.samples.size(), out.track(track.trackId)->samples.size());
            }
        }
        removeDir(run.dir);
    }
}
