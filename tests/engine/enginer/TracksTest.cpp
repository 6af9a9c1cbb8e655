/*
 * Checks what the flattener's first pass reads from the movie box's track-level boxes. Each test
 * starts from videoMovie(), changes one field of the builder or its built bytes, and runs
 * readPassOne. It then checks the status the pass stopped with, the warnings it logged, or the
 * values copied into the movie and track models. Track 1 is the builder's one video track
 * throughout, and statuses and warning texts are compared as they stand.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/enginer/ReadingSupport.h"

using namespace testsupport;
using enginer::readPassOne;
using enginer::videoMovie;

TEST(Tracks, MovieLevelMetadataHandlerLeavesTheTrackAlone) {
    FragmentedFileBuilder b = videoMovie();
    // A handler box in a movie-level meta box must not be taken for the track's handler: the track
    // keeps its own name and its video type.
    b.movieMetaHandler = true;
    b.tracks[0].handlerName = "VideoHandler";
    auto r = readPassOne(b, "metahdlr");
    ASSERT_EQ(r.status, 0);
    auto t = r.track(1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->m_mdia.m_hdlr.getHandlerName(), "VideoHandler");
    EXPECT_EQ(t->m_mdia.m_hdlr.getHandlerType(), orx::mp4::fourCC("vide"));
}

TEST(Tracks, TrackChildBoxesOutsideATrackArePassedOver) {
    FragmentedFileBuilder b = videoMovie();
    // Boxes that belong inside a track, placed straight in the movie box, are skipped without a
    // status, and the movie still holds just the one track.
    b.extraMoovBoxes.push_back(makeFullBox("mdhd", 0, 0, Bytes(20, 0)));
    b.extraMoovBoxes.push_back(makeFullBox("hdlr", 0, 0, Bytes(24, 0)));
    b.extraMoovBoxes.push_back(makeFullBox("elst", 0, 0, Bytes{0, 0, 0, 0}));
    b.extraMoovBoxes.push_back(makeFullBox("stsd", 0, 0, Bytes{0, 0, 0, 1}));
    auto r = readPassOne(b, "outside");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.movie().m_tracks.size(), 1u);
}

TEST(Tracks, TrackHeaderWithIdZeroIsPassedOver) {
    FragmentedFileBuilder b = videoMovie();
    b.tracks[0].trackId = 0;
    // With its trex and fragments gone, nothing else names the track, so status 14 and warning 103
    // come from the zero-ID header alone, and no track is kept.
    b.tracks[0].writeTrex = false;
    b.fragments.clear();
    auto r = readPassOne(b, "tkhd0");
    EXPECT_EQ(r.status, 14);
    EXPECT_TRUE(r.warned("-103\tFound incomplete track."));
    EXPECT_TRUE(r.movie().m_tracks.empty());
}

TEST(Tracks, TrackLimit) {
    for (int count : {64, 65}) {
        FragmentedFileBuilder b = videoMovie();
        // Track 1 already exists, so adding IDs 2..count gives count tracks in all: 64 reads with
        // status 0, and 65 stops with 15.
        for (int id = 2; id <= count; ++id) b.addVideoTrack(id);
        auto r = readPassOne(b, "limit");
        EXPECT_EQ(r.status, count == 64 ? 0 : 15) << count;
    }
}

TEST(Tracks, FragmentTracksCountAgainstTheLimit) {
    FragmentedFileBuilder b = videoMovie();
    // These fragments name tracks the movie box does not declare, yet they count toward the same
    // limit: tracks 1..64 pass, and the 65th gives status 15.
    for (uint32_t id = 2; id <= 64; ++id) b.addFragment(id, audioSamples(1, 10));
    EXPECT_EQ(readPassOne(b, "fraglimit").status, 0);
    b.addFragment(65, audioSamples(1, 10));
    EXPECT_EQ(readPassOne(b, "fraglimit").status, 15);
}

TEST(Tracks, HeaderStatuses) {
    struct Case {
        const char* name;
        std::function<void(FragmentedFileBuilder&)> change;
        int status;
    } cases[] = {
        {"mvhd version 2", [](FragmentedFileBuilder& b) { b.mvhdVersion = 2; }, 123},
        {"movie timescale 0", [](FragmentedFileBuilder& b) { b.movieTimescale = 0; }, 21},
        {"media timescale 0", [](FragmentedFileBuilder& b) { b.tracks[0].timescale = 0; }, 21},
        // Without its header the movie has no timescale at all.
        {"no movie header",
         [](FragmentedFileBuilder& b) {
             // Overwrites the first "mvhd" type in the built bytes with "free", so the movie
             // header is no longer recognised and the movie has no timescale.
             b.postProcess = [](Bytes& file) {
                 static char const header[] = "mvhd";
                 auto const at = std::search(file.begin(), file.end(), header, header + 4);
                 ASSERT_NE(at, file.end());
                 std::copy_n("free", 4, at);
             };
         },
         21},
        {"second movie box",
         [](FragmentedFileBuilder& b) {
             // Builds a second whole movie and takes its movie-box bytes, from moovOffset up to
             // its first moof, as an extra top-level box, so the input holds two movie boxes.
             FragmentedFileBuilder other = videoMovie();
             Bytes all = other.build();
             b.extraTopLevelBoxes.push_back(
                 Bytes(all.begin() + other.moovOffset, all.begin() + other.moofOffsets[0]));
         },
         19},
        {"trex for track 0",
         [](FragmentedFileBuilder& b) {
             // A trex whose 20 payload bytes are all zero names track ID 0.
             b.extraMoovBoxes.push_back(makeBox("mvex", makeFullBox("trex", 0, 0, Bytes(20, 0))));
         },
         121},
        {"version 1 headers", [](FragmentedFileBuilder& b) {
             b.mvhdVersion = 1;
             b.tracks[0].tkhdVersion = 1;
             b.tracks[0].mdhdVersion = 1;
         }, 0},
    };
    // Each case starts from a fresh builder, so the changes of one case never carry into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = videoMovie();
        c.change(b);
        EXPECT_EQ(readPassOne(b, "headers").status, c.status);
    }
}

TEST(Tracks, HeadersAreCopied) {
    FragmentedFileBuilder b = videoMovie();
    b.movieTimescale = 600;
    b.movieDuration = 1234;
    b.tracks[0].timescale = 12800;
    b.tracks[0].language = 0x15C7;
    b.tracks[0].width = 640;
    b.tracks[0].height = 360;
    auto r = readPassOne(b, "copied");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.movie().m_mvhd.getDuration().m_timescale, 600u);
    EXPECT_EQ(r.movie().m_mvhd.getDuration().m_duration, 1234u);
    auto t = r.track(1);
    EXPECT_EQ(t->m_mdia.m_mdhd.getDuration().m_timescale, 12800u);
    // Only the low 15 bits are compared, because the top bit of the mdhd language field is padding
    // and not part of the code.
    EXPECT_EQ(t->m_mdia.m_mdhd.getLanguage() & 0x7FFF, 0x15C7);
    EXPECT_EQ(t->m_tkhd.m_width, 640u);
    EXPECT_EQ(t->m_tkhd.m_height, 360u);
    // The builder's default header flags read back as 3.
    EXPECT_EQ(t->m_tkhd.getFlags(), 3u);
}

// Enabled, in movie and in preview are the input's, whatever it sets.
TEST(Tracks, TrackHeaderFlagsAreCopied) {
    // The values include 0 and 0xF, which sets a bit beyond enabled, in movie and in preview; each
    // one reads back unchanged.
    for (uint32_t flags : {0u, 1u, 3u, 7u, 0xFu}) {
        SCOPED_TRACE(flags);
        FragmentedFileBuilder b = videoMovie();
        b.tracks[0].tkhdFlags = flags;
        auto r = readPassOne(b, "flags");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.track(1)->m_tkhd.getFlags(), flags);
    }
}

// A track's samples are shown through its edits: a leading empty edit makes
// the first sample late, and an empty edit between media edits jumps over
// the time it lasts; media an edit hides is shown where the next edit starts.
TEST(Tracks, SamplesAreShownThroughTheEditList) {
    for (uint32_t mediaTimescale : {1000u, 10000u}) {
        SCOPED_TRACE(mediaTimescale);
        // k converts milliseconds to media units: 1 at timescale 1000, 10 at timescale 10000.
        uint64_t const k = mediaTimescale / 1000;
        FragmentedFileBuilder b = videoMovie();
        b.tracks[0].timescale = mediaTimescale;
        b.tracks[0].edits = {{1000, -1}, {5000, 0}, {300, -1}, {4000, 5000}};
        auto r = readPassOne(b, "gaps");
        ASSERT_EQ(r.status, 0);
        auto t = r.track(1);
        EXPECT_EQ(t->m_edts.m_elst.GetNumberOfEntries(), 4u);
        orx::mp4::TrackTimeline timeline;
        std::vector<orx::mp4::EditListEntry> edits = t->m_edts.m_elst.m_entries;
        // The builder wrote 5000 as the media time in every case; the timeline gets 5000*k, so the
        // second media edit starts where the first ends at either timescale.
        edits[3].media_time = int64_t(5000 * k);
        timeline.setEdits(edits, 1000, mediaTimescale);
        // Traced with movie timescale 1000: media 0 follows the 1000 empty edit and shows at 1000.
        // Media 4999k shows at 1000+4999=5999. Media 5000k also skips the 300 empty edit and shows
        // at 1000+5000+300=6300, which is the one pause end.
        EXPECT_EQ(timeline.presentationOf(0, 1000), 1000u);
        EXPECT_EQ(timeline.presentationOf(4999 * k, 1000), 5999u);
        EXPECT_EQ(timeline.presentationOf(5000 * k, 1000), 6300u);
        EXPECT_EQ(timeline.pauseEnds(1000), (std::vector<uint64_t>{6300}));
    }
}

// Any list of empty edits and media edits at the normal rate is read whole,
// as other muxers write them, however long. A list a flat file cannot play
// as the input does is left out whole, with warning 118: a part of it would
// show another stretch of the media.
TEST(Tracks, EditListsAreReadWholeOrLeftOutWithAWarning) {
    std::vector<EditSpec> many;
    // Builds 150 edits of length 10 each, alternating empty edits with media edits whose media
    // time is 100*i.
    for (int i = 0; i < 150; ++i) many.push_back({10, i % 2 == 0 ? -1 : 100 * i});
    struct Case {
        const char* name;
        std::vector<EditSpec> edits;
        bool kept;
    } cases[] = {
        {"one media edit to the end", {{0, 1024}}, true},
        {"empty edit, media edit to the end", {{976, -1}, {0, 0}}, true},
        {"odd count", {{1000, -1}, {5000, 0}, {300, -1}}, true},
        {"two empty edits", {{1000, -1}, {5000, -1}}, true},
        {"media time going back", {{10, -1}, {50, 100}, {30, -1}, {40, 50}}, true},
        {"empty edit of rate zero", {{10, -1, 0, 0}, {50, 100}}, true},
        {"more than the default room", many, true},
        {"dwell", {{10, -1}, {50, 100, 0, 0}}, false},
        {"double rate", {{50, 0, 2, 0}}, false},
        {"half rate", {{50, 0, 0, int16_t(0x8000)}}, false},
        {"media time below -1", {{50, -2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = videoMovie();
        b.tracks[0].edits = c.edits;
        auto r = readPassOne(b, "elst");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.warned("-118\tTrack contains unsupported edit list."), !c.kept);
        EXPECT_EQ(r.warningCount(), c.kept ? 0u : 1u);
        auto const& read = r.track(1)->m_edts.m_elst.m_entries;
        // A kept list must match the input entry for entry; a list that is left out leaves the
        // track with no entries, exactly one warning and still status 0.
        ASSERT_EQ(read.size(), c.kept ? c.edits.size() : 0u);
        for (size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].segment_duration, c.edits[i].segmentDuration);
            EXPECT_EQ(read[i].media_time, c.edits[i].mediaTime);
        }
    }
}

TEST(Tracks, EditListCountBeyondTheBoxIsRefused) {
    FragmentedFileBuilder b = videoMovie();
    ByteWriter w;
    w.u32(1000000);  // entry count far beyond the box
    // Writes only two entries of 12 bytes: a duration, a 32-bit media time, and a rate split into
    // integer 1 and fraction 0.
    for (int i = 0; i < 2; ++i) {
        w.u32(100);
        // 0xFFFFFFFF is -1 as a signed 32-bit media time, marking the first entry as an empty
        // edit.
        w.u32(i == 0 ? 0xFFFFFFFF : 0);
        w.u16(1);
        w.u16(0);
    }
    b.tracks[0].extraTrakBoxes.push_back(makeBox("edts", makeFullBox("elst", 0, 0, w.data())));
    // Entries the box has no room for are damage, as a run's are: nothing
    // after the list is read as its entries.
    auto r = readPassOne(b, "elstcount");
    EXPECT_EQ(r.status, 28);
    EXPECT_EQ(r.track(1)->m_edts.m_elst.GetNumberOfEntries(), 0u);
}

TEST(Tracks, EditListReserveFollowsTheInputPadding) {
    FragmentedFileBuilder b = videoMovie();
    b.tracks[0].edits = {{1000, -1}, {5000, 0}};
    // The edit list's reserve must come out as the 240 the input was built with, not as a fixed
    // amount.
    b.tracks[0].elstReserve = 240;
    auto r = readPassOne(b, "elstpad");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.track(1)->m_edts.m_elst.m_reserve.getSkipSize(), 240u);
}

TEST(Tracks, TrackExtendsDefaults) {
    FragmentedFileBuilder b = videoMovie();
    b.tracks[0].trexDescIndex = 2;
    b.tracks[0].trexDuration = 33;
    b.tracks[0].trexSize = 44;
    // Each default gets its own distinct value, so a field read into the wrong member would fail
    // its check.
    b.tracks[0].trexFlags = 0x10000;
    auto r = readPassOne(b, "trex");
    ASSERT_EQ(r.status, 0);
    auto const& list = r.movie().m_mvex.m_trackExtends;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetTrackID(), 1u);
    EXPECT_EQ(list[0]->GetDefaultSampleDescIndex(), 2u);
    EXPECT_EQ(list[0]->GetDefaultSampleDuration(), 33u);
    EXPECT_EQ(list[0]->GetDefaultSampleSize(), 44u);
    EXPECT_EQ(list[0]->GetDefaultSampleFlags(), 0x10000u);
}

TEST(Tracks, LongHandlerNamesAreCutToTheMediaReserve) {
    FragmentedFileBuilder b = videoMovie();
    b.tracks[0].handlerName = std::string(5000, 'h');
    auto r = readPassOne(b, "hdlrname");
    ASSERT_EQ(r.status, 0);
    // A 5000-character handler name is cut to 1024 characters, and the pass still ends with status
    // 0.
    EXPECT_EQ(r.track(1)->m_mdia.m_hdlr.getHandlerName().size(), 1024u);
}
