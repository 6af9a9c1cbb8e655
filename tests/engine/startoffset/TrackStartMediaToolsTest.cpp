// A real recording whose audio fragments start later than its video ones:
// the flattened file shows every packet at the time the fragmented input
// and a remux by ffmpeg show it. Skipped without ffmpeg and ffprobe.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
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
