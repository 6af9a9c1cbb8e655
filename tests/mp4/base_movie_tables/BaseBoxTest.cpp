/*
 * Tests how the MP4 box base classes serialise. It covers box headers in the 8-byte form and the
 * 16-byte form (size field 1 plus a 64-bit total), full-box version and flags, and the 5-byte
 * descriptor header. It also covers skip boxes that cover a given size or act as reserves that
 * shrink and grow, the media-data header and its rewrite, and deep copies of the XMP uuid box.
 * Three local subclasses supply payloads of a chosen size. DumpBox(nullptr) measures a box without
 * writing it. The last tests cover the free helpers for Exp-Golomb decoding, transform matrices
 * and 1904-based timestamps.
 */
#include "mp4/f4vboxes.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;

namespace {

// A box whose payload is only measured: for the size-form limits.
class SizedBox : public Box {
public:
    explicit SizedBox(uint64_t payload) : Box(fourCC("free")), m_payload(payload) {}
    // Returns the payload size but writes no bytes, so the tests use this box only to measure or
    // to write a header.
    uint64_t WriteExtnBox(Quenda::IVWriteStream*) override { return m_payload; }
    uint64_t m_payload;
};

class SizedFullBox : public FullBox {
public:
    explicit SizedFullBox(uint64_t payload) : FullBox(fourCC("test"), 0, 0), m_payload(payload) {}
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override {
        // Writes m_payload zero bytes when given a stream and nothing on null, so one method both
        // measures and writes.
        if (ws != nullptr) out::putZeros(ws, m_payload);
        return m_payload;
    }
    uint64_t m_payload;
};

class PayloadDescriptor : public Descriptor {
public:
    PayloadDescriptor(uint8_t tag, uint32_t payload) : Descriptor(tag), m_payload(payload) {}
    uint32_t WriteExtnDesc(Quenda::IVWriteStream* ws) override {
        if (ws != nullptr) out::putZeros(ws, m_payload);
        return m_payload;
    }
    uint32_t m_payload;
};

}  // namespace

TEST(BoxBase, EmptySkipIsEightBytes) {
    MemoryWriteStream ws;
    FreeSpaceBox skip;
    // 8 bytes: a 4-byte size and the 'skip' type, with no payload.
    EXPECT_EQ(8u, skip.DumpBox(&ws));
    EXPECT_EQ(bytes({"00", "00", "00", "08", "'skip'"}), ws.bytes());
}

TEST(BoxBase, SkipWritesItsZeroBytes) {
    MemoryWriteStream ws;
    FreeSpaceBox skip(1000);
    EXPECT_EQ(1008u, skip.DumpBox(&ws));
    ASSERT_EQ(1008u, ws.bytes().size());
    EXPECT_EQ(1008u, be32(ws.bytes(), 0));
    for (size_t i = 8; i < 1008; ++i) ASSERT_EQ(0, ws.bytes()[i]);
}

TEST(BoxBase, MediaDataHeaderCountsAppendedBytes) {
    MemoryWriteStream ws;
    ws.PutInt(0x11223344);  // something before the box
    MediaDataBox mdat;
    // The box follows 4 bytes already in the stream. Its header is the 16-byte form with total 16,
    // so the data starts at 4 + 16 = 20.
    EXPECT_EQ(16u, mdat.DumpBox(&ws));
    EXPECT_EQ(bytes({"00", "00", "00", "01", "'mdat'", "00", "00", "00", "00", "00", "00", "00", "10"}),
              slice(ws.bytes(), 4, 16));
    EXPECT_EQ(20u, mdat.GetBaseDataOffset());

    std::vector<uint8_t> samples(100, 0xAB);
    EXPECT_EQ(100u, mdat.WriteMediaData(&ws, samples.data(), 100));
    // After 100 sample bytes, the 64-bit total is 16 + 100 = 116 = 0x74, and the stream ends at 4
    // + 16 + 100 = 120.
    EXPECT_EQ(bytes({"00", "00", "00", "01", "'mdat'", "00", "00", "00", "00", "00", "00", "00", "74"}),
              slice(ws.bytes(), 4, 16));
    EXPECT_EQ(120u, ws.pos());

    // A zero length, null data or null stream writes nothing and leaves the total at 0x74.
    EXPECT_EQ(0u, mdat.WriteMediaData(&ws, samples.data(), 0));
    EXPECT_EQ(0u, mdat.WriteMediaData(&ws, nullptr, 10));
    EXPECT_EQ(0u, mdat.WriteMediaData(nullptr, samples.data(), 10));
    EXPECT_EQ(120u, ws.bytes().size());
    EXPECT_EQ(0x74u, be64(ws.bytes(), 12));
}

TEST(BoxBase, FileTypeBoxLayout) {
    MemoryWriteStream ws;
    FileTypeBox ftyp(fourCC("f4v "), 0);
    ftyp.AddCompatibleBrand(fourCC("isom"));
    ftyp.AddCompatibleBrand(fourCC("mp42"));
    ftyp.AddCompatibleBrand(fourCC("m4v "));
    // 28 = 8 header + 4 major brand + 4 minor version (0) + 3 compatible brands of 4 bytes each.
    EXPECT_EQ(28u, ftyp.DumpBox(&ws));
    EXPECT_EQ(bytes({"00", "00", "00", "1C", "'ftyp'", "'f4v '", "00", "00", "00", "00", "'isom'", "'mp42'",
                     "'m4v '"}),
              ws.bytes());
}

TEST(BoxBase, FullBoxHeader) {
    MemoryWriteStream ws;
    SizedFullBox box(1);
    box.m_version = 1;
    box.SetFlags(0xAB123456);
    // 13 = 8 header + 1 version + 3 flag bytes + 1 payload byte. Only the low 24 bits of the flags
    // are kept, so 0xAB123456 becomes 12 34 56.
    EXPECT_EQ(13u, box.DumpBox(&ws));
    EXPECT_EQ(bytes({"00", "00", "00", "0D", "'test'", "01", "12", "34", "56", "00"}), ws.bytes());
}

TEST(BoxBase, SizeFormIsChosenFromTheLargeHeader) {
    struct Case {
        uint64_t payload;
        uint32_t sizeField;
        uint64_t total;
    };
    // The short form is kept only while payload + 16 still fits in 32 bits. Payload 4294967279 +
    // 16 = 0xFFFFFFFF fits, so its total is payload + 8. One byte more overflows, so that total is
    // payload + 16 and m_size is 1.
    Case const cases[] = {
        {4294967279ull, 4294967287u, 4294967287ull},
        {4294967280ull, 1u, 4294967296ull},
        {0x200000000ull, 1u, 0x200000010ull},
    };
    for (Case const& c : cases) {
        SizedBox box(c.payload);
        EXPECT_EQ(c.total, box.DumpBox(nullptr)) << c.payload;
        EXPECT_EQ(c.sizeField, box.m_size) << c.payload;
        EXPECT_EQ(c.total, box.getTotalSize()) << c.payload;
        EXPECT_EQ(c.total, box.totalSizeFor(c.payload)) << c.payload;
    }
}

TEST(BoxBase, LargeFormHeaderBytes) {
    MemoryWriteStream ws;
    SizedBox box(0x100000000ull);
    box.SetBoxSize(box.m_payload);
    EXPECT_EQ(16u, box.WriteBaseBox(&ws));
    // Payload 0x100000000 needs the long form: size 1, the type, then the 64-bit total
    // 0x100000010.
    EXPECT_EQ(bytes({"00", "00", "00", "01", "'free'", "00", "00", "00", "01", "00", "00", "00", "10"}), ws.bytes());
}

TEST(BoxBase, DescriptorSizeBytes) {
    struct Case {
        uint32_t payload;
        std::vector<uint8_t> header;
    };
    // The header is the tag, then four size bytes of 7 bits each, the first three with 0x80 set.
    // For example 300 = 2 * 128 + 44 gives 0x82 0x2C.
    Case const cases[] = {
        {23, {0x03, 0x80, 0x80, 0x80, 0x17}},
        {127, {0x03, 0x80, 0x80, 0x80, 0x7F}},
        {128, {0x03, 0x80, 0x80, 0x81, 0x00}},
        {300, {0x03, 0x80, 0x80, 0x82, 0x2C}},
    };
    for (Case const& c : cases) {
        MemoryWriteStream ws;
        PayloadDescriptor desc(3, c.payload);
        EXPECT_EQ(5 + c.payload, desc.DumpDesc(&ws));
        EXPECT_EQ(c.header, slice(ws.bytes(), 0, 5)) << c.payload;
        EXPECT_EQ(5 + c.payload, ws.bytes().size());
    }
}

TEST(BoxBase, CopiesOwnTheirRawBytes) {
    XMPDataBox xmp;
    uint8_t const packet[] = {'<', 'x', '/', '>'};
    xmp.SetXMPBlob(packet, sizeof packet);
    // Both the pointer copy and the assignment must allocate their own packet, so editing one
    // leaves the other alone. Self-assignment must keep the bytes.
    XMPDataBox copy(&xmp);
    ASSERT_NE(xmp.getXMPBlob(), copy.getXMPBlob());
    copy.m_raw[0] = 'X';
    EXPECT_EQ('<', xmp.getXMPBlob()[0]);

    XMPDataBox assigned;
    assigned = xmp;
    EXPECT_EQ(4u, assigned.getXMPBlobLength());
    EXPECT_NE(xmp.getXMPBlob(), assigned.getXMPBlob());
    assigned = assigned;
    EXPECT_EQ('<', assigned.getXMPBlob()[0]);
}

TEST(BoxBase, XmpBoxLayout) {
    MemoryWriteStream ws;
    XMPDataBox xmp;
    // With no packet the box is 24 bytes: an 8-byte header and the 16 uuid bytes.
    EXPECT_EQ(24u, xmp.DumpBox(nullptr));  // no packet: payload 0
    uint8_t const packet[] = {'a', 'b', 'c'};
    // Null data or a zero length leaves the packet empty. Three bytes then give 24 + 3 = 27.
    xmp.SetXMPBlob(nullptr, 3);
    xmp.SetXMPBlob(packet, 0);
    EXPECT_EQ(0u, xmp.getXMPBlobLength());
    xmp.SetXMPBlob(packet, 3);
    EXPECT_EQ(27u, xmp.DumpBox(&ws));
    EXPECT_EQ(bytes({"00", "00", "00", "1B", "'uuid'", "BE", "7A", "CF", "CB", "97", "A9", "42", "E8", "9C", "71", "99",
                     "94", "91", "E3", "AF", "AC", "'abc'"}),
              ws.bytes());
}

TEST(BoxBase, SkipCoversAnySize) {
    struct Case {
        uint64_t total;
        uint64_t header;
    };
    Case const cases[] = {
        {8, 8},
        {1000, 8},
        {0xFFFFFFF7ull, 8},   // the largest total of the 8-byte form
        {0xFFFFFFF8ull, 16},  // unreachable with 8 bytes of header
        {0xFFFFFFFFull, 16},
        {0x100000000ull, 16},
        {0x123456789ull, 16},
    };
    for (Case const& c : cases) {
        FreeSpaceBox skip;
        skip.setCoveredSize(c.total);
        EXPECT_EQ(c.total - c.header, skip.getSkipSize()) << c.total;
        EXPECT_EQ(c.total, skip.DumpBox(nullptr)) << c.total;
        EXPECT_EQ(c.header, skip.BoxSize()) << c.total;
    }
    FreeSpaceBox tooSmall;
    // A covered size below the 8-byte header yields a skip size of 0.
    tooSmall.setCoveredSize(5);
    EXPECT_EQ(0u, tooSmall.getSkipSize());
}

TEST(BoxBase, SkipDumpedAtAPositionReturnsTheStream) {
    MemoryWriteStream ws;
    out::putZeros(&ws, 64);
    FreeSpaceBox skip;
    skip.setCoveredSize(20);
    // DumpBoxAt writes the 8-byte header at offset 10 (total 20 = 0x14) and then returns to the
    // stream's end at 64. A null stream is tolerated.
    skip.DumpBoxAt(&ws, 10);
    EXPECT_EQ(64u, ws.pos());
    EXPECT_EQ(bytes({"00", "00", "00", "14", "'skip'"}), slice(ws.bytes(), 10, 8));
    skip.DumpBoxAt(nullptr, 10);
}

// A media-data header never written has no place to be rewritten at: the
// rewrite is refused rather than landing on the file's first bytes.
TEST(BoxBase, MediaDataHeaderNeverWrittenIsNotRewritten) {
    MemoryWriteStream ws;
    ws.PutInt(0x66747970);
    MediaDataBox mdat;
    uint64_t result = 1;
    // reportsAssertion expects an assertion report. The call returns 0 and leaves the stream's 4
    // bytes as they were.
    EXPECT_TRUE(reportsAssertion([&] { result = mdat.UpdateBaseBox(&ws); }));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(bytes({"66", "74", "79", "70"}), ws.bytes());

    mdat.DumpBox(&ws);
    EXPECT_EQ(16u, mdat.UpdateBaseBox(&ws));
    // A copy does not take over the written position, so its rewrite is refused too.
    MediaDataBox copy(mdat);
    EXPECT_TRUE(reportsAssertion([&] { result = copy.UpdateBaseBox(&ws); })) << "a copy is not written anywhere";
}

TEST(BoxBase, ReserveNeverGoesBelowZero) {
    FreeSpaceBox reserve(10);
    // A take larger than the reserve is refused and leaves the reserve's size unchanged.
    EXPECT_FALSE(reserve.take(11));
    EXPECT_EQ(10u, reserve.getSkipSize());
    EXPECT_TRUE(reserve.take(10));
    EXPECT_EQ(0u, reserve.getSkipSize());
    // A negative size clamps to 0.
    reserve.setSkipSizeClamped(-5);
    EXPECT_EQ(0u, reserve.getSkipSize());
}

// A reserve of 4 GiB or more keeps its 16-byte header while it shrinks, and
// one that grows past 4 GiB takes it from the bytes given: its total always
// moves by exactly the bytes taken or given.
TEST(BoxBase, ReserveTotalMovesByTheBytesAcross4GiB) {
    uint64_t const limit = uint64_t(1) << 32;
    // Payload 2^32 - 8 plus 16 overflows 32 bits, so the box takes the long form with total 2^32 +
    // 8. After take(1000), the payload would fit the short form, but the box stays long so the
    // total drops by exactly 1000.
    FreeSpaceBox shrinking(limit - 8);
    uint64_t const before = shrinking.DumpBox(nullptr);
    EXPECT_EQ(limit + 8, before);
    ASSERT_TRUE(shrinking.take(1000));
    EXPECT_EQ(before - 1000, shrinking.DumpBox(nullptr));
    EXPECT_TRUE(shrinking.isLargeForm());

    // Payload 2^32 - 20 plus 16 fits, so the total is 2^32 - 12. give(1000) moves the total to
    // 2^32 + 988: the payload grows by 992 and the header by 8.
    FreeSpaceBox growing(limit - 20);
    uint64_t const small = growing.DumpBox(nullptr);
    EXPECT_FALSE(growing.isLargeForm());
    growing.give(1000);
    EXPECT_EQ(small + 1000, growing.DumpBox(nullptr));
    EXPECT_TRUE(growing.isLargeForm());
}

TEST(BoxBase, ExpGolombCodes) {
    struct Case {
        std::vector<uint8_t> data;
        uint32_t offset;
        uint32_t value;
        uint32_t length;
    };
    // Decoding counts the leading zeros j, skips the 1, and reads j more bits. The value is 2^j -
    // 1 + suffix. For example 00111 has j = 2 and suffix 3, giving 6.
    Case const cases[] = {
        {{0x80, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 1},            // 1
        {{0x40, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 3},            // 010
        {{0x38, 0, 0, 0, 0, 0, 0, 0}, 0, 6, 5},            // 00111
        {{0x1C, 0, 0, 0, 0, 0, 0, 0}, 3, 0, 1},            // window 111...
        {{0x00, 0x01, 0xFF, 0xFF, 0, 0, 0, 0}, 0, 65534, 31},  // j = 15, suffix all ones
        {{0x01, 0x40, 0, 0, 0, 0, 0, 0}, 4, 9, 7},         // 0001010 after 4 bits
    };
    for (Case const& c : cases) {
        uint32_t offset = c.offset;
        EXPECT_EQ(c.value, decodeUExpGolomb(c.data.data(), uint32_t(c.data.size()), &offset))
            << int(c.data[0]) << "@" << c.offset;
        EXPECT_EQ(c.length, offset);
    }
}

TEST(BoxBase, ExpGolombReadsNothingPastTheGivenBytes) {
    // One byte only: 0x01 is seven zeros and a one; the suffix bits past the
    // byte count as zero. ASan catches any read beyond it.
    std::unique_ptr<uint8_t[]> one(new uint8_t[1]{0x01});
    uint32_t offset = 0;
    // Seven zeros give j = 7, and the seven suffix bits past the byte read as zero: 2^7 - 1 = 127,
    // over 15 bits.
    EXPECT_EQ(127u, decodeUExpGolomb(one.get(), 1, &offset));
    EXPECT_EQ(15u, offset);

    offset = 0;
    std::unique_ptr<uint8_t[]> zero(new uint8_t[1]{0x00});
    // An all-zero byte decodes to 0xFFFFFFFF and moves the offset to 32.
    EXPECT_EQ(0xFFFFFFFFu, decodeUExpGolomb(zero.get(), 1, &offset));
    EXPECT_EQ(32u, offset);

    offset = 0;
    // Null data returns 0 and leaves the offset alone. A null offset pointer also returns 0.
    EXPECT_EQ(0u, decodeUExpGolomb(nullptr, 4, &offset));
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(0u, decodeUExpGolomb(one.get(), 1, nullptr));
}

TEST(BoxBase, VideoTransformMapsPoints) {
    VideoTransform identity;
    EXPECT_EQ(std::make_pair(640, 480), identity.transform({640, 480}));
    // The matrix is in 16.16 fixed point, where 0x10000 is 1. It maps (x, y) to (a·x + c·y, b·x +
    // d·y), so (640, 480) becomes (-480, 640).
    VideoTransform quarterTurn(0, 0x10000, -0x10000, 0);
    EXPECT_EQ(std::make_pair(-480, 640), quarterTurn.transform({640, 480}));
}

TEST(BoxBase, TimeStampsCountSecondsSince1904) {
    Quenda::VDateTime t;
    t.year = 2026;
    t.month = 1;
    t.day = 1;
    // 122 years of 365 days plus 31 leap days (1904 to 2024) make 44561 days, times 86400 seconds.
    EXPECT_EQ(3850070400ull, secondsSince1904(t));
    t.year = 1904;
    EXPECT_EQ(0ull, secondsSince1904(t));
    // 2024 is a leap year: March 1st follows February 29th.
    t.year = 2024;
    t.month = 3;
    t.day = 1;
    t.hour = 1;
    t.minute = 2;
    t.second = 3;
    Quenda::VDateTime feb28 = t;
    feb28.month = 2;
    feb28.day = 28;
    EXPECT_EQ(2 * 86400ull, secondsSince1904(t) - secondsSince1904(feb28));

    Quenda::VDateTime now;
    GetSystemTime(&now);
    EXPECT_EQ(2, now.kind);
    EXPECT_GE(now.year, 2024);
    // A null argument is tolerated.
    GetSystemTime(nullptr);
}
