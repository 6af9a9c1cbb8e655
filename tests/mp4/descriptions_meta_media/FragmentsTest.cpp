/*
 * Checks the movie fragment boxes byte for byte. The tests cover which optional tfhd and trun
 * fields each flag bit adds, where the last sample duration lands in the stream, in-place and
 * relocated rewrites of mvex, deep copies of moof, and the tfra/mfro random access layout with its
 * entry thinning. Writing to a null stream returns the size that would be written without writing,
 * which the tests use to check sizes.
 */
#include "mp4/fragments/MovieExtendsBox.h"
#include "mp4/fragments/MovieFragmentBox.h"
#include "mp4/fragments/MovieFragmentRandomAccessBox.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;

// The payload is the 4-byte track ID plus 8 for flag 0x1 and 4 each for 0x2, 0x8, 0x10 and 0x20.
// So 0x3B = 0x20|0x10|0x8|0x2|0x1 gives 4 + 8 + 16 = 28. Flag 0x10000 adds nothing. The 12 extra
// bytes are size, type and version/flags.
TEST(Fragments, TrackFragmentHeaderFieldsByFlags) {
    struct Case {
        uint32_t flags;
        uint64_t payload;
    } const cases[] = {{0, 4}, {0x1, 12}, {0x2, 8}, {0x8, 8}, {0x10, 8}, {0x20, 8}, {0x3B, 28}, {0x10000, 4}};
    for (Case const& c : cases) {
        TrackFragmentHeaderBox tfhd(0, c.flags);
        EXPECT_EQ(c.payload, tfhd.WriteExtnBox(nullptr)) << std::hex << c.flags;
        EXPECT_EQ(12 + c.payload, written(tfhd).size());
    }
    // The third constructor argument shows up as the track ID 7. The 64-bit base data offset is
    // written as 00000001 00000002.
    TrackFragmentHeaderBox tfhd(0, 0x3B, 7);
    tfhd.setBaseDataOffset(0x100000002ull);
    tfhd.setSampleDescIndex(2);
    tfhd.setDefaultSampleDuration(3);
    tfhd.setDefaultSampleSize(4);
    tfhd.setDefaultSampleFlags(5);
    EXPECT_EQ(bytes({"00", "00", "00", "28", "'tfhd'", "00", "00", "00", "3B", "00", "00", "00", "07", "00", "00",
                     "00", "01", "00", "00", "00", "02", "00", "00", "00", "02", "00", "00", "00", "03", "00", "00",
                     "00", "04", "00", "00", "00", "05"}),
              written(tfhd));
}

// The payload is the 4-byte sample count, plus 4 for a data offset (0x1) and 4 for first-sample
// flags (0x4). Each sample then adds 4 bytes per set bit among 0x100, 0x200, 0x400 and 0x800. With
// two samples, 0x300 gives 4 + 2*8 = 20 and 0xF05 gives 4 + 4 + 4 + 2*16 = 44.
TEST(Fragments, TrackRunFieldsByFlags) {
    struct Case {
        uint32_t flags;
        uint64_t payloadWithTwo;
    } const cases[] = {{0, 4}, {0x1, 8}, {0x4, 8}, {0x100, 12}, {0x300, 20}, {0xF05, 44}};
    for (Case const& c : cases) {
        TrackRunBox trun(0, c.flags);
        trun.addSample(1, 2, 3, 4);
        trun.addSample(5, 6, 7, 8);
        EXPECT_EQ(c.payloadWithTwo, trun.WriteExtnBox(nullptr)) << std::hex << c.flags;
        EXPECT_EQ(12 + c.payloadWithTwo, written(trun).size());
    }
    TrackRunBox trun(0, 0xF05);
    // A negative data offset is written in two's complement, so -8 becomes FF FF FF F8. The
    // sample's four values follow in the order given to addSample: 0A, 14, 1E, 28.
    trun.setDataOffset(-8);
    trun.setFirstSampleFlags(0x02000000);
    trun.addSample(10, 20, 30, 40);
    EXPECT_EQ(bytes({"00", "00", "00", "28", "'trun'", "00", "00", "0F", "05", "00", "00", "00", "01", "FF", "FF",
                     "FF", "F8", "02", "00", "00", "00", "00", "00", "00", "0A", "00", "00", "00", "14", "00", "00",
                     "00", "1E", "00", "00", "00", "28"}),
              written(trun));
}

// A run with no samples sizes to zero and puts no bytes on the stream, so adding it leaves the
// traf size unchanged. AddNewTRun also makes the new run current.
TEST(Fragments, EmptyRunWritesNothing) {
    TrackFragmentBox traf;
    uint64_t const empty = traf.DumpBox(nullptr);
    auto run = traf.AddNewTRun(0x301);
    EXPECT_EQ(run, traf.m_currentRun);
    EXPECT_EQ(0u, run->DumpBox(nullptr));
    EXPECT_EQ(empty, traf.DumpBox(nullptr));
    MemoryWriteStream ws;
    EXPECT_EQ(0u, run->DumpBox(&ws));
    EXPECT_TRUE(ws.bytes().empty());
}

// The last-duration position is an absolute stream offset known only after writing. A run without
// the 0x100 duration flag reports kNoPosition, and the traf reports its last run's value, so here
// it has none.
TEST(Fragments, LastDurationPositions) {
    TrackFragmentBox traf;
    EXPECT_EQ(TrackFragmentBox::kNoPosition, traf.GetLastDurationPosition());
    auto first = traf.AddNewTRun(0x300);
    first->addSample(100, 1, 0, 0);
    first->addSample(200, 1, 0, 0);
    auto second = traf.AddNewTRun(0x200);  // no durations
    second->addSample(0, 1, 0, 0);
    MemoryWriteStream ws;
    traf.DumpBox(&ws);
    // traf header 8, tfhd 16, trun header 12, count 4, first entry 8: the
    // second entry's duration.
    EXPECT_EQ(8u + 16 + 12 + 4 + 8, first->GetLastDurationPosition());
    EXPECT_EQ(TrackRunBox::kNoPosition, second->GetLastDurationPosition());
    EXPECT_EQ(TrackRunBox::kNoPosition, traf.GetLastDurationPosition());
    EXPECT_EQ(200u, be32(ws.bytes(), first->GetLastDurationPosition()));

    // UpdateLastPacketDuration changes the last in-memory entry. On a run with no entries it does
    // nothing and adds none.
    first->UpdateLastPacketDuration(300);
    EXPECT_EQ(300u, first->m_entries.back().duration);
    TrackRunBox none(0, 0x100);
    none.UpdateLastPacketDuration(5);
    EXPECT_TRUE(none.m_entries.empty());
}

// Whatever the constructor arguments, the written version and flags are zero. The four defaults
// after the track ID each come out as 1.
TEST(Fragments, TrackExtendsDefaults) {
    TrackExtendsBox trex(3, 0xFF);
    trex.SetTrackID(2);
    EXPECT_EQ(bytes({"00", "00", "00", "20", "'trex'", "00", "00", "00", "00", "00", "00", "00", "02", "00", "00",
                     "00", "01", "00", "00", "00", "01", "00", "00", "00", "01", "00", "00", "00", "01"}),
              written(trex));
}

// Version 0 keeps only the low 32 bits (5) of the duration, while version 1 writes all 64 bits and
// grows the box by 4.
TEST(Fragments, MovieExtendsHeaderVersions) {
    MovieExtendsHeaderBox v0(0);
    v0.setFragmentDuration(0x100000005ull);
    EXPECT_EQ(bytes({"00", "00", "00", "10", "'mehd'", "00", "00", "00", "00", "00", "00", "00", "05"}), written(v0));
    MovieExtendsHeaderBox v1(1);
    v1.setFragmentDuration(0x100000005ull);
    EXPECT_EQ(bytes({"00", "00", "00", "14", "'mehd'", "01", "00", "00", "00", "00", "00", "00", "01", "00", "00",
                     "00", "05"}),
              written(v1));
}

// UpdateDumpedBox rewrites the box where it was last written and leaves the stream position at the
// end. Offset 4+8+12+8 skips the prefix word, the mvex header, the trex full header, the track ID
// and the description index to reach the default duration. The trailing word at 52 = 4 + 48 shows
// nothing beyond the box was touched.
TEST(Fragments, MovieExtendsRewriteAndWriteAt) {
    MovieExtendsBox mvex(0, 0);
    auto trex = std::make_shared<TrackExtendsBox>();
    trex->SetTrackID(1);
    mvex.addTrackExtends(trex);
    EXPECT_EQ(trex, mvex.findTrackExtends(1));
    EXPECT_EQ(nullptr, mvex.findTrackExtends(2));
    EXPECT_EQ(8u + 32 + 8, mvex.DumpBox(nullptr));

    MemoryWriteStream ws;
    ws.PutUInt(0x01020304);
    mvex.DumpBox(&ws);
    ws.PutUInt(0x05060708);
    uint64_t end = ws.pos();
    trex->SetDefaultSampleDuration(1024);
    EXPECT_EQ(48u, mvex.UpdateDumpedBox(&ws));
    EXPECT_EQ(end, ws.pos());
    EXPECT_EQ(1024u, be32(ws.bytes(), 4 + 8 + 12 + 8));
    EXPECT_EQ(0x05060708u, be32(ws.bytes(), 52));

    // Written elsewhere, the rewrite follows it there.
    EXPECT_EQ(48u, mvex.DumpBoxAt(100, &ws));
    EXPECT_EQ(end, ws.pos());
    trex->SetDefaultSampleSize(77);
    EXPECT_EQ(48u, mvex.UpdateDumpedBox(&ws));
    EXPECT_EQ(77u, be32(ws.bytes(), 100 + 8 + 12 + 12));
    EXPECT_EQ(0u, mvex.UpdateDumpedBox(nullptr));
}

// The copy holds new track fragment and run objects with equal field values, and has no current
// run. Editing the copy leaves the source's default duration at 20.
TEST(Fragments, MovieFragmentCopyIsDeep) {
    MovieFragmentBox moof;
    for (uint32_t id : {1u, 2u}) {
        auto traf = std::make_shared<TrackFragmentBox>();
        traf->m_tfhd.setTrackID(id);
        traf->m_tfhd.setDefaultSampleDuration(id * 10);
        traf->AddNewTRun(0x100)->addSample(5, 0, 0, 0);
        moof.addTrackFragment(traf);
    }
    MovieFragmentBox copy(&moof);
    ASSERT_EQ(2u, copy.m_trackFragments.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(moof.m_trackFragments[i], copy.m_trackFragments[i]);
        EXPECT_EQ(moof.m_trackFragments[i]->m_tfhd.getTrackID(), copy.m_trackFragments[i]->m_tfhd.getTrackID());
        EXPECT_EQ(moof.m_trackFragments[i]->m_tfhd.getDefaultSampleDuration(),
                  copy.m_trackFragments[i]->m_tfhd.getDefaultSampleDuration());
        EXPECT_EQ(nullptr, copy.m_trackFragments[i]->m_currentRun);
        EXPECT_NE(moof.m_trackFragments[i]->m_runs[0], copy.m_trackFragments[i]->m_runs[0]);
    }
    copy.findTrackFragment(2)->m_tfhd.setDefaultSampleDuration(99);
    EXPECT_EQ(20u, moof.findTrackFragment(2)->m_tfhd.getDefaultSampleDuration());
    EXPECT_EQ(written(moof).size(), written(copy).size());
}

// moof is written after a 4-byte word, so its payload, where mfhd starts, is at 4 + 8 = 12. Track
// fragments are numbered from 1 in the order they were added.
TEST(Fragments, MovieFragmentNumbersTrackFragmentsAndRecordsPayload) {
    MovieFragmentBox moof;
    for (int i = 0; i < 3; ++i) moof.addTrackFragment(std::make_shared<TrackFragmentBox>());
    MemoryWriteStream ws;
    ws.PutUInt(0);
    moof.DumpBox(&ws);
    EXPECT_EQ(12u, moof.m_payloadPosition);
    EXPECT_EQ("mfhd", type(ws.bytes(), 12));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(i + 1, moof.m_trackFragments[i]->GetTrafNumber());
}

// The tfra entry has 64-bit time and offset fields (version byte 01). 0x3F sets all three
// number-length fields to 4-byte traf, trun and sample numbers. m_tfra[1] carries track ID 2.
// mfro's last field, 0x4C = 76, equals the whole mfra size of 8 + 52 + 16.
TEST(Fragments, RandomAccessLayoutAndOffsetBox) {
    MovieFragmentRandomAccessBox mfra;
    mfra.m_include[1] = true;
    mfra.m_tfra[1].addSample(0x100000001ull, 0x40, 1, 1, 1);
    Bytes out = written(mfra);
    // mfra 8 + tfra (12 + 12 + 28) + mfro 16
    ASSERT_EQ(8u + 52 + 16, out.size());
    EXPECT_EQ(bytes({"00", "00", "00", "34", "'tfra'", "01", "00", "00", "00", "00", "00", "00", "02", "00", "00",
                     "00", "3F", "00", "00", "00", "01", "00", "00", "00", "01", "00", "00", "00", "01", "00", "00",
                     "00", "00", "00", "00", "00", "40", "00", "00", "00", "01", "00", "00", "00", "01", "00", "00",
                     "00", "01"}),
              box(out, 8));
    EXPECT_EQ(bytes({"00", "00", "00", "10", "'mfro'", "00", "00", "00", "00", "00", "00", "00", "4C"}), box(out, 60));
}

// With a limit of 20, the entry list never exceeds 21, its count field stays equal to its size,
// and times stay strictly increasing after 5000 additions. A limit of 0 keeps no entries.
TEST(Fragments, RandomAccessThinsItselfWithinItsLimit) {
    TrackFragmentRandomAccessBox tfra;
    tfra.SetMaxNumEntries(20);
    for (uint64_t t = 0; t < 5000; ++t) {
        tfra.addSample(t, 0, 1, 1, 1);
        ASSERT_EQ(tfra.m_entryCount, tfra.m_entries.size());
        ASSERT_LE(tfra.m_entries.size(), 21u);
    }
    EXPECT_GE(tfra.m_entries.size(), 5u);
    for (size_t i = 1; i < tfra.m_entries.size(); ++i) {
        EXPECT_LT(tfra.m_entries[i - 1].time, tfra.m_entries[i].time);
    }
    EXPECT_FALSE(reportsAssertion([&] { written(tfra); }));

    TrackFragmentRandomAccessBox none;
    none.SetMaxNumEntries(0);
    none.addSample(1, 0, 1, 1, 1);
    EXPECT_TRUE(none.m_entries.empty());
}
