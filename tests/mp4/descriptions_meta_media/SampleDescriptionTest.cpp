/*
 * Checks the stsd box and its video, audio and data entries, which keep a fixed size per kind
 * (1126, 98 and 16 bytes) by padding with a trailing skip box. setSampleDescType fixes the kind
 * and the capacity. Unused capacity is written as a separate skip reserve right after the stsd, so
 * DumpBox plus DumpReserve stays constant as entries are taken. That constancy lets
 * UpdateDumpedBox rewrite the pair in place. Other tests pin the esds descriptor chain with its
 * 4-byte length form, and cover copies and clearAndInsert.
 */
#include "mp4/descriptions/SampleDescriptionBox.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;

namespace {

// Size of the stsd and of the reserve that follows it in stbl.
struct StsdSizes {
    uint64_t box;
    uint64_t reserve;
};

// Sizes the stsd and its trailing reserve without a stream. Their sum is the figure that must stay
// fixed.
StsdSizes sizesOf(SampleDescriptionBox& stsd) { return {stsd.DumpBox(nullptr), stsd.DumpReserve(nullptr)}; }

// Writes the stsd followed by its reserve and checks the returned total against the bytes the
// stream actually received.
Bytes writtenWithReserve(SampleDescriptionBox& stsd) {
    MemoryWriteStream ws;
    uint64_t total = stsd.DumpBoxAndReserve(&ws);
    EXPECT_EQ(total, ws.bytes().size());
    return ws.bytes();
}

// The bytes count 1, 2, 3, ... and wrap at 256, so a misplaced record shows up in a byte
// comparison.
Bytes avcRecord(size_t length) {
    Bytes record(length);
    for (size_t i = 0; i < length; ++i) record[i] = uint8_t(i + 1);
    return record;
}

}  // namespace

TEST(SampleDescription, DefaultEntrySizes) {
    VideoSampleDescBox avc1;
    AudioSampleDescBox mp4a;
    MetaSampleDescBox amf0;
    // Each kind's fixed entry size. The video entry is 86 bytes before the avcC, then 8 plus the
    // record bytes of avcC, then a skip box filling the rest.
    EXPECT_EQ(1126u, avc1.DumpBox(nullptr));
    EXPECT_EQ(98u, mp4a.DumpBox(nullptr));
    EXPECT_EQ(16u, amf0.DumpBox(nullptr));
}

// The reserve sits after the stsd, as its sibling: the stsd itself holds only
// the taken entries, and the pair keeps one size.
TEST(SampleDescription, ReserveFollowsTheBoxAndKeepsThePairSize) {
    SampleDescriptionBox stsd;
    stsd.setSampleDescType(kSampleDescVideo, 2);
    StsdSizes empty = sizesOf(stsd);
    // The empty stsd is an 8-byte header, 4 zero bytes and the 4-byte entry count at offset 12.
    // The reserve is an 8-byte skip header plus 2 × 1126.
    EXPECT_EQ(16u, empty.box);
    EXPECT_EQ(8u + 2252u, empty.reserve);

    Bytes before = writtenWithReserve(stsd);
    ASSERT_EQ(2276u, before.size());
    EXPECT_EQ(bytes({"00", "00", "00", "10", "'stsd'", "00", "00", "00", "00", "00", "00", "00", "00"}),
              slice(before, 0, 16));
    EXPECT_EQ("skip", type(before, 16));
    // The skip box's size field counts its own header: 8 + 2252 = 2260, and 16 + 2260 = 2276.
    EXPECT_EQ(2260u, be32(before, 16));

    EXPECT_EQ(0, stsd.addNewVideoSampleDesc());
    EXPECT_EQ(1, stsd.addNewVideoSampleDesc());
    // Capacity 2 is used up, so a third add is refused with -1.
    EXPECT_EQ(-1, stsd.addNewVideoSampleDesc());

    Bytes after = writtenWithReserve(stsd);
    ASSERT_EQ(2276u, after.size());
    // The stsd now holds both entries, 16 + 2 × 1126 = 2268. The reserve shrinks to a bare skip
    // header, so the total stays 2276.
    EXPECT_EQ(2268u, be32(after, 0));
    EXPECT_EQ(2u, be32(after, 12));
    EXPECT_EQ("avc1", type(after, 16));
    EXPECT_EQ("avc1", type(after, 16 + 1126));
    EXPECT_EQ(bytes({"00", "00", "00", "08", "'skip'"}), slice(after, 2268, 8));
}

TEST(SampleDescription, KindsReserveTheirEntries) {
    struct Case {
        sampleDescType kind;
        int32_t count;
        uint64_t entrySize;
    } const cases[] = {{kSampleDescVideo, 10, 1126}, {kSampleDescSound, 3, 98}, {kSampleDescMeta, 4, 16}};
    for (Case const& c : cases) {
        SampleDescriptionBox stsd;
        stsd.setSampleDescType(c.kind, c.count);
        // getReserveSize counts entry bytes only, without the skip header.
        EXPECT_EQ(c.count * c.entrySize, stsd.getReserveSize());
        uint64_t pair = stsd.DumpBox(nullptr) + stsd.DumpReserve(nullptr);
        for (int32_t i = 0; i < c.count; ++i) {
            int32_t index = c.kind == kSampleDescVideo   ? stsd.addNewVideoSampleDesc()
                            : c.kind == kSampleDescSound ? stsd.addNewAudioSampleDesc()
                                                         : stsd.addNewMetaSampleDesc();
            ASSERT_EQ(i, index);
            // Each add moves one entry's bytes from the reserve into the stsd.
            ASSERT_EQ(pair, stsd.DumpBox(nullptr) + stsd.DumpReserve(nullptr));
        }
        EXPECT_EQ(0u, stsd.getReserveSize());
    }
}

// A reader that meets more entries than the box was made for makes room for
// each: the box and its reserve keep one size until the entry is taken, and
// an entry still free is not duplicated.
TEST(SampleDescription, RoomIsMadeForEveryEntryMet) {
    struct Case {
        sampleDescType kind;
        uint64_t entrySize;
    } const cases[] = {{kSampleDescVideo, 1126}, {kSampleDescSound, 98}, {kSampleDescMeta, 16}};
    for (Case const& c : cases) {
        SampleDescriptionBox stsd;
        stsd.setSampleDescType(c.kind, 1);
        for (int32_t i = 0; i < 12; ++i) {
            uint64_t const before = stsd.DumpBox(nullptr) + stsd.DumpReserve(nullptr);
            // Calling twice shows that a free entry is not counted again. On the first pass the
            // one reserved entry is still free, so the pair keeps its size. Later passes find the
            // reserve empty and grow it by exactly one entry.
            stsd.makeRoomForEntry();
            stsd.makeRoomForEntry();
            uint64_t const made = stsd.DumpBox(nullptr) + stsd.DumpReserve(nullptr);
            EXPECT_EQ(i == 0 ? before : before + c.entrySize, made);
            int32_t const index = c.kind == kSampleDescVideo   ? stsd.addNewVideoSampleDesc()
                                  : c.kind == kSampleDescSound ? stsd.addNewAudioSampleDesc()
                                                               : stsd.addNewMetaSampleDesc();
            ASSERT_EQ(i, index);
            EXPECT_EQ(made, stsd.DumpBox(nullptr) + stsd.DumpReserve(nullptr));
        }
        EXPECT_EQ(0u, stsd.getReserveSize());
        // Twelve entries are taken from a capacity of one, each made room for on the fly.
        EXPECT_EQ(16u + 12 * c.entrySize, stsd.DumpBox(nullptr));
        Bytes const written = writtenWithReserve(stsd);
        EXPECT_EQ(12u, be32(written, 12));
    }
    SampleDescriptionBox unfixed;
    // With no kind set there is no entry size to reserve, and the call is reported.
    EXPECT_TRUE(reportsAssertion([&] { unfixed.makeRoomForEntry(); }));
}

TEST(SampleDescription, AdderRefusesWhenReserveIsShort) {
    SampleDescriptionBox stsd;
    stsd.setSampleDescType(kSampleDescSound, 2);
    // A 108-byte skip box read from input leaves 100 reserve bytes after its 8-byte header.
    stsd.setReserveFromInputSkip(8 + 100);  // room for one 98-byte entry
    EXPECT_EQ(0, stsd.addNewAudioSampleDesc());
    EXPECT_EQ(-1, stsd.addNewAudioSampleDesc());
    EXPECT_EQ(1u, stsd.getCurrentAudioSampleDesc());
    // The refused add takes nothing: the count stays at 1, and 100 - 98 = 2 bytes remain.
    EXPECT_EQ(2u, stsd.getReserveSize());
}

TEST(SampleDescription, InputSkipReserveNeverBelowZero) {
    SampleDescriptionBox stsd;
    struct Case {
        uint64_t skipBox;
        uint64_t reserve;
    } const cases[] = {{0, 0}, {4, 0}, {8, 0}, {9, 1}, {100, 92}};
    for (Case const& c : cases) {
        stsd.setReserveFromInputSkip(c.skipBox);
        EXPECT_EQ(c.reserve, stsd.getReserveSize()) << c.skipBox;
    }
}

TEST(SampleDescription, WrongKindAndUnfixedKindAreReported) {
    SampleDescriptionBox stsd;
    stsd.setSampleDescType(kSampleDescVideo, 1);
    int32_t index = 0;
    EXPECT_TRUE(reportsAssertion([&] { index = stsd.addNewAudioSampleDesc(); }));
    // An add of the wrong kind is refused with -1 as well as being reported. The right kind still
    // succeeds afterwards.
    EXPECT_EQ(-1, index);
    EXPECT_FALSE(reportsAssertion([&] { index = stsd.addNewVideoSampleDesc(); }));
    EXPECT_EQ(0, index);

    SampleDescriptionBox unfixed;
    Bytes out;
    EXPECT_TRUE(reportsAssertion([&] { out = writtenWithReserve(unfixed); }));
    // Writing with no kind set reports an assertion, yet still emits these bytes: a 16-byte stsd
    // and an empty skip header.
    EXPECT_EQ(bytes({"00", "00", "00", "10", "'stsd'", "00", "00", "00", "00", "00", "00", "00", "01", "00", "00",
                     "00", "08", "'skip'"}),
              out);
}

TEST(SampleDescription, VideoEntryLayout) {
    VideoSampleDescBox avc1;
    avc1.setDataRefIndex(1);
    avc1.setDimension(640, 480);
    avc1.setCompressorName(reinterpret_cast<uint8_t const*>("0123456789"), 10);
    Bytes record = avcRecord(35);
    ASSERT_EQ(1u, avc1.m_avcC.setConfigBuffer(record.data(), uint32_t(record.size())));
    avc1.setAVCInfoPresent(1);

    Bytes out = written(avc1);
    // The layout starts with the 8-byte header, 6 zeros and data reference index 1, then 16 zeros.
    // Width 640 (0x280) and height 480 (0x1E0) follow, then fixed fields, then the 32-byte
    // compressor name (length 10, the text, 21 zeros). avcC is 8 + 35 = 0x2B bytes and the skip
    // box is 0x3E5 = 997, giving 86 + 43 + 997 = 1126.
    Bytes expected = bytes({"00", "00", "04", "66", "'avc1'", "00", "00", "00", "00", "00", "00", "00", "01"}) +
                     zeros(16) +
                     bytes({"02", "80", "01", "E0", "00", "48", "00", "00", "00", "48", "00", "00", "00", "00", "00",
                            "00", "00", "01", "0A", "'0123456789'"}) +
                     zeros(21) + bytes({"00", "18", "FF", "FF", "00", "00", "00", "2B", "'avcC'"}) + record +
                     bytes({"00", "00", "03", "E5", "'skip'"}) + zeros(989);
    EXPECT_EQ(expected, out);
}

TEST(SampleDescription, VideoEntryKeepsItsSizeForEveryRecordLength) {
    struct Case {
        uint32_t recordLength;
        uint64_t skipTotal;
    } const cases[] = {{0, 1032}, {1, 1031}, {35, 997}, {1024, 8}};
    for (Case const& c : cases) {
        VideoSampleDescBox avc1;
        Bytes record = avcRecord(c.recordLength);
        ASSERT_EQ(1u, avc1.m_avcC.setConfigBuffer(record.data(), c.recordLength));
        avc1.setAVCInfoPresent(1);
        Bytes out = written(avc1);
        ASSERT_EQ(1126u, out.size()) << c.recordLength;
        // The avcC follows the 86-byte entry prefix, and the skip box fills 1126 - 86 - 8 -
        // length. A 0-byte record gives 1032, and the 1024-byte maximum leaves a bare 8-byte
        // header.
        size_t skipAt = 86 + 8 + c.recordLength;
        EXPECT_EQ("skip", type(out, skipAt));
        EXPECT_EQ(c.skipTotal, be32(out, skipAt)) << c.recordLength;
    }
}

TEST(SampleDescription, OversizedAvcRecordIsRefused) {
    AVCConfigurationBox avcC;
    Bytes record = avcRecord(1025);
    ASSERT_EQ(1u, avcC.setConfigBuffer(record.data(), 3));
    uint32_t result = 1;
    // 1025 bytes exceeds the record maximum: the call is reported, returns 0 and keeps the earlier
    // 3-byte record.
    EXPECT_TRUE(reportsAssertion([&] { result = avcC.setConfigBuffer(record.data(), 1025); }));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(3u, avcC.getConfigBufferLength());
}

TEST(SampleDescription, CompressorNameForms) {
    VideoSampleDescBox avc1;
    uint8_t full[32] = {};
    for (int i = 0; i < 32; ++i) full[i] = uint8_t('a' + i % 26);
    avc1.setCompressorName(full);  // no zero byte in 32: length capped at 31
    Bytes out = written(avc1);
    // The compressor name field starts 34 bytes past the 16-byte entry header, and its first byte
    // is the length.
    EXPECT_EQ(31, out[16 + 34]);
    EXPECT_EQ(slice(Bytes(full, full + 32), 0, 31), slice(out, 16 + 35, 31));

    avc1.setCompressorName(full, 40);  // bounded form keeps 31 bytes
    out = written(avc1);
    EXPECT_EQ(31, out[16 + 34]);

    avc1.setCompressorName(nullptr, 5);
    out = written(avc1);
    // A null name clears all 32 bytes, the length byte included.
    EXPECT_EQ(zeros(32), slice(out, 16 + 34, 32));
}

TEST(SampleDescription, AudioEntryLayoutWithDescriptors) {
    AudioSampleDescBox mp4a;
    mp4a.setDataRefIndex(1);
    mp4a.setSampleRate(44100.0);
    mp4a.setESDSPresent(1);
    ESDescriptor& es = mp4a.getESDescriptor();
    es.setESID(2);
    es.m_decoderConfig.setProfileAndLevelIndication(0x40);
    es.m_decoderConfig.setStreamType(5);
    es.m_decoderConfig.setBufferSizeDB(1536);
    uint8_t const aac[] = {0x12, 0x10};
    ASSERT_EQ(1u, es.m_decoderConfig.m_specificInfo.setSpecificInfo(aac, 2));

    // The first value is written first: 128000 appears as 0x0001F400 and 96000 as 0x00017700 in
    // the expected bytes.
    es.m_decoderConfig.setBitrates(128000, 96000);
    Bytes const colourBox = bytes({"00", "00", "00", "0C", "'chan'", "00", "00", "00", "00"});
    // Passed false, this box is written after the esds, as the expected bytes show.
    mp4a.m_carried.add(colourBox.data(), colourBox.size(), false);

    // The configuration is written as its two bytes; the children carried
    // beside the esds follow it.
    Bytes expected =
        bytes({"00", "00", "00", "6B", "'mp4a'", "00", "00", "00", "00", "00", "00", "00", "01"}) + zeros(8) +
        bytes({"00", "02", "00", "10", "00", "00", "00", "00", "AC", "44", "00", "00"}) +
        bytes({"00", "00", "00", "33", "'esds'", "00", "00", "00", "00"}) +
        bytes({"03", "80", "80", "80", "22", "00", "02", "00"}) +
        bytes({"04", "80", "80", "80", "14", "40", "15", "00", "06", "00", "00", "01", "F4", "00", "00", "01", "77",
               "00"}) +
        bytes({"05", "80", "80", "80", "02", "12", "10"}) + bytes({"06", "80", "80", "80", "01", "02"}) + colourBox +
        bytes({"00", "00", "00", "08", "'skip'"});
    // The ES descriptor's length is 34: 3 bytes of ES_ID and flags, 25 of decoder configuration
    // and 6 of SL descriptor. The 25 is a 5-byte header plus 20, which holds 13 fixed bytes and
    // the 7-byte specific info. The esds is 12 + 5 + 34 = 0x33, and the entry is 36 + 51 + 12 + 8
    // = 0x6B.
    EXPECT_EQ(expected, written(mp4a));
}

// Boxes the video entry does not describe keep their place around the avcC,
// inside the entry's constant size.
TEST(SampleDescription, VideoEntryCarriesChildrenAroundItsConfiguration) {
    VideoSampleDescBox avc1;
    uint8_t const record[] = {1, 0x64, 0, 0x1F};
    avc1.m_avcC.setConfigBuffer(record, sizeof record);
    avc1.setAVCInfoPresent(1);
    Bytes const pasp = bytes({"00", "00", "00", "10", "'pasp'", "00", "00", "00", "04", "00", "00", "00", "03"});
    Bytes const colr = bytes({"00", "00", "00", "0A", "'colr'", "AB", "CD"});
    // Passing true places pasp before the avcC, and passing false places colr after it. Both count
    // against the 1126 bytes by shrinking the skip box.
    avc1.m_carried.add(pasp.data(), pasp.size(), true);
    avc1.m_carried.add(colr.data(), colr.size(), false);
    Bytes const b = written(avc1);
    ASSERT_EQ(1126u, b.size());
    EXPECT_EQ(pasp, slice(b, 86, pasp.size()));
    EXPECT_EQ("avcC", type(b, 86 + pasp.size()));
    // The avcC is 8 + 4 record bytes = 12.
    EXPECT_EQ(colr, slice(b, 86 + pasp.size() + 12, colr.size()));
    EXPECT_EQ("skip", type(b, 86 + pasp.size() + 12 + colr.size()));
}

TEST(SampleDescription, AudioEntrySizeFollowsDescriptors) {
    struct Case {
        char const* name;
        bool ocr;
        bool specificInfo;
        uint64_t size;
    } const cases[] = {
        {"defaults", false, true, 98}, {"OCR_ES_ID", true, true, 100}, {"no specific info", false, false, 88}};
    for (Case const& c : cases) {
        AudioSampleDescBox mp4a;
        mp4a.setESDSPresent(1);
        mp4a.getESDescriptor().setOCRstreamFlag(c.ocr ? 1 : 0);
        mp4a.getESDescriptor().m_decoderConfig.setSpecificInfoFlag(c.specificInfo ? 1 : 0);
        // OCR_ES_ID adds 2 bytes. Dropping the specific info removes its whole 10-byte descriptor:
        // 5 header bytes and the 5 default bytes.
        EXPECT_EQ(c.size, written(mp4a).size()) << c.name;
    }
}

TEST(SampleDescription, RepeatedEsdsPresenceClampsTheReserve) {
    AudioSampleDescBox mp4a;
    mp4a.setESDSPresent(1);
    // Turning the esds on moves its 54 bytes out of the reserve, and a second call must not take
    // them again. Turning it off gives them back, so the entry stays 98 either way.
    EXPECT_EQ(0u, mp4a.m_reserve.getSkipSize());
    mp4a.setESDSPresent(1);
    EXPECT_EQ(0u, mp4a.m_reserve.getSkipSize());
    EXPECT_EQ(98u, mp4a.DumpBox(nullptr));
    mp4a.setESDSPresent(0);
    EXPECT_EQ(54u, mp4a.m_reserve.getSkipSize());
    EXPECT_EQ(98u, mp4a.DumpBox(nullptr));
}

TEST(SampleDescription, SampleRateAsFixedPoint) {
    struct Case {
        double rate;
        uint32_t stored;
    } const cases[] = {{44100.0, 0xAC440000}, {48000.7, 0xBB800000}, {8000.0, 0x1F400000}, {65535.0, 0xFFFF0000},
                       {65536.0, 0},          {96000.0, 0},          {-1.0, 0},            {std::nan(""), 0}};
    for (Case const& c : cases) {
        AudioSampleDescBox mp4a;
        // The rate is stored as 16.16 fixed point with the fraction dropped, so 48000.7 keeps
        // 48000 = 0xBB80. Rates outside 0..65535, and NaN, store 0.
        mp4a.setSampleRate(c.rate);
        EXPECT_EQ(c.stored, mp4a.m_sampleRate) << c.rate;
    }
}

// Configurations of any length are written as they were read: a program
// config element takes some 25 bytes, HE-AACv2 signalled for older decoders 7,
// and a descriptor of 128 bytes or more needs more than the last size byte.
TEST(SampleDescription, DecoderSpecificInfoIsWrittenAsRead) {
    DecoderSpecificInfo info;
    EXPECT_EQ(zeros(5), info.m_info);
    uint8_t const aac[] = {0x12, 0x10, 0x56, 0xE5, 0x00, 0x99, 0x42};
    ASSERT_EQ(1u, info.setSpecificInfo(aac, 2));
    MemoryWriteStream ws;
    EXPECT_EQ(7u, info.DumpDesc(&ws));
    // The descriptor is tag 0x05, a 4-byte length with continuation bits, then the payload: 5 + 2
    // = 7 bytes.
    EXPECT_EQ(bytes({"05", "80", "80", "80", "02", "12", "10"}), ws.bytes());

    ASSERT_EQ(1u, info.setSpecificInfo(aac, 7));
    MemoryWriteStream seven;
    EXPECT_EQ(12u, info.DumpDesc(&seven));
    EXPECT_EQ(bytes({"05", "80", "80", "80", "07"}) + Bytes(aac, aac + 7), seven.bytes());

    Bytes const long_(300, 0xA5);
    ASSERT_EQ(1u, info.setSpecificInfo(long_.data(), uint32_t(long_.size())));
    MemoryWriteStream longer;
    EXPECT_EQ(305u, info.DumpDesc(&longer));
    // 300 = 2 × 128 + 44 splits into the 7-bit groups 0x02 and 0x2C. The continuation bit turns
    // the 0x02 into 0x82.
    EXPECT_EQ(bytes({"05", "80", "80", "82", "2C"}) + long_, longer.bytes());

    uint32_t result = 1;
    EXPECT_TRUE(reportsAssertion([&] { result = info.setSpecificInfo(aac, DecoderSpecificInfo::kMaxLength + 1); }));
    EXPECT_EQ(0u, result);
    // The refused call leaves the 300-byte payload in place.
    EXPECT_EQ(long_, info.m_info);
}

// An entry grows by what its configuration holds beyond the default 5 bytes,
// and every enclosing size says so.
TEST(SampleDescription, AudioEntryCarriesALongConfiguration) {
    AudioSampleDescBox mp4a;
    mp4a.setESDSPresent(1);
    Bytes const config(27, 0x11);
    ASSERT_EQ(1u, mp4a.getESDescriptor().m_decoderConfig.m_specificInfo.setSpecificInfo(config.data(), 27));
    Bytes const b = written(mp4a);
    // 27 - 5 = 22 extra bytes reach every enclosing size.
    ASSERT_EQ(98u + 22, b.size());
    // The mp4a fixed part is 36 bytes, so the esds begins there.
    size_t const esds = 36;
    EXPECT_EQ("esds", type(b, esds));
    EXPECT_EQ(54u + 22, be32(b, esds));
    EXPECT_EQ(bytes({"03", "80", "80", "80"}), slice(b, esds + 12, 4));
    EXPECT_EQ(37u + 22, b[esds + 16]);
    EXPECT_EQ(bytes({"04", "80", "80", "80"}), slice(b, esds + 20, 4));
    EXPECT_EQ(23u + 22, b[esds + 24]);
    // The specific info starts at esds + 38: 12 esds bytes, a 5-byte ES header, 3 bytes of ES_ID
    // and flags, a 5-byte decoder configuration header and 13 fixed bytes. Its length byte is 0x1B
    // = 27.
    EXPECT_EQ(bytes({"05", "80", "80", "80", "1B"}) + config, slice(b, esds + 38, 32));
}

TEST(SampleDescription, EsDescriptorFlagByte) {
    ESDescriptor es;
    es.setStreamDependence(7);
    es.setURLflag(0);
    es.setOCRstreamFlag(1);
    es.setStreamPriority(0x3F);
    es.setOCRESID(0x0102);
    es.setDependsOnESID(0x0304);
    MemoryWriteStream ws;
    // The flag byte is 0xBF: stream dependence 0x80, OCR 0x20, and the priority cut to 5 bits,
    // 0x3F to 0x1F. dependsOn_ES_ID is written before OCR_ES_ID. The length is 0x29 = 41 = 3 + 2 +
    // 2 + 28 + 6.
    EXPECT_EQ(46u, es.DumpDesc(&ws));
    EXPECT_EQ(bytes({"03", "80", "80", "80", "29", "00", "00", "BF", "03", "04", "01", "02"}), slice(ws.bytes(), 0, 12));
}

// Every flag is followed by the field it announces, in the standard's order,
// and the decoder configuration's reserved bit is 1.
TEST(SampleDescription, EsDescriptorWritesTheFieldsItsFlagsAnnounce) {
    ESDescriptor es;
    es.setESID(1);
    es.setStreamDependence(1);
    es.setDependsOnESID(7);
    es.setURLflag(1);
    uint8_t const url[] = {'a', 'b', 'c'};
    es.setURL(url, 3);
    es.setOCRstreamFlag(1);
    es.setOCRESID(9);
    es.m_decoderConfig.setStreamType(5);
    MemoryWriteStream ws;
    // ES_ID, flags, dependsOn_ES_ID, URL, OCR_ES_ID; then the decoder
    // configuration (with 5 bytes of specific info) and the SL descriptor.
    EXPECT_EQ(5u + 11 + 28 + 6, es.DumpDesc(&ws));
    EXPECT_EQ(bytes({"03", "80", "80", "80", "2D", "00", "01", "E0", "00", "07", "03", "'abc'", "00", "09", "04"}),
              slice(ws.bytes(), 0, 17));
    // Offset 22 is the stream type byte: the decoder configuration tag is at 17, then four length
    // bytes, then the profile byte. 0x15 is 5 << 2 with the low reserved bit set.
    EXPECT_EQ(0x15, ws.bytes()[17 + 4 + 1]);
}

TEST(SampleDescription, DataEntryIsItsHeaderAlone) {
    MetaSampleDescBox amf0;
    amf0.setDataRefIndex(1);
    // A data entry carries no children, only its header, 6 zero bytes and the reference index.
    EXPECT_EQ(bytes({"00", "00", "00", "10", "'amf0'", "00", "00", "00", "00", "00", "00", "00", "01"}),
              written(amf0));
}

TEST(SampleDescription, ClearAndInsertKeepsOneEntry) {
    SampleDescriptionBox source;
    source.setSampleDescType(kSampleDescVideo, 3);
    ASSERT_EQ(0, source.addNewVideoSampleDesc());
    ASSERT_EQ(1, source.addNewVideoSampleDesc());
    source.m_videoEntries[1].setDimension(320, 240);

    SampleDescriptionBox chunk(source);
    Bytes before = writtenWithReserve(chunk);
    // Index 2 is past the two taken entries, so 0 is returned and the box is unchanged.
    EXPECT_EQ(0u, chunk.clearAndInsert(source, 2));
    EXPECT_EQ(before, writtenWithReserve(chunk));

    // The result keeps only the chosen entry and no reserve, so no further add fits.
    EXPECT_EQ(1u, chunk.clearAndInsert(source, 1));
    Bytes out = writtenWithReserve(chunk);
    ASSERT_EQ(12u + 4 + 1126 + 8, out.size());
    EXPECT_EQ(1u, be32(out, 12));
    // The width lies 32 bytes into the entry, which starts after the 16-byte stsd prefix.
    EXPECT_EQ(320, be16(out, 16 + 32));
    EXPECT_EQ(-1, chunk.addNewVideoSampleDesc());

    SampleDescriptionBox unfixed;
    // A source with no kind gives nothing to insert.
    EXPECT_EQ(0u, chunk.clearAndInsert(unfixed, 0));
}

TEST(SampleDescription, CopyHoldsTakenEntriesOnly) {
    SampleDescriptionBox source;
    source.setSampleDescType(kSampleDescSound, 10);
    ASSERT_EQ(0, source.addNewAudioSampleDesc());
    source.m_audioEntries[0].setChannelCnt(6);

    // The copy holds the one taken entry and refuses further adds, yet writes the same bytes as
    // the source, reserve included.
    SampleDescriptionBox copy(&source);
    EXPECT_EQ(1u, copy.m_audioEntries.size());
    EXPECT_EQ(1u, copy.m_audioCapacity);
    EXPECT_EQ(-1, copy.addNewAudioSampleDesc());
    EXPECT_EQ(writtenWithReserve(source), writtenWithReserve(copy));

    copy.m_audioEntries[0].setChannelCnt(1);
    // Changing the copy's entry leaves the source's entry at 6 channels.
    EXPECT_EQ(6, source.m_audioEntries[0].m_channelCount);

    SampleDescriptionBox assigned;
    assigned = source;
    EXPECT_EQ(writtenWithReserve(source), writtenWithReserve(assigned));
}

TEST(SampleDescription, RewriteInPlaceAfterTakingEntries) {
    SampleDescriptionBox stsd;
    stsd.setSampleDescType(kSampleDescSound, 2);
    MemoryWriteStream ws;
    ws.PutUInt(0xA1A2A3A4);
    uint64_t total = stsd.DumpBoxAndReserve(&ws);
    ws.PutUInt(0xB1B2B3B4);  // what follows must survive the rewrite
    // getFileWritePos records where the stsd began, after the 4-byte marker.
    EXPECT_EQ(4u, stsd.getFileWritePos());

    ASSERT_EQ(0, stsd.addNewAudioSampleDesc());
    stsd.m_audioEntries[0].setChannelCnt(1);
    // Taking an entry keeps the pair's size, so the in-place rewrite succeeds and returns the
    // original total.
    EXPECT_EQ(total, stsd.UpdateDumpedBox(&ws, true));
    EXPECT_EQ(total + 8, ws.pos());

    SampleDescriptionBox fresh(stsd);
    MemoryWriteStream expected;
    expected.PutUInt(0xA1A2A3A4);
    fresh.DumpBoxAndReserve(&expected);
    expected.PutUInt(0xB1B2B3B4);
    // The rewritten stream matches a fresh dump of the same state, both markers included.
    EXPECT_EQ(expected.bytes(), ws.bytes());
}

TEST(SampleDescription, RewriteRefusesAChangedSize) {
    SampleDescriptionBox stsd;
    stsd.setSampleDescType(kSampleDescSound, 1);
    ASSERT_EQ(0, stsd.addNewAudioSampleDesc());
    stsd.m_audioEntries[0].setESDSPresent(1);
    MemoryWriteStream ws;
    stsd.DumpBoxAndReserve(&ws);
    Bytes before = ws.bytes();
    stsd.m_audioEntries[0].getESDescriptor().setOCRstreamFlag(1);  // grows the entry
    uint64_t result = 1;
    // Enabling OCR grows the entry by 2 bytes, and no reserve is left to absorb them. The rewrite
    // is refused with 0 and the stream is left as it was.
    EXPECT_TRUE(reportsAssertion([&] { result = stsd.UpdateDumpedBox(&ws); }));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(before, ws.bytes());
    EXPECT_EQ(0u, stsd.UpdateDumpedBox(nullptr));
}
