/*
 * Checks the sample tables stts, ctts, stsz, stsc, co64 and stss, each of which can be written
 * with a reserve. DumpBoxAndReserve writes the table followed by a skip box, and every entry added
 * moves its bytes from the skip into the table, so the pair keeps the size it was first written
 * with. That fixed size is what lets UpdateDumpedBox rewrite a table in place over its earlier
 * bytes. The tests check the layouts, the refusals when a table is full or has changed size, and
 * how SampleTableBox orders its children.
 */
#include "mp4/f4vboxes.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;

namespace {

// Total size of each table with n entries and a reserve set for `room`: the
// table and the reserve written beside it keep one size together, and the
// table alone holds exactly its entries.
struct TableCase {
    char const* name;
    uint64_t fixed;      // header + counts
    uint64_t entrySize;  // bytes per entry
};

// Drives one table from empty to its 100-entry room. expected is the empty table, an 8-byte skip
// header and the whole reserve. For stts that is 16 + 8 + 100 * 8 = 824, the same before the first
// entry and after the last.
template <class Table, class Add>
void checkConstantSize(TableCase const& c, Table& table, Add add) {
    uint64_t const room = 100;
    table.setMaxNumSamples(room);
    uint64_t const expected = c.fixed + 8 + room * c.entrySize;
    EXPECT_EQ(expected, table.DumpBoxAndReserve(nullptr)) << c.name;
    EXPECT_EQ(c.fixed, table.DumpBox(nullptr)) << c.name;
    for (uint32_t i = 1; i <= room; ++i) {
        ASSERT_EQ(1u, add(table, i)) << c.name << " entry " << i;
        ASSERT_EQ(expected, table.DumpBoxAndReserve(nullptr)) << c.name << " entry " << i;
        // After entry i the table has grown by i entries, and the reserve has shrunk by the same
        // number of bytes.
        ASSERT_EQ(c.fixed + i * c.entrySize, table.DumpBox(nullptr)) << c.name << " entry " << i;
    }
    // When full, the reserve is 0 bytes but the 8-byte skip header is still written, which is why
    // expected keeps the 8.
    EXPECT_EQ(0u, table.getReserve());
    // Full: the next entry is refused and nothing changes.
    testing::internal::CaptureStdout();
    // The 101st entry returns 0 and prints an assertion message to stdout, which is captured and
    // checked.
    EXPECT_EQ(0u, add(table, room + 1)) << c.name;
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Assert failed")) << c.name;
    EXPECT_EQ(room, table.getEntryCount()) << c.name;
    EXPECT_EQ(expected, table.DumpBoxAndReserve(nullptr)) << c.name;

    // Written, the size matches what was measured.
    MemoryWriteStream ws;
    EXPECT_EQ(expected, table.DumpBoxAndReserve(&ws)) << c.name;
    EXPECT_EQ(expected, ws.bytes().size()) << c.name;
}

}  // namespace

// The fixed part is the 8-byte box header, version/flags and the entry count, plus stsz's default
// sample_size word (20). Per entry: stts and ctts a count and a delta or offset (8), stsz one size
// (4), stsc first chunk, samples per chunk and description index (12), co64 a 64-bit offset (8),
// stss a sample number (4).
TEST(SampleTables, EveryTableKeepsItsSizeWhileItFillsAndRefusesPastItsReserve) {
    {
        TimeToSampleBox stts;
        checkConstantSize({"stts", 16, 8}, stts, [](TimeToSampleBox& t, uint32_t i) { return t.addSample(1, i); });
    }
    {
        CompositionOffsetBox ctts;
        checkConstantSize({"ctts", 16, 8}, ctts, [](CompositionOffsetBox& t, uint32_t i) { return t.addSample(1, i); });
    }
    {
        SampleSizeBox stsz;
        checkConstantSize({"stsz", 20, 4}, stsz, [](SampleSizeBox& t, uint32_t i) { return t.addSampleChunk(i); });
    }
    {
        SampleToChunkBox stsc;
        checkConstantSize({"stsc", 16, 12}, stsc,
                          [](SampleToChunkBox& t, uint32_t i) { return t.addSampleChunk(i, 1, 1); });
    }
    {
        ChunkLargeOffsetBox co64;
        checkConstantSize({"co64", 16, 8}, co64, [](ChunkLargeOffsetBox& t, uint32_t i) { return t.addChunckOff(i); });
    }
    {
        SyncSampleBox stss;
        checkConstantSize({"stss", 16, 4}, stss, [](SyncSampleBox& t, uint32_t i) { return t.addSyncSample(i); });
    }
}

// A reserve set for more than 4 GiB of entries shrinks below that limit as
// entries arrive: table and reserve still keep one size.
TEST(SampleTables, TableAndReserveKeepTheirSizeAcross4GiB) {
    TimeToSampleBox stts;
    // A room of (2^32 - 8) / 8 = 536870911 entries gives 4294967288 reserve bytes. With its 8-byte
    // header, the skip box starts at exactly 2^32 bytes, and each entry then moves 8 bytes into
    // the table.
    stts.setMaxNumSamples(uint32_t(((uint64_t(1) << 32) - 8) / 8));
    uint64_t const size = stts.DumpBoxAndReserve(nullptr);
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(1u, stts.addSample(1, i));
        EXPECT_EQ(size, stts.DumpBoxAndReserve(nullptr)) << "after entry " << i;
    }
}

TEST(SampleTables, TimeToSampleLayout) {
    // Version 1 and flags 0xFF are passed, yet the version/flags word is written as 0.
    TimeToSampleBox stts(1, 0xFF);  // version and flags are ignored
    stts.setMaxNumSamples(3);
    stts.addSample(1, 1000);
    stts.addSample(1, 1001);
    MemoryWriteStream ws;
    // 48 is the 32-byte table (16 + 2 * 8) plus a 16-byte skip that holds the one unused entry.
    EXPECT_EQ(48u, stts.DumpBoxAndReserve(&ws));
    EXPECT_EQ(bytes({"00", "00", "00", "20", "'stts'", "00", "00", "00", "00",  //
                     "00", "00", "00", "02",                                    //
                     "00", "00", "00", "01", "00", "00", "03", "E8",            //
                     "00", "00", "00", "01", "00", "00", "03", "E9",            //
                     "00", "00", "00", "10", "'skip'", "00", "00", "00", "00", "00", "00", "00", "00"}),
              ws.bytes());
    // getNumSamples sums the entries' sample counts, 1 + 1.
    EXPECT_EQ(2u, stts.getNumSamples());
}

TEST(SampleTables, SampleSizeLayout) {
    SampleSizeBox stsz;
    stsz.setMaxNumSamples(2);
    stsz.addSampleChunk(0x1234);
    MemoryWriteStream ws;
    // 36 is a 24-byte stsz with one entry plus a 12-byte skip for the other. A sample_size of 0
    // means the sizes are listed per sample.
    EXPECT_EQ(36u, stsz.DumpBoxAndReserve(&ws));
    EXPECT_EQ(bytes({"00", "00", "00", "18", "'stsz'", "00", "00", "00", "00", "00", "00", "00", "00", "00", "00",
                     "00", "01", "00", "00", "12", "34", "00", "00", "00", "0C", "'skip'", "00", "00", "00", "00"}),
              ws.bytes());
}

TEST(SampleTables, ChunkOffsetsAre64Bit) {
    ChunkLargeOffsetBox co64;
    co64.setMaxNumSamples(1);
    // 4294967312 is 2^32 + 16, so the 64-bit entry has high word 1 and low word 0x10, right after
    // the entry count at 12.
    co64.addChunckOff(4294967312ull);
    MemoryWriteStream ws;
    co64.DumpBox(&ws);
    EXPECT_EQ(bytes({"00", "00", "00", "01", "00", "00", "00", "01", "00", "00", "00", "10"}), slice(ws.bytes(), 12, 12));
}

TEST(SampleTables, ChunksAreNumberedByTheSamplesTheyHold) {
    SampleToChunkBox stsc;
    stsc.setMaxNumSamples(4);
    for (int i = 0; i < 3; ++i) stsc.AddFrame();
    // Closes chunk 1 with 3 samples.
    stsc.MarkNextChunk();
    stsc.MarkNextChunk();  // empty: not numbered
    // The description index applies to the chunks that follow. The next chunk is numbered 2,
    // because the empty one took no number, and it records index 2.
    stsc.setSampleDesc(2);
    stsc.AddFrame();
    stsc.AddFrame();
    stsc.MarkNextChunk();
    ASSERT_EQ(2u, stsc.getEntryCount());
    EXPECT_EQ(1u, stsc.m_entries[0].first_chunk);
    EXPECT_EQ(3u, stsc.m_entries[0].samples_per_chunk);
    EXPECT_EQ(1u, stsc.m_entries[0].sample_description_index);
    EXPECT_EQ(2u, stsc.m_entries[1].first_chunk);
    EXPECT_EQ(2u, stsc.m_entries[1].samples_per_chunk);
    EXPECT_EQ(2u, stsc.m_entries[1].sample_description_index);

    // clear returns the chunk counter, the description index and the open sample count to their
    // starting values.
    stsc.clear();
    EXPECT_EQ(0u, stsc.getEntryCount());
    EXPECT_EQ(1u, stsc.m_nextChunk);
    EXPECT_EQ(1u, stsc.m_currentDescIndex);
    EXPECT_EQ(0u, stsc.m_samplesInChunk);
}

TEST(SampleTables, ReserveIsReplacedNotAdded) {
    SyncSampleBox stss;
    // The second call replaces the first room: 3 entries of 4 bytes, not 13.
    stss.setMaxNumSamples(10);
    stss.setMaxNumSamples(3);
    EXPECT_EQ(12u, stss.getReserve());
    stss.addSyncSample(1);
    // The entry took 4 bytes from the reserve (12 to 8), and clear does not give them back. Only
    // setMaxNumSamples restores the room, after which the total is 16 + 8 + 12.
    stss.clear();
    EXPECT_EQ(0u, stss.getEntryCount());
    EXPECT_EQ(8u, stss.getReserve());  // clear leaves the reserve alone
    stss.setMaxNumSamples(3);
    EXPECT_EQ(16u + 8 + 12, stss.DumpBoxAndReserve(nullptr));
}

TEST(SampleTables, CompositionOffsetsFromFrameTypes) {
    CompositionOffsetBox ctts;
    ctts.setMaxNumSamples(10);
    enumFrameType const types[] = {eFrameTypeI, eFrameTypeP, eFrameTypeB, eFrameTypeB, eFrameTypeP};
    for (enumFrameType type : types) ctts.addSampleByType(type, 10);
    ASSERT_EQ(3u, ctts.getEntryCount());
    EXPECT_EQ(1u, ctts.m_entries[0].sample_count);
    EXPECT_EQ(10u, ctts.m_entries[0].sample_offset);
    EXPECT_EQ(1u, ctts.m_entries[1].sample_count);
    EXPECT_EQ(30u, ctts.m_entries[1].sample_offset);
    EXPECT_EQ(2u, ctts.m_entries[2].sample_count);
    EXPECT_EQ(0u, ctts.m_entries[2].sample_offset);
    EXPECT_EQ(1u, ctts.m_anchorPending);

    MemoryWriteStream ws;
    ctts.DumpBoxAndReserve(&ws);
    // The rewrite flushes the pending anchor as a fourth entry with offset 10, and the written
    // count at 12 becomes 4.
    EXPECT_NE(0u, ctts.UpdateDumpedBox(&ws));
    ASSERT_EQ(4u, ctts.getEntryCount());
    EXPECT_EQ(1u, ctts.m_entries[3].sample_count);
    EXPECT_EQ(10u, ctts.m_entries[3].sample_offset);
    EXPECT_EQ(0u, ctts.m_anchorPending);
    EXPECT_EQ(4u, be32(ws.bytes(), 12));
}

TEST(SampleTables, NegativeCompositionOffsetIsWrittenAsVersion1) {
    CompositionOffsetBox ctts;
    ctts.setMaxNumSamples(3);
    // 20 and 2^31 + 10 are both non-negative, so version 0 stays. The second offset is written
    // unsigned as 0x8000000A at 28 (entries start at 16, 8 bytes each, with the offset second).
    ctts.addSample(1, 20);
    // Late by more than 2^31 units: unsigned, in version 0.
    ctts.addSample(1, (int64_t(1) << 31) + 10);
    MemoryWriteStream ws0;
    ctts.DumpBox(&ws0);
    EXPECT_EQ(0, ws0.bytes()[8]);
    EXPECT_EQ(0x8000000Au, be32(ws0.bytes(), 28));

    // A negative offset makes the write use version 1 and store the offset as signed 32 bits: -10
    // becomes 0xFFFFFFF6 in the third entry's offset at 36.
    ctts.addSample(1, -10);
    MemoryWriteStream ws1;
    ctts.DumpBox(&ws1);
    EXPECT_EQ(1, ws1.bytes()[8]);
    EXPECT_EQ(0xFFFFFFF6u, be32(ws1.bytes(), 36));

    // clear sets the version back to 0.
    ctts.clear();
    EXPECT_EQ(0, ctts.getVersion());
}

TEST(SampleTables, TableIsRewrittenInPlace) {
    MemoryWriteStream ws;
    ws.PutInt(0x01020304);
    SampleSizeBox stsz;
    stsz.setMaxNumSamples(4);
    // size = 20 + 8 + 4 * 4 = 44: an empty stsz, the skip header and room for four sizes.
    uint64_t const size = stsz.DumpBoxAndReserve(&ws);
    ws.PutInt(0x0A0B0C0D);  // what follows must survive the rewrite
    stsz.addSampleChunk(7);
    stsz.addSampleChunk(9);
    // The rewrite returns the same size and leaves the stream after the trailing word, at 4 + 44 +
    // 4.
    EXPECT_EQ(size, stsz.UpdateDumpedBox(&ws));
    EXPECT_EQ(4 + size + 4, ws.pos());
    EXPECT_EQ(2u, be32(ws.bytes(), 4 + 16));
    EXPECT_EQ(7u, be32(ws.bytes(), 4 + 20));
    EXPECT_EQ(9u, be32(ws.bytes(), 4 + 24));
    // The table ends after its entries; the reserve follows it.
    EXPECT_EQ(28u, be32(ws.bytes(), 4));
    EXPECT_EQ("skip", fourcc(ws.bytes(), 4 + 28 + 4));
    EXPECT_EQ(size - 28, be32(ws.bytes(), 4 + 28));
    EXPECT_EQ(0x0A0B0C0Du, be32(ws.bytes(), 4 + size));
    // A null stream is refused with 0.
    EXPECT_EQ(0u, stsz.UpdateDumpedBox(nullptr));
}

TEST(SampleTables, RewriteRefusesATableThatChangedSize) {
    MemoryWriteStream ws;
    SampleSizeBox stsz;
    stsz.setMaxNumSamples(2);
    stsz.DumpBoxAndReserve(&ws);
    ws.PutInt(0x0A0B0C0D);
    std::vector<uint8_t> const before = ws.bytes();
    // The room for 2 entries gave 20 + 8 + 8 = 36 bytes as written. Raising it to 3 makes table
    // plus reserve larger, so the rewrite is refused and the stream stays as it was.
    stsz.setMaxNumSamples(3);  // grows the table behind the rewrite's back
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, stsz.UpdateDumpedBox(&ws));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, ws.bytes());

    // A table with no recorded write position is refused the same way.
    SampleSizeBox neverWritten;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, neverWritten.UpdateDumpedBox(&ws));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, ws.bytes());
}

TEST(SampleTables, CopiesKeepEntriesAndReserveButNotThePlacement) {
    MemoryWriteStream ws;
    TimeToSampleBox stts;
    stts.setMaxNumSamples(5);
    stts.addSample(1, 3);
    stts.DumpBox(&ws);
    // The copy keeps the entry and the 32 reserve bytes left (5 * 8 - 8), but not where the
    // original was written, so it has nothing to rewrite and returns 0.
    TimeToSampleBox copy(stts);
    EXPECT_EQ(1u, copy.getEntryCount());
    EXPECT_EQ(32u, copy.getReserve());
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, copy.UpdateDumpedBox(&ws));
    testing::internal::GetCapturedStdout();
}

TEST(SampleTables, SampleTableBoxChildrenAndOmittedTables) {
    // ctts and stss are left out of the written stbl until their present flags are set.
    SampleTableBox stbl(0, 0, 0);
    stbl.m_stsd.setSampleDescType(kSampleDescSound, 1);
    stbl.m_stts.setMaxNumSamples(10);
    stbl.m_ctts.setMaxNumSamples(10);
    stbl.m_stss.setMaxNumSamples(10);

    uint64_t const without = stbl.DumpBox(nullptr);
    stbl.setCTTSPresent(1);
    uint64_t const withCtts = stbl.DumpBox(nullptr);
    // Enabling ctts adds its 16-byte empty table, an 8-byte skip header and a reserve of 10 * 8 =
    // 80. Enabling stss adds 16 + 8 + 10 * 4.
    EXPECT_EQ(16u + 8 + 80, withCtts - without);
    stbl.setSyncSamplePresent(1);
    EXPECT_EQ(16u + 8 + 40, stbl.DumpBox(nullptr) - withCtts);
    stbl.m_stts.addSample(1, 40);

    MemoryWriteStream ws;
    uint64_t const total = stbl.DumpBox(&ws);
    ASSERT_EQ(total, ws.bytes().size());
    Bytes const& b = ws.bytes();
    // Children in order, each table's reserve right after the table.
    std::vector<std::string> types;
    // Walks the children by their size fields, starting after the 8-byte stbl header.
    for (size_t at = 8; at < b.size(); at += be32(b, at)) types.push_back(fourcc(b, at + 4));
    EXPECT_EQ((std::vector<std::string>{"stsd", "skip", "stts", "skip", "stsc", "skip", "stsz", "skip", "co64", "skip",
                                        "ctts", "skip", "stss", "skip"}),
              types);
    // The stsd ends with its sample entries: entry_count 0, nothing after it.
    EXPECT_EQ(16u, be32(b, 8));
    EXPECT_EQ(0u, be32(b, 8 + 12));
    // The stts ends with its one entry; its reserve holds the nine others.
    size_t const stts = find(b, "stts");
    EXPECT_EQ(24u, be32(b, stts));
    // The single entry makes the stts 16 + 8 = 24 bytes, and the skip after it is 8 + 9 * 8 = 80.
    EXPECT_EQ(8u + 72, be32(b, stts + 24));
}
