/*
 * Checks the movie-level boxes (mvhd, tkhd, trak, edts with elst, moov) by writing them into a
 * MemoryWriteStream and reading the bytes back at fixed offsets. DumpBox with a stream writes the
 * box and records where it landed. With nullptr it only returns the size the write would have.
 * UpdateDumpedBox and OverwriteWithSkip rely on that recorded position and on the size staying
 * what was first written, so the tests write once, change the model, then rewrite. The soundTrack
 * and addSample helpers build a track whose sample tables carry a reserve and fill it one sample
 * at a time.
 */
#include "mp4/f4vboxes.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;

namespace {

// Builds an audio track with one sound sample description and a zero duration at timescale 44100.
// The four tables that addSample fills each get room for `samples` entries before they start
// refusing.
std::shared_ptr<TrackBox> soundTrack(uint32_t id, uint32_t samples) {
    auto track = std::make_shared<TrackBox>(0, 0);
    track->m_tkhd.setTrackID(id);
    track->m_mdia.m_mdhd.setDuration(Mp4Duration(0, 44100));
    track->m_mdia.m_minf.setMediaType(kMinfSound);
    SampleTableBox& stbl = track->m_mdia.m_minf.m_stbl;
    stbl.m_stsd.setSampleDescType(kSampleDescSound, 1);
    stbl.m_stsd.addNewAudioSampleDesc();
    stbl.m_stts.setMaxNumSamples(samples);
    stbl.m_stsz.setMaxNumSamples(samples);
    stbl.m_co64.setMaxNumSamples(samples);
    stbl.m_stsc.setMaxNumSamples(samples);
    return track;
}

// Appends one sample of `size` bytes at file `offset`: an stts entry of one sample lasting 1024
// units, one stsz size, one co64 offset, and an stsc chunk closed right after its single frame.
// Each sample is therefore its own chunk, and chunk n matches the nth co64 offset. Each table
// returns 1 when it took the entry, and a failing ASSERT ends only this helper.
void addSample(TrackBox& track, uint32_t size, uint64_t offset) {
    SampleTableBox& stbl = track.m_mdia.m_minf.m_stbl;
    ASSERT_EQ(1u, stbl.m_stts.addSample(1, 1024));
    ASSERT_EQ(1u, stbl.m_stsz.addSampleChunk(size));
    ASSERT_EQ(1u, stbl.m_co64.addChunckOff(offset));
    stbl.m_stsc.AddFrame();
    ASSERT_EQ(1u, stbl.m_stsc.MarkNextChunk());
}

}  // namespace

TEST(MovieBoxes, HeaderSizesInBothVersions) {
    struct Case {
        uint8_t version;
        uint64_t mvhd;
        uint64_t tkhd;
    };
    // Version 1 widens the creation, modification and duration fields to 64 bits, adding 12 bytes
    // to each header: mvhd goes from 108 to 120 and tkhd from 92 to 104. DumpBox's return must
    // equal the bytes it put out.
    for (Case c : {Case{0, 108, 92}, Case{1, 120, 104}}) {
        MovieHeaderBox mvhd(c.version, 0);
        TrackHeaderBox tkhd(c.version, 0);
        MemoryWriteStream ws;
        EXPECT_EQ(c.mvhd, mvhd.DumpBox(&ws));
        EXPECT_EQ(c.mvhd, ws.bytes().size());
        MemoryWriteStream ws2;
        EXPECT_EQ(c.tkhd, tkhd.DumpBox(&ws2));
        EXPECT_EQ(c.tkhd, ws2.bytes().size());
    }
}

TEST(MovieBoxes, TrackHeaderLayout) {
    // Version 0 with flags 3. The times are wider than 32 bits, so the write shows them cut to
    // their low halves.
    TrackHeaderBox tkhd(0, 3);
    tkhd.m_creationTime = 0x1122334455ull;
    tkhd.m_modificationTime = 0x66778899AAull;
    tkhd.setTrackID(2);
    tkhd.setDuration(0x1234);
    tkhd.setDimension(640, 480);
    tkhd.setTrackVolume(0);
    MemoryWriteStream ws;
    tkhd.DumpBox(&ws);
    Bytes const& b = ws.bytes();
    // Size 0x5C is the 92-byte version 0 header, and the flags land in the last three bytes of the
    // version word.
    EXPECT_EQ(bytes({"00", "00", "00", "5C", "'tkhd'", "00", "00", "00", "03"}), slice(b, 0, 12));
    EXPECT_EQ(0x22334455u, be32(b, 12));  // version 0: low halves
    EXPECT_EQ(0x778899AAu, be32(b, 16));
    EXPECT_EQ(2u, be32(b, 20));
    EXPECT_EQ(0x1234u, be32(b, 28));
    // After the duration at 28 come reserved words, layer and alternate group, so the volume sits
    // at 44. The 3x3 matrix starts at 48, which puts its last entry w at 48 + 8 * 4 = 80.
    EXPECT_EQ(0u, uint32_t(b[44] << 8 | b[45]));  // volume
    EXPECT_EQ(0x00010000u, be32(b, 48));  // matrix a
    EXPECT_EQ(0x40000000u, be32(b, 80));  // matrix w
    // Width and height are 16.16 fixed point: 640 << 16 = 0x02800000 and 480 << 16 = 0x01E00000.
    EXPECT_EQ(0x02800000u, be32(b, 84));
    EXPECT_EQ(0x01E00000u, be32(b, 88));

    // SetVersion before the first write is accepted. In version 1 the 64-bit creation time is at
    // 12, and the modification time (20), track ID (28) and a reserved word (32) push the duration
    // to 36.
    TrackHeaderBox v1(0, 0);
    v1.SetVersion(1);
    v1.m_creationTime = 0x1122334455ull;
    v1.setDuration(0x100000001ull);
    MemoryWriteStream ws1;
    v1.DumpBox(&ws1);
    EXPECT_EQ(1, ws1.bytes()[8]);
    EXPECT_EQ(0x1122334455ull, be64(ws1.bytes(), 12));
    EXPECT_EQ(0x100000001ull, be64(ws1.bytes(), 36));
}

// With a count of 3, setMatrix changes only the first three entries and the rest keep the identity
// default, so index 4 is still 0x10000. Given ten values, entry 8 takes the ninth value, 9, and
// getMatrix reports 9 entries.
TEST(MovieBoxes, MatrixAccess) {
    TrackHeaderBox tkhd;
    int32_t const values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    tkhd.setMatrix(values, 3);
    int32_t count = 0;
    int32_t const* matrix = tkhd.getMatrix(&count);
    EXPECT_EQ(9, count);
    EXPECT_EQ(3, matrix[2]);
    EXPECT_EQ(0x10000, matrix[4]);
    tkhd.setMatrix(values, 10);
    EXPECT_EQ(9, tkhd.getMatrix(&count)[8]);
}

TEST(MovieBoxes, MovieHeaderLayoutAndVersionSwitch) {
    MovieHeaderBox mvhd(0, 0);
    mvhd.m_creationTime = 5;
    mvhd.m_modificationTime = 6;
    // 0x200000000 does not fit in 32 bits, so the version is switched to 1 before the first write.
    // The timescale is kept beside the duration.
    mvhd.setDuration(Mp4Duration(0x200000000ull, 1000));
    EXPECT_EQ(1000u, mvhd.getDuration().m_timescale);
    mvhd.SetVersion(1);  // the duration needs 64 bits
    MemoryWriteStream ws;
    EXPECT_EQ(120u, mvhd.DumpBox(&ws));
    Bytes const& b = ws.bytes();
    // Version 1 layout: times at 12 and 20, timescale at 28, 64-bit duration at 32, rate 1.0 as
    // 16.16 at 40, and volume 1.0 as 8.8 at 44.
    EXPECT_EQ(1, b[8]);
    EXPECT_EQ(5u, be64(b, 12));
    EXPECT_EQ(6u, be64(b, 20));
    EXPECT_EQ(1000u, be32(b, 28));
    EXPECT_EQ(0x200000000ull, be64(b, 32));
    EXPECT_EQ(0x10000u, be32(b, 40));               // rate
    EXPECT_EQ(0x0100u, uint32_t(b[44] << 8 | b[45]));  // volume

    // Written once: the size is fixed, the version stays.
    testing::internal::CaptureStdout();
    // The refusal comes as an assertion message on stdout, captured here, rather than a crash.
    mvhd.SetVersion(0);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Assert failed"));
    EXPECT_EQ(1, mvhd.getVersion());
}

TEST(MovieBoxes, EditListKeepsTheEditBoxSize) {
    TrackBox track(0, 0);
    // With an empty edit list the track writes no edts box, so the bare size is the 8-byte trak
    // header plus tkhd and mdia.
    uint64_t const bare = track.DumpBox(nullptr);
    EXPECT_EQ(8 + track.m_tkhd.DumpBox(nullptr) + track.m_mdia.DumpBox(nullptr), bare);

    EditListBox& elst = track.m_edts.m_elst;
    EXPECT_EQ(1u, elst.addSample(1000, 0, 1, 0));
    // The first edit adds an 8-byte edts header and 1224 bytes of elst plus skip: 16 for the elst
    // header and count, 100 entries of 12 bytes, and 8 for the skip header.
    EXPECT_EQ(bare + 8 + 1224, track.DumpBox(nullptr));
    // Each further edit moves 12 bytes from the reserve into the table, so the track size does not
    // change up to the hundredth edit.
    for (int i = 1; i < 100; ++i) {
        ASSERT_EQ(1u, elst.addSample(10, i % 2 == 0 ? -1 : 5, 1, 0));
        ASSERT_EQ(bare + 8 + 1224, track.DumpBox(nullptr));
    }
    // Past 100 entries addSample returns 0 and adds nothing.
    EXPECT_EQ(0u, elst.addSample(10, 0, 1, 0));  // the 101st edit
    EXPECT_EQ(100u, elst.GetNumberOfEntries());
    // Only edits whose media time is not -1 count: the first one (1000) plus the 50 odd i with
    // time 5, each lasting 10, giving 1500.
    EXPECT_EQ(1000u + 50 * 10, elst.GetContentDuration());
}

TEST(MovieBoxes, EditListLayoutWithItsReserveAfterIt) {
    EditBox edts(0, 0);
    MemoryWriteStream empty;
    // An edts with no edits writes nothing and reports size 0.
    EXPECT_EQ(0u, edts.DumpBox(&empty));
    EXPECT_TRUE(empty.bytes().empty());

    edts.m_elst.addSample(0x3E8, -1, 1, 0);
    edts.m_elst.addSample(0x7D0, 0x10, 1, 0);
    MemoryWriteStream ws;
    EXPECT_EQ(8u + 1224, edts.DumpBox(&ws));
    Bytes const& b = ws.bytes();
    ASSERT_EQ(1232u, b.size());
    // The edts size 0x4D0 = 1232 spans elst and skip. The elst size is 0x28 = 40 = 16 + 2 * 12.
    // Each version 0 entry holds the duration, the media time (-1 as FFFFFFFF) and rate
    // 0x00010000. The skip takes the rest, 0x4A0 = 1184.
    EXPECT_EQ(bytes({"00", "00", "04", "D0", "'edts'",                              //
                     "00", "00", "00", "28", "'elst'", "00", "00", "00", "00",      //
                     "00", "00", "00", "02",                                        //
                     "00", "00", "03", "E8", "FF", "FF", "FF", "FF", "00", "01", "00", "00",  //
                     "00", "00", "07", "D0", "00", "00", "00", "10", "00", "01", "00", "00",  //
                     "00", "00", "04", "A0", "'skip'"}),
              slice(b, 0, 56));
    // The -1 edit is empty and does not count, so the content is only the second edit's 0x7D0.
    EXPECT_EQ(0x7D0u, edts.m_elst.GetContentDuration());
}

TEST(MovieBoxes, EditListVersion1) {
    EditBox edts(0, 0);
    // Version 1 entries are 20 bytes (64-bit duration and media time plus rate), so the reserve
    // for 100 entries becomes 2000.
    edts.m_elst.SetVersion(1);
    EXPECT_EQ(2000u, edts.m_elst.m_reserve.getSkipSize());
    edts.m_elst.addSample(0x100000000ull, -1, 1, 0);
    MemoryWriteStream ws;
    // 8 for edts, 12 for the elst header and 4 for the count, then the entry's 20 bytes and the
    // 8-byte skip header over the 1980 reserve bytes left, which totals 8 + 2000.
    EXPECT_EQ(8u + 12 + 4 + 8 + 2000, edts.DumpBox(&ws));
    Bytes const& b = ws.bytes();
    // The elst version sits at 16, after the 8-byte edts header and elst's own size and type. The
    // count is at 20, so the entry starts at 24.
    EXPECT_EQ(1, b[16]);
    EXPECT_EQ(0x100000000ull, be64(b, 24));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, be64(b, 32));
    EXPECT_EQ(0x00010000u, be32(b, 40));
}

TEST(MovieBoxes, EditListDurationsAndClear) {
    EditListBox elst;
    // With no edits there is nothing to update, and 0 comes back.
    EXPECT_EQ(0u, elst.UpdateLastSampleDuration(5));
    elst.addSample(100, 0, 1, 0);
    elst.addSample(200, 50, 1, 0);
    EXPECT_EQ(300u, elst.GetContentDuration());
    // Setting the last edit to 150 replaces its 200 and returns the new value: 100 + 150 = 250.
    EXPECT_EQ(150u, elst.UpdateLastSampleDuration(150));
    EXPECT_EQ(250u, elst.GetContentDuration());
    elst.addSample(40, -1, 1, 0);
    // The last edit is now empty (media time -1), so changing it to 60 leaves the content duration
    // at 250.
    EXPECT_EQ(60u, elst.UpdateLastSampleDuration(60));
    EXPECT_EQ(250u, elst.GetContentDuration());
    // clear empties the table and restores the full reserve of 100 entries of 12 bytes.
    // SetMaxNumberOfEntries(3) then sets it to 3 * 12 = 36.
    elst.clear();
    EXPECT_EQ(0u, elst.GetNumberOfEntries());
    EXPECT_EQ(0u, elst.GetContentDuration());
    EXPECT_EQ(1200u, elst.m_reserve.getSkipSize());
    elst.SetMaxNumberOfEntries(3);
    EXPECT_EQ(36u, elst.m_reserve.getSkipSize());
}

TEST(MovieBoxes, Clones) {
    TrackBox track(0, 0);
    track.m_transform = VideoTransform(0, 0x10000, -0x10000, 0);
    track.notifyEndOfTrack();
    track.m_sampleCount = 7;
    track.m_runCount = 2;
    track.m_videoDescRead = true;
    track.m_usable = true;
    track.m_tkhd.setTrackID(9);
    track.m_edts.m_elst.addSample(5, 0, 1, 0);
    MemoryWriteStream ws;
    // A 4-byte word goes first, so the track's recorded write position is 4, not 0.
    ws.PutInt(0);
    track.DumpBox(&ws);
    EXPECT_EQ(4u, track.getFileWritePos());

    // Copying from a pointer keeps the counts, flags, track ID and edit list. It resets the
    // transform to identity, the end-of-track flag and the write position.
    TrackBox clone(&track);
    EXPECT_TRUE(clone.m_transform.isIdentity());
    EXPECT_FALSE(clone.isEndOfTrackReached());
    EXPECT_EQ(0u, clone.getFileWritePos());
    EXPECT_EQ(7u, clone.m_sampleCount);
    EXPECT_EQ(2u, clone.m_runCount);
    EXPECT_TRUE(clone.m_videoDescRead);
    EXPECT_TRUE(clone.m_usable);
    EXPECT_EQ(9u, clone.m_tkhd.getTrackID());
    EXPECT_EQ(1u, clone.m_edts.m_elst.GetNumberOfEntries());
    // The clone's edit list is its own copy: clearing it leaves the original's entry.
    clone.m_edts.clearEditList();
    EXPECT_EQ(1u, track.m_edts.m_elst.GetNumberOfEntries());

    TrackBox assigned;
    // Assignment copies the headers but also drops the write position.
    assigned = track;
    EXPECT_EQ(0u, assigned.getFileWritePos());
    EXPECT_EQ(9u, assigned.m_tkhd.getTrackID());
}

TEST(MovieBoxes, TrackValidity) {
    TrackBox track;
    // A default track is not valid, and being usable is not enough until the media header has a
    // duration set, here 0 at timescale 90000.
    EXPECT_FALSE(track.isValid());
    track.m_usable = true;
    EXPECT_FALSE(track.isValid());
    track.m_mdia.m_mdhd.setDuration(Mp4Duration(0, 90000));
    EXPECT_TRUE(track.isValid());
}

TEST(MovieBoxes, NextTrackIdFollowsTheLargestTrackId) {
    MovieBox moov(0, 0);
    moov.m_tracks.push_back(soundTrack(7, 1));
    moov.m_tracks.push_back(soundTrack(3, 1));
    MemoryWriteStream ws;
    // Writing sets the next track ID to the largest ID plus one, 7 + 1 = 8, whatever the track
    // order. It is the last field of the 108-byte mvhd, just after the 8-byte moov header.
    moov.DumpBox(&ws);
    EXPECT_EQ(8u, moov.m_mvhd.getNextTrackID());
    EXPECT_EQ(8u, be32(ws.bytes(), 8 + 108 - 4));

    MovieBox empty;
    // After a measuring call on a movie with no tracks, the next ID is 1.
    empty.DumpBox(nullptr);
    EXPECT_EQ(1u, empty.m_mvhd.getNextTrackID());
}

TEST(MovieBoxes, MeasuringWritesNothingAndMatchesTheWrite) {
    MovieBox moov(0, 0);
    moov.m_tracks.push_back(soundTrack(1, 10));
    MemoryWriteStream ws;
    ws.PutInt(0);
    moov.DumpBox(&ws);
    uint64_t const pos = moov.getFileWritePos();
    uint64_t const trakPos = moov.m_tracks[0]->getFileWritePos();
    EXPECT_EQ(4u, pos);
    std::vector<uint8_t> const before = ws.bytes();
    // Measuring with nullptr must leave the stream bytes and every recorded position as they were,
    // and give exactly the size a later write produces.
    uint64_t const measured = moov.DumpBox(nullptr);
    EXPECT_EQ(before, ws.bytes());
    EXPECT_EQ(pos, moov.getFileWritePos());
    EXPECT_EQ(trakPos, moov.m_tracks[0]->getFileWritePos());
    MemoryWriteStream again;
    EXPECT_EQ(measured, moov.DumpBox(&again));
    EXPECT_EQ(measured, again.bytes().size());
}

TEST(MovieBoxes, MovieIsRewrittenInPlaceAsItFills) {
    MovieBox moov(0, 0);
    moov.m_tracks.push_back(soundTrack(1, 3));
    MemoryWriteStream ws;
    // A leading word so the movie does not start at offset 0.
    ws.PutInt(0x66747970);
    // moov is written first, with its tables' reserves, and mdat after it; the movie is only
    // filled afterwards.
    uint64_t const size = moov.DumpBox(&ws);
    MediaDataBox mdat;
    mdat.DumpBox(&ws);
    uint8_t const sample[] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 3; ++i) {
        uint64_t offset = 0;
        // Each sample's file offset is taken before its bytes go into mdat, and it becomes that
        // sample's co64 entry.
        ws.GetPos(&offset);
        mdat.WriteMediaData(&ws, sample, sizeof sample);
        addSample(*moov.m_tracks[0], sizeof sample, offset);
    }
    // Everything after moov: the mdat header and the three samples.
    std::vector<uint8_t> const tail = slice(ws.bytes(), 4 + size, ws.bytes().size() - 4 - size);
    uint64_t const end = ws.pos();

    // The rewrite returns the unchanged size, puts the stream back at its end and leaves the media
    // data untouched.
    EXPECT_EQ(size, moov.UpdateDumpedBox(&ws));
    EXPECT_EQ(end, ws.pos());
    EXPECT_EQ(tail, slice(ws.bytes(), 4 + size, ws.bytes().size() - 4 - size));
    // The rewritten movie is what a fresh write of the filled model gives.
    MemoryWriteStream fresh;
    fresh.PutInt(0x66747970);
    moov.DumpBox(&fresh);
    EXPECT_EQ(fresh.bytes(), slice(ws.bytes(), 0, 4 + size));
    // The stsz sample_count sits at 16, after the size, type, version/flags and the default
    // sample_size word.
    size_t const stsz = find(ws.bytes(), "stsz");
    ASSERT_NE(std::string::npos, stsz);
    EXPECT_EQ(3u, be32(ws.bytes(), stsz + 16));
}

TEST(MovieBoxes, RewriteRefusesAMovieThatChangedSize) {
    MovieBox moov(0, 0);
    moov.m_tracks.push_back(soundTrack(1, 3));
    MemoryWriteStream ws;
    moov.DumpBox(&ws);
    MediaDataBox mdat;
    mdat.DumpBox(&ws);
    std::vector<uint8_t> const before = ws.bytes();

    // An edit list appearing after the first write adds an edts.
    moov.m_tracks[0]->m_edts.m_elst.addSample(10, 0, 1, 0);
    testing::internal::CaptureStdout();
    // The trak grew by an edts box, so the rewrite is refused: it returns 0, prints an assertion
    // message on stdout and changes no byte.
    EXPECT_EQ(0u, moov.UpdateDumpedBox(&ws));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Assert failed"));
    EXPECT_EQ(before, ws.bytes());

    // Back to the written size, the rewrite goes ahead.
    moov.m_tracks[0]->m_edts.clearEditList();
    EXPECT_NE(0u, moov.UpdateDumpedBox(&ws));

    // A movie that was never written has no position to rewrite to, and a null stream is refused
    // as well.
    MovieBox never;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, never.UpdateDumpedBox(&ws));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, moov.UpdateDumpedBox(nullptr));
}

TEST(MovieBoxes, EmptyTrackIsCoveredBySkipOfItsSize) {
    MovieBox moov(0, 0);
    moov.m_tracks.push_back(soundTrack(1, 3));
    moov.m_tracks.push_back(soundTrack(2, 3));
    MemoryWriteStream ws;
    uint64_t const moovSize = moov.DumpBox(&ws);
    TrackBox& second = *moov.m_tracks[1];
    uint64_t const trakSize = second.DumpBox(nullptr);
    // A skip box of the trak's size is written over the second trak at the position where it was
    // written. The stream stays at the movie's end, and since this is the last track, the skip
    // ends exactly where moov does.
    EXPECT_EQ(trakSize, second.OverwriteWithSkip(&ws));
    EXPECT_EQ(moovSize, ws.pos());
    size_t const at = second.getFileWritePos();
    EXPECT_EQ(trakSize, be32(ws.bytes(), at));
    EXPECT_EQ("skip", fourcc(ws.bytes(), at + 4));
    EXPECT_EQ(moovSize, at + trakSize);
}

// The cover takes the size the track was written with, not its size now
// (which would overwrite the boxes behind it when larger); a track never
// written is not covered at all.
TEST(MovieBoxes, CoverHasTheWrittenSizeAndNeedsAWrittenTrack) {
    MovieBox moov(0, 0);
    moov.m_tracks.push_back(soundTrack(1, 3));
    MemoryWriteStream ws;
    uint64_t const moovSize = moov.DumpBox(&ws);
    ws.PutInt(0x0A0B0C0D);
    TrackBox& track = *moov.m_tracks[0];
    // The size as written, measured before the edit list grows the track.
    uint64_t const written = track.DumpBox(nullptr);
    track.m_edts.m_elst.addSample(10, 0, 1, 0);  // grows the track
    ASSERT_GT(track.DumpBox(nullptr), written);
    // The skip gets the written size, so the word right after moov is not touched.
    EXPECT_EQ(written, track.OverwriteWithSkip(&ws));
    EXPECT_EQ(written, be32(ws.bytes(), track.getFileWritePos()));
    EXPECT_EQ(0x0A0B0C0Du, be32(ws.bytes(), moovSize));

    std::shared_ptr<TrackBox> never = soundTrack(2, 3);
    std::vector<uint8_t> const before = ws.bytes();
    // Starts at 1, so reading 0 afterwards shows the call itself returned 0.
    uint64_t result = 1;
    // A track that was never written has no position: the call reports an assertion, returns 0 and
    // changes no byte.
    EXPECT_TRUE(reportsAssertion([&] { result = never->OverwriteWithSkip(&ws); }));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(before, ws.bytes());
}

TEST(MovieBoxes, MovieCloneHasNewTracks) {
    MovieBox moov(0, 0);
    moov.m_tracks.push_back(soundTrack(1, 3));
    // enableUntimedMeta(5) stores 1, and enableUntimedMeta(0) below stores 0.
    moov.enableUntimedMeta(5);
    EXPECT_EQ(1, moov.m_udtaEnabled);
    MemoryWriteStream ws;
    moov.DumpBox(&ws);
    // The clone gets new TrackBox objects instead of sharing the originals. It keeps the udta
    // setting and starts with no write position.
    MovieBox clone(&moov);
    ASSERT_EQ(1u, clone.m_tracks.size());
    EXPECT_NE(moov.m_tracks[0].get(), clone.m_tracks[0].get());
    EXPECT_EQ(0u, clone.getFileWritePos());
    EXPECT_EQ(1, clone.m_udtaEnabled);
    clone.m_tracks[0]->m_tkhd.setTrackID(5);
    EXPECT_EQ(1u, moov.m_tracks[0]->m_tkhd.getTrackID());
    moov.enableUntimedMeta(0);
    EXPECT_EQ(0, moov.m_udtaEnabled);
}
