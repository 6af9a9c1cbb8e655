// The in-place rewrites of an output file's model report whether they
// happened, so a file whose movie box cannot be rewritten is never taken for
// a finished one.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/f4vfile.h"
#include "tests/support/BoxBytes.h"
#include "tests/support/MemoryWriteStream.h"

using namespace orx::mp4;

TEST(OutputFile, RefusedRewritesAreReportedAndLeaveTheFileAlone) {
    testsupport::MemoryWriteStream ws;
    F4VFile file;
    EXPECT_FALSE(file.UpdateMovieBox()) << "no stream";
    file.SetWriteStream(&ws);
    auto track = std::make_shared<TrackBox>(0, 0);
    track->m_tkhd.setTrackID(1);
    track->m_mdia.m_minf.m_stbl.m_stsd.setSampleDescType(kSampleDescSound, 1);
    file.m_movieBox->m_tracks.push_back(track);

    bool updated = true;
    EXPECT_TRUE(boxbytes::reportsAssertion([&] { updated = file.UpdateMediaDataBox(); }));
    EXPECT_FALSE(updated) << "a media-data header never written";

    ASSERT_TRUE(file.WriteFileTypeBox());
    ASSERT_TRUE(file.WriteMovieBox());
    ASSERT_TRUE(file.WriteMediaDataBox());
    EXPECT_TRUE(file.UpdateMovieBox());
    EXPECT_TRUE(file.UpdateMediaDataBox());

    // An edit list appearing after the first write changes the movie's size.
    track->m_edts.m_elst.addSample(10, 0, 1, 0);
    std::vector<uint8_t> const before = ws.bytes();
    EXPECT_TRUE(boxbytes::reportsAssertion([&] { updated = file.UpdateMovieBox(); }));
    EXPECT_FALSE(updated);
    EXPECT_EQ(before, ws.bytes());
}
