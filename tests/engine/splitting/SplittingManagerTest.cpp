// Cut times, key-frame alignment and the chunk of each sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "engine/F4VRecordingError.h"
#include "engine/TrackTimeline.h"
#include "engine/splittingmanager.h"

using namespace orx::mp4;

namespace {

struct Model {
    OutputFileList files;
    std::map<uint32_t, TrackTimeline> timelines;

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

    // count samples of one duration from the track's current end; key frames
    // (all samples of a track that is not video) at the times in keys, a new
    // description from each time in switches on.
    void addSamples(uint32_t id, uint32_t count, uint32_t duration, std::vector<uint64_t> const& keys = {},
                    std::vector<uint64_t> const& switches = {}, bool video = true) {
        TrackTimeline& timeline = timelines[id];
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t const at = timeline.decodeEnd();
            if (std::find(switches.begin(), switches.end(), at) != switches.end()) timeline.startDescription();
            bool const sync = !video || std::find(keys.begin(), keys.end(), at) != keys.end();
            timeline.addSample(duration, 0, sync, video);
        }
    }

    // The flat edits of every track are known: the manager can start.
    void init(SplittingManager& manager, bool split = true) {
        for (auto const& track : files.front()->m_model->m_movieBox->m_tracks) {
            timelines[track->m_tkhd.getTrackID()].setEdits(track->m_edts.m_elst.m_entries, 1000,
                                                           track->m_mdia.m_mdhd.getDuration().m_timescale);
        }
        manager.init(&files, split, &timelines);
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
        {"key frame after the next cut adds no cut", {0, 4000, 7000}, {6000, 7000}, {6000, 7000}, {2}},
        {"every chunk that begins between key frames is recorded", {0, 4000, 8000}, {6000, 7000},
         {6000, 7000, 8000}, {2, 3}},
        {"a last chunk without a key frame is recorded", {0, 4000}, {6000}, {6000}, {2}},
        {"cut on a key frame stays", {0, 4000, 8000}, {4000}, {4000}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.addTrack(1, 1000, true);
        m.addSamples(1, 11, 1000, c.keys, c.switches);
        SplittingManager manager;
        m.init(manager);
        EXPECT_EQ(times(manager.m_splitPoints), c.cuts);
        EXPECT_EQ(manager.m_filesWithoutKF, c.withoutKeyFrame);
    }
}

// A description change of another track just after a key frame moves back
// to the key frame when no sample of that track lies in between, also onto
// a cut the video's own change makes there; it stays when one does.
TEST(SplittingManager, DescriptionChangeMovesBackToTheKeyFrame) {
    struct Case {
        char const* name;
        uint64_t audioSwitch;
        std::vector<uint64_t> videoSwitches;
        std::vector<uint64_t> cuts;
        std::vector<int32_t> withoutKeyFrame;
    };
    Case const cases[] = {
        {"first audio sample after the key frame", 4010, {}, {4000}, {}},
        {"the video changes too, at the key frame", 4010, {4000}, {4000}, {}},
        {"an audio sample lies between", 4030, {}, {4030, 8000}, {2}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.addTrack(1, 1000, true);
        m.addTrack(2, 1000, false);
        m.addSamples(1, 300, 40, {0, 4000, 8000}, c.videoSwitches);
        m.timelines[2].reachDecodeTime(0);
        m.addSamples(2, 20, 10);            // 0 .. 200
        m.timelines[2].reachDecodeTime(3990);
        m.addSamples(2, 300, 20, {}, {c.audioSwitch}, false);  // 3990, 4010, ...
        SplittingManager manager;
        m.init(manager);
        EXPECT_EQ(times(manager.m_splitPoints), c.cuts);
        std::vector<int32_t> changing{2};
        if (!c.videoSwitches.empty()) changing = {1, 2};
        std::sort(manager.m_splitPoints.front().m_trackIds.begin(), manager.m_splitPoints.front().m_trackIds.end());
        EXPECT_EQ(manager.m_splitPoints.front().m_trackIds, changing);
        EXPECT_EQ(manager.m_filesWithoutKF, c.withoutKeyFrame);
    }
}

TEST(SplittingManager, MergesCutsOfTracksInTheVideoTimescale) {
    Model m(1000);
    m.addTrack(1, 12800, true);
    m.addTrack(2, 44100, false);
    m.addSamples(1, 100, 512, {0, 25600}, {25600});   // 4 s, a new description at 2 s
    m.addSamples(2, 400, 441, {}, {88200}, false);     // 4 s, at 2 s
    SplittingManager manager;
    m.init(manager);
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
    EXPECT_EQ(manager.chunkShare(2, 2).mediaStart, 88200u);
}

// A pause (an empty edit after shown media) cuts where the media is shown
// again, and the samples after it are placed by the edits; a late start (a
// leading empty edit) is no cut.
TEST(SplittingManager, PausesCutAndLateStartsDoNot) {
    Model m(1000);
    TrackBox& video = m.addTrack(1, 1000, true);
    video.m_edts.m_elst.addSample(500, -1, 1, 0);
    video.m_edts.m_elst.addSample(2000, 0, 1, 0);
    video.m_edts.m_elst.addSample(700, -1, 1, 0);
    video.m_edts.m_elst.addSample(3000, 2000, 1, 0);
    m.addSamples(1, 50, 100, {0, 2000});
    SplittingManager manager;
    m.init(manager);
    EXPECT_EQ(times(manager.m_splitPoints), (std::vector<uint64_t>{3200}));
    EXPECT_EQ(manager.presentationOf(1, 0), 500u);
    EXPECT_EQ(manager.getFile(1900, 1, 1)->m_chunkNumber, 1);
    EXPECT_EQ(manager.getFile(2000, 1, 1)->m_chunkNumber, 2);
    // Times past the edits keep following the last media edit.
    EXPECT_EQ(manager.getFile(9000, 1, 2)->m_chunkNumber, 2);
}

TEST(SplittingManager, WithoutSplitEverySampleGoesToTheModel) {
    Model m;
    m.addTrack(1, 1000, true);
    m.addSamples(1, 20, 1000, {0, 9000}, {9000});
    SplittingManager manager;
    m.init(manager, false);
    EXPECT_TRUE(manager.m_splitPoints.empty());
    EXPECT_EQ(manager.getFile(1), m.files.front());
    EXPECT_EQ(manager.getFile(20000, 1, -1), m.files.front());
}

// Each chunk's share of a track: the samples whose times fall in it, and the
// runs that reach into it, counted once per chunk; also past a gap.
TEST(SplittingManager, CountsEachChunksShareOfATrack) {
    Model m(1000);
    m.addTrack(1, 1000, true);
    TrackTimeline& timeline = m.timelines[1];
    // Run 1: 20 samples of 40 and 10 of 20, all before 1000; then a gap of
    // 500 and run 2: 10 samples of 100 from 1500, the 6th at 2000. New
    // descriptions begin at 1500 and 2000.
    timeline.reachDecodeTime(0);
    timeline.startRun();
    m.addSamples(1, 20, 40, {0});
    m.addSamples(1, 10, 20);
    timeline.reachDecodeTime(1500);
    timeline.startRun();
    m.addSamples(1, 10, 100, {1500, 2000}, {1500, 2000});
    SplittingManager manager;
    m.init(manager);
    ASSERT_EQ(times(manager.m_splitPoints), (std::vector<uint64_t>{1500, 2000}));

    EXPECT_EQ(manager.chunkShare(1, 1).samples, 30u);
    EXPECT_EQ(manager.chunkShare(1, 1).runs, 1u);
    EXPECT_EQ(manager.chunkShare(1, 2).samples, 5u);
    EXPECT_EQ(manager.chunkShare(1, 2).runs, 1u);
    EXPECT_EQ(manager.chunkShare(1, 2).mediaStart, 1500u);
    EXPECT_EQ(manager.chunkShare(1, 3).samples, 5u);
    EXPECT_EQ(manager.chunkShare(1, 3).runs, 1u);
    EXPECT_EQ(manager.chunkShare(1, 3).mediaStart, 2000u);
    EXPECT_EQ(manager.chunkShare(1, 4).samples, 0u);

    // A run that reaches over both cuts counts once in each chunk.
    Model across(1000);
    across.addTrack(1, 1000, true);
    across.timelines[1].startRun();
    across.addSamples(1, 30, 100, {0, 1000, 2000}, {1000, 2000});
    SplittingManager acrossManager;
    across.init(acrossManager);
    for (int32_t chunk : {1, 2, 3}) {
        EXPECT_EQ(acrossManager.chunkShare(1, chunk).samples, 10u) << chunk;
        EXPECT_EQ(acrossManager.chunkShare(1, chunk).runs, 1u) << chunk;
    }
}

// A chunk in which no track has a sample is neither made nor named; its
// description change counts from the next chunk on.
TEST(SplittingManager, ChunksWithoutSamplesAreNotMade) {
    Model m(1000);
    m.addTrack(1, 1000, false);
    m.addTrack(2, 1000, false);
    // Track 1 changes its description at 1000, track 2 at 1000 and 1500
    // after a gap that leaves [1000, 1500) without samples of any track.
    m.addSamples(1, 10, 100, {}, {}, false);
    m.timelines[1].reachDecodeTime(1500);
    m.addSamples(1, 10, 100, {}, {1500}, false);
    m.addSamples(2, 10, 100, {}, {}, false);
    m.timelines[2].reachDecodeTime(1000);
    m.timelines[2].startDescription();
    m.timelines[2].reachDecodeTime(1500);
    m.addSamples(2, 10, 100, {}, {1500}, false);
    SplittingManager manager;
    m.init(manager);
    EXPECT_EQ(times(manager.m_splitPoints), (std::vector<uint64_t>{1500}));
    EXPECT_EQ(manager.chunkShare(1, 2).samples, 10u);
}

// A track the output leaves out (its descriptions unusable) decides
// nothing: its description changes and pauses cut no chunk, its key frames
// are not where cuts fall, and where it ends is not where the last chunk
// ends; it has no share of any chunk.
TEST(SplittingManager, TracksLeftOutDecideNothing) {
    struct Case {
        char const* name;
        bool leftOutIsVideo;
        std::vector<uint64_t> leftOutSwitches;
        bool leftOutPauses;  // at 5000, for 2000
    } const cases[] = {
        {"a video track with a description change", true, {6000}, false},
        {"an audio track with a description change", false, {6000}, false},
        {"an audio track with a pause", false, {}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(1000);
        m.addTrack(1, 1000, true);
        m.addSamples(1, 11, 1000, {0, 4000, 8000});  // 0 .. 11000
        TrackBox& leftOut = m.addTrack(2, 1000, c.leftOutIsVideo);
        leftOut.m_usable = false;
        if (c.leftOutPauses) {
            leftOut.m_edts.m_elst.addSample(5000, 0, 1, 0);
            leftOut.m_edts.m_elst.addSample(2000, -1, 1, 0);
            leftOut.m_edts.m_elst.addSample(10000, 5000, 1, 0);
        }
        m.addSamples(2, 15, 1000, {0, 5000}, c.leftOutSwitches, c.leftOutIsVideo);
        SplittingManager manager;
        m.init(manager);
        EXPECT_EQ(times(manager.m_splitPoints), std::vector<uint64_t>());
        EXPECT_EQ(manager.chunkCount(), 1);
        EXPECT_EQ(manager.presentationEnd(), 11000u);
        EXPECT_EQ(manager.chunkShare(2, 1).samples, 0u);
        EXPECT_EQ(manager.chunkShare(1, 1).samples, 11u);
    }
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

