// The presentation reader and check themselves, on crafted files whose
// times are worked out by hand from their boxes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"

namespace presentationtest {
namespace {

using namespace testsupport;

Rational seconds(int64_t num, int64_t den = 1) { return Rational::of(num, den); }

std::vector<SampleSpec> bFrames(size_t count) {
    std::vector<SampleSpec> samples = videoSamples(count, 40, 8);
    int32_t const pattern[] = {80, 160, 40, 40};
    for (size_t i = 0; i < samples.size(); ++i) samples[i].compositionOffset = pattern[i % 4];
    return samples;
}

FragmentSpec& withOffsets(FragmentSpec& f) {
    f.trafs[0].runs[0].flags |= kTrunCompositionOffset;
    return f;
}

// Empty, media, empty, media: each sample's time is the start of the media
// edit that shows it plus its distance from the edit's media time; what no
// edit reaches is hidden.
TEST(PresentationReader, PauseEditsPlaceEverySample) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).edits = {{100, -1}, {1000, 80}, {500, -1}, {920, 1080}};
    withOffsets(b.addFragment(1, bFrames(50)));
    Presentation const p = readPresentation(b.build());
    ASSERT_TRUE(p.errors.empty()) << p.errors.front();
    std::vector<PresentedSample> const& s = p.track(1)->samples;
    ASSERT_EQ(50u, s.size());
    EXPECT_TRUE(s[0].shown);
    EXPECT_EQ(seconds(1, 10), s[0].time);        // composition 80, the first edit's media time
    EXPECT_EQ(seconds(22, 100), s[1].time);      // composition 200
    EXPECT_EQ(seconds(16, 10), s[26].time);      // composition 1080: the second media edit's start
    EXPECT_EQ(seconds(1060, 1000), s[24].time);  // composition 1040, in the first media edit
    EXPECT_EQ(seconds(168, 100), s[25].time);    // composition 1160, in the second
    EXPECT_FALSE(s[49].shown);                   // composition 2120, past the last edit
    EXPECT_TRUE(s[0].key);
    EXPECT_FALSE(s[1].key);
}

// Version 1 runs carry signed offsets; a late decode time without edit list
// shows the track late; a decode-time jump beyond 2^32 units stays exact.
TEST(PresentationReader, DecodeTimesAndSignedOffsets) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 90000);
    b.addAudioTrack(2, 44100);
    b.trackStartTimes[2] = 22050;
    std::vector<SampleSpec> video = videoSamples(4, 3600, 4);
    int32_t const offsets[] = {0, 7200, -3600, 0};
    for (size_t i = 0; i < video.size(); ++i) video[i].compositionOffset = offsets[i];
    withOffsets(b.addFragment(1, video));
    b.addFragment(2, audioSamples(3, 1024));
    b.addFragment(1, videoSamples(2, 3600, 4)).trafs[0].baseMediaDecodeTime = uint64_t(90000) * 48240 + 36000;
    Presentation const p = readPresentation(b.build());
    ASSERT_TRUE(p.errors.empty()) << p.errors.front();
    std::vector<PresentedSample> const& v = p.track(1)->samples;
    ASSERT_EQ(6u, v.size());
    EXPECT_EQ(seconds(120, 1000), v[1].time);  // decode 3600 + 7200
    EXPECT_EQ(seconds(40, 1000), v[2].time);   // decode 7200 - 3600
    EXPECT_EQ(seconds(482404, 10), v[4].time);
    EXPECT_EQ(seconds(1, 2), p.track(2)->samples[0].time);
    EXPECT_EQ(seconds(22050 + 1024, 44100), p.track(2)->samples[1].time);
}

// A duration of 0 runs to the end of the media in a fragmented file, and
// shows nothing in a flat one.
TEST(PresentationReader, ZeroDurationEditDependsOnTheLayout) {
    for (bool fragmented : {true, false}) {
        FragmentedFileBuilder b;
        b.writeMvex = fragmented;
        b.addAudioTrack(2, 44100).edits = {{0, 1024}};
        b.addFragment(2, audioSamples(4, 1024));
        Presentation const p = readPresentation(b.build());
        std::vector<PresentedSample> const& s = p.track(2)->samples;
        ASSERT_EQ(4u, s.size());
        EXPECT_FALSE(s[0].shown);  // the priming frame
        EXPECT_EQ(fragmented, s[1].shown);
        if (fragmented) {
            EXPECT_EQ(seconds(0), s[1].time);
            EXPECT_EQ(seconds(2048, 44100), s[3].time);
        }
    }
}

// Track fragments that name no base offset: the first starts at its movie
// fragment, the next where the one before it ends its data, unless the
// fragment says its base is the movie fragment.
TEST(PresentationReader, BaseOffsetsOfTrackFragments) {
    for (uint32_t flags : {0u, kTfhdDefaultBaseIsMoof}) {
        FragmentedFileBuilder b;
        b.addVideoTrack(1, 1000);
        b.addAudioTrack(2, 1000);
        FragmentSpec f;
        for (uint32_t track : {1u, 2u}) {
            TrafSpec t;
            t.trackId = track;
            t.tfhdFlags = flags;
            RunSpec r;
            r.samples = track == 1 ? videoSamples(3, 40) : audioSamples(4, 20, 7);
            t.runs.push_back(r);
            f.trafs.push_back(t);
        }
        b.fragments.push_back(f);
        Presentation const p = readPresentation(b.build());
        ASSERT_TRUE(p.errors.empty()) << p.errors.front();
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(videoSamples(3, 40)[i].data, p.track(1)->samples[i].bytes);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(audioSamples(4, 20, 7)[i].data, p.track(2)->samples[i].bytes);
    }
}

TEST(PresentationReader, PlaylistNamesAreDecoded) {
    std::string const smil =
        "<smil xmlns=\"x\"><head/><body><seq><video region=\"content\" src=\"rtmp://localhost/vod/mp4:a&amp;b_1.mp4\"/>"
        "<video region=\"content\" src=\"rtmp://localhost/vod/mp4:%25%ff_2.mp4\"/></seq></body></smil >";
    EXPECT_EQ((std::vector<std::string>{"a&b_1.mp4", "%\xff_2.mp4"}), playlistSources(smil));
}

FragmentedFileBuilder twoTracks(uint64_t audioStart, size_t videoFrom, size_t videoCount, size_t audioFrom,
                                size_t audioCount) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 1000);
    b.trackStartTimes[2] = audioStart;
    std::vector<SampleSpec> const video = videoSamples(50, 40, 25);
    std::vector<SampleSpec> const audio = audioSamples(100, 20);
    b.addFragment(1, {video.begin() + long(videoFrom), video.begin() + long(videoFrom + videoCount)});
    b.addFragment(2, {audio.begin() + long(audioFrom), audio.begin() + long(audioFrom + audioCount)});
    return b;
}

// A track shown later than its input shows it is found, by how much.
TEST(PresentationCheck, FlatOutputWithAShiftedTrack) {
    Presentation const input = readPresentation(twoTracks(0, 0, 50, 0, 100).build());
    EXPECT_TRUE(compareFlat(input, input, "same").empty());
    Findings const f = compareFlat(input, readPresentation(twoTracks(500, 0, 50, 0, 100).build()), "late");
    ASSERT_EQ(1u, f.summary.size()) << f.text();
    EXPECT_NE(std::string::npos, f.summary[0].find("track 2 (soun): 100 of 100 samples mistimed, by +500.000 ms"))
        << f.text();
}

// A flat output has one start for all its tracks: a time every track waits
// may be taken away, but a track that keeps its own start while the others
// lose theirs is found, whichever track starts late.
TEST(PresentationCheck, FlatOutputHoldsTracksAgainstEachOther) {
    Presentation const lateAudio = readPresentation(twoTracks(500, 0, 50, 0, 100).build());
    FragmentedFileBuilder bothLate = twoTracks(800, 0, 50, 0, 100);
    bothLate.trackStartTimes[1] = 300;
    EXPECT_TRUE(compareFlat(lateAudio, readPresentation(bothLate.build()), "common").empty())
        << compareFlat(lateAudio, readPresentation(bothLate.build()), "common").text();

    Presentation const together = readPresentation(twoTracks(0, 0, 50, 0, 100).build());
    Findings const audio = compareFlat(lateAudio, together, "each at its own start");
    ASSERT_EQ(1u, audio.summary.size()) << audio.text();
    EXPECT_NE(std::string::npos, audio.summary[0].find("track 2 (soun): 100 of 100 samples mistimed, by -500.000 ms"))
        << audio.text();

    FragmentedFileBuilder lateVideo = twoTracks(0, 0, 50, 0, 100);
    lateVideo.trackStartTimes[1] = 820;
    Findings const video = compareFlat(readPresentation(lateVideo.build()), together, "each at its own start");
    ASSERT_EQ(1u, video.summary.size()) << video.text();
    EXPECT_NE(std::string::npos, video.summary[0].find("track 2 (soun): 100 of 100 samples mistimed, by +820.000 ms"))
        << video.text();
}

// Chunk 2 starts at the video key frame of 1 s and its audio with it; a
// chunk the playlist leaves out must have its span named on the console.
TEST(PresentationCheck, ChunksAgainstTheirStartAndThePlaylist) {
    ScratchDir dir("unfrag-presentation-check");
    ASSERT_FALSE(dir.path().empty());
    twoTracks(0, 0, 25, 0, 50).writeTo(dir.path() + "/out_1.mp4");
    twoTracks(0, 25, 25, 50, 50).writeTo(dir.path() + "/out_2.mp4");
    Presentation const input = readPresentation(twoTracks(0, 0, 50, 0, 100).build());
    SplitRun run;
    run.chunkPaths = chunkFilesOf(dir.path() + "/out.mp4");
    ASSERT_EQ(2u, run.chunkPaths.size());
    run.playlist = {"out_1.mp4", "out_2.mp4"};
    EXPECT_TRUE(compareChunks(input, run).empty()) << compareChunks(input, run).text();

    run.playlist = {"out_1.mp4"};
    Findings const silent = compareChunks(input, run);
    ASSERT_EQ(1u, silent.summary.size()) << silent.text();
    EXPECT_NE(std::string::npos, silent.summary[0].find("out_2.mp4 is not in the playlist")) << silent.text();
    run.console = "Warning: FileChunk[2] holds no key frame: 1.000 s to 2.000 s are not in the playlist\n";
    EXPECT_TRUE(compareChunks(input, run).empty()) << compareChunks(input, run).text();
    // The span the playlist skips holds the start of every sample left out
    // (the last, audio, starts at 1.98 s); a span that misses one is not it.
    run.console = "Warning: FileChunk[2] starts between key frames: 1.000 s to 1.980 s are not played.\n";
    EXPECT_TRUE(compareChunks(input, run).empty()) << compareChunks(input, run).text();
    run.console = "Warning: FileChunk[2] starts between key frames: 1.000 s to 1.900 s are not played.\n";
    EXPECT_EQ(1u, compareChunks(input, run).summary.size()) << compareChunks(input, run).text();
    run.console.clear();
    run.playlist = {"out_1.mp4", "out_2.mp4"};

    // A chunk whose video cannot be decoded from its start.
    twoTracks(0, 0, 20, 0, 40).writeTo(dir.path() + "/out_1.mp4");
    twoTracks(0, 20, 30, 40, 60).writeTo(dir.path() + "/out_2.mp4");
    Findings const midGop = compareChunks(input, run);
    ASSERT_EQ(1u, midGop.summary.size()) << midGop.text();
    EXPECT_NE(std::string::npos, midGop.summary[0].find("out_2.mp4, whose video begins with a frame that is not a key"))
        << midGop.text();

    // Audio that starts 20 ms late in chunk 2 is 20 ms off against its video.
    twoTracks(0, 0, 25, 0, 50).writeTo(dir.path() + "/out_1.mp4");
    twoTracks(20, 25, 25, 50, 50).writeTo(dir.path() + "/out_2.mp4");
    Findings const late = compareChunks(input, run);
    ASSERT_EQ(1u, late.summary.size()) << late.text();
    EXPECT_NE(std::string::npos,
              late.summary[0].find("out_2.mp4 track 2 (soun): 50 of 50 samples mistimed, by +20.000 ms"))
        << late.text();
}

}  // namespace
}  // namespace presentationtest
