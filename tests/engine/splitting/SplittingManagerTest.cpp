// Cut times, key-frame alignment and the chunk of each sample.
#include <gtest/gtest.h>

#include <memory>

#include "engine/F4VRecordingError.h"
#include "engine/splittingmanager.h"

using namespace orx::mp4;

namespace {

struct Model {
    OutputFileList files;

    Model(uint32_t movieTimescale = 1000) {
        auto output = std::make_shared<OutputF4VFile>(NBString(L"dir/out.f4v"));
        output->m_model = std::make_shared<F4VFile>();
        output->m_model->m_movieBox->m_mvhd.setDuration(Mp4Duration(0, movieTimescale));
        files.push_back(output);
    }

    TrackBox& addTrack(uint32_t id, uint32_t timescale, bool video) {
        auto track = std::make_shared<TrackBox>();
        track->m_tkhd.setTrackID(id);
        track->m_mdia.m_mdhd.setDuration(Mp4Duration(0, timescale));
        track->m_videoDescRead = video;
        track->m_usable = true;
        files.front()->m_model->m_movieBox->m_tracks.push_back(track);
        return *track;
    }
};

std::vector<uint64_t> times(std::vector<SplitPoint> const& points) {
    std::vector<uint64_t> out;
    for (auto const& p : points) out.push_back(p.m_time);
    return out;
}

}  // namespace

TEST(SplittingManager, AlignsCutsWithKeyFrames) {
    struct Case {
        char const* name;
        std::vector<uint64_t> keys, switches;
        std::vector<uint64_t> cuts;
        std::vector<int32_t> withoutKeyFrame;
    };
    Case const cases[] = {
        {"cut between key frames gets a plain cut at the next", {0, 4000, 8000}, {6000}, {6000, 8000}, {2}},
        {"key frame after the next cut adds nothing", {0, 4000, 7000}, {6000, 7000}, {6000, 7000}, {}},
        {"only the last chunk is recorded", {0, 4000, 8000}, {6000, 7000}, {6000, 7000, 8000}, {3}},
        {"cut on a key frame stays", {0, 4000, 8000}, {4000}, {4000}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        TrackBox& video = m.addTrack(1, 1000, true);
        video.m_keyFrameTimes = c.keys;
        video.addSwitchPoint(0);
        for (uint64_t s : c.switches) video.addSwitchPoint(s);
        SplittingManager manager;
        manager.init(&m.files, true);
        EXPECT_EQ(times(manager.m_splitPoints), c.cuts);
        EXPECT_EQ(manager.m_filesWithoutKF, c.withoutKeyFrame);
        EXPECT_TRUE(video.m_keyFrameTimes.empty());
    }
}

TEST(SplittingManager, MergesCutsOfTracksInTheVideoTimescale) {
    Model m(1000);
    TrackBox& video = m.addTrack(1, 12800, true);
    TrackBox& audio = m.addTrack(2, 44100, false);
    video.m_keyFrameTimes = {0, 25600};
    video.addSwitchPoint(0);
    video.addSwitchPoint(25600);  // 2 s
    audio.addSwitchPoint(0);
    audio.addSwitchPoint(88200);  // 2 s
    SplittingManager manager;
    manager.init(&m.files, true);
    ASSERT_EQ(manager.m_splitPoints.size(), 1u);
    EXPECT_EQ(manager.m_splitPoints[0].m_time, 25600u);
    EXPECT_EQ(manager.m_splitPoints[0].m_trackIds, (std::vector<int32_t>{1, 2}));

    // Audio at 88064 units (1.9969 s) is before the cut, 88200 at it.
    EXPECT_EQ(manager.getFile(88064, 2, 1)->m_chunkNumber, 1);
    auto second = manager.getFile(88200, 2, 1);
    EXPECT_EQ(second->m_chunkNumber, 2);
    EXPECT_EQ(std::wstring(second->m_name.c_str()), L"dir/out_2.f4v");
    EXPECT_EQ(manager.getFile(25599, 1, 1)->m_chunkNumber, 1);
    EXPECT_EQ(manager.getFile(25600, 1, 1), second);
}

TEST(SplittingManager, EmptyEditsCutAndShiftSampleTimes) {
    Model m(1000);
    TrackBox& video = m.addTrack(1, 1000, true);
    video.m_edts.m_elst.addSample(500, -1, 1, 0);
    video.m_edts.m_elst.addSample(5000, 0, 1, 0);
    video.m_keyFrameTimes = {500};
    SplittingManager manager;
    manager.init(&m.files, true);
    EXPECT_EQ(times(manager.m_splitPoints), (std::vector<uint64_t>{500}));
    EXPECT_EQ(manager.getFile(0, 1, 1)->m_chunkNumber, 2);
    // Times past the edits keep following the last gap instead of failing.
    EXPECT_EQ(manager.getFile(9000, 1, 2)->m_chunkNumber, 2);
}

TEST(SplittingManager, WithoutSplitEverySampleGoesToTheModel) {
    Model m;
    TrackBox& video = m.addTrack(1, 1000, true);
    video.addSwitchPoint(0);
    video.addSwitchPoint(9000);
    SplittingManager manager;
    manager.init(&m.files, false);
    EXPECT_TRUE(manager.m_splitPoints.empty());
    EXPECT_EQ(manager.getFile(1), m.files.front());
    EXPECT_EQ(manager.getFile(20000, 1, -1), m.files.front());
}

TEST(SplittingManager, MergeCombinesEqualTimesAcrossLists) {
    std::vector<std::vector<SplitPoint>> lists = {
        {SplitPoint(1, 10, true), SplitPoint(1, 30, true)},
        {SplitPoint(2, 10, true)},
        {SplitPoint(3, 20, false)},
    };
    auto merged = SplittingManager::mergeVoVSplitPoints(lists);
    EXPECT_EQ(times(merged), (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_EQ(merged[0].m_trackIds, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(SplittingManager::mergeVoVSplitPoints({}).empty());
}

// Each chunk's share of a track: the samples whose times fall in it, and the
// runs that reach into it, counted once per chunk; also past an empty edit.
TEST(SplittingManager, CountsEachChunksShareOfATrack) {
    Model m(1000);
    TrackBox& video = m.addTrack(1, 1000, true);
    video.m_keyFrameTimes = {0, 1000, 2000};
    video.addSwitchPoint(0);
    video.addSwitchPoint(1000);
    video.addSwitchPoint(2000);
    SplittingManager manager;
    manager.init(&m.files, true);
    ASSERT_EQ(times(manager.m_splitPoints), (std::vector<uint64_t>{1000, 2000}));

    SampleTimeline timeline;
    // Run 1: 20 samples of 40 and 10 of 20, all before 1000; then a gap of
    // 500 and run 2: 10 samples of 100 from 1500, the 6th at 2000.
    timeline.startRun();
    for (int i = 0; i < 20; ++i) timeline.addSample(40);
    for (int i = 0; i < 10; ++i) timeline.addSample(20);
    timeline.addGap(1500 - 1000);
    timeline.startRun();
    for (int i = 0; i < 10; ++i) timeline.addSample(100);
    manager.countChunkShares(1, timeline);

    EXPECT_EQ(manager.chunkShare(1, 1).samples, 30u);
    EXPECT_EQ(manager.chunkShare(1, 1).runs, 1u);
    EXPECT_EQ(manager.chunkShare(1, 2).samples, 5u);
    EXPECT_EQ(manager.chunkShare(1, 2).runs, 1u);
    EXPECT_EQ(manager.chunkShare(1, 3).samples, 5u);
    EXPECT_EQ(manager.chunkShare(1, 3).runs, 1u);
    EXPECT_EQ(manager.chunkShare(1, 4).samples, 0u);

    // A run that reaches over both cuts counts once in each chunk.
    SampleTimeline across;
    across.startRun();
    for (int i = 0; i < 30; ++i) across.addSample(100);
    manager.countChunkShares(1, across);
    for (int32_t chunk : {1, 2, 3}) {
        EXPECT_EQ(manager.chunkShare(1, chunk).samples, 10u) << chunk;
        EXPECT_EQ(manager.chunkShare(1, chunk).runs, 1u) << chunk;
    }
}
