/*
 * Tests CWriteStream, a buffered writer that encodes numbers in a chosen byte order and writes
 * them through a file I/O object at positions it tracks itself. Most tests run it over FakeFileIo,
 * whose recorded calls show when the buffer is flushed and how big each write is, and whose
 * injected faults drive the error paths: failed opens, short or interrupted writes and a capacity.
 * Two tests use real files under /tmp, one forked to meet a real size limit and one with a file
 * renamed under an adopted descriptor. A stream must be opened, or adopt a descriptor, before its
 * writes count. Close flushes, and a failure stays in GetError.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "files/ORXSyncFileIo.h"
#include "files/WriteStream.h"
#include "tests/support/FakeFileIo.h"
#include "tests/support/MemoryWriteStream.h"

using testsupport::FakeFileIo;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

typedef std::vector<uint8_t> Bytes;

class WriteStream : public testing::Test {
protected:
    // Each test starts from an empty "/out", so only the stream's start position and writes decide
    // the file's bytes.
    void SetUp() override { m_io.addFile("/out", {}); }

    // Heap-allocates the stream for the test that frees it through Release; the other tests build
    // theirs on the stack.
    CWriteStream* make(uint32_t bufferSize = 4096, Quenda::QuendByteOrdering order = 0, uint8_t closeOnDestroy = 0) {
        return new CWriteStream(&m_io, order, bufferSize, 0, closeOnDestroy, "/out");
    }

    // Keeps only the WRITE calls, in order, so tests can count flushes and read each one's offset
    // and length.
    std::vector<FakeFileIo::Call> writes() const {
        std::vector<FakeFileIo::Call> result;
        for (auto const& call : m_io.calls()) {
            if (call.op == FakeFileIo::WRITE) {
                result.push_back(call);
            }
        }
        return result;
    }

    Bytes const& file() { return m_io.file("/out"); }

    FakeFileIo m_io;
};

// Byte i is i * 7 + seed, cut to 8 bits: with seed 0, byte 37 is 259 mod 256 = 3. Since 7 is odd
// the values repeat only every 256 bytes, so a block written at the wrong offset shows as wrong
// bytes.
Bytes pattern(size_t n, uint8_t seed = 0) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return bytes;
}

TEST_F(WriteStream, BigEndianByDefault) {
    // Order 0 gives big-endian bytes. The expected 32 bytes are 4 for the int, 8 for the size_t,
    // then 2, 4, 4 and 8, then one each for the bool and the byte, so PutSize_t writes 8 bytes
    // here.
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    EXPECT_EQ(0, s.PutInt(0x01020304));
    EXPECT_EQ(0, s.PutSize_t(1));
    EXPECT_EQ(0, s.PutShort(-2));
    EXPECT_EQ(0, s.PutUInt(0xA0B0C0D0u));
    EXPECT_EQ(0, s.PutFloat(1.0f));
    EXPECT_EQ(0, s.PutDouble(-2.0));
    EXPECT_EQ(0, s.PutBool(1));
    EXPECT_EQ(0, s.PutByte(0xAB));
    EXPECT_EQ(0, s.Flush(true));
    Bytes expected = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFE, 0xA0, 0xB0, 0xC0, 0xD0, 0x3F, 0x80, 0, 0,
                      0xC0, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB};
    EXPECT_EQ(expected, file());
    s.close();
}

TEST_F(WriteStream, HostOrderOnRequest) {
    // The expected bytes are little-endian, so this test holds only on a little-endian host.
    CWriteStream s(&m_io, Quenda::kQuendHostOrder, 4096, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    s.PutInt(0x01020304);
    s.PutShort(0x0102);
    s.PutFloat(1.0f);
    s.close();
    EXPECT_EQ((Bytes{4, 3, 2, 1, 2, 1, 0, 0, 0x80, 0x3F}), file());
}

TEST_F(WriteStream, BlockWritesFillFlushAndGoDirect) {
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    Bytes data = pattern(8000);
    // The first 4000 bytes fit the 4096-byte buffer, so nothing reaches the file yet.
    ASSERT_EQ(0, s.Write(4000, data.data()));
    EXPECT_TRUE(writes().empty()) << "small writes stay in the buffer";
    // Of the next 3000 bytes, 96 fill the buffer, which goes out whole at offset 0. The other 2904
    // are written straight after it at 4096 rather than buffered.
    ASSERT_EQ(0, s.Write(3000, data.data() + 4000));
    auto w = writes();
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ(0, w[0].offset);
    EXPECT_EQ(4096u, w[0].length);
    EXPECT_EQ(4096, w[1].offset);
    EXPECT_EQ(2904u, w[1].length) << "the rest goes straight to the file";
    uint64_t pos = 0;
    // GetPos counts buffered bytes too: 4000 + 3000 = 7000.
    EXPECT_EQ(0, s.GetPos(&pos));
    EXPECT_EQ(7000u, pos);

    ASSERT_EQ(0, s.Write(1000, data.data() + 7000));
    EXPECT_EQ(2u, writes().size()) << "1000 bytes fit the emptied buffer";
    s.close();
    EXPECT_EQ(Bytes(data.begin(), data.end()), file());
}

TEST_F(WriteStream, SmallRemainderIsBuffered) {
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    Bytes data = pattern(5000);
    s.Write(4000, data.data());
    // Here 96 of the 1000 bytes fill the buffer and the 904 left stay buffered, unlike the 2904 in
    // the test above; GetPos still says 5000.
    s.Write(1000, data.data() + 4000);
    auto w = writes();
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(4096u, w[0].length);
    uint64_t pos = 0;
    s.GetPos(&pos);
    EXPECT_EQ(5000u, pos);
    // Flush writes the 904 bytes at 4096, right after the first block.
    s.Flush(false);
    ASSERT_EQ(2u, writes().size());
    EXPECT_EQ(4096, writes()[1].offset);
    EXPECT_EQ(904u, writes()[1].length);
    EXPECT_EQ(data, file());
    s.close();
}

TEST_F(WriteStream, SetPosRewritesInPlace) {
    // A 64-byte buffer makes the 200 bytes go out in several writes before the seek.
    CWriteStream s(&m_io, 0, 64, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    Bytes data = pattern(200);
    s.Write(200, data.data());
    size_t before = writes().size();
    EXPECT_EQ(0, s.SetPos(200));
    EXPECT_EQ(before, writes().size()) << "moving to where we are flushes nothing";

    // Moving back to 10 and writing three bytes overwrites bytes 10 to 12 and leaves GetPos at 13;
    // moving to 200 afterwards appends.
    EXPECT_EQ(0, s.SetPos(10));
    s.PutByte(0xAA);
    s.PutByte(0xBB);
    s.PutByte(0xCC);
    uint64_t pos = 0;
    s.GetPos(&pos);
    EXPECT_EQ(13u, pos);
    EXPECT_EQ(0, s.SetPos(200));
    s.PutInt(0x11223344);
    s.close();
    Bytes expected = data;
    expected[10] = 0xAA;
    expected[11] = 0xBB;
    expected[12] = 0xCC;
    expected.insert(expected.end(), {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(expected, file());
}

TEST_F(WriteStream, StartPositionAndZeroPadding) {
    // With start position 8 the first byte lands at offset 8, and the fake file fills the gap with
    // zeros. Zero and negative padding counts write nothing and still return 0.
    CWriteStream s(&m_io, 0, 4096, 8, 0, "/out");
    ASSERT_EQ(0, s.open());
    EXPECT_EQ(0, s.PutZeroPadding(0));
    EXPECT_EQ(0, s.PutZeroPadding(-5));
    s.PutByte(1);
    EXPECT_EQ(0, s.PutZeroPadding(3));
    s.PutByte(2);
    s.close();
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}), file());
}

TEST_F(WriteStream, LargeReservesAreWrittenInBlocks) {
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    s.PutByte(9);
    // The test allows at most 20 write calls for a million zeros, where 4096-byte blocks would
    // need 245, so the zeros must go out in blocks larger than the buffer.
    ASSERT_EQ(0, s.PutZeros(1000000));
    s.PutByte(7);
    s.close();
    Bytes const& out = file();
    ASSERT_EQ(1000002u, out.size());
    EXPECT_EQ(9, out.front());
    EXPECT_EQ(7, out.back());
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        ASSERT_EQ(0, out[i]) << i;
    }
    EXPECT_LE(writes().size(), 20u);
}

TEST_F(WriteStream, ClosedStreamRefusesAndReports) {
    // The stream is never opened: Write and Flush return status 7, and each prints an assert
    // report to stdout, which the captured text is searched for. Close still returns 0.
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    uint8_t byte = 1;
    CaptureStdout();
    EXPECT_EQ(7, s.Write(1, &byte));
    EXPECT_EQ(7, s.Flush(false));
    std::string reports = GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              reports.find("Assert failed in modules/streams/mp4/F4VAdaptor/source/WriteStream line 478"));
    EXPECT_NE(std::string::npos,
              reports.find("Assert failed in modules/streams/mp4/F4VAdaptor/source/WriteStream line 538"));
    EXPECT_EQ(Quenda::kVWSNotOpen, s.GetError()) << "a write to a closed stream lost data";
    EXPECT_EQ(0, s.close());
}

TEST_F(WriteStream, FailedOpen) {
    // The parent directory does not exist in the fake, so open returns 1 and the stream stays
    // closed. Later writes return 7 without the report that a never-opened stream prints.
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/missing/out");
    EXPECT_EQ(1, s.open());
    EXPECT_FALSE(s.isOpen());
    uint8_t byte = 1;
    CaptureStdout();
    EXPECT_EQ(7, s.PutByte(byte));
    EXPECT_EQ("", GetCapturedStdout()) << "no report after a failed open";
    EXPECT_NE(0, s.GetError());
}

// A failed open is the stream's failure, with the open's own reason, before
// any write is tried; an interrupted one is made again.
TEST_F(WriteStream, FailedOpenKeepsItsReason) {
    // failNext(OPEN, 1, error) makes one open fail with that errno. GetSystemError keeps that
    // errno even after the refused write that follows.
    for (int error : {EIO, ENOSPC, EACCES}) {
        CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
        m_io.failNext(FakeFileIo::OPEN, 1, error);
        EXPECT_EQ(Quenda::kVWSOpenFailed, s.open());
        EXPECT_EQ(Quenda::kVWSOpenFailed, s.GetError()) << std::strerror(error);
        EXPECT_EQ(error, s.GetSystemError()) << std::strerror(error);
        EXPECT_EQ(7, s.PutByte(1));
        EXPECT_EQ(error, s.GetSystemError()) << "the write to the closed stream came after";
    }
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    // Two EINTR failures in a row are retried until the third open succeeds, and no error is left
    // behind.
    m_io.failNext(FakeFileIo::OPEN, 2, EINTR);
    EXPECT_EQ(0, s.open());
    EXPECT_EQ(0, s.GetError());
    EXPECT_EQ(0, s.PutByte(9));
    EXPECT_EQ(0, s.close());
    EXPECT_EQ((Bytes{9}), file());
}

TEST_F(WriteStream, OpenUsesReadWriteAndKeepsTheDescriptor) {
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    EXPECT_EQ(0, s.open());
    // The stream opens with O_RDWR alone, with no O_CREAT or O_TRUNC, and mode 0600. A second open
    // while already open makes no new open call.
    EXPECT_EQ(O_RDWR, m_io.lastOpenFlags());
    EXPECT_EQ(0600, m_io.lastOpenMode());
    EXPECT_EQ(0, s.open());
    EXPECT_EQ(1, m_io.count(FakeFileIo::OPEN));
    EXPECT_TRUE(s.isOpen());
    s.PutByte(5);
    EXPECT_EQ(0, s.close());
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ((Bytes{5}), file()) << "close flushes";
    // Reopening after close goes on at position 1, so the 6 follows the 5 instead of overwriting
    // it.
    EXPECT_EQ(0, s.open());
    s.PutByte(6);
    EXPECT_EQ(0, s.close());
    EXPECT_EQ((Bytes{5, 6}), file()) << "the position survives closing";
    EXPECT_EQ(0, s.GetError());
}

TEST_F(WriteStream, ShortAndInterruptedWritesAreCompleted) {
    // Each write moves at most 100 bytes and the next two fail with EINTR. The stream must loop
    // over short and interrupted writes until all 10000 bytes are in place.
    m_io.setMaxWriteChunk(100);
    m_io.failNext(FakeFileIo::WRITE, 2, EINTR);
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    Bytes data = pattern(10000, 3);
    EXPECT_EQ(0, s.Write(10000, data.data()));
    EXPECT_EQ(0, s.close());
    EXPECT_EQ(data, file());
    EXPECT_EQ(0, s.GetError());
}

TEST_F(WriteStream, FailedWriteIsSticky) {
    // With a 16-byte buffer the 40 bytes force a write at once, and that write fails with EIO.
    // After it every call, close included, returns kVWSWriteFailed, and close still leaves the
    // stream closed.
    CWriteStream s(&m_io, 0, 16, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    m_io.failNext(FakeFileIo::WRITE, 1, EIO);
    Bytes data = pattern(40);
    EXPECT_EQ(Quenda::kVWSWriteFailed, s.Write(40, data.data()));
    EXPECT_EQ(Quenda::kVWSWriteFailed, s.GetError());
    EXPECT_EQ(Quenda::kVWSWriteFailed, s.PutByte(1)) << "every later status says so";
    EXPECT_EQ(Quenda::kVWSWriteFailed, s.Flush(false));
    EXPECT_EQ(Quenda::kVWSWriteFailed, s.close());
    EXPECT_FALSE(s.isOpen());
}

TEST_F(WriteStream, FullDiskInTheFakeIsReported) {
    // The fake takes only 5000 bytes. The Write status is not checked; close must return non-zero
    // with kVWSWriteFailed, and exactly 5000 bytes are left.
    m_io.setCapacity(5000);
    CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
    ASSERT_EQ(0, s.open());
    Bytes data = pattern(10000);
    s.Write(10000, data.data());
    EXPECT_NE(0, s.close());
    EXPECT_EQ(Quenda::kVWSWriteFailed, s.GetError());
    EXPECT_EQ(5000u, file().size());
}

TEST_F(WriteStream, DestructionFlushesButKeepsTheDescriptorOpen) {
    {
        // With closeOnDestroy 0 the destructor flushes the byte but leaves the fake's descriptor
        // open, which openDescriptors counts.
        CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
        s.open();
        s.PutByte(1);
    }
    EXPECT_EQ((Bytes{1}), file());
    EXPECT_EQ(1u, m_io.openDescriptors());
    {
        // With closeOnDestroy 1 this stream's descriptor is closed, so the count stays at the
        // first stream's one. This stream also starts at offset 0, so its 2 replaces the 1.
        CWriteStream s(&m_io, 0, 4096, 0, 1, "/out");
        s.open();
        s.PutByte(2);
    }
    EXPECT_EQ(1u, m_io.openDescriptors()) << "close-on-destroy closed its own descriptor";
    EXPECT_EQ((Bytes{2}), file());
}

// The descriptor a stream adopts is its file I/O's (a plug-in's descriptors
// are its own numbers): the stream learns which file it is through that I/O,
// whatever the process's own descriptor of the same number is.
TEST_F(WriteStream, AdoptedFileIsKnownThroughItsFileIo) {
    // The descriptor number comes from the fake, not the kernel. If the process has no descriptor
    // of that number, /dev/null is duplicated onto it. Either way that number names some other
    // file in the process, so a stream writing through the kernel would miss "/out".
    int const nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nullFd, 0);
    int const fd = m_io.open(NBString("/out"), O_RDWR, 0, nullptr);
    ASSERT_GE(fd, 0);
    bool const placed = ::fcntl(fd, F_GETFD) == -1 && ::dup2(nullFd, fd) == fd;
    ASSERT_NE(-1, ::fcntl(fd, F_GETFD)) << "the process's descriptor of that number is some other file";
    {
        CWriteStream s(&m_io, 0, 4096, 0, 0, "/out");
        s.adopt(fd);
        // Big-endian 0x61626364 gives the bytes 'a' to 'd'. The second int, written after
        // reopening by name, follows at offset 4.
        EXPECT_EQ(0, s.PutInt(0x61626364));
        EXPECT_EQ(0, s.close());
        EXPECT_EQ(0, s.open()) << "the name still leads to the adopted file";
        EXPECT_EQ(0, s.PutInt(0x65666768));
        EXPECT_EQ(0, s.close());
    }
    EXPECT_EQ((Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), file());
    // Only a descriptor this test put in place with dup2 is closed; one the process already had is
    // left alone.
    if (placed) {
        ::close(fd);
    }
    ::close(nullFd);
}

TEST_F(WriteStream, ReferenceCountingAndQueries) {
    // The count of a stream from make() starts at 0: the first AddRef gives 1, and the Release
    // that reaches 0 deletes it.
    CWriteStream* s = make();
    Quenda::_VGUID iid = {};
    void* out = &iid;
    // A zeroed interface id is refused with this status, and out is left as it was.
    EXPECT_EQ(0x400d0004, s->QueryInterface(iid, &out));
    EXPECT_EQ(&iid, out);
    // A null position pointer is refused, and kVWSNullPointer equals the literal checked next.
    EXPECT_EQ(Quenda::kVWSNullPointer, s->GetPos(nullptr));
    EXPECT_EQ(-1073217535, s->GetPos(nullptr));
    EXPECT_EQ(1u, s->AddRef());
    EXPECT_EQ(2u, s->AddRef());
    EXPECT_EQ(1u, s->Release());
    EXPECT_EQ(0u, s->Release());  // deleted here; the sanitizer checks for leaks
}

TEST(WriteStreamFlip, ReversesInPlace) {
    uint8_t bytes[] = {1, 2, 3, 4};
    // Flip reverses the bytes in place. A null pointer or a zero length changes nothing and must
    // not crash.
    CWriteStream::Flip(bytes, 4);
    EXPECT_EQ(4, bytes[0]);
    EXPECT_EQ(1, bytes[3]);
    CWriteStream::Flip(nullptr, 4);
    CWriteStream::Flip(bytes, 0);
    EXPECT_EQ(4, bytes[0]);
}

// A real disk that fills up: the file-size limit stands in for it, with the
// signal the kernel would send ignored so that write() fails with EFBIG.
TEST(WriteStreamDisk, FullDiskSetsTheError) {
    // mkdtemp fills in the X's, giving a private directory for the file.
    char templ[] = "/tmp/unfrag-ws-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    std::string path = std::string(templ) + "/out.mp4";
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);

    // The size limit and the ignored SIGXFSZ are set only in the child, so the parent and the rest
    // of the run keep writing freely.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10000, 10000};
        setrlimit(RLIMIT_FSIZE, &limit);
        SimpleOrxSyncFileIo io(orx::util::VERBOSE_NONE);
        CWriteStream s(&io, 0, 4096, 0, 0, path.c_str());
        // Exit code 100 marks a failed open and 101 a write or close that reported success.
        // Otherwise the stream's error code becomes the exit status that the parent checks.
        if (s.open() != 0) {
            _exit(100);
        }
        Bytes data = pattern(30000);
        int32_t writeStatus = s.Write(30000, data.data());
        int32_t closeStatus = s.close();
        _exit(writeStatus != 0 && closeStatus != 0 ? s.GetError() : 101);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // The file stops at the 10000-byte limit.
    EXPECT_EQ(Quenda::kVWSWriteFailed, WEXITSTATUS(status));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(10000, st.st_size);

    // Without the limit the same writes succeed and rewrite in place.
    SimpleOrxSyncFileIo io(orx::util::VERBOSE_NONE);
    {
        // SetPos(4) then rewrites bytes 4 to 7 with "abcd", and the file keeps its 30000 bytes:
        // reopening and rewriting neither truncates nor shortens it.
        CWriteStream s(&io, 0, CWriteStream::kLargeBufferSize, 0, 0, path.c_str());
        ASSERT_EQ(0, s.open());
        Bytes data = pattern(30000);
        EXPECT_EQ(0, s.Write(30000, data.data()));
        EXPECT_EQ(0, s.SetPos(4));
        EXPECT_EQ(0, s.PutInt(0x61626364));
        EXPECT_EQ(0, s.close());
        EXPECT_EQ(0, s.GetError());
    }
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(30000, st.st_size);
    FILE* f = fopen(path.c_str(), "rb");
    char head[8];
    ASSERT_EQ(8u, fread(head, 1, 8, f));
    fclose(f);
    EXPECT_EQ("abcd", std::string(head + 4, 4));
    unlink(path.c_str());
    rmdir(templ);
}

// A stream given the descriptor that created its file writes there; when it
// opens the file again by name, a name that now leads elsewhere is refused.
TEST(WriteStreamDisk, AdoptedFileIsTheOnlyOneWritten) {
    char templ[] = "/tmp/unfrag-ws-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    std::string const path = std::string(templ) + "/out.mp4.tmp";
    std::string const moved = std::string(templ) + "/moved";
    // O_EXCL makes this descriptor the one that created the file; the stream adopts it instead of
    // opening by name.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    SimpleOrxSyncFileIo io(orx::util::VERBOSE_NONE);
    {
        CWriteStream s(&io, 0, 4096, 0, 0, path.c_str());
        s.adopt(fd);
        ASSERT_TRUE(s.isOpen());
        // Swapped before the first byte: the data still reach the file made.
        ASSERT_EQ(0, rename(path.c_str(), moved.c_str()));
        FILE* other = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, other);
        fclose(other);
        // The int goes through the adopted descriptor to the renamed file, not to the new empty
        // file at the old path.
        EXPECT_EQ(0, s.PutInt(0x61626364));
        EXPECT_EQ(0, s.close());
        // Reopening by name is refused because the name now leads to a different file from the one
        // adopted, and the stream stays closed.
        EXPECT_NE(0, s.open()) << "the name leads to another file now";
        EXPECT_FALSE(s.isOpen());
    }
    struct stat st;
    ASSERT_EQ(0, stat(moved.c_str(), &st));
    EXPECT_EQ(4, st.st_size);
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0, st.st_size) << "the file put in its place is not written";
    unlink(path.c_str());
    unlink(moved.c_str());
    rmdir(templ);
}

TEST(MemoryWriteStream, BehavesLikeAFile) {
    // PutInt and two padding bytes give 6 bytes, and SetPos(1) overwrites one of them. SetPos(8),
    // past the end, leaves bytes 6 and 7 as zeros before the short.
    testsupport::MemoryWriteStream s;
    s.PutInt(0x01020304);
    s.PutZeroPadding(2);
    s.SetPos(1);
    s.PutByte(0xFF);
    s.SetPos(8);
    s.PutShort(0x0506);
    EXPECT_EQ((Bytes{1, 0xFF, 3, 4, 0, 0, 0, 0, 5, 6}), s.bytes());
    s.close();
    // After close the memory stream refuses with 7, as a file stream does, and GetError reports
    // the same code.
    EXPECT_EQ(7, s.PutByte(1));
    EXPECT_EQ(7, s.GetError());
}

}  // namespace
