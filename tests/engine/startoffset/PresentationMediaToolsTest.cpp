// Real recordings with B-frames and with edit lists as other muxers write
// them: the flattened file presents every frame when and as long as the
// fragmented input does. GStreamer applies the input's edit lists, so its
// decoded frames are the reference; ffprobe's packets are compared where it
// reads the fragmented input's edit lists as it reads a flat file's. Skipped
// without ffmpeg, ffprobe and GStreamer's decoders.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/MediaTools.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/tool/cli/ProcessRun.h"

using mediatools::Edit;
using testsupport::Bytes;

namespace {

// Video at 25 frames a second in a timescale of 12800 (512 a frame) with two
// B-frames, so its first frame is shown two frames after it is decoded.
int32_t const kCompositionDelay = 1024;

class PresentationMediaTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testproc::haveProgram("ffmpeg") || !testproc::haveProgram("ffprobe") ||
            !mediatools::haveGStreamerDecoders()) {
            return;
        }
        s_dir = testproc::makeTempDir("unfrag-presentation");
        testproc::Result made = testproc::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=d=2:r=25:s=160x120", "-f", "lavfi",
             "-i", "sine=d=2:r=48000", "-c:v", "libx264", "-bf", "2", "-g", "25", "-c:a", "aac", "-movflags",
             "frag_keyframe+empty_moov+default_base_moof", s_dir + "/made.mp4"});
        if (made.status == 0) s_made = testsupport::readFile(s_dir + "/made.mp4");
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty()) testproc::removeTree(s_dir);
        s_dir.clear();
    }
    void SetUp() override {
        if (s_made.empty()) GTEST_SKIP() << "ffmpeg, ffprobe or GStreamer's H.264 and AAC decoders are missing";
    }

    // Writes input as name_in.mp4 and flattens it into name_out.mp4 (with
    // split into name_out_1.mp4, ...); returns the input's path.
    std::string flatten(Bytes const& input, std::string const& name, bool split = false) {
        std::string const in = s_dir + "/" + name + "_in.mp4";
        testsupport::writeFile(in, input);
        std::vector<std::string> args{mediatools::toolPath(), "-f", "-i", in, "-o", s_dir + "/" + name + "_out.mp4"};
        if (split) args.insert(args.begin() + 1, "-s");
        testproc::Result r = testproc::run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return in;
    }

    std::string output(std::string const& name) const { return s_dir + "/" + name + "_out.mp4"; }
    std::string chunk(std::string const& name, int n) const {
        return s_dir + "/" + name + "_out_" + std::to_string(n) + ".mp4";
    }

    static std::string s_dir;
    static Bytes s_made;
};

std::string PresentationMediaTools::s_dir;
Bytes PresentationMediaTools::s_made;

// GStreamer's frame times count in each file's own media time line (a track
// that starts late has it start at 0 in the output): frames are compared
// from the first one on; the packets compare where each track starts.
std::vector<int64_t> fromFirstFrame(std::vector<std::string> const& times) {
    std::vector<int64_t> result;
    for (std::string const& time : times) {
        int hours = 0, minutes = 0;
        long seconds = 0, nanoseconds = 0;
        if (std::sscanf(time.c_str(), "%d:%d:%ld.%ld", &hours, &minutes, &seconds, &nanoseconds) != 4) continue;
        result.push_back(((hours * 60LL + minutes) * 60 + seconds) * 1000000000LL + nanoseconds);
    }
    for (size_t i = result.size(); i-- > 0;) result[i] -= result.front();
    return result;
}

void expectSameFrames(std::string const& in, std::string const& out) {
    for (char const* kind : {"video", "audio"}) {
        SCOPED_TRACE(kind);
        std::vector<int64_t> const shown = fromFirstFrame(mediatools::shownFrames(in, kind));
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(shown, fromFirstFrame(mediatools::shownFrames(out, kind)));
    }
}

void expectSamePackets(std::string const& in, std::string const& out) {
    for (char const* stream : {"v", "a"}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(mediatools::packets(in, stream), mediatools::packets(out, stream));
    }
}

}  // namespace

// Without an edit list a track with B-frames is shown from its first
// composition time; its last frames end after its last decode end, and the
// output must not cut them off.
TEST_F(PresentationMediaTools, BFramesWithoutEditListKeepEveryFrame) {
    std::string const in = flatten(s_made, "bframes");
    expectSameFrames(in, output("bframes"));
    expectSamePackets(in, output("bframes"));
    EXPECT_EQ("", mediatools::strictProbe(output("bframes")));
}

// A track with B-frames that starts later than the other: its media edit
// starts at its first shown frame, a key frame.
TEST_F(PresentationMediaTools, LateBFrameVideoKeepsEveryFrame) {
    Bytes late = s_made;
    mediatools::delayTrack(late, 1, 6400);  // 0.5 s
    std::string const in = flatten(late, "late_video");
    expectSameFrames(in, output("late_video"));
    expectSamePackets(in, output("late_video"));
    EXPECT_EQ("", mediatools::strictProbe(output("late_video")));
}

// Edit lists as other muxers write them in fragmented files: one media edit
// that runs to the end of the media (duration 0), starting at the
// composition delay or past a lead-in, or an empty edit before it.
TEST_F(PresentationMediaTools, EditListsOfOtherMuxersKeepTheirMeaning) {
    struct Case {
        char const* name;
        std::vector<Edit> video, audio;
        bool samePackets;  // ffprobe reads the input's edits as the output's
    } const cases[] = {
        {"composition delay and priming", {{0, kCompositionDelay}}, {{0, 1024}}, true},
        {"hidden lead-in", {{0, 3840 + kCompositionDelay}}, {{0, 14400}}, false},
        {"audio after an empty edit", {}, {{500, -1}, {0, 0}}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes edited = s_made;
        if (!c.video.empty()) mediatools::setEditList(edited, 1, c.video);
        if (!c.audio.empty()) mediatools::setEditList(edited, 2, c.audio);
        std::string const in = flatten(edited, "edits");
        expectSameFrames(in, output("edits"));
        if (c.samePackets) {
            expectSamePackets(in, output("edits"));
        } else {
            for (char const* stream : {"v", "a"}) {
                EXPECT_EQ(mediatools::packets(in, stream).size(), mediatools::packets(output("edits"), stream).size());
            }
        }
        EXPECT_EQ("", mediatools::strictProbe(output("edits")));
    }
}

// The edit lists ffmpeg itself writes into a fragmented file when it may
// hold the movie box back: a cut that hides a lead-in before the first
// shown frame, and an audio stream that starts a second late.
TEST_F(PresentationMediaTools, EditListsWrittenByFfmpegKeepTheirMeaning) {
    std::string const flat = s_dir + "/flat_source.mp4";
    std::string const made = s_dir + "/edited_by_ffmpeg.mp4";
    testproc::Result source = testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", s_dir + "/made.mp4",
                                             "-c", "copy", "-movflags", "faststart", flat});
    ASSERT_EQ(source.status, 0) << source.err;
    std::string const frag = "frag_keyframe+empty_moov+delay_moov+default_base_moof";
    struct Case {
        char const* name;
        std::vector<std::string> args;
        bool samePackets;
    } const cases[] = {
        {"cut with a lead-in", {"-ss", "0.5", "-i", flat, "-map", "0"}, false},
        {"audio a second late",
         {"-i", flat, "-itsoffset", "1", "-i", flat, "-map", "0:v", "-map", "1:a"},
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (std::string const& arg : {std::string("-c"), std::string("copy"), std::string("-movflags"), frag, made}) {
            args.push_back(arg);
        }
        testproc::Result r = testproc::run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string const in = flatten(testsupport::readFile(made), "ffmpeg_edits");
        expectSameFrames(in, output("ffmpeg_edits"));
        if (c.samePackets) expectSamePackets(in, output("ffmpeg_edits"));
        EXPECT_EQ("", mediatools::strictProbe(output("ffmpeg_edits")));
    }
}

// Chunk files together show every frame of the input, each chunk to its
// last frame's end. A track's late start (a leading empty edit) is no cut.
TEST_F(PresentationMediaTools, SplitChunksShowEveryFrame) {
    Bytes edited = s_made;
    mediatools::setEditList(edited, 2, {{1000, -1}, {0, 0}});
    std::string const in = flatten(edited, "split", true);
    for (char const* kind : {"video", "audio"}) {
        SCOPED_TRACE(kind);
        size_t shown = 0;
        int chunks = 0;
        for (int n = 1; testproc::run({"test", "-e", chunk("split", n)}).status == 0; ++n, ++chunks) {
            EXPECT_EQ("", mediatools::strictProbe(chunk("split", n)));
            shown += mediatools::shownFrames(chunk("split", n), kind).size();
        }
        EXPECT_EQ(chunks, 1);
        EXPECT_EQ(shown, mediatools::packets(in, kind == std::string("video") ? "v" : "a").size());
    }
}
