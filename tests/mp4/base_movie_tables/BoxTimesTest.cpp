// The helper that whole-output comparisons rely on: clearing the header times
// of a written file must give exactly the file written with zero times.
#include "mp4/f4vboxes.h"
#include "tests/support/BoxBytes.h"
#include "tests/support/BoxTimes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orx::mp4;
using namespace boxbytes;
using testsupport::MemoryWriteStream;
using testsupport::withoutBoxTimes;

namespace {

// A movie of two tracks with the given header version and times (all zero, or
// all different from `time` on), between a leading box and a 64-bit-sized
// mdat whose payload spells header names.
Bytes file(uint8_t version, uint64_t time) {
    auto stamp = [time](uint64_t k) { return time == 0 ? 0 : time + k; };
    MovieBox moov(version, 0);
    moov.m_mvhd.m_creationTime = stamp(0);
    moov.m_mvhd.m_modificationTime = stamp(1);
    for (uint32_t id : {1u, 2u}) {
        auto track = std::make_shared<TrackBox>(version, 0);
        track->m_tkhd.setTrackID(id);
        track->m_tkhd.m_creationTime = stamp(2 * id);
        track->m_tkhd.m_modificationTime = stamp(2 * id + 1);
        track->m_mdia.m_mdhd.SetVersion(version);
        track->m_mdia.m_mdhd.m_creationTime = stamp(10 * id);
        track->m_mdia.m_mdhd.m_modificationTime = stamp(10 * id + 1);
        track->m_mdia.m_mdhd.setDuration(Mp4Duration(0, 1000));
        track->m_mdia.m_minf.setMediaType(kMinfSound);
        track->m_mdia.m_minf.m_stbl.m_stsd.setSampleDescType(kSampleDescSound, 1);
        track->m_mdia.m_minf.m_stbl.m_stsd.addNewAudioSampleDesc();
        moov.m_tracks.push_back(track);
    }
    Bytes const lead = bytes({"00", "00", "00", "0C", "'free'", "'mvhd'"});
    Bytes const mdat = bytes({"00", "00", "00", "01", "'mdat'", "00", "00", "00", "00", "00", "00", "00", "20",
                              "00", "00", "00", "10", "'mvhd'", "01", "02", "03", "04", "05", "06", "07", "08"});
    return lead + written(moov) + mdat;
}

}  // namespace

TEST(BoxTimes, ClearedTimesAreThoseOfAFileWrittenWithoutThem) {
    for (uint8_t version : {0, 1}) {
        Bytes const timed = file(version, version == 0 ? 0xC0000000u : 0x1C0000000ull);
        Bytes const untimed = file(version, 0);
        ASSERT_EQ(timed.size(), untimed.size());
        ASSERT_NE(timed, untimed);
        Bytes const cleared = withoutBoxTimes(timed);
        auto const differ = std::mismatch(untimed.begin(), untimed.end(), cleared.begin());
        EXPECT_TRUE(differ.first == untimed.end())
            << "version " << int(version) << ": byte " << (differ.first - untimed.begin()) << " differs";
    }
}

TEST(BoxTimes, DamagedBoxesAreLeftAsTheyAre) {
    Bytes const truncated = slice(file(0, 5), 0, 12 + 8 + 40);
    EXPECT_EQ(truncated, withoutBoxTimes(truncated));
    Bytes const tooLong = bytes({"00", "00", "01", "00", "'moov'", "00", "00", "00", "20", "'mvhd'"}) + zeros(24);
    EXPECT_EQ(tooLong, withoutBoxTimes(tooLong));
}
