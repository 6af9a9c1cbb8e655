/*
 * Checks how the first pass collects movie-level metadata from udta/meta/ilst. Items keep their
 * input order and type, while padding and items with no plain value are passed over. Malformed
 * data boxes stop the run with a status, and an empty meta box only warns. An XMP uuid box is kept
 * and other uuid boxes are ignored.
 */
#include <gtest/gtest.h>

#include "tests/engine/enginer/ReadingSupport.h"

using namespace testsupport;
using enginer::readPassOne;
using enginer::videoMovie;

TEST(Metadata, ItemsAreCollectedInOrder) {
    FragmentedFileBuilder b = videoMovie();
    b.movieMetadata = {{"\xa9too", {'L', 'a', 'v', 'f'}}, {"\xa9nam", {'T', 'i', 't', 'l', 'e'}}};
    auto r = readPassOne(b, "items");
    ASSERT_EQ(r.status, 0);
    // m_udtaEnabled is 1 only when items were collected; NoItemListWritesNoUserData expects 0 when
    // there is no list.
    EXPECT_EQ(r.movie().m_udtaEnabled, 1);
    auto const& items = r.movie().m_udta.m_meta.m_ilst.m_items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].getType(), orx::mp4::fourCC("\xa9too"));
    EXPECT_EQ(items[1].getType(), orx::mp4::fourCC("\xa9nam"));
}

TEST(Metadata, NoItemListWritesNoUserData) {
    FragmentedFileBuilder b = videoMovie();
    auto r = readPassOne(b, "noitems");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.movie().m_udtaEnabled, 0);
}

TEST(Metadata, PaddingBetweenItemsIsDropped) {
    ByteWriter ilst;
    size_t list = ilst.beginBox("ilst");
    ilst.bytes(makeBox("\xa9too", makeFullBox("data", 0, 1, Bytes{0, 0, 0, 0, 'x'})));
    // The free box sits between the two items and must not be counted as one.
    ilst.bytes(makeBox("free", Bytes(10, 0)));
    ilst.bytes(makeBox("\xa9nam", makeFullBox("data", 0, 1, Bytes{0, 0, 0, 0, 'y'})));
    ilst.endBox(list);
    FragmentedFileBuilder b = videoMovie();
    b.movieMetaHandler = false;
    // The meta box here is supplied by hand as an extra moov child.
    b.extraMoovBoxes.push_back(makeBox("udta", makeFullBox("meta", 0, 0, ilst.data())));
    auto r = readPassOne(b, "padding");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.movie().m_udta.m_meta.m_ilst.m_items.size(), 2u);
}

TEST(Metadata, BrokenItemLists) {
    struct Case {
        const char* name;
        Bytes item;
        int status;
    } cases[] = {
        {"data version 1", makeBox("\xa9too", makeFullBox("data", 1, 1, Bytes(6, 0))), 123},
        {"data box too short", makeBox("\xa9too", makeBox("data", Bytes(2, 0))), 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = videoMovie();
        b.extraMoovBoxes.push_back(makeBox("udta", makeFullBox("meta", 0, 0, makeBox("ilst", c.item))));
        EXPECT_EQ(readPassOne(b, "brokenilst").status, c.status);
    }
}

// Freeform items lead with `mean` and `name`; items named by a `keys` index
// mean nothing without that box. Both are passed over, the rest is kept.
TEST(Metadata, ItemsWithoutPlainValueArePassedOver) {
    ByteWriter ilst;
    size_t list = ilst.beginBox("ilst");
    // The "----" item leads with mean, and the next item is named by a keys index. Both are passed
    // over with a -111 warning.
    ilst.bytes(makeBox("----", makeFullBox("mean", 0, 0, Bytes{'c', 'o', 'm'})));
    ilst.bytes(makeBox("\0\0\0\1", makeFullBox("data", 0, 1, Bytes{0, 0, 0, 0, 'k'})));
    // The covr item is kept, and its data flags of 13 are kept with it.
    ilst.bytes(makeBox("covr", makeFullBox("data", 0, 13, Bytes{0, 0, 0, 0, 0xFF, 0xD8})));
    ilst.endBox(list);
    FragmentedFileBuilder b = videoMovie();
    b.movieMetaHandler = false;
    b.extraMoovBoxes.push_back(makeBox("udta", makeFullBox("meta", 0, 0, ilst.data())));
    auto r = readPassOne(b, "freeform");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.warned("-111\tFile has unsupported metadata format."));
    auto const& items = r.movie().m_udta.m_meta.m_ilst.m_items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].getType(), orx::mp4::fourCC("covr"));
    EXPECT_EQ(items[0].m_data.getFlags(), 13u) << "the value's type is kept";
}

TEST(Metadata, EmptyMetaBoxIsAWarning) {
    FragmentedFileBuilder b = videoMovie();
    b.extraMoovBoxes.push_back(makeBox("udta", makeFullBox("meta", 0, 0, {})));
    auto r = readPassOne(b, "emptymeta");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.warned("-111\tFile has unsupported metadata format."));
}

TEST(Metadata, XmpPacketIsKeptAndOtherUuidsIgnored) {
    FragmentedFileBuilder b = videoMovie();
    Bytes packet(1000, 'x');
    b.xmp = packet;
    // This uuid's 16-byte id is all 0x11 bytes, unlike the XMP one, so its contents are ignored.
    Bytes other(16, 0x11);
    other.insert(other.end(), 20, 'y');
    b.extraTopLevelBoxes.push_back(makeBox("uuid", other));
    auto r = readPassOne(b, "xmp");
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.model().m_xmpBox);
    ASSERT_EQ(r.model().m_xmpBox->getXMPBlobLength(), 1000u);
    EXPECT_EQ(Bytes(r.model().m_xmpBox->getXMPBlob(), r.model().m_xmpBox->getXMPBlob() + 1000), packet);
}

TEST(Metadata, UuidWithoutPacketIsIgnored) {
    FragmentedFileBuilder b = videoMovie();
    // An empty packet leaves m_xmpBox unset.
    b.xmp = Bytes{};
    auto r = readPassOne(b, "xmpempty");
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(r.model().m_xmpBox);
}
