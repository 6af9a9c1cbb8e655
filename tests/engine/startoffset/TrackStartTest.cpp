// Tracks whose fragments start at different decode times keep their relative
// start in the flattened file: the later ones get a leading empty edit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/f4vflattener.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;
using enginetest::OutputFile;
using enginetest::readBack;
using Edit = enginetest::TrackTables::Edit;
using Edits = std::vector<Edit>;

namespace {

std::string writeInput(FragmentedFileBuilder const& b, std::string const& name) {
    std::string const in = freshScratchPath(name + "_in.mp4");
    b.writeTo(in);
    return in;
}

OutputFile flatten(FragmentedFileBuilder const& b, std::string const& name) {
    std::string const in = writeInput(b, name);
    std::string const out = freshScratchPath(name + "_out.mp4");
    EXPECT_EQ(0, convertQuietly(in, out));
    return readBack(out);
}

// Video at 25 frames a second (90 kHz) and AAC frames of 1024 samples at
// 48 kHz, in fragments of one second, starting at the given decode times.
FragmentedFileBuilder avInput(uint64_t videoStart, uint64_t audioStart, int seconds = 2) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 90000);
    b.addAudioTrack(2, 48000);
    b.trackStartTimes[1] = videoStart;
    b.trackStartTimes[2] = audioStart;
    for (int s = 0; s < seconds; ++s) {
        b.addFragment(1, videoSamples(25, 3600, 25, size_t(s) * 25));
        b.addFragment(2, audioSamples(47, 1024));
    }
    return b;
}

// 2 s of video and 47 * 2 AAC frames, in the movie timescale of 1000.
uint64_t const kVideoMs = 2000;
uint64_t const kAudioMs = (47 * 2 * 1024 * 1000 + 24000) / 48000;  // 2005
// An edit that shows the audio to its end lasts until its last sample ends,
// rounded up.
uint64_t const kAudioEditMs = (47 * 2 * 1024 * 1000 + 47999) / 48000;  // 2006

}  // namespace

TEST(TrackStart, LaterAudioGetsLeadingEmptyEdit) {
    OutputFile o = flatten(avInput(0, 24000), "late_audio");  // audio 0.5 s after video
    ASSERT_TRUE(o.track(1) && o.track(2));
    EXPECT_TRUE(o.track(1)->edits.empty());
    EXPECT_EQ(o.track(2)->edits, (Edits{{500, -1}, {kAudioEditMs, 0}}));
    EXPECT_EQ(o.track(2)->elstVersion, 0);
    // The media itself is not shifted; the track lasts the gap longer.
    EXPECT_EQ(o.track(2)->mediaDuration, 47u * 2 * 1024);
    EXPECT_EQ(o.track(2)->trackDuration, 500 + kAudioEditMs);
    EXPECT_EQ(o.track(1)->trackDuration, kVideoMs);
    EXPECT_EQ(o.movieDuration, 500 + kAudioEditMs);
}

// Only the offsets between the tracks count: a common start, however late
// (10 hours here, beyond 32 bits at 90 kHz), adds no blank.
TEST(TrackStart, OffsetsBetweenTracksOnly) {
    uint64_t const tenHoursVideo = 36000ull * 90000;
    uint64_t const tenHoursAudio = 36000ull * 48000;
    struct Case {
        char const* name;
        uint64_t videoStart, audioStart;
        Edits videoEdits, audioEdits;
        uint64_t movieDuration;
    } const cases[] = {
        {"both_at_zero", 0, 0, {}, {}, kAudioMs},
        {"both_ten_hours", tenHoursVideo, tenHoursAudio, {}, {}, kAudioMs},
        {"audio_later_after_ten_hours", tenHoursVideo, tenHoursAudio + 24000, {}, {{500, -1}, {kAudioEditMs, 0}},
         500 + kAudioEditMs},
        {"video_later", 27000, 0, {{300, -1}, {kVideoMs, 0}}, {}, 300 + kVideoMs},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFile o = flatten(avInput(c.videoStart, c.audioStart), std::string("offsets_") + c.name);
        ASSERT_TRUE(o.track(1) && o.track(2));
        EXPECT_EQ(o.track(1)->edits, c.videoEdits);
        EXPECT_EQ(o.track(2)->edits, c.audioEdits);
        EXPECT_EQ(o.movieDuration, c.movieDuration);
        EXPECT_EQ(o.mvhdVersion, 0);
    }
}

// Without any offset the movie box is exactly what it was without the
// start-time handling: no edts appears at all.
TEST(TrackStart, CommonStartWritesNoEditBox) {
    OutputFile o = flatten(avInput(90000, 48000), "common_start");
    std::string const bytes(o.bytes.begin(), o.bytes.end());
    EXPECT_EQ(bytes.find("edts"), std::string::npos);
}

// A track whose input already has an edit list keeps its meaning: the edit
// shows media time 0 on, but the audio's media starts 500 ms later, so it
// waits 100 + 500 ms and shows the 1505 ms of media left in the edit.
TEST(TrackStart, InputEditListKeepsItsMeaning) {
    FragmentedFileBuilder b = avInput(0, 24000);
    b.tracks[1].edits = {{100, -1}, {kAudioMs, 0}};
    OutputFile o = flatten(b, "input_edits");
    ASSERT_TRUE(o.track(2));
    EXPECT_EQ(o.track(2)->edits, (Edits{{600, -1}, {kAudioMs - 500, 0}}));
    EXPECT_TRUE(o.track(1)->edits.empty());
}

// Tracks that show no sample in the output (none in the fragments, or none
// it can describe) do not pull the earliest start down.
TEST(TrackStart, TracksWithoutSamplesDoNotCount) {
    FragmentedFileBuilder b = avInput(27000, 38400);  // 0.3 s and 0.8 s
    b.addAudioTrack(3, 48000);
    TrackSpec& unusable = b.addVideoTrack(4, 90000);
    SampleEntrySpec unknown;
    unknown.type = "zzzz";
    unknown.rawPayload = Bytes(8, 0);
    unusable.descriptions = {unknown};
    b.addFragment(4, videoSamples(5, 3600));
    OutputFile o = flatten(b, "sampleless_track");
    ASSERT_TRUE(o.track(1) && o.track(2));
    EXPECT_FALSE(o.track(3));
    EXPECT_FALSE(o.track(4));
    EXPECT_TRUE(o.track(1)->edits.empty());
    EXPECT_EQ(o.track(2)->edits, (Edits{{500, -1}, {kAudioEditMs, 0}}));
}

// A gap beyond 32 bits of the movie timescale takes the long forms of the
// edit list and the track and movie headers.
TEST(TrackStart, LongGapUsesVersionOneBoxes) {
    uint64_t const days = 50;  // 4 320 000 000 ms
    OutputFile o = flatten(avInput(0, days * 86400 * 48000), "long_gap");
    ASSERT_TRUE(o.track(2));
    uint64_t const gap = days * 86400 * 1000;
    EXPECT_EQ(o.track(2)->elstVersion, 1);
    EXPECT_EQ(o.track(2)->edits, (Edits{{gap, -1}, {kAudioEditMs, 0}}));
    EXPECT_EQ(o.track(2)->tkhdVersion, 1);
    EXPECT_EQ(o.track(2)->trackDuration, gap + kAudioEditMs);
    EXPECT_EQ(o.mvhdVersion, 1);
    EXPECT_EQ(o.movieDuration, gap + kAudioEditMs);
    EXPECT_EQ(o.track(1)->tkhdVersion, 0);
}

// A start offset makes no cut of its own: the split output is the one
// chunk it is without the offset, and shows the late track as late as the
// flat output does.
TEST(TrackStart, SplitOutputKeepsTheOffsetAndMakesNoExtraChunk) {
    for (uint64_t audioStart : {uint64_t(0), uint64_t(24000)}) {
        SCOPED_TRACE(audioStart);
        std::string const dir = testproc::makeTempDir("unfrag-startoffset");
        std::string const in = writeInput(avInput(0, audioStart), "split_" + std::to_string(audioStart));
        ASSERT_EQ(0, convertQuietly(in, dir + "/out.mp4", true));
        EXPECT_EQ(::access((dir + "/out_2.mp4").c_str(), F_OK), -1);
        OutputFile o = readBack(dir + "/out_1.mp4");
        ASSERT_TRUE(o.track(1) && o.track(2));
        EXPECT_TRUE(o.track(1)->edits.empty());
        if (audioStart == 0) {
            EXPECT_TRUE(o.track(2)->edits.empty());
        } else {
            EXPECT_EQ(o.track(2)->edits, (Edits{{500, -1}, {kAudioEditMs, 0}}));
        }
        EXPECT_EQ(o.track(2)->durations.size(), 47u * 2);
        testproc::removeTree(dir);
    }
}
