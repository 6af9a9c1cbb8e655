// The size a track header gives its video is the size of the description
// its samples use: a chunk of a recording whose picture size changed is
// shown at its own size, not at the first description's. Readers that take
// the header's size as the display size (ffprobe, GStreamer) would otherwise
// stretch the chunk's pictures by the ratio of the two sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/presentation/PresentationInputs.h"
#include "tests/engine/presentation/PresentationRun.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/MediaTools.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

namespace presentationtest {
namespace {

using namespace testsupport;

struct Size {
    uint64_t width = 0;
    uint64_t height = 0;
    bool operator==(Size const& o) const { return width == o.width && height == o.height; }
};

std::ostream& operator<<(std::ostream& out, Size const& s) { return out << s.width << "x" << s.height; }

// The first child of box of that type.
std::optional<ChildBox> childOf(Bytes const& file, ChildBox const& box, char const* type) {
    std::vector<ChildBox> const children = childBoxes(file.data(), box.payload, box.end).boxes;
    ChildBox const* found = findBox(children, type);
    return found ? std::optional<ChildBox>(*found) : std::nullopt;
}

// The video track's header size and the sizes its descriptions give.
struct VideoSizes {
    Size header;
    std::vector<Size> descriptions;
};

VideoSizes videoSizesOf(Bytes const& file) {
    VideoSizes sizes;
    for (ChildBox const& top : childBoxes(file.data(), 0, file.size()).boxes) {
        if (top.type != "moov") continue;
        for (ChildBox const& trak : childBoxes(file.data(), top.payload, top.end).boxes) {
            if (trak.type != "trak") continue;
            std::optional<ChildBox> const tkhd = childOf(file, trak, "tkhd");
            std::optional<ChildBox> const mdia = childOf(file, trak, "mdia");
            std::optional<ChildBox> const hdlr = mdia ? childOf(file, *mdia, "hdlr") : std::nullopt;
            std::optional<ChildBox> const minf = mdia ? childOf(file, *mdia, "minf") : std::nullopt;
            std::optional<ChildBox> const stbl = minf ? childOf(file, *minf, "stbl") : std::nullopt;
            std::optional<ChildBox> const stsd = stbl ? childOf(file, *stbl, "stsd") : std::nullopt;
            if (!tkhd || !hdlr || !stsd) continue;
            if (std::string(file.begin() + long(hdlr->payload + 8), file.begin() + long(hdlr->payload + 12)) != "vide")
                continue;
            // Width and height end the header, each 16.16.
            sizes.header = {bigEndianAt(file.data(), tkhd->end - 8, 4) >> 16,
                            bigEndianAt(file.data(), tkhd->end - 4, 4) >> 16};
            // Each entry: 8 bytes, then 16 before its width and height.
            for (ChildBox const& entry : childBoxes(file.data(), stsd->payload + 8, stsd->end).boxes) {
                sizes.descriptions.push_back(
                    {bigEndianAt(file.data(), entry.payload + 24, 2), bigEndianAt(file.data(), entry.payload + 26, 2)});
            }
        }
    }
    return sizes;
}

// The picture aspect each reader derives, from the header's size against
// the coded one: ffprobe's sample aspect ratio, GStreamer's pixel aspect.
std::string probedAspect(std::string const& path) {
    testproc::Result const r = testproc::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=sample_aspect_ratio", "-of", "csv=p=0", path});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

std::string gstreamerAspect(std::string const& path) {
    testproc::Result const r = testproc::runReader(
        {"gst-launch-1.0", "-v", "filesrc", "location=" + path, "!", "qtdemux", "name=d", "d.video_0", "!", "queue", "!",
         "fakesink"});
    EXPECT_EQ(0, r.status) << r.err;
    size_t const at = r.out.find("pixel-aspect-ratio=");
    return at == std::string::npos ? "" : r.out.substr(at, r.out.find_first_of(",\n", at) - at);
}

InputMaker joinedInput(char const* name) {
    for (InputMaker const& input : ffmpegInputs())
        if (input.name == name) return input;
    ADD_FAILURE() << "no input " << name;
    return {};
}

class TrackHeaderSize : public testing::TestWithParam<char const*> {};

TEST_P(TrackHeaderSize, EveryOutputShowsItsVideoAtItsDescriptionsSize) {
    ScratchDir dir("unfrag-tkhd-size");
    ASSERT_FALSE(dir.path().empty());
    InputMaker const maker = joinedInput(GetParam());
    ASSERT_TRUE(maker.make);
    MadeInput const made = maker.make(dir.path());
    if (made.path.empty() && made.skipReason.find("not installed") != std::string::npos) GTEST_SKIP() << made.skipReason;
    ASSERT_FALSE(made.path.empty()) << made.skipReason;
    Bytes const inputBytes = readFile(made.path);
    VideoSizes const input = videoSizesOf(inputBytes);
    ASSERT_EQ(2u, input.descriptions.size());
    ASSERT_EQ(input.header, input.descriptions[0]);
    ASSERT_FALSE(input.descriptions[0] == input.descriptions[1]);
    Presentation const presented = readPresentation(inputBytes);
    bool const probe = testproc::haveProgram("ffprobe");
    bool const gstreamer = testproc::haveProgram("gst-launch-1.0");
    std::string const inputAspect = probe ? probedAspect(made.path) : "";

    // The flat output keeps the input's header: its samples use both
    // descriptions, and the header can give one size only.
    std::string const flat = dir.path() + "/flat.mp4";
    ConversionRun const plain = convert(made.path, flat, false, false);
    ASSERT_EQ(0, plain.result.status) << plain.result.reason;
    EXPECT_EQ(input.header, videoSizesOf(readFile(flat)).header);
    Findings const flatFindings = compareFlat(presented, readPresentationFile(flat), "flat.mp4");
    EXPECT_TRUE(flatFindings.empty()) << flatFindings.text();

    std::string const output = dir.path() + "/out.mp4";
    ConversionRun const split = convert(made.path, output, true, false);
    ASSERT_EQ(0, split.result.status) << split.result.reason;
    SplitRun run;
    run.chunkPaths = chunkFilesOf(output);
    run.playlist = playlistSources(testproc::readFile(dir.path() + "/out.smil"));
    run.console = split.console;
    Findings const chunkFindings = compareChunks(presented, run);
    EXPECT_TRUE(chunkFindings.empty()) << chunkFindings.text();
    std::vector<Size> sizesShown;
    for (std::string const& chunk : run.chunkPaths) {
        SCOPED_TRACE(chunk);
        VideoSizes const sizes = videoSizesOf(readFile(chunk));
        ASSERT_EQ(1u, sizes.descriptions.size());
        EXPECT_EQ(sizes.descriptions[0], sizes.header);
        sizesShown.push_back(sizes.header);
        if (probe) {
            EXPECT_EQ("", mediatools::strictProbe(chunk));
            EXPECT_EQ(inputAspect, probedAspect(chunk));
        }
        if (gstreamer) {
            EXPECT_EQ("pixel-aspect-ratio=(fraction)1/1", gstreamerAspect(chunk));
        }
    }
    // Both sizes are shown, each by the chunks of its description.
    EXPECT_NE(sizesShown.end(), std::find(sizesShown.begin(), sizesShown.end(), input.descriptions[0]));
    EXPECT_NE(sizesShown.end(), std::find(sizesShown.begin(), sizesShown.end(), input.descriptions[1]));
}

INSTANTIATE_TEST_SUITE_P(Joined, TrackHeaderSize,
                         testing::Values("ffmpeg_joined_resolution_change", "ffmpeg_joined_resolution_and_channels_change"),
                         [](testing::TestParamInfo<char const*> const& info) { return std::string(info.param); });

// The input's header may give its first description another size than the
// entry's (a pixel aspect ratio), or a matrix may turn the picture: a chunk
// under a later description is shown at that description's size, scaled as
// the first is, in the header's own orientation. Each chunk is held against
// the input's presentation.
TEST(TrackHeaderSizes, ChunksScaleTheirDescriptionsAsTheHeaderScalesTheFirst) {
    struct Case {
        char const* name;
        uint32_t headerWidth, headerHeight;
        bool quarterTurn;
        Size secondChunk;
    } const cases[] = {
        {"header at the first description's size", 320, 240, false, {640, 360}},
        {"pixels twice as wide as high", 640, 240, false, {1280, 360}},
        {"a quarter turn", 320, 240, true, {640, 360}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("unfrag-tkhd-scaled");
        ASSERT_FALSE(dir.path().empty());
        FragmentedFileBuilder b;
        TrackSpec& video = b.addVideoTrack(1, 1000);
        video.width = c.headerWidth;
        video.height = c.headerHeight;
        if (c.quarterTurn) {
            int32_t const turn[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
            std::copy(turn, turn + 9, video.matrix);
        }
        SampleEntrySpec first, second;
        second.width = 640;
        second.height = 360;
        second.avcC = h264::avcC(66, 4, 640, 360);
        video.descriptions = {first, second};
        b.addFragment(1, videoSamples(10, 40, 10, 0), 1);
        b.addFragment(1, videoSamples(10, 40, 10, 10), 2);
        std::string const input = dir.path() + "/in.mp4";
        b.writeTo(input);

        std::string const output = dir.path() + "/out.mp4";
        ConversionRun const split = convert(input, output, true, false);
        ASSERT_EQ(0, split.result.status) << split.result.reason;
        SplitRun run;
        run.chunkPaths = chunkFilesOf(output);
        run.playlist = playlistSources(testproc::readFile(dir.path() + "/out.smil"));
        run.console = split.console;
        ASSERT_EQ(2u, run.chunkPaths.size());
        Findings const findings = compareChunks(readPresentationFile(input), run);
        EXPECT_TRUE(findings.empty()) << findings.text();
        EXPECT_EQ((Size{c.headerWidth, c.headerHeight}), videoSizesOf(readFile(run.chunkPaths[0])).header);
        EXPECT_EQ(c.secondChunk, videoSizesOf(readFile(run.chunkPaths[1])).header);
    }
}

}  // namespace
}  // namespace presentationtest
