/*
 * Runs the first reading pass over built fragmented movies and inspects the sample descriptions
 * the flattener puts into each track's stsd. Each test starts from videoMovie, often with an audio
 * track added, changes the description specs, reads the movie with readPassOne and checks the
 * Reading. The tests cover which video and audio entries are copied and what the AVC and AAC
 * configurations yield. They also cover which entries leave one track unusable with a logged
 * warning, and which stop the run with a status.
 */
#include <gtest/gtest.h>

#include "tests/engine/enginer/ReadingSupport.h"

using namespace testsupport;
using enginer::readPassOne;
using enginer::videoMovie;

namespace {

// Adds audio track 2 beside video track 1, so a test can break one track and check that the other
// stays usable.
FragmentedFileBuilder audioVideoMovie() {
    FragmentedFileBuilder b = videoMovie();
    b.addAudioTrack(2, 44100);
    b.addFragment(2, audioSamples(4, 1024));
    return b;
}

// Returns a reference into the Reading's model, so r must outlive it, and id must name a track the
// reading has.
orx::mp4::SampleDescriptionBox& stsdOf(enginer::Reading& r, uint32_t id) {
    return r.track(id)->m_mdia.m_minf.m_stbl.m_stsd;
}

}  // namespace

TEST(Descriptions, VideoAndAudioEntriesAreCopied) {
    FragmentedFileBuilder b = audioVideoMovie();
    b.tracks[0].descriptions = {SampleEntrySpec{}};
    b.tracks[0].descriptions[0].width = 640;
    b.tracks[0].descriptions[0].height = 480;
    b.tracks[0].descriptions[0].avcC = h264::avcC(100, 4, 640, 480);
    auto r = readPassOne(b, "copy");
    ASSERT_EQ(r.status, 0);

    auto video = r.track(1);
    EXPECT_TRUE(video->m_usable);
    EXPECT_TRUE(video->m_videoDescRead);
    EXPECT_EQ(video->m_mdia.m_hdlr.getHandlerType(), orx::mp4::fourCC("vide"));
    EXPECT_EQ(video->m_mdia.m_minf.getMediaType(), orx::mp4::kMinfVideo);
    EXPECT_TRUE(video->m_mdia.m_minf.m_stbl.m_stssPresent);
    EXPECT_TRUE(video->m_mdia.m_minf.m_stbl.m_cttsPresent);
    auto& v = stsdOf(r, 1);
    ASSERT_EQ(v.getCurrentVideoSampleDesc(), 1u);
    EXPECT_EQ(v.m_videoEntries[0].m_width, 640);
    EXPECT_EQ(v.m_videoEntries[0].m_height, 480);
    EXPECT_EQ(v.m_videoEntries[0].m_avcC.m_record, h264::avcC(100, 4, 640, 480));
    // The length size is the second argument given to h264::avcC, here 4.
    EXPECT_EQ(r.flattener->FindNaluLengthSize(video, 1), 4);
    EXPECT_TRUE(r.flattener->CheckAvcDesc(video, 1));
    // Only one entry exists, so description index 2 fails the check.
    EXPECT_FALSE(r.flattener->CheckAvcDesc(video, 2));

    auto audio = r.track(2);
    EXPECT_TRUE(audio->m_usable);
    auto& a = stsdOf(r, 2);
    ASSERT_EQ(a.getCurrentAudioSampleDesc(), 1u);
    // The entry stores the sample rate as 16.16 fixed point, so 44100 is expected as 44100 << 16.
    EXPECT_EQ(a.m_audioEntries[0].m_sampleRate, 44100u << 16);
    EXPECT_EQ(a.m_audioEntries[0].m_channelCount, 2);
    auto const& config = a.m_audioEntries[0].m_esds.m_esDescriptor.m_decoderConfig;
    EXPECT_EQ(config.m_objectTypeIndication, 0x40);
    EXPECT_EQ(config.m_streamType, 5);
    // These are the same two bytes the AacConfigurations case pairs with 44100 and two channels.
    EXPECT_EQ(config.m_specificInfo.m_info[0], 0x12);
    EXPECT_EQ(config.m_specificInfo.m_info[1], 0x10);
}

TEST(Descriptions, LengthSizeComesFromTheAvcConfiguration) {
    // Whatever length size the avcC record gives (1, 2 or 4), FindNaluLengthSize reports it back.
    for (int size : {1, 2, 4}) {
        FragmentedFileBuilder b = videoMovie();
        b.tracks[0].descriptions = {SampleEntrySpec{}};
        b.tracks[0].descriptions[0].avcC = h264::avcC(66, size);
        auto r = readPassOne(b, "nalsize");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.flattener->FindNaluLengthSize(r.track(1), 1), size);
    }
}

// The entry states what decoders put out for the configuration, which is
// kept whole whatever its length; where the configuration leaves a value
// open the entry keeps its own.
TEST(Descriptions, AacConfigurations) {
    struct Case {
        const char* name;
        Bytes config;
        uint32_t rate;
        uint16_t channels;
    } cases[] = {
        {"table frequency", {0x12, 0x10}, 44100, 2},
        {"explicit frequency", aacConfig(44000, 1), 44000, 1},
        {"six bytes", {0x12, 0x10, 0, 0, 0, 0}, 44100, 2},
        {"configuration 7", aacConfig(48000, 7), 48000, 8},
        {"reserved configuration", aacConfig(48000, 9), 48000, 5},
        {"HE-AAC", heAacConfig(24000, 1, 48000, false, Signalling::Explicit), 48000, 1},
        {"HE-AACv2", heAacConfig(24000, 1, 48000, true, Signalling::Explicit), 48000, 2},
        {"HE-AACv2 backward compatible", heAacConfig(24000, 1, 48000, true, Signalling::BackwardCompatible), 48000,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = audioVideoMovie();
        b.tracks[1].descriptions[0].audioSpecificConfig = c.config;
        // The entry's own 32000 and 5 differ from every configuration, so a case where the
        // configuration leaves a value open shows the entry's value. For example, "reserved
        // configuration" expects 5 channels.
        b.tracks[1].descriptions[0].sampleRate = 32000;
        b.tracks[1].descriptions[0].channels = 5;
        auto r = readPassOne(b, "aac");
        ASSERT_EQ(r.status, 0);
        ASSERT_TRUE(r.track(2)->m_usable);
        auto& entry = stsdOf(r, 2).m_audioEntries[0];
        EXPECT_EQ(entry.m_sampleRate, c.rate << 16);
        EXPECT_EQ(entry.m_channelCount, c.channels);
        // The configuration is compared whole, so the six-byte case must keep its trailing zeros.
        EXPECT_EQ(entry.m_esds.m_esDescriptor.m_decoderConfig.m_specificInfo.m_info, c.config);
    }
}

// Each case breaks one entry, yet the read still ends with status 0. It logs the given warning,
// and only the named track is unusable.
TEST(Descriptions, RejectedEntriesLeaveTheTrackUnusable) {
    struct Case {
        const char* name;
        std::function<void(FragmentedFileBuilder&)> change;
        const char* warning;
        uint32_t track;
    } cases[] = {
        {"extended profile",
         [](FragmentedFileBuilder& b) {
             Bytes rec = h264::avcC(66);
             // The record's second byte is its profile indication; it is set to 88 for the profile
             // the case names.
             rec[1] = 88;
             b.tracks[0].descriptions = {SampleEntrySpec{}};
             b.tracks[0].descriptions[0].avcC = rec;
         },
         "-108\tInvalid video codec.", 1},
        {"no avcC",
         [](FragmentedFileBuilder& b) {
             b.tracks[0].descriptions = {SampleEntrySpec{}};
             b.tracks[0].descriptions[0].noAvcC = true;
         },
         "-108", 1},
        {"AAC main profile", [](FragmentedFileBuilder& b) { b.tracks[1].descriptions[0].audioSpecificConfig = aacConfig(44100, 2, 1 + 2 + 1); },
         "-109\tInvalid audio codec.", 2},
        {"no esds", [](FragmentedFileBuilder& b) { b.tracks[1].descriptions[0].noEsds = true; }, "-109", 2},
        {"unknown entry type",
         [](FragmentedFileBuilder& b) {
             b.tracks[1].descriptions[0].type = "zzzz";
             b.tracks[1].descriptions[0].rawPayload = Bytes(20, 0);
         },
         "-107\tTrack has unsupported sample type.", 2},
        {"second video track",
         [](FragmentedFileBuilder& b) { b.tracks[1] = b.tracks[0]; b.tracks[1].trackId = 2; },
         "-104\tFound duplicate video track.  Ignoring...", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = audioVideoMovie();
        c.change(b);
        auto r = readPassOne(b, "rejected");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.warned(c.warning));
        ASSERT_TRUE(r.track(c.track));
        EXPECT_FALSE(r.track(c.track)->m_usable);
        EXPECT_TRUE(r.track(c.track == 1 ? 2 : 1)->m_usable);
    }
}

// Each case throws during the first pass, and readPassOne turns the error into a nonzero status.
// For example, an avcC padded to 1100 bytes gives 209.
TEST(Descriptions, RunStoppingStatuses) {
    struct Case {
        const char* name;
        std::function<void(FragmentedFileBuilder&)> change;
        int status;
    } cases[] = {
        {"AVC configuration above 1024 bytes",
         [](FragmentedFileBuilder& b) {
             Bytes rec = h264::avcC();
             rec.resize(1100, 0);
             b.tracks[0].descriptions = {SampleEntrySpec{}};
             b.tracks[0].descriptions[0].avcC = rec;
         },
         209},
        {"no entries",
         [](FragmentedFileBuilder& b) {
             // The built stsd is dropped and replaced by one whose entry count is zero, which
             // gives status 22.
             b.tracks[0].omitStsd = true;
             b.tracks[0].extraStblBoxes.push_back(makeFullBox("stsd", 0, 0, Bytes{0, 0, 0, 0}));
         },
         22},
        {"second stsd", [](FragmentedFileBuilder& b) { b.tracks[0].extraStblBoxes.push_back(makeFullBox("stsd", 0, 0, Bytes{0, 0, 0, 1})); }, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = audioVideoMovie();
        c.change(b);
        EXPECT_EQ(readPassOne(b, "stops").status, c.status);
    }
}

// However many entries the input's stsd holds, each becomes an output entry,
// and the box keeps no room beyond them but what the recorder left.
TEST(Descriptions, EveryEntryOfTheInputIsKept) {
    for (size_t count : {1u, 10u, 11u, 12u, 40u}) {
        SCOPED_TRACE(count);
        FragmentedFileBuilder b = audioVideoMovie();
        b.tracks[0].descriptions.assign(count, SampleEntrySpec{});
        // Widths 100 + i make each entry distinct, so the order of the copied entries can be
        // checked.
        for (size_t i = 0; i < count; ++i) b.tracks[0].descriptions[i].width = uint16_t(100 + i);
        SampleEntrySpec audio;
        audio.type = "mp4a";
        b.tracks[1].descriptions.assign(count, audio);
        auto r = readPassOne(b, "many");
        ASSERT_EQ(r.status, 0);
        auto& video = stsdOf(r, 1);
        ASSERT_EQ(video.getCurrentVideoSampleDesc(), count);
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(video.m_videoEntries[i].m_width, 100 + i);
        // The builder writes no reserve here, so the copied box must keep none either.
        EXPECT_EQ(video.getReserveSize(), 0u);
        EXPECT_EQ(stsdOf(r, 2).getCurrentAudioSampleDesc(), count);
        EXPECT_EQ(stsdOf(r, 2).getReserveSize(), 0u);
    }
}

TEST(Descriptions, SeveralEntriesAndIgnoredTypes) {
    FragmentedFileBuilder b = videoMovie();
    SampleEntrySpec text;
    text.type = "tx3g";
    text.rawPayload = Bytes(30, 0);
    // The tx3g entry between two video entries is skipped with no warning, so two video entries
    // remain.
    b.tracks[0].descriptions = {SampleEntrySpec{}, text, SampleEntrySpec{}};
    // The 500 reserved bytes written by the builder come back as the reserve's skip size.
    b.tracks[0].stsdReserve = 500;
    auto r = readPassOne(b, "entries");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.warningCount(), 0u);
    auto& stsd = stsdOf(r, 1);
    EXPECT_EQ(stsd.getCurrentVideoSampleDesc(), 2u);
    EXPECT_EQ(stsd.m_reserve.getSkipSize(), 500u);
}

TEST(Descriptions, RotatedTracksKeepPositiveDimensions) {
    FragmentedFileBuilder b = videoMovie();
    // In the track matrix, 0x10000 is 1.0 in 16.16 and 0x40000000 is 1.0 in 2.30. This matrix is a
    // quarter turn, so a 640x480 entry reads as 480x640 with both values positive.
    int32_t quarterTurn[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    std::copy(quarterTurn, quarterTurn + 9, b.tracks[0].matrix);
    b.tracks[0].descriptions = {SampleEntrySpec{}};
    b.tracks[0].descriptions[0].width = 640;
    b.tracks[0].descriptions[0].height = 480;
    auto r = readPassOne(b, "rotated");
    ASSERT_EQ(r.status, 0);
    auto& entry = stsdOf(r, 1).m_videoEntries[0];
    EXPECT_EQ(entry.m_width, 480);
    EXPECT_EQ(entry.m_height, 640);
}

// Children the model does not describe are carried byte for byte, in their
// order around the configuration box; padding is not.
TEST(Descriptions, EntryChildrenAreCarriedInOrder) {
    // Each child is written out as raw bytes, beginning with its own big-endian size.
    Bytes const pasp{0, 0, 0, 16, 'p', 'a', 's', 'p', 0, 0, 0, 4, 0, 0, 0, 3};
    Bytes const colr{0, 0, 0, 11, 'c', 'o', 'l', 'r', 'n', 'c', 'x'};
    // The free box is padding and must not appear in m_before.
    Bytes const pad{0, 0, 0, 12, 'f', 'r', 'e', 'e', 0, 0, 0, 0};
    Bytes const btrt{0, 0, 0, 20, 'b', 't', 'r', 't', 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    FragmentedFileBuilder b = audioVideoMovie();
    b.tracks[0].descriptions = {SampleEntrySpec{}};
    b.tracks[0].descriptions[0].childrenBefore = {pasp, pad};
    b.tracks[0].descriptions[0].childrenAfter = {colr, btrt};
    b.tracks[1].descriptions = {SampleEntrySpec{}};
    b.tracks[1].descriptions[0].type = "mp4a";
    b.tracks[1].descriptions[0].childrenAfter = {btrt};
    auto r = readPassOne(b, "children");
    ASSERT_EQ(r.status, 0);
    auto const& video = stsdOf(r, 1).m_videoEntries[0];
    EXPECT_EQ(video.m_carried.m_before, pasp);
    // m_after holds colr then btrt, joined in the order they appear in the input.
    Bytes after = colr;
    after.insert(after.end(), btrt.begin(), btrt.end());
    EXPECT_EQ(video.m_carried.m_after, after);
    EXPECT_EQ(video.m_avcC.m_record, h264::avcC());
    auto const& audio = stsdOf(r, 2).m_audioEntries[0];
    EXPECT_TRUE(audio.m_carried.m_before.empty());
    EXPECT_EQ(audio.m_carried.m_after, btrt);
}

// The fields that the ES descriptor's flags announce are kept, the specific
// info is kept whatever the reserved bit says, and so are the bitrates.
TEST(Descriptions, EsDescriptorFieldsAreKept) {
    // Flag bits 0x80, 0x40 and 0x20 announce the depends-on ES id, the URL and the OCR ES id. The
    // low bits 0x03 give stream priority 3.
    for (uint8_t flags : {0x00, 0x80, 0x40, 0x20, 0xE0}) {
        // The two stream-type bytes differ only in the low reserved bit.
        for (uint8_t streamByte : {0x15, 0x14}) {
            SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(streamByte));
            FragmentedFileBuilder b = audioVideoMovie();
            b.tracks[1].descriptions = {SampleEntrySpec{}};
            b.tracks[1].descriptions[0].type = "mp4a";
            b.tracks[1].descriptions[0].esFlags = flags | 0x03;
            b.tracks[1].descriptions[0].streamTypeByte = streamByte;
            auto r = readPassOne(b, "esflags");
            ASSERT_EQ(r.status, 0);
            auto const& es = stsdOf(r, 2).m_audioEntries[0].m_esds.m_esDescriptor;
            EXPECT_EQ(es.m_streamPriority, 3);
            // The expected 7, "abc" and 9 are the values present when each flag is set; when a
            // flag is clear they are zero or empty.
            EXPECT_EQ(es.m_dependsOnEsId, (flags & 0x80) ? 7 : 0);
            Bytes const url = (flags & 0x40) ? Bytes{'a', 'b', 'c'} : Bytes();
            EXPECT_EQ(es.m_url, url);
            EXPECT_EQ(es.m_ocrEsId, (flags & 0x20) ? 9 : 0);
            EXPECT_EQ(es.m_decoderConfig.m_specificInfoFlag, 1);
            EXPECT_EQ(es.m_decoderConfig.m_specificInfo.m_info.size(), 2u);
            EXPECT_EQ(es.m_decoderConfig.m_maxBitrate, 128000u);
            EXPECT_EQ(es.m_decoderConfig.m_avgBitrate, 128000u);
        }
    }
}
