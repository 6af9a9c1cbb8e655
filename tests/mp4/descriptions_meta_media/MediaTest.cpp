/*
 * Checks the media box family byte for byte: hdlr, mdhd, minf with its per-type header and data
 * reference, dref with a URN entry, and mdia's trailing skip box. The mdia checks show the skip
 * reserve shrinking as the handler name grows, so the box size stays fixed. The mdhd checks cover
 * version 0 and 1 layouts, the version being locked by the first write, the pad bit in the
 * language field, and duration patches written in place at the remembered position. Copies made
 * from a pointer are checked to be independent.
 */
#include "mp4/media/MediaBox.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;

// The default name "temp" plus its terminator makes the box 0x25 = 37 bytes. A null name leaves
// only the terminator, which is 4 bytes less at 33.
TEST(Media, DefaultHandlerLayout) {
    HandlerBox hdlr(0, 0);
    hdlr.setHandlerType(fourCC("vide"));
    EXPECT_EQ(bytes({"00", "00", "00", "25", "'hdlr'", "00", "00", "00", "00", "00", "00", "00", "00", "'vide'"}) +
                  zeros(12) + bytes({"'temp'", "00"}),
              written(hdlr));
    // An empty name is still its terminating zero byte.
    hdlr.setHandlerName(nullptr);
    EXPECT_EQ(33u, hdlr.DumpBox(nullptr));
}

// The trailing skip box makes up for the handler name: skip size = 8 + 1024 - name length. For
// example, a 200-byte name leaves 8 + 824, and the mdia size is unchanged. Past 1024 bytes the
// skip stays at its 8-byte header and mdia grows by the excess (1500 - 1024 = 476).
TEST(Media, MediaBoxKeepsItsSizeWhateverTheHandlerName) {
    MediaBox reference(0, 0);
    uint64_t const size = reference.DumpBox(nullptr);
    struct Case {
        size_t nameLength;
        uint64_t mdiaSize;
        uint64_t skipTotal;
    } const cases[] = {
        {0, size, 8 + 1024},
        {4, size, 8 + 1020},
        {200, size, 8 + 824},
        {1024, size, 8},
        // Longer names cannot be made up for: the box grows, the reserve stays at zero.
        {1500, size + 476, 8},
    };
    for (Case const& c : cases) {
        MediaBox mdia(0, 0);
        std::string name(c.nameLength, 'n');
        mdia.m_hdlr.setHandlerName(name.c_str());
        Bytes out = written(mdia);
        EXPECT_EQ(c.mdiaSize, out.size()) << c.nameLength;
        size_t skipAt = out.size() - c.skipTotal;
        EXPECT_EQ("skip", type(out, skipAt)) << c.nameLength;
        EXPECT_EQ(c.skipTotal, be32(out, skipAt)) << c.nameLength;
    }
}

// Hops from child to child by each size field. Landing exactly on the end shows there is no gap or
// trailing data.
TEST(Media, MediaBoxChildrenInOrder) {
    MediaBox mdia(0, 0);
    Bytes out = written(mdia);
    size_t at = 8;
    for (char const* expected : {"mdhd", "hdlr", "minf", "skip"}) {
        ASSERT_LT(at, out.size());
        EXPECT_EQ(expected, type(out, at));
        at += be32(out, at);
    }
    EXPECT_EQ(out.size(), at);
}

// Version 0 writes 32-bit times and duration, so 0x123456789 becomes 23456789 and the duration
// 0x1000000002 becomes 00000002. 90000 is 0x15F90. Version 1 writes all three as 64-bit, making
// the box 0x2C = 44 bytes.
TEST(Media, MediaHeaderVersions) {
    MediaHeaderBox mdhd(0, 0);
    mdhd.m_creationTime = 0x123456789ull;
    mdhd.m_modificationTime = 0x123456780ull;
    mdhd.setDuration(Mp4Duration(0x1000000002ull, 90000));
    mdhd.setLanguage(0x55C4);
    EXPECT_EQ(bytes({"00", "00", "00", "20", "'mdhd'", "00", "00", "00", "00", "23", "45", "67", "89", "23", "45",
                     "67", "80", "00", "01", "5F", "90", "00", "00", "00", "02", "55", "C4", "00", "00"}),
              written(mdhd));

    MediaHeaderBox large(0, 0);
    large.m_creationTime = 0x123456789ull;
    large.m_modificationTime = 0x123456780ull;
    large.setDuration(Mp4Duration(0x1000000002ull, 90000));
    large.setLanguage(0x55C4);
    large.SetVersion(1);
    EXPECT_EQ(bytes({"00", "00", "00", "2C", "'mdhd'", "01", "00", "00", "00", "00", "00", "00", "01", "23", "45",
                     "67", "89", "00", "00", "00", "01", "23", "45", "67", "80", "00", "01", "5F", "90", "00", "00",
                     "00", "10", "00", "00", "00", "02", "55", "C4", "00", "00"}),
              written(large));
}

// Versions above 1 are reported and ignored. Once the box has been written, changing the version
// is reported and refused, while setting the same version again is accepted.
TEST(Media, MediaHeaderVersionIsFixedByTheFirstWrite) {
    MediaHeaderBox mdhd(0, 0);
    EXPECT_TRUE(reportsAssertion([&] { mdhd.SetVersion(2); }));
    EXPECT_EQ(0, mdhd.getVersion());
    mdhd.SetVersion(1);
    EXPECT_EQ(1, mdhd.getVersion());
    mdhd.SetVersion(0);
    EXPECT_EQ(0, mdhd.getVersion());

    MemoryWriteStream ws;
    mdhd.DumpBox(&ws);
    EXPECT_TRUE(reportsAssertion([&] { mdhd.SetVersion(1); }));
    EXPECT_EQ(0, mdhd.getVersion());
    EXPECT_FALSE(reportsAssertion([&] { mdhd.SetVersion(0); }));
}

// The pad is the top bit and the language the low 15 bits, so pad 1 with 0x55C4 reads back 0xD5C4,
// and clearing the pad turns 0xFFFF into 0x7FFF.
TEST(Media, LanguageKeepsThePadBit) {
    MediaHeaderBox mdhd(0, 0);
    mdhd.setPad(1);
    mdhd.setLanguage(0x55C4);
    EXPECT_EQ(0xD5C4, mdhd.getLanguage());
    mdhd.setLanguage(0xFFFF);
    EXPECT_EQ(0xFFFF, mdhd.getLanguage());
    mdhd.setPad(0);
    EXPECT_EQ(0x7FFF, mdhd.getLanguage());
}

// Only the duration field is rewritten, at the position kept by DumpBox (4, after the prefix
// word), and the stream is left at its end. Offset 4 + 12 + 12 skips the prefix, the full box
// header, both version-0 times and the timescale. The result must match a fresh dump.
TEST(Media, UpdateDurationPatchesInPlace) {
    for (uint8_t version : {0, 1}) {
        MediaHeaderBox mdhd(0, 0);
        mdhd.SetVersion(version);
        MemoryWriteStream ws;
        ws.PutUInt(0xCAFEBABE);
        mdhd.DumpBox(&ws);
        ws.PutUInt(0xDEADBEEF);
        uint64_t end = ws.pos();
        EXPECT_EQ(4u, mdhd.getFileWritePos());

        mdhd.setDuration(Mp4Duration(0x0102030405ull, 48000));
        EXPECT_EQ(version == 1 ? 12u : 8u, mdhd.UpdateDuration(&ws));
        EXPECT_EQ(end, ws.pos());

        MemoryWriteStream fresh;
        fresh.PutUInt(0xCAFEBABE);
        mdhd.DumpBox(&fresh);
        fresh.PutUInt(0xDEADBEEF);
        if (version == 1) {
            EXPECT_EQ(fresh.bytes(), ws.bytes());
        } else {
            // Version 0 keeps the low 32 bits of the duration.
            EXPECT_EQ(0x02030405u, be32(ws.bytes(), 4 + 12 + 12));
            EXPECT_EQ(fresh.bytes(), ws.bytes());
        }
    }
    // A box that was never written returns 0 for a null stream without a report. With a real
    // stream it reports, returns 0 and writes nothing.
    MediaHeaderBox never(0, 0);
    MemoryWriteStream ws;
    EXPECT_EQ(0u, never.UpdateDuration(nullptr));
    uint64_t result = 1;
    EXPECT_TRUE(reportsAssertion([&] { result = never.UpdateDuration(&ws); }));
    EXPECT_EQ(0u, result);
    EXPECT_TRUE(ws.bytes().empty());
}

// In a version 0 box the duration sits at 8 + 4 + 4 + 4 + 4 = 24: header, version/flags, both
// times and the timescale.
TEST(Media, MediaHeaderRewrite) {
    MediaHeaderBox mdhd(0, 0);
    MemoryWriteStream ws;
    mdhd.DumpBox(&ws);
    mdhd.setDuration(Mp4Duration(77, 1000));
    EXPECT_EQ(32u, mdhd.UpdateDumpedBox(&ws));
    EXPECT_EQ(77u, be32(ws.bytes(), 24));
}

// Video and data both get a vmhd with flags 1. Every type is followed by the same dinf, holding a
// dref with one 'url ' entry whose flags are 1, and then stbl.
TEST(Media, MediaInfoHeaderByMediaType) {
    struct Case {
        minfHeaderType mediaType;
        char const* header;
        Bytes bytes;
    } const cases[] = {
        {kMinfVideo, "vmhd", bytes({"00", "00", "00", "14", "'vmhd'", "00", "00", "00", "01"}) + zeros(8)},
        {kMinfData, "vmhd", bytes({"00", "00", "00", "14", "'vmhd'", "00", "00", "00", "01"}) + zeros(8)},
        {kMinfSound, "smhd", bytes({"00", "00", "00", "10", "'smhd'"}) + zeros(8)},
        {kMinfHint, "hmhd", bytes({"00", "00", "00", "1C", "'hmhd'"}) + zeros(20)},
        {kMinfNull, "nmhd", bytes({"00", "00", "00", "0C", "'nmhd'", "00", "00", "00", "00"})},
    };
    Bytes const dinf = bytes({"00", "00", "00", "24", "'dinf'", "00", "00", "00", "1C", "'dref'", "00", "00", "00",
                              "00", "00", "00", "00", "01", "00", "00", "00", "0C", "'url '", "00", "00", "00", "01"});
    for (Case const& c : cases) {
        MediaInfoBox minf(0, 0);
        minf.setMediaType(c.mediaType);
        Bytes out = written(minf);
        EXPECT_EQ(c.bytes, box(out, 8)) << c.header;
        size_t dinfAt = 8 + c.bytes.size();
        EXPECT_EQ(dinf, box(out, dinfAt)) << c.header;
        EXPECT_EQ("stbl", type(out, dinfAt + dinf.size()));
    }
}

// The URN entry's size 0x0F = 15 is its 12-byte full header plus the 3 bytes of name and location
// as shown, following dref's 8-byte full-box fields.
TEST(Media, UrnEntryWhenAsked) {
    DataReferenceBox dref(0, 0);
    dref.m_entryKind = DataReferenceBox::kUrnEntry;
    dref.m_urn.m_name = "ab";
    dref.m_urn.m_location = "c";
    EXPECT_EQ(bytes({"00", "00", "00", "1F", "'dref'", "00", "00", "00", "00", "00", "00", "00", "01", "00", "00",
                     "00", "0F", "'urn '", "00", "00", "00", "00", "'abc'"}),
              written(dref));
}

// The pointer constructor copies the handler name and media type. Changing either on the copy
// leaves the source unchanged.
TEST(Media, CopiesAreDeep) {
    MediaBox source(0, 0);
    source.m_hdlr.setHandlerName("video handler");
    source.m_minf.setMediaType(kMinfSound);
    MediaBox copy(&source);
    EXPECT_EQ(written(source), written(copy));
    copy.m_hdlr.setHandlerName("x");
    copy.m_minf.setMediaType(kMinfVideo);
    EXPECT_EQ("video handler", source.m_hdlr.getHandlerName());
    EXPECT_EQ(kMinfSound, source.m_minf.getMediaType());
}
