// Every input, flattened and split, against its own presentation as its
// boxes give it: each sample of every output keeps its bytes, key flag,
// description and the time it is shown at (relative to the output's start),
// every output's headers give the durations readers count again, the
// playlist names only chunks that hold samples, and nothing shown is left
// out of it without the console naming the span.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "tests/engine/presentation/PresentationInputs.h"
#include "tests/engine/presentation/PresentationRun.h"
#include "tests/support/Conversion.h"
#include "tests/support/HeaderDurations.h"
#include "tests/support/MediaTools.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

namespace presentationtest {
namespace {

using namespace testsupport;

struct Case {
    InputMaker input;
    bool split;
    bool correct = false;
};

// Named in failure messages by the case name alone.
void PrintTo(Case const& c, std::ostream* out) {
    *out << c.input.name << (c.split ? " split" : " flat") << (c.correct ? " corrected" : "");
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (auto const& inputs : {ffmpegInputs(), gstreamerInputs(), craftedInputs(), packagerLayoutInputs(), bundledFixtures()}) {
        for (InputMaker const& input : inputs) {
            cases.push_back({input, false});
            cases.push_back({input, true});
            if (input.correctToo) {
                cases.push_back({input, false, true});
                cases.push_back({input, true, true});
            }
        }
    }
    return cases;
}

std::string caseName(testing::TestParamInfo<Case> const& info) {
    return info.param.input.name + (info.param.split ? "_split" : "_flat") + (info.param.correct ? "_corrected" : "");
}

size_t samplesOf(Presentation const& p, char const* handler, bool shownOnly) {
    size_t count = 0;
    for (PresentedTrack const& t : p.tracks) {
        if (t.handler != handler) continue;
        for (PresentedSample const& s : t.samples) count += s.shown || !shownOnly ? 1 : 0;
    }
    return count;
}

// What readers other than ours make of an output: ffprobe's strictest
// reading has nothing to say, and GStreamer decodes one frame per video
// sample the output shows, and between the shown and all audio samples (it
// may decode a hidden priming frame and drop it later), of every codec it
// decodes in such a file. A chunk may show only a sliver of one audio frame
// where a description changes, which a decoder is free to trim away: its
// audio frames are not counted.
enum class AudioCount { Checked, Skipped };
void expectReadersAgree(std::string const& path, Presentation const& output, AudioCount audioCount) {
    if (testproc::haveProgram("ffprobe")) {
        EXPECT_EQ("", mediatools::strictProbe(path));
    }
    if (!mediatools::haveGStreamerDecoders()) return;
    size_t const video = samplesOf(output, "vide", true);
    if (video > 0 && mediatools::gstreamerDecodes(path, "video")) {
        EXPECT_EQ(video, mediatools::shownFrames(path, "video").size()) << "GStreamer's decoded video frames";
    }
    size_t const audio = samplesOf(output, "soun", true);
    if (audioCount == AudioCount::Checked && audio > 0 && mediatools::gstreamerDecodes(path, "audio")) {
        size_t const decoded = mediatools::shownFrames(path, "audio").size();
        EXPECT_LE(audio, decoded) << "GStreamer's decoded audio frames";
        EXPECT_LE(decoded, samplesOf(output, "soun", false)) << "GStreamer's decoded audio frames";
    }
}

// What the outputs should show of an input whose track the tool leaves out.
void leaveOut(Presentation& input, uint32_t trackId) {
    auto const left = std::remove_if(input.tracks.begin(), input.tracks.end(),
                                     [&](PresentedTrack const& t) { return t.trackId == trackId; });
    input.tracks.erase(left, input.tracks.end());
}

class Presents : public testing::TestWithParam<Case> {};

TEST_P(Presents, EverySampleAsTheInputShowsIt) {
    Case const& c = GetParam();
    ScratchDir dir("unfrag-presentation");
    ASSERT_FALSE(dir.path().empty());
    MadeInput const made = c.input.make(dir.path());
    if (made.path.empty() && !made.skipReason.empty() && made.skipReason.find("not installed") != std::string::npos)
        GTEST_SKIP() << made.skipReason;
    ASSERT_FALSE(made.path.empty()) << made.skipReason;

    std::string const shown = made.shownAs.empty() ? made.path : made.shownAs;
    Presentation input = made.cutShort ? readCutPresentation(readFile(shown)) : readPresentationFile(shown);
    ASSERT_TRUE(input.errors.empty()) << input.errors.front();
    ASSERT_FALSE(input.tracks.empty());

    std::string const output = dir.path() + "/out.mp4";
    ConversionRun const run = convert(made.path, output, c.split, c.correct);
    ASSERT_EQ(0, run.result.status) << run.result.reason << "\n" << run.console;
    for (uint32_t id : c.input.leftOut) {
        ASSERT_NE(nullptr, input.track(id)) << "the input has no track " << id;
        EXPECT_NE(std::string::npos, run.console.find("(track ID " + std::to_string(id) + ")"))
            << "track " << id << " is left out without a word:\n"
            << run.console;
        leaveOut(input, id);
    }

    if (!c.split) {
        Presentation const flat = readPresentationFile(output);
        Findings const f = compareFlat(input, flat, "out.mp4");
        EXPECT_TRUE(f.empty()) << f.text();
        EXPECT_EQ(std::vector<std::string>(), durationFaults(output));
        if (c.input.realMedia) expectReadersAgree(output, flat, AudioCount::Checked);
        return;
    }
    SplitRun split;
    split.chunkPaths = chunkFilesOf(output);
    split.playlist = playlistSources(testproc::readFile(dir.path() + "/out.smil"));
    split.console = run.console;
    ASSERT_FALSE(split.chunkPaths.empty()) << "no chunk was written";
    // A chunk the playlist leaves out holds no key frame, which a reader
    // rightly finds no way into.
    for (std::string const& chunk : split.chunkPaths) {
        std::string const name = chunk.substr(chunk.rfind('/') + 1);
        EXPECT_EQ(std::vector<std::string>(), durationFaults(chunk)) << name;
        bool const played = std::any_of(split.playlist.begin(), split.playlist.end(), [&](std::string const& entry) {
            return entry.size() >= name.size() && entry.compare(entry.size() - name.size(), name.size(), name) == 0;
        });
        if (!c.input.realMedia || !played) continue;
        SCOPED_TRACE(name);
        expectReadersAgree(chunk, readPresentationFile(chunk), AudioCount::Skipped);
    }
    Findings const f = compareChunks(input, split);
    std::string written, named;
    for (std::string const& path : split.chunkPaths) written += " " + path.substr(path.rfind('/') + 1);
    for (std::string const& name : split.playlist) named += " " + name;
    EXPECT_TRUE(f.empty()) << f.text() << "chunks:" << written << "\nplaylist:" << named << "\nconsole:\n"
                           << run.console;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Presents, testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace presentationtest
