/*
 * Tests the windowed read cache over a fake 100-byte file whose every byte equals its offset, so
 * any delivered span can be checked by position alone. Each test builds a cache with some window
 * size over the fake I/O, reads through indexedRead, and counts the fake's read calls to tell a
 * window hit from a refill or a direct read. The window's start, the file position and isInRange's
 * 0/1/2 answer show where the cache stands after each step. Short, failed and refused reads are
 * checked through what lands on stderr and in the buffer.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "files/autofilebuffer.h"
#include "tests/support/FakeFileIo.h"

using orx::util::AutoBufferLock;
using orx::util::AutoFileBuffer;
using orx::util::FilePos;
using orx::util::FileReadException;
using testsupport::FakeFileIo;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class ReadCache : public testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> bytes(100);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i);
        }
        m_io.addFile("/f", bytes);
        // Clearing the calls after the open means reads() starts at zero in every test.
        m_fd = m_io.open(NBString(L"/f"), 0, 0, nullptr);
        m_io.clearCalls();
    }

    unsigned int read(AutoFileBuffer& cache, long pos, unsigned int len, bool allowShort = true,
                      bool noThrow = true, AutoFileBuffer::eReadMode mode = AutoFileBuffer::READ_FORWARD) {
        m_buf.assign(len + 8, 0xEE);
        return cache.indexedRead(m_fd, FilePos(pos), m_buf.data(), len, allowShort, 42, "test/caller", noThrow,
                                 mode);
    }

    // The bytes at pos..pos+n of the file are exactly their offsets.
    void expectBytesFrom(long pos, unsigned int n) {
        for (unsigned int i = 0; i < n; ++i) {
            ASSERT_EQ(static_cast<uint8_t>(pos + i), m_buf[i]) << "byte " << i;
        }
    }

    int reads() const { return m_io.count(FakeFileIo::READ); }
    // Walks the calls from newest to oldest so the latest read is found even when other calls
    // follow it.
    FakeFileIo::Call const& lastRead() const {
        for (auto it = m_io.calls().rbegin(); it != m_io.calls().rend(); ++it) {
            if (it->op == FakeFileIo::READ) {
                return *it;
            }
        }
        return m_io.calls().front();
    }

    FakeFileIo m_io;
    int m_fd = -1;
    std::vector<uint8_t> m_buf;
};

// A 16-byte window loaded at 10 covers 10..25, so 20..23 is a hit; 22..29 takes 22..25 from the
// window and refills from 26 for the rest, leaving the file position at 30.
TEST_F(ReadCache, ServesFromTheWindowAndRefillsWhenLeft) {
    AutoFileBuffer cache(16, &m_io);
    EXPECT_EQ(4u, read(cache, 10, 4));
    expectBytesFrom(10, 4);
    EXPECT_EQ(1, reads());
    EXPECT_EQ(10, lastRead().offset);
    EXPECT_EQ(16u, lastRead().length);
    EXPECT_EQ(10, cache.getWindowStart().toINT64());
    EXPECT_EQ(14, cache.getFilePos().toINT64());

    EXPECT_EQ(4u, read(cache, 20, 4));
    expectBytesFrom(20, 4);
    EXPECT_EQ(1, reads()) << "served from the window";

    EXPECT_EQ(8u, read(cache, 22, 8));
    expectBytesFrom(22, 8);
    EXPECT_EQ(2, reads());
    EXPECT_EQ(26, lastRead().offset) << "refilled where the window ended";
    EXPECT_EQ(30, cache.getFilePos().toINT64());
}

TEST_F(ReadCache, IsInRangeCountsTheEndPoint) {
    AutoFileBuffer cache(16, &m_io);
    read(cache, 10, 4);
    struct Case {
        long pos;
        unsigned int len;
        int expected;
    } const cases[] = {{12, 4, 2}, {21, 4, 2}, {22, 4, 1}, {4, 6, 1}, {4, 5, 0}, {26, 1, 0}, {8, 4, 1},
                       {10, 0, 2}, {25, 0, 2}, {26, 0, 0}, {0, 100, 1}};
    for (auto const& c : cases) {
        EXPECT_EQ(c.expected, cache.isInRange(FilePos(c.pos), c.len)) << c.pos << "+" << c.len;
    }
    // After the flush the window keeps its start 10 but holds no bytes, so only a span starting
    // before 10 and reaching 10 touches it.
    cache.flushMemory();
    EXPECT_EQ(1, cache.isInRange(FilePos(8), 2)) << "reaches the old window start";
    EXPECT_EQ(1, cache.isInRange(FilePos(8), 20));
    EXPECT_EQ(0, cache.isInRange(FilePos(10), 2));
    EXPECT_EQ(0, cache.isInRange(FilePos(2), 2));
    EXPECT_EQ(4u, read(cache, 50, 4)) << "the window comes back on the next read";
    expectBytesFrom(50, 4);
}

TEST_F(ReadCache, ShortReadsAreReportedAndZeroFilled) {
    AutoFileBuffer cache(16, &m_io);
    CaptureStderr();
    // 95+10 runs past the 100-byte end: 5 bytes arrive, the other 5 are zeroed, and the disallowed
    // short read is reported on stderr but not thrown.
    EXPECT_EQ(5u, read(cache, 95, 10, false, true));
    std::string err = GetCapturedStderr();
    expectBytesFrom(95, 5);
    for (int i = 5; i < 10; ++i) {
        EXPECT_EQ(0, m_buf[i]) << "undelivered bytes are zeroed";
    }
    EXPECT_EQ(0xEE, m_buf[10]) << "nothing beyond the request";
    EXPECT_EQ(0u, err.find("FLV file read underrun, wanted 10 bytes, got 5 file descriptor " +
                           std::to_string(m_fd) + " in file test/caller line 42: "))
        << err;
    EXPECT_EQ('\n', err.back());

    CaptureStderr();
    // The same read with noThrow false still reports, then throws.
    EXPECT_THROW(read(cache, 95, 10, false, false), FileReadException);
    EXPECT_NE(std::string::npos, GetCapturedStderr().find("FLV file read underrun"));

    for (long at : {100L, 150L}) {
        CaptureStderr();
        EXPECT_EQ(0u, read(cache, at, 4, false, true));
        err = GetCapturedStderr();
        EXPECT_EQ(0u, err.find("FLV file read failed, wanted 4 bytes, got 0 file descriptor")) << err;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(0, m_buf[i]) << "a read past the end gives zeros, never old bytes";
        }
    }

    CaptureStderr();
    EXPECT_EQ(5u, read(cache, 95, 10, true, false)) << "allowed short reads are silent";
    EXPECT_EQ("", GetCapturedStderr());
}

TEST_F(ReadCache, NegativePositionIsRefused) {
    AutoFileBuffer cache(16, &m_io);
    EXPECT_THROW(read(cache, -1, 4, true, false), FileReadException);
    CaptureStderr();
    // A negative position issues no read, even with allowShort false it prints nothing, and it
    // still zeroes the buffer.
    EXPECT_EQ(0u, read(cache, -1, 4, false, true));
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ(0, m_buf[0]);
    EXPECT_EQ(0, reads());
    EXPECT_FALSE(cache.positionBuffer(m_fd, FilePos(-3)));
}

TEST_F(ReadCache, ReadFailureAndNoDescriptor) {
    AutoFileBuffer cache(16, &m_io);
    // Only the next read fails, with EIO, whose strerror text ends the report.
    m_io.failNext(FakeFileIo::READ, 1, EIO);
    CaptureStderr();
    EXPECT_EQ(0u, read(cache, 0, 4, false, true));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0u, err.find("FLV file read failed, wanted 4 bytes, got 0")) << err;
    EXPECT_NE(std::string::npos, err.find(std::strerror(EIO))) << err;

    m_buf.assign(4, 1);
    EXPECT_EQ(0u, cache.indexedRead(-1, FilePos(0), m_buf.data(), 4, true, 1, "x", true));
    EXPECT_EQ(0, m_buf[0]);
}

TEST_F(ReadCache, RefillCountIsClampedToTheWindow) {
    AutoFileBuffer cache(16, &m_io);
    // The fake claims 1000 bytes for a 16-byte refill; the cache keeps 16, so it never claims
    // offset 30 as held.
    m_io.setReadOverreport(1000);
    EXPECT_EQ(4u, read(cache, 10, 4));
    EXPECT_EQ(16u, cache.getBytesInWindow());
    EXPECT_EQ(2, cache.isInRange(FilePos(12), 4));
    EXPECT_EQ(0, cache.isInRange(FilePos(30), 4));
}

TEST_F(ReadCache, CenteredWindow) {
    AutoFileBuffer cache(16, &m_io);
    EXPECT_EQ(4u, read(cache, 20, 4, true, true, AutoFileBuffer::READ_CENTERED));
    expectBytesFrom(20, 4);
    // Centered: the window starts half its size before the read, 20 - 8 = 12.
    EXPECT_EQ(12, lastRead().offset);
    EXPECT_EQ(12, cache.getWindowStart().toINT64());
    EXPECT_EQ(24, cache.getFilePos().toINT64());
    EXPECT_EQ(2, cache.isInRange(FilePos(12), 4));

    AutoFileBuffer low(16, &m_io);
    EXPECT_EQ(2u, read(low, 5, 2, true, true, AutoFileBuffer::READ_CENTERED));
    expectBytesFrom(5, 2);
    // 5 - 8 would be negative, so the window starts at 0.
    EXPECT_EQ(0, low.getWindowStart().toINT64());
}

TEST_F(ReadCache, BackwardWindowEndsAtTheReadPosition) {
    AutoFileBuffer cache(16, &m_io);
    EXPECT_EQ(1u, read(cache, 40, 1, true, true, AutoFileBuffer::READ_BACKWARD));
    expectBytesFrom(40, 1);
    // Backward: the window ends at the byte read, 40 - 16 + 1 = 25.
    EXPECT_EQ(25, cache.getWindowStart().toINT64());
    EXPECT_EQ(2, cache.isInRange(FilePos(30), 5)) << "bytes before the position stay at hand";
}

TEST_F(ReadCache, LockedCacheKeepsItsWindow) {
    AutoFileBuffer cache(16, &m_io);
    read(cache, 10, 4);
    {
        AutoBufferLock lock(cache);
        EXPECT_TRUE(cache.isLocked());
        // While locked, a read outside the window goes to the file for exactly its 4 bytes and the
        // window stays at 10.
        EXPECT_EQ(4u, read(cache, 30, 4));
        expectBytesFrom(30, 4);
        EXPECT_EQ(2, reads());
        EXPECT_EQ(30, lastRead().offset);
        EXPECT_EQ(4u, lastRead().length) << "straight from the file, not a refill";
        EXPECT_EQ(10, cache.getWindowStart().toINT64());
        EXPECT_EQ(4u, read(cache, 12, 4));
        expectBytesFrom(12, 4);
        EXPECT_EQ(2, reads()) << "the old window still serves";
        EXPECT_EQ(8u, read(cache, 22, 8));
        expectBytesFrom(22, 8);
        EXPECT_EQ(26, lastRead().offset);
    }
    EXPECT_FALSE(cache.isLocked());
}

TEST_F(ReadCache, LongRequestsBypassTheWindow) {
    AutoFileBuffer cache(16, &m_io);
    // 60 bytes exceed the 16-byte window, so one read fills the caller's buffer directly.
    EXPECT_EQ(60u, read(cache, 10, 60));
    expectBytesFrom(10, 60);
    EXPECT_EQ(1, reads()) << "straight into the caller's buffer";
    EXPECT_EQ(60u, lastRead().length);
    EXPECT_EQ(4u, read(cache, 8, 4));
    EXPECT_EQ(28u, read(cache, 12, 28));
    expectBytesFrom(12, 28);
    // The read at 8 loaded a window covering 8..23, so 12..23 come from it and 24..39 in one
    // direct read.
    EXPECT_EQ(3, reads()) << "12 bytes from the window, the other 16 straight";
    m_io.setMaxReadChunk(7);
    // With each fake read capped at 7 bytes, the cache loops until all 30 arrive.
    EXPECT_EQ(30u, read(cache, 70, 30));
    expectBytesFrom(70, 30);
}

TEST_F(ReadCache, ParentCacheFeedsTheChild) {
    AutoFileBuffer parent(64, &m_io);
    AutoFileBuffer child(8, &m_io, &parent);
    EXPECT_EQ(4u, read(child, 10, 4));
    expectBytesFrom(10, 4);
    EXPECT_EQ(1, reads());
    // The child's first miss loads the parent's 64-byte window, which later also serves offset 40.
    EXPECT_EQ(64u, lastRead().length);
    EXPECT_EQ(4u, read(child, 40, 4));
    expectBytesFrom(40, 4);
    EXPECT_EQ(1, reads()) << "the child refilled from the parent's window";
    CaptureStderr();
    EXPECT_EQ(0u, read(child, 100, 4, false, true));
    EXPECT_NE(std::string::npos, GetCapturedStderr().find("failed"));
}

TEST_F(ReadCache, PositionBufferLoadsWithoutDelivering) {
    AutoFileBuffer cache(16, &m_io);
    EXPECT_TRUE(cache.positionBuffer(m_fd, FilePos(50)));
    EXPECT_EQ(1, reads());
    EXPECT_EQ(2, cache.isInRange(FilePos(50), 8));
    // Positioning loads the window but leaves the file position at 50, since nothing is delivered.
    EXPECT_EQ(50, cache.getFilePos().toINT64());
    EXPECT_FALSE(cache.positionBuffer(m_fd, FilePos(200)));
    cache.flushMemory();
    EXPECT_TRUE(cache.positionBuffer(m_fd, FilePos(0)));
}

TEST_F(ReadCache, ZeroSizedWindowDeliversNothing) {
    AutoFileBuffer cache(0, &m_io);
    EXPECT_EQ(0u, read(cache, 0, 4));
    EXPECT_EQ(0, reads());
    // With no window, no read is issued and positioning fails.
    EXPECT_FALSE(cache.positionBuffer(m_fd, FilePos(0)));
}

}  // namespace
