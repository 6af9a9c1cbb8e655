/*
 * Tests of a file reader against an in-memory fake file system: each test builds an Mp4FileIO over
 * the fixture's files, opens it with the AutoMp4Open guard, then checks positions, returned bytes,
 * the fake's recorded calls and any StreamParseError status or console message. The main file
 * holds bytes 1 to 100, so the byte at offset n reads back as n + 1.
 */
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/NBSystemPath.h"
#include "engine/Mp4Config.h"
#include "engine/StreamParseError.h"
#include "engine/mp4fileio.h"
#include "tests/support/FakeFileIo.h"

using orx::mp4::AutoMp4Open;
using orx::mp4::Mp4Config;
using orx::mp4::Mp4FileIO;
using orx::streams::StreamParseError;
using testsupport::FakeFileIo;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Each test gets a fresh fake holding a 100-byte file and an empty one.
class MediaReader : public testing::Test {
protected:
    void SetUp() override {
        // Byte i holds i + 1: offset 0 reads 1 and offset 99 reads 100, so a value shows the
        // offset it came from.
        std::vector<uint8_t> bytes(100);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i + 1);
        }
        m_io.addFile("/in.f4v", bytes);
        m_io.addFile("/empty.f4v", {});
    }

    // Turns a thrown StreamParseError into its error number so statuses can be compared; 0 means
    // the action returned without throwing one, and other exceptions pass through.
    int parseStatusOf(std::function<void()> const& action) {
        try {
            action();
        } catch (StreamParseError const& e) {
            return e.getErrNum();
        }
        return 0;
    }

    // In-memory file system given to every reader in a test; it records opens, reads and their
    // lengths.
    FakeFileIo m_io;
    Mp4Config m_config;
};

// The bytes ED B3 AD and the byte ED are two names: the reader opens the one
// it was given, and gives back its bytes.
TEST_F(MediaReader, NameIsKeptAsItsBytes) {
    // Each file holds as many bytes as its name, so Size() shows the exact file was opened: 4
    // bytes for the first name, 2 for the second.
    for (std::string const name : {"/\xed\xb3\xad", "/\xed"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        m_io.addFile(name, std::vector<uint8_t>(name.size(), 1));
        Mp4FileIO reader(NBSystemPath::toNBString(name.c_str()), &m_io, 0, m_config);
        EXPECT_EQ(name, reader.GetFileName().c_str());
        AutoMp4Open open(&reader);
        ASSERT_TRUE(open.isOpen());
        EXPECT_EQ(static_cast<int64_t>(name.size()), reader.Size());
    }
}

TEST_F(MediaReader, OpensReadOnlyAndClosesWithTheGuard) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    // Constructing a reader opens nothing; the descriptor stays -1 until the guard opens it.
    EXPECT_EQ(-1, reader.GetFileDesc());
    EXPECT_STREQ("/in.f4v", reader.GetFileName().c_str());
    {
        AutoMp4Open open(&reader);
        EXPECT_TRUE(open.isOpen());
        // Read only, and never waiting for the writer of a FIFO.
        EXPECT_EQ(O_RDONLY | O_NONBLOCK, m_io.lastOpenFlags());
        EXPECT_EQ(0400, m_io.lastOpenMode());
        EXPECT_EQ(100, reader.Size());
    }
    // Leaving the guard's scope closes the file in both the reader and the fake.
    EXPECT_EQ(-1, reader.GetFileDesc());
    EXPECT_EQ(0u, m_io.openDescriptors());
    // Closing a reader that is already closed still returns 0.
    EXPECT_EQ(0, reader.Close());
    EXPECT_EQ(100, reader.Size()) << "the size survives closing";

    // A missing file makes the guard report not open.
    Mp4FileIO missing(NBString(L"/none.f4v"), &m_io, 0, m_config);
    AutoMp4Open open(&missing);
    EXPECT_FALSE(open.isOpen());
}

TEST_F(MediaReader, SeekClampsToTheFile) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    EXPECT_EQ(-1, reader.Seek(0, orx::mp4::SWOOP_SEEK_SET)) << "not open";
    AutoMp4Open open(&reader);
    // Positions clamp into 0..size: -10 from the start gives 0, and 10 past the end gives 100.
    EXPECT_EQ(0, reader.Seek(-10, orx::mp4::SWOOP_SEEK_SET));
    EXPECT_EQ(100, reader.Seek(10, orx::mp4::SWOOP_SEEK_END));
    EXPECT_EQ(98, reader.Seek(-2, orx::mp4::SWOOP_SEEK_END));
    // From 98, moving 5 gives 103, clamped to 100.
    EXPECT_EQ(100, reader.Seek(5, orx::mp4::SWOOP_SEEK_CUR));
    EXPECT_EQ(50, reader.Seek(50, orx::mp4::SWOOP_SEEK_SET));
    // An unknown origin fails and leaves the position at 50, as the Tell below shows.
    EXPECT_EQ(-1, reader.Seek(0, static_cast<orx::mp4::ESwoopFileSeek>(3)));
    EXPECT_EQ(50, reader.Tell());

    Mp4FileIO empty(NBString(L"/empty.f4v"), &m_io, 0, m_config);
    AutoMp4Open openEmpty(&empty);
    // On an empty file even a seek to 0 fails.
    EXPECT_EQ(-1, empty.Seek(0, orx::mp4::SWOOP_SEEK_SET));
}

TEST_F(MediaReader, ReadsThroughTheThirdCache) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    AutoMp4Open open(&reader);
    reader.Seek(0, orx::mp4::SWOOP_SEEK_SET);
    // Clearing after the seek leaves only the reads' own file calls to count.
    m_io.clearCalls();
    uint8_t buf[8];
    EXPECT_EQ(4u, reader.Read(buf, 4));
    EXPECT_EQ(1, buf[0]);
    EXPECT_EQ(4, buf[3]);
    EXPECT_EQ(4, reader.Tell());
    // Integers are big-endian: bytes 5, 6, 7, 8 give 0x05060708; a zero-length integer is 0 and
    // does not move the position.
    EXPECT_EQ(0x05060708u, reader.readInt(4));
    EXPECT_EQ(0x090A0Bu, reader.readInt(3));
    EXPECT_EQ(0u, reader.readInt(0));
    EXPECT_EQ(11, reader.Tell());
    EXPECT_EQ(1, m_io.count(FakeFileIo::READ));
    // One refill of 1024 bytes serves all eleven bytes, though the file holds only 100.
    EXPECT_EQ(1024u, m_io.calls().back().length) << "the 1024-byte cache did the one refill";
    EXPECT_EQ(&reader.chooseBuffer(20, 4, 0), &reader.chooseBuffer(500, 4, 0));
}

TEST_F(MediaReader, ShortReadPrintsAndRaisesStatus5) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    AutoMp4Open open(&reader);
    reader.Seek(98, orx::mp4::SWOOP_SEEK_SET);
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    CaptureStderr();
    // From 98 only bytes 99 and 100 remain, so a 4-byte read prints the underrun and throws status
    // 5.
    EXPECT_EQ(5, parseStatusOf([&] { reader.Read(buf, 4); }));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0u, err.find("FLV file read underrun, wanted 4 bytes, got 2 file descriptor")) << err;
    EXPECT_NE(std::string::npos, err.find("in file modules/streams/mp4/mp4fileio line 191: ")) << err;
    EXPECT_EQ(100, reader.Tell());
    EXPECT_EQ(99, buf[0]);
    EXPECT_EQ(100, buf[1]);
    // The two missing bytes are zeroed, not left as 0xEE.
    EXPECT_EQ(0, buf[2]);
    EXPECT_EQ(0, buf[3]);
}

TEST_F(MediaReader, ReadAtTheEndGivesZeros) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    AutoMp4Open open(&reader);
    reader.Seek(0, orx::mp4::SWOOP_SEEK_END);
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    CaptureStderr();
    // At the end nothing is read: the count is 0 and the buffer is zero-filled, with no message.
    EXPECT_EQ(0u, reader.Read(buf, 4));
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(0, buf[3]);
    EXPECT_EQ(0u, reader.readInt(8)) << "never stack garbage";
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ(100, reader.Tell());
}

TEST_F(MediaReader, LengthLimits) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    AutoMp4Open open(&reader);
    reader.Seek(100, orx::mp4::SWOOP_SEEK_SET);
    uint8_t buf[4];
    // 2147483649 is one past kMaxRead (2^31) and -1 is negative; both throw status 17.
    EXPECT_EQ(17, parseStatusOf([&] { reader.Read(buf, 2147483649L); }));
    EXPECT_EQ(17, parseStatusOf([&] { reader.Read(buf, -1); }));
    EXPECT_EQ(2147483648L, Mp4FileIO::kMaxRead.toINT64());
    // At the end nothing is read, so the largest allowed length touches
    // nothing but its own zero-fill; ask for 0 bytes instead of 2^31 here.
    EXPECT_EQ(0, parseStatusOf([&] { reader.Read(buf, 0); }));
}

TEST_F(MediaReader, ReadIntOfMoreThanEightBytesIsReported) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    AutoMp4Open open(&reader);
    reader.Seek(0, orx::mp4::SWOOP_SEEK_SET);
    CaptureStdout();
    // Ten bytes, 1 to 10, are read; only the low eight fit in 64 bits, so 1 and 2 are shifted out,
    // and the failed assert is printed, not thrown.
    uint64_t value = reader.readInt(10);
    EXPECT_NE(std::string::npos, GetCapturedStdout().find("Assert failed in modules/streams/mp4/mp4fileio line 207"));
    EXPECT_EQ(0x030405060708090Au, value);
    EXPECT_EQ(10, reader.Tell());
}

TEST_F(MediaReader, ReadMessageLeavesThePosition) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0u, reader.ReadMessage(buf, 4, 0, 0)) << "not open";
    AutoMp4Open open(&reader);
    reader.Size();
    reader.Seek(7, orx::mp4::SWOOP_SEEK_SET);
    // Reads 4 bytes at absolute offset 20 (values 21 to 24) without moving the position from 7.
    EXPECT_EQ(4u, reader.ReadMessage(buf, 4, 20, 9));
    EXPECT_EQ(21, buf[0]);
    EXPECT_EQ(7, reader.Tell());
    // An offset below 0 or at the end gives 0 bytes; after the second the buffer's first byte
    // reads 0.
    EXPECT_EQ(0u, reader.ReadMessage(buf, 4, -1, 0));
    EXPECT_EQ(0u, reader.ReadMessage(buf, 4, 100, 0));
    EXPECT_EQ(0, buf[0]);
    CaptureStderr();
    // Only 2 of the 4 bytes exist near the end; the short count is returned rather than thrown,
    // and a message goes to stderr.
    EXPECT_EQ(2u, reader.ReadMessage(buf, 4, 98, 8));
    EXPECT_NE(std::string::npos, GetCapturedStderr().find("line 166"));
}

TEST_F(MediaReader, ChooseBufferPrefersAWindowThatHoldsTheRange) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    AutoMp4Open open(&reader);
    reader.Size();
    uint8_t buf[4];
    reader.ReadMessage(buf, 4, 10, 9);  // fills the first cache
    reader.ReadMessage(buf, 4, 30, 8);  // held by the first cache already
    orx::util::AutoFileBuffer& first = reader.chooseBuffer(10, 4, 9);
    EXPECT_EQ(&first, &reader.chooseBuffer(40, 4, 0)) << "the first cache's window holds it";
    // Offset 5 lies before offset 10, where the first cache was filled, so another buffer is
    // chosen whatever the third argument.
    EXPECT_NE(&first, &reader.chooseBuffer(5, 4, 0));
    EXPECT_NE(&first, &reader.chooseBuffer(5, 4, 8));
    // Choosing buffers reads nothing: the single read is the first fill.
    EXPECT_EQ(1, m_io.count(FakeFileIo::READ));
}

TEST_F(MediaReader, FileQueries) {
    Mp4FileIO reader(NBString(L"/in.f4v"), &m_io, 0, m_config);
    // An unopened reader reports 0 for both its modified time and its memory size.
    EXPECT_EQ(0, reader.GetModifiedTime());
    EXPECT_EQ(0, reader.reportMemorySize());
    EXPECT_EQ(0, reader.Unlink());
    EXPECT_FALSE(m_io.hasFile("/in.f4v"));
    Mp4FileIO noIo(NBString(L"/x"), nullptr, 0, m_config);
    // Without a file system, unlinking fails with -1.
    EXPECT_EQ(-1, noIo.Unlink());
}

}  // namespace
