// A real recording whose audio fragments start later than its video ones:
// the flattened file shows every packet at the time the fragmented input
// and a remux by ffmpeg show it. Skipped without ffmpeg and ffprobe.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/BoxTimes.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/tool/cli/ProcessRun.h"

using testsupport::Bytes;

namespace {

std::string toolPath() {
    char const* fromEnv = std::getenv("UNFRAG_BIN");
    if (fromEnv && *fromEnv) return fromEnv;
    return UNFRAG_BINARY_DIR "/bin/unfrag";
}

uint32_t be32(Bytes const& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Moves the fragments of one track later by `delta` units of its timescale.
void delayTrack(Bytes& file, uint32_t trackId, uint64_t delta) {
    auto each = [&](size_t from, size_t to, auto&& visit) {
        for (size_t at = from; at + 8 <= to;) {
            uint32_t size = be32(file, at);
            if (size < 8 || at + size > to) return;
            visit(std::string(reinterpret_cast<char const*>(&file[at + 4]), 4), at, at + size);
            at += size;
        }
    };
    each(0, file.size(), [&](std::string const& type, size_t start, size_t end) {
        if (type != "moof") return;
        each(start + 8, end, [&](std::string const& type, size_t start, size_t end) {
            if (type != "traf") return;
            uint32_t id = 0;
            each(start + 8, end, [&](std::string const& type, size_t start, size_t) {
                if (type == "tfhd") id = be32(file, start + 12);
                if (type != "tfdt" || id != trackId) return;
                size_t const at = start + 12;
                if (file[start + 8] == 1) {
                    uint64_t t = (uint64_t(be32(file, at)) << 32 | be32(file, at + 4)) + delta;
                    putBe32(file, at, uint32_t(t >> 32));
                    putBe32(file, at + 4, uint32_t(t));
                } else {
                    putBe32(file, at, be32(file, at) + uint32_t(delta));
                }
            });
        });
    });
}

// Every packet of one stream: its times and size, as ffprobe reads them.
// (Durations are left out: the fragmented input cannot tell its first one.)
std::string packets(std::string const& path, char const* stream) {
    testproc::Result r = testproc::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                        "packet=pts_time,dts_time,size", "-of", "csv=p=0", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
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
