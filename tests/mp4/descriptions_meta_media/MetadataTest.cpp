/*
 * Checks the byte layout of the metadata tree under udta (meta, hdlr, ilst, items and their data
 * boxes) and the skip reserves that keep ilst and data boxes at a fixed size. Expected bytes are
 * built from hex pairs and quoted four-character types, then compared with what written() produces
 * or with sizes from DumpBox(nullptr). UpdateDumpedBox depends on that fixed size to rewrite an
 * ilst where it was first dumped. Copies of a udta are checked to share no item list.
 */
#include "mp4/meta/UdtaBox.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;

namespace {
uint32_t const kNameTag = 0xA96E616D;  // '\xA9nam'
}

TEST(Metadata, UserDataLayoutWithHandlerAndItems) {
    UdtaBox udta(0, 0);
    // Called without a type indicator, the data box records 1, as the expected bytes show; the
    // trkn call passes 0 and records 0.
    udta.getItemList().AddMetadataBox(kNameTag, reinterpret_cast<uint8_t const*>("Hi"), 2);
    uint8_t const track[] = {0, 0, 0, 3, 0, 9, 0, 0};
    udta.getItemList().AddMetadataBox(fourCC("trkn"), track, sizeof track, 0);

    // Sizes nest: the name item is 8 plus an 18-byte data box (16 header bytes and 2 value bytes),
    // so 26. trkn is 8 + 24 = 32, and ilst is 8 + 26 + 32 = 66. hdlr is its 24 listed bytes plus
    // the 9 zeros, so 33. meta is 12 + 33 + 66 = 111, and udta is 8 + 111 = 119.
    Bytes expected = bytes({"00", "00", "00", "77", "'udta'"}) +
                     bytes({"00", "00", "00", "6F", "'meta'", "00", "00", "00", "00"}) +
                     bytes({"00", "00", "00", "21", "'hdlr'", "00", "00", "00", "00", "00", "00", "00", "00",
                            "'mdir'", "'appl'"}) +
                     zeros(9) + bytes({"00", "00", "00", "42", "'ilst'"}) +
                     bytes({"00", "00", "00", "1A", "A9", "'nam'", "00", "00", "00", "12", "'data'", "00", "00",
                            "00", "01", "00", "00", "00", "00", "'Hi'"}) +
                     bytes({"00", "00", "00", "20", "'trkn'", "00", "00", "00", "18", "'data'", "00", "00", "00",
                            "00", "00", "00", "00", "00"}) +
                     Bytes(track, track + sizeof track);
    EXPECT_EQ(expected, written(udta));
}

TEST(Metadata, DataBoxKeepsTheInputTypeIndicator) {
    struct Case {
        uint32_t typeIndicator;
    } const cases[] = {{1}, {0}, {13}, {14}, {21}};
    for (Case const& c : cases) {
        IlstBox ilst;
        uint8_t const value[] = {0xFF, 0xD8, 0x00, 0x10};  // binary, with a zero byte inside
        ilst.AddMetadataBox(fourCC("covr"), value, sizeof value, c.typeIndicator);
        Bytes out = written(ilst);
        // The parts are the ilst header, the item header, the 16-byte data header and the 4 value
        // bytes. The data box starts at 16, and its type indicator follows the data box's own
        // 8-byte header.
        ASSERT_EQ(8u + 8 + 16 + 4, out.size());
        EXPECT_EQ(c.typeIndicator, be32(out, 16 + 8)) << c.typeIndicator;
        EXPECT_EQ(Bytes(value, value + 4), slice(out, out.size() - 4, 4));
    }
}

TEST(Metadata, NullValueGivesAnEmptyItem) {
    IlstBox ilst;
    // A null value with a non-zero length still yields an item, sized as if the length were 0.
    ilst.AddMetadataBox(fourCC("desc"), nullptr, 10);
    EXPECT_EQ(8u + 8 + 16, written(ilst).size());
}

TEST(Metadata, ItemListReserveKeepsItsSize) {
    IlstBox ilst;
    ilst.SetMaxITuneMetadataSize(100);
    ilst.SetMaxNumOfEntries(2);
    // Each item of the largest value: 8 item header + 16 data + 8 skip + 100.
    EXPECT_EQ(2u * 132, ilst.m_reserve.getSkipSize());
    uint64_t const size = ilst.DumpBox(nullptr);
    // With no items, the size is the ilst header plus an 8-byte skip header holding the 264
    // reserved bytes.
    EXPECT_EQ(8u + 8 + 264, size);

    ilst.AddMetadataBox(kNameTag, reinterpret_cast<uint8_t const*>("title"), 5);
    EXPECT_EQ(size, ilst.DumpBox(nullptr));
    // The title item takes 8 + 16 + 5 = 29 bytes out of the reserve, so the total stays the same.
    EXPECT_EQ(264u - 29, ilst.m_reserve.getSkipSize());

    // More than the room: the reserve stops at zero and the list grows.
    std::string large(400, 'x');
    ilst.AddMetadataBox(fourCC("desc"), reinterpret_cast<uint8_t const*>(large.data()), 400);
    EXPECT_EQ(0u, ilst.m_reserve.getSkipSize());
    // The 400-byte item costs 8 + 16 + 400 = 424. The emptied skip box still writes its 8-byte
    // header.
    EXPECT_EQ(8u + 29 + 424 + 8, ilst.DumpBox(nullptr));
}

TEST(Metadata, DataBoxReserveNeverBelowZero) {
    DataBox data(0, 1);
    data.SetMaxDataSize(10);
    data.SetDataString("abcd");
    EXPECT_EQ(6u, data.m_reserve.getSkipSize());
    // The 16-byte data header comes first, then the 4 value bytes. The skip box follows: an 8-byte
    // header and the 6 unused bytes of the 10-byte maximum.
    EXPECT_EQ(12u + 4 + 4 + 8 + 6, written(data).size());
    data.SetDataString(std::string(20, 'z'));
    EXPECT_EQ(0u, data.m_reserve.getSkipSize());
}

TEST(Metadata, ItemListRewriteInPlace) {
    IlstBox ilst;
    ilst.SetMaxNumOfEntries(1);
    MemoryWriteStream ws;
    ws.PutUInt(1);
    // The markers before and after the dump let the test check that the rewrite lands at the same
    // offset and leaves what follows untouched.
    uint64_t total = ilst.DumpBox(&ws);
    ws.PutUInt(2);
    ilst.AddMetadataBox(kNameTag, reinterpret_cast<uint8_t const*>("x"), 1);
    EXPECT_EQ(total, ilst.UpdateDumpedBox(&ws));
    EXPECT_EQ(total + 8, ws.pos());
    EXPECT_EQ("\xA9nam", type(ws.bytes(), 4 + 8));
    EXPECT_EQ(2u, be32(ws.bytes(), 4 + total));
    // With no stream there is nothing to rewrite, and the result is 0.
    EXPECT_EQ(0u, ilst.UpdateDumpedBox(nullptr));
}

TEST(Metadata, CopiesAreDeep) {
    UdtaBox source(0, 0);
    source.getItemList().AddMetadataBox(kNameTag, reinterpret_cast<uint8_t const*>("a"), 1);
    UdtaBox copy(source);
    copy.getItemList().AddMetadataBox(kNameTag, reinterpret_cast<uint8_t const*>("b"), 1);
    EXPECT_EQ(1u, source.getItemList().m_items.size());
    EXPECT_EQ(2u, copy.getItemList().m_items.size());
    UdtaBox assigned(0, 0);
    assigned = source;
    EXPECT_EQ(written(source), written(assigned));
}
