// A real recording whose audio fragments start later than its video ones:
// the flattened file shows every packet at the time the fragmented input
// and a remux by ffmpeg show it. Skipped without ffmpeg and ffprobe.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/MediaTools.h"
#include "tests/support/BoxTimes.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/tool/cli/ProcessRun.h"

using testsupport::Bytes;
using mediatools::delayTrack;
using mediatools::toolPath;

namespace {

// Every packet of one stream: its times and size, as ffprobe reads them.
// (Durations are left out: the fragmented input cannot tell its first one.)
std::string packets(std::string const& path, char const* stream) {
    std::string text;
    for (std::string const& packet : mediatools::packets(path, stream)) text += packet + "\n";
    return text;
}

double firstTime(std::string const& packetList) { return std::atof(packetList.c_str()); }

class TrackStartMediaTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testproc::haveProgram("ffmpeg") || !testproc::haveProgram("ffprobe")) {
            GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        }
        m_dir = testproc::makeTempDir("unfrag-trackstart");
        testproc::Result made = testproc::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=d=3:r=25:s=160x120", "-f", "lavfi",
             "-i", "sine=d=3:r=48000", "-c:v", "libx264", "-g", "25", "-video_track_timescale", "90000", "-c:a", "aac",
             "-movflags", "frag_keyframe+empty_moov+default_base_moof", m_dir + "/made.mp4"});
        ASSERT_EQ(made.status, 0) << made.err;
        m_made = testsupport::readFile(m_dir + "/made.mp4");
    }
    void TearDown() override {
        if (!m_dir.empty()) testproc::removeTree(m_dir);
    }

    std::string flatten(Bytes const& input, std::string const& name) {
        std::string const in = m_dir + "/" + name + "_in.mp4";
        std::string const out = m_dir + "/" + name + "_out.mp4";
        testsupport::writeFile(in, input);
        testproc::Result r = testproc::run({toolPath(), "-i", in, "-o", out});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return out;
    }

    std::string m_dir;
    Bytes m_made;
};

}  // namespace

TEST_F(TrackStartMediaTools, LaterAudioKeepsItsOffset) {
    Bytes late = m_made;
    delayTrack(late, 2, 24000);  // 0.5 s at 48 kHz
    std::string const out = flatten(late, "late");
    std::string const in = m_dir + "/late_in.mp4";
    std::string const ref = m_dir + "/ref.mp4";
    testproc::Result remux =
        testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-i", in, "-map", "0", "-c", "copy", ref});
    ASSERT_EQ(remux.status, 0) << remux.err;

    std::string const original = flatten(m_made, "original");
    std::string const audio = packets(out, "a");
    std::string const video = packets(out, "v");
    // Every packet where the fragmented input has it.
    EXPECT_EQ(audio, packets(in, "a"));
    EXPECT_EQ(video, packets(in, "v"));
    // The audio half a second later than without the delay, the video as it was.
    EXPECT_NEAR(firstTime(audio) - firstTime(packets(original, "a")), 0.5, 1e-6);
    EXPECT_EQ(video, packets(original, "v"));
    // ffmpeg's own remux may move the whole movie, never one stream against
    // the other.
    EXPECT_NEAR(firstTime(audio) - firstTime(video), firstTime(packets(ref, "a")) - firstTime(packets(ref, "v")), 1e-6);
}

// The same delay for every track changes nothing at all.
TEST_F(TrackStartMediaTools, CommonDelayChangesNothing) {
    Bytes later = m_made;
    delayTrack(later, 1, 10 * 90000);
    delayTrack(later, 2, 10 * 48000);
    EXPECT_EQ(testsupport::withoutBoxTimes(testsupport::readFile(flatten(later, "later"))),
              testsupport::withoutBoxTimes(testsupport::readFile(flatten(m_made, "same"))));
}

namespace {

// The edits of one track of a file, as (duration, media time) pairs.
std::vector<std::pair<uint64_t, int64_t>> editsOf(Bytes const& file, uint32_t trackId) {
    auto be = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | file[at + size_t(i)];
        return v;
    };
    std::vector<std::pair<uint64_t, int64_t>> edits;
    auto inside = [&](size_t from, size_t to, char const* type, std::function<void(size_t, size_t)> const& f) {
        mediatools::eachBox(file, from, to, [&](std::string const& t, size_t start, size_t end) {
            if (t == type) f(start, end);
        });
    };
    inside(0, file.size(), "moov", [&](size_t moov, size_t moovEnd) {
        inside(moov + 8, moovEnd, "trak", [&](size_t trak, size_t trakEnd) {
            uint32_t id = 0;
            inside(trak + 8, trakEnd, "tkhd", [&](size_t tkhd, size_t) {
                id = uint32_t(be(tkhd + (file[tkhd + 8] == 1 ? 28 : 20), 4));
            });
            if (id != trackId) return;
            inside(trak + 8, trakEnd, "edts", [&](size_t edts, size_t edtsEnd) {
                inside(edts + 8, edtsEnd, "elst", [&](size_t elst, size_t) {
                    bool const wide = file[elst + 8] == 1;
                    size_t at = elst + 16;
                    for (uint64_t n = be(elst + 12, 4); n != 0; --n) {
                        uint64_t const duration = be(at, wide ? 8 : 4);
                        uint64_t const media = be(at + (wide ? 8 : 4), wide ? 8 : 4);
                        edits.push_back({duration, wide ? int64_t(media) : int64_t(int32_t(uint32_t(media)))});
                        at += wide ? 20 : 12;
                    }
                });
            });
        });
    });
    return edits;
}

}  // namespace

// Audio that ffmpeg starts 0.35 s late (`-itsoffset`) waits 326 ticks of the
// movie's 1/1000 s, an empty edit; chunks are cut in the video's timescale
// (600, where 326 ms are 195.6 ticks). The flat output and the first chunk
// wait alike, as the input does.
TEST(TrackStartEdits, TheFirstChunkWaitsAsLongAsTheFlatOutput) {
    if (!testproc::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string const dir = testproc::makeTempDir("unfrag-itsoffset");
    auto ffmpeg = [&](std::vector<std::string> const& args) {
        std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        command.insert(command.end(), args.begin(), args.end());
        testproc::Result const r = testproc::run(command);
        EXPECT_EQ(0, r.status) << r.err;
        return r.status == 0;
    };
    std::string const input = dir + "/in.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=d=4:r=25:s=160x120", "-c:v", "libx264", "-g", "25",
                        dir + "/video.mp4"}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=d=4:r=44100", "-c:a", "aac", dir + "/audio.m4a"}));
    ASSERT_TRUE(ffmpeg({"-i", dir + "/video.mp4", "-itsoffset", "0.35", "-i", dir + "/audio.m4a", "-map", "0",
                        "-map", "1", "-c", "copy", "-video_track_timescale", "600", "-movflags",
                        "frag_keyframe+empty_moov+delay_moov+default_base_moof", input}));
    auto const waits = editsOf(testsupport::readFile(input), 2);
    ASSERT_FALSE(waits.empty());
    ASSERT_EQ(-1, waits.front().second) << "the audio does not start with an empty edit";

    testproc::Result r = testproc::run({toolPath(), "-i", input, "-o", dir + "/flat.mp4"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    r = testproc::run({toolPath(), "-s", "-i", input, "-o", dir + "/split.mp4"});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    auto const flat = editsOf(testsupport::readFile(dir + "/flat.mp4"), 2);
    auto const chunk = editsOf(testsupport::readFile(dir + "/split_1.mp4"), 2);
    ASSERT_FALSE(flat.empty());
    ASSERT_FALSE(chunk.empty());
    EXPECT_EQ(waits.front(), flat.front());
    EXPECT_EQ(flat.front(), chunk.front());
    testproc::removeTree(dir);
}
