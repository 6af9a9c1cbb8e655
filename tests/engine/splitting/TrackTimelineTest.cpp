// A track's timeline: the edits a chunk gets from the flat output's, and the
// empty edit a gap gets when the sample before it cannot carry it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/TrackTimeline.h"

using orx::mp4::EditListEntry;
using orx::mp4::TrackTimeline;

namespace {

struct Edit {
    uint64_t duration;
    int64_t mediaTime;
    bool operator==(Edit const& o) const { return duration == o.duration && mediaTime == o.mediaTime; }
};

std::vector<Edit> plain(std::vector<EditListEntry> const& entries) {
    std::vector<Edit> out;
    for (EditListEntry const& e : entries) out.push_back({e.segment_duration, e.media_time});
    return out;
}

}  // namespace

// A chunk shows the flat presentation from its start at its own 0; its media
// starts with its first sample. Everything in units of 1/1000 s.
TEST(TrackTimeline, ChunkEditsStartWhereTheChunkDoes) {
    TrackTimeline timeline;
    timeline.setEdits({{500, -1, 1, 0}, {0, 0, 1, 0}}, 1000, 1000);
    struct Case {
        char const* name;
        uint64_t from, until, mediaStart;
        std::vector<Edit> edits;
    };
    Case const cases[] = {
        {"the whole track: its late start", 0, UINT64_MAX, 0, {{500, -1}, {0, 0}}},
        {"first sample at the chunk's start", 1000, UINT64_MAX, 500, {}},
        {"first sample 20 after the start", 1000, UINT64_MAX, 520, {{20, -1}, {0, 0}}},
        {"a sample shown before the start is hidden", 1000, UINT64_MAX, 480, {{0, 20}}},
        {"a chunk that ends before the track starts", 0, 400, 0, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plain(timeline.editsBetween(c.from, c.until, c.mediaStart, 1000)), c.edits);
    }
    // A pause inside the chunk stays; a pause at its end shows nothing of it.
    // An edit that ends before the media does keeps its end; one that
    // reaches the chunk's end shows what the chunk holds.
    TrackTimeline paused;
    paused.setEdits({{2000, 0, 1, 0}, {700, -1, 1, 0}, {3000, 2000, 1, 0}}, 1000, 1000);
    EXPECT_EQ(plain(paused.editsBetween(1000, UINT64_MAX, 1000, 1000)),
              (std::vector<Edit>{{1000, 0}, {700, -1}, {3000, 1000}}));
    EXPECT_EQ(plain(paused.editsBetween(1000, 4000, 1000, 1000)), (std::vector<Edit>{{1000, 0}, {700, -1}, {0, 1000}}));
    EXPECT_EQ(plain(paused.editsBetween(0, 2700, 0, 1000)), (std::vector<Edit>{{2000, 0}}));
    EXPECT_EQ(paused.pauseEnds(1000), (std::vector<uint64_t>{2700}));
    EXPECT_EQ(paused.presentationOf(2000, 1000), 2700u);
}

// Chunks are cut in the reference track's timescale (here a video's 600),
// edits are counted in the movie's (1000): an edit a chunk holds whole keeps
// the duration the flat output gives it, and only where the chunk cuts an
// edit is the cut rescaled. 326 ms are 195.6 ticks at 600, which back in
// milliseconds would be 327.
TEST(TrackTimeline, AnEditAChunkHoldsWholeKeepsItsDuration) {
    TrackTimeline late;
    late.setEdits({{326, -1, 1, 0}, {0, 0, 1, 0}}, 1000, 44100);
    EXPECT_EQ(plain(late.editsBetween(0, UINT64_MAX, 0, 600)), (std::vector<Edit>{{326, -1}, {0, 0}}));
    TrackTimeline paused;
    paused.setEdits({{1000, 0, 1, 0}, {326, -1, 1, 0}, {2000, 44100, 1, 0}}, 1000, 44100);
    EXPECT_EQ(plain(paused.editsBetween(0, 3000, 0, 600)), (std::vector<Edit>{{1000, 0}, {326, -1}, {2000, 44100}}));
    // Cut by the chunk's start (300 ticks: 500 ms); the last edit reaches
    // the chunk's end (1500 ticks), and shows what the chunk holds.
    EXPECT_EQ(plain(paused.editsBetween(300, 1500, 22050, 600)),
              (std::vector<Edit>{{500, 0}, {326, -1}, {0, 22050}}));
}

// A chunk that ends where an edit ends: the edit keeps its end when the
// next edit shows other media (what lies between is hidden in the input),
// and shows what the chunk holds when the next edit goes on with the media.
TEST(TrackTimeline, AnEditEndingAtTheChunksEndKeepsItUnlessTheMediaGoesOn) {
    TrackTimeline skipping;
    skipping.setEdits({{1000, 0, 1, 0}, {0, 1500, 1, 0}}, 1000, 1000);
    EXPECT_EQ(plain(skipping.editsBetween(0, 1000, 0, 1000)), (std::vector<Edit>{{1000, 0}}));
    TrackTimeline continuing;
    continuing.setEdits({{1000, 0, 1, 0}, {0, 1000, 1, 0}}, 1000, 1000);
    EXPECT_EQ(plain(continuing.editsBetween(0, 1000, 0, 1000)), std::vector<Edit>{});
    // A last edit with a duration shows nothing of the media after it.
    TrackTimeline ending;
    ending.setEdits({{1000, 0, 1, 0}}, 1000, 1000);
    EXPECT_EQ(plain(ending.editsBetween(0, 1000, 0, 1000)), (std::vector<Edit>{{1000, 0}}));
    EXPECT_EQ(ending.presentationOf(1600, 1000), 1000u);
    EXPECT_EQ(ending.presentationOf(600, 1000), 600u);
    // Nor does a trailing pause, which is no cut as nothing follows it.
    TrackTimeline trailing;
    trailing.setEdits({{1000, 0, 1, 0}, {500, -1, 1, 0}}, 1000, 1000);
    EXPECT_EQ(trailing.presentationOf(1600, 1000), 1500u);
    EXPECT_EQ(trailing.pauseEnds(1000), std::vector<uint64_t>{});
}

// The sample before a gap carries what a duration read as signed allows;
// the rest leaves media time and becomes an empty edit, in both passes alike.
TEST(TrackTimeline, GapsBeyondASamplesDurationBecomeEmptyEdits) {
    TrackTimeline timeline;
    timeline.reachDecodeTime(7);
    timeline.addSample(1000, 0, true, false);
    uint64_t const gap = uint64_t(UINT32_MAX) + 5000;
    EXPECT_FALSE(timeline.reachDecodeTime(7 + 1000 + gap));
    timeline.addSample(1000, 0, true, false);
    ASSERT_EQ(timeline.breaks().size(), 1u);
    EXPECT_EQ(timeline.breaks()[0].at, uint64_t(INT32_MAX));
    EXPECT_EQ(timeline.breaks()[0].inputTime, 1000 + gap);
    EXPECT_EQ(timeline.samplesEnd(), uint64_t(INT32_MAX) + 1000);
    uint64_t const excess = 1000 + gap - INT32_MAX;
    EXPECT_EQ(plain(timeline.mediaEdits({}, 1000, 1000)),
              (std::vector<Edit>{{INT32_MAX, 0}, {excess, -1}, {0, int64_t(INT32_MAX)}}));

    // Pass 2 walks the same way, and writes the sample before the gap
    // lengthened when the next one follows it in its output.
    TrackTimeline::Cursor cursor;
    timeline.reach(cursor, 7);
    EXPECT_EQ(cursor.decode, 0u);
    timeline.place(cursor, 1000, 0, true);
    timeline.reach(cursor, 7 + 1000 + gap);
    EXPECT_EQ(cursor.decode, uint64_t(INT32_MAX));
    EXPECT_EQ(timeline.writtenDuration(0, 1), uint32_t(INT32_MAX));
    EXPECT_EQ(timeline.writtenDuration(0), 1000u);
}

// A sample that states a duration of 2^31 or more lasts 2^31-1 in the
// media, as long as a sample carries of a gap; the rest of its time is left
// out like the rest of a gap, in both passes alike, also when the next
// sample follows in the same run.
TEST(TrackTimeline, SamplesLongerThanADurationHoldsLeaveTheRestOut) {
    uint32_t const stated = 0x90000000u;
    uint64_t const excess = stated - uint64_t(INT32_MAX);
    TrackTimeline timeline;
    timeline.reachDecodeTime(0);
    timeline.addSample(1000, 0, true, false);
    timeline.addSample(stated, 0, true, false);
    timeline.addSample(1000, 0, true, false);
    ASSERT_EQ(timeline.breaks().size(), 1u);
    EXPECT_EQ(timeline.breaks()[0].at, 1000 + uint64_t(INT32_MAX));
    EXPECT_EQ(timeline.breaks()[0].inputTime, 1000 + uint64_t(stated));
    EXPECT_EQ(timeline.samplesEnd(), 2000 + uint64_t(INT32_MAX));
    EXPECT_EQ(plain(timeline.mediaEdits({}, 1000, 1000)),
              (std::vector<Edit>{{1000 + uint64_t(INT32_MAX), 0}, {excess, -1}, {0, 1000 + int64_t(INT32_MAX)}}));
    EXPECT_EQ(timeline.writtenDuration(1), uint32_t(INT32_MAX));
    EXPECT_EQ(timeline.writtenDuration(1, 2), uint32_t(INT32_MAX));

    // The next fragment states its decode time: the same break.
    TrackTimeline fragments;
    fragments.reachDecodeTime(0);
    fragments.addSample(1000, 0, true, false);
    fragments.addSample(stated, 0, true, false);
    fragments.reachDecodeTime(1000 + uint64_t(stated));
    fragments.addSample(1000, 0, true, false);
    ASSERT_EQ(fragments.breaks().size(), 1u);
    EXPECT_EQ(fragments.breaks()[0].at, timeline.breaks()[0].at);
    EXPECT_EQ(fragments.breaks()[0].inputTime, timeline.breaks()[0].inputTime);

    TrackTimeline::Cursor cursor;
    timeline.reach(cursor, 0);
    timeline.place(cursor, 1000, 0, true);
    timeline.place(cursor, stated, 0, true);
    EXPECT_EQ(cursor.decode, 1000 + uint64_t(INT32_MAX));
    timeline.reach(cursor, 1000 + uint64_t(stated));
    EXPECT_EQ(cursor.decode, 1000 + uint64_t(INT32_MAX));
}

// A decode time that steps back: the samples after it keep the times they
// state, and an edit hides the media before it that they show again.
TEST(TrackTimeline, ADecodeTimeSteppingBackHidesWhatItShowsAgain) {
    TrackTimeline timeline;
    timeline.reachDecodeTime(5000);
    for (int i = 0; i < 10; ++i) timeline.addSample(100, 0, true, false);
    EXPECT_TRUE(timeline.reachDecodeTime(5800));
    for (int i = 0; i < 5; ++i) timeline.addSample(100, 0, true, false);
    ASSERT_EQ(timeline.breaks().size(), 1u);
    EXPECT_EQ(timeline.breaks()[0].at, 1000u);
    EXPECT_EQ(timeline.breaks()[0].inputTime, 800u);
    EXPECT_EQ(timeline.inputEnd(), 1300u);
    std::vector<EditListEntry> const edits = timeline.mediaEdits({}, 1000, 1000);
    EXPECT_EQ(plain(edits), (std::vector<Edit>{{800, 0}, {0, 1000}}));
    // An edit of the input over the step shows each side where it stands.
    EXPECT_EQ(plain(timeline.mediaEdits({{1000, 100, 1, 0}}, 1000, 1000)),
              (std::vector<Edit>{{700, 100}, {300, 1000}}));
    timeline.setEdits(edits, 1000, 1000);
    EXPECT_EQ(timeline.presentationOf(1000, 1000), 800u);
    EXPECT_EQ(timeline.presentationOf(850, 1000), 800u);  // hidden
    EXPECT_EQ(timeline.presentationOf(1200, 1000), 1000u);

    // Pass 2: the step lengthens nothing.
    TrackTimeline::Cursor cursor;
    timeline.reach(cursor, 5000);
    for (int i = 0; i < 10; ++i) timeline.place(cursor, 100, 0, true);
    timeline.reach(cursor, 5800);
    EXPECT_EQ(cursor.decode, 1000u);
    EXPECT_EQ(timeline.writtenDuration(9, 10), 100u);
}

// Every duration pass 2 writes is the timeline's: a sample lasts until the
// next sample its output holds is decoded (over a gap it carries, and over
// samples other outputs hold), and for its own duration when it is the last
// of its output.
TEST(TrackTimeline, WrittenDurationsCoverTheOutputsMedia) {
    TrackTimeline timeline;
    timeline.reachDecodeTime(100);
    for (int i = 0; i < 3; ++i) timeline.addSample(10, 0, true, false);
    timeline.reachDecodeTime(100 + 35);
    for (int i = 0; i < 2; ++i) timeline.addSample(20, 0, true, false);
    // Three samples INT32_MAX apart (each as far as a sample carries): two
    // of their spans together leave 32 bits.
    uint64_t const far = INT32_MAX;
    for (uint64_t i = 1; i <= 3; ++i) {
        timeline.reachDecodeTime(100 + 75 + far * i);
        timeline.addSample(1, 0, true, false);
    }
    struct Case {
        char const* name;
        uint64_t sample;
        uint64_t next;  // UINT64_MAX: the last of its output
        uint32_t duration;
    };
    Case const cases[] = {
        {"the next sample in its output", 0, 1, 10},
        {"before a gap it carries", 2, 3, 15},
        {"over samples of other outputs and a gap", 1, 4, 45},
        {"last of its output before a gap", 2, UINT64_MAX, 10},
        {"last of a later stretch", 4, UINT64_MAX, 20},
        {"up to the longest carry", 4, 5, uint32_t(far)},
        // Readers take a duration of 2^31 or more as negative.
        {"beyond 31 bits", 5, 7, uint32_t(far)},
        {"beyond 32 bits", 4, 7, uint32_t(far)},
    };
    for (Case const& c : cases) {
        uint32_t const got =
            c.next == UINT64_MAX ? timeline.writtenDuration(c.sample) : timeline.writtenDuration(c.sample, c.next);
        EXPECT_EQ(got, c.duration) << c.name;
    }
}

// Edits that show media out of its order: a media time is shown where the
// edit that shows it puts it, and a chunk's edit that reaches the chunk's
// end stops there (the chunk may hold media after it that it does not
// show). No chunk shows media past what it holds.
TEST(TrackTimeline, EditsOutOfOrderAndChunksThatHoldLessThanTheirEdits) {
    TrackTimeline reordered;
    reordered.setEdits({{600, 600, 1, 0}, {600, 0, 1, 0}, {0, 1200, 1, 0}}, 1000, 1000);
    EXPECT_FALSE(reordered.showsMediaInOrder());
    EXPECT_EQ(reordered.presentationOf(100, 1000), 700u);
    EXPECT_EQ(reordered.presentationOf(700, 1000), 100u);
    EXPECT_EQ(reordered.presentationOf(1500, 1000), 1500u);
    EXPECT_EQ(plain(reordered.editsBetween(0, 600, 600, 1000)), (std::vector<Edit>{{600, 0}}));
    EXPECT_EQ(plain(reordered.editsBetween(0, 700, 0, 1000)), (std::vector<Edit>{{600, 600}, {100, 0}}));
    EXPECT_EQ(plain(reordered.editsBetween(600, UINT64_MAX, 0, 1000)), (std::vector<Edit>{{600, 0}, {0, 1200}}));
    TrackTimeline inOrder;
    inOrder.setEdits({{600, 0, 1, 0}, {0, 600, 1, 0}}, 1000, 1000);
    EXPECT_TRUE(inOrder.showsMediaInOrder());

    // A chunk whose media ends at 600, before the gap its last sample carries
    // in the flat output, ends there.
    TrackTimeline paused;
    paused.setEdits({{5000, 0, 1, 0}, {3000, -1, 1, 0}, {0, 5000, 1, 0}}, 1000, 1000);
    EXPECT_EQ(plain(paused.editsBetween(0, 8000, 0, 1000, 600)), (std::vector<Edit>{{600, 0}}));
    EXPECT_EQ(plain(paused.editsBetween(0, 8000, 0, 1000)), (std::vector<Edit>{{5000, 0}}));
    // Media that ends between two ticks of the movie's timescale (4133.24
    // ms at 22,050 Hz) ends on the tick after: its last sample may be
    // shorter than half a tick, and must start before the edit ends.
    TrackTimeline finer;
    finer.setEdits({{5000, 0, 1, 0}, {3000, -1, 1, 0}, {0, 110250, 1, 0}}, 1000, 22050);
    EXPECT_EQ(plain(finer.editsBetween(0, 8000, 0, 1000, 91138)), (std::vector<Edit>{{4134, 0}}));
}

// Samples whose durations no box states share the time up to the next
// decode time, those of stated ones taking theirs first; none after them
// leaves them at 0. Samples held while the decode times of their track
// fragment come after them are placed as though those were read first.
TEST(TrackTimeline, WaitingSamplesTakeTheirTimesFromTheDecodeTimeAfterThem) {
    auto durations = [](TrackTimeline const& timeline, uint64_t count) {
        std::vector<uint32_t> out;
        for (uint64_t i = 0; i < count; ++i) out.push_back(timeline.writtenDuration(i));
        return out;
    };
    TrackTimeline shared;
    shared.reachDecodeTime(1000);
    shared.addSampleOfUnstatedDuration(0, true, false);
    shared.addSample(10, 0, false, false);
    shared.addSampleOfUnstatedDuration(0, false, false);
    shared.reachDecodeTime(1101);  // 101: 10 stated, 91 shared, the last taking what is left
    shared.addSampleOfUnstatedDuration(0, false, false);
    shared.endSamples();
    EXPECT_EQ(durations(shared, 4), (std::vector<uint32_t>{45, 10, 46, 0}));
    EXPECT_EQ(shared.derivedDurations(), 2u);
    EXPECT_EQ(shared.unknownDurations(), 1u);
    EXPECT_EQ(shared.origin(), 1000u);

    // A decode time that leaves no time for them: unknown.
    TrackTimeline none;
    none.reachDecodeTime(0);
    none.addSampleOfUnstatedDuration(0, true, false);
    none.reachDecodeTime(0);
    EXPECT_EQ(none.unknownDurations(), 1u);

    // Held: the same samples and decode times in either order.
    TrackTimeline first;
    first.reachDecodeTime(500);
    first.addSample(40, 0, true, false);
    first.reachDecodeTime(600);
    first.addSample(40, 0, true, false);
    TrackTimeline held;
    held.holdSamples();
    held.addSample(40, 0, true, false);
    held.reachDecodeTime(500);
    held.releaseSamples();
    held.holdSamples();
    held.addSample(40, 0, true, false);
    held.reachDecodeTime(600);
    held.releaseSamples();
    EXPECT_EQ(held.origin(), first.origin());
    EXPECT_EQ(durations(held, 2), durations(first, 2));
    EXPECT_EQ(held.writtenDuration(0, 1), first.writtenDuration(0, 1));
    EXPECT_EQ(held.writtenDuration(0, 1), 100u);  // up to the second decode time
    EXPECT_EQ(held.decodeEnd(), first.decodeEnd());
}

// Edits that show media in its order are looked up by bisection: the first
// edit that shows a media time answers, past edits of no length and over
// media no edit shows, as a walk through every edit would.
TEST(TrackTimeline, InOrderEditsAnswerAsTheFirstEditThatShowsTheTime) {
    TrackTimeline timeline;
    timeline.setEdits({{1000, 0, 1, 0}, {0, 1500, 1, 0}, {500, 1500, 1, 0}, {300, -1, 1, 0}, {0, 3000, 1, 0}}, 1000,
                      1000);
    ASSERT_TRUE(timeline.showsMediaInOrder());
    struct Case {
        uint64_t media;
        uint64_t shown;
    };
    for (Case const c : {Case{500, 500}, Case{1200, 1000}, Case{1500, 1000}, Case{1700, 1200}, Case{2500, 1800},
                         Case{3200, 2000}}) {
        EXPECT_EQ(timeline.presentationOf(c.media, 1000), c.shown) << c.media;
    }
    // A chunk from 1000 on: the edits before it are not its own.
    EXPECT_EQ(plain(timeline.editsBetween(1000, 1800, 1500, 1000)), (std::vector<Edit>{{500, 0}}));
}
