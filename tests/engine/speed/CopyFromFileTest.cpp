// The write stream's file-to-file copy: it lands at the stream position
// after the buffered bytes, reports a source that ends early, and declines
// (appending nothing) where the kernel cannot copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/ORXSyncFileIo.h"
#include "files/WriteStream.h"
#include "tests/support/FragmentedFileBuilder.h"

using testsupport::Bytes;
using testsupport::readFile;
using testsupport::scratchPath;
using testsupport::writeFile;

namespace {

// Scratch input and output files shared by each test: the input holds a known byte pattern and is
// opened read-only, the output starts empty.
struct Files {
    Files() : in(scratchPath("copy_in.bin")), out(scratchPath("copy_out.bin")) {
        // The pattern adds i/256, so equal byte values recur at shifting places: i=1 gives 7,
        // i=257 gives 1800, stored as 8, so a copy from a wrong offset shows up.
        for (int i = 0; i < 300000; ++i) source.push_back(uint8_t(i * 7 + i / 256));
        writeFile(in, source);
        writeFile(out, {});
        fd = ::open(in.c_str(), O_RDONLY);
    }
    ~Files() {
        ::close(fd);
        ::unlink(in.c_str());
        ::unlink(out.c_str());
    }
    std::string in, out;
    Bytes source;
    int fd = -1;
};

}  // namespace

TEST(CopyFromFile, LandsAfterTheBufferedBytesAndMovesThePosition) {
    Files f;
    SimpleOrxSyncFileIo io{orx::util::VerboseLevel_(0)};
    {
        CWriteStream stream(&io, Quenda::kQuendBigEndian, CWriteStream::kLargeBufferSize, 0, 0, f.out.c_str());
        ASSERT_EQ(stream.open(), Quenda::kVWSOk);
        stream.PutUInt(0xA1B2C3D4);
        // Copies source bytes 1000 through 200999; the call returns the count copied.
        EXPECT_EQ(stream.CopyFromFile(f.fd, 1000, 200000), 200000);
        // A zero-length copy returns 0 and appends nothing.
        EXPECT_EQ(stream.CopyFromFile(f.fd, 5, 0), 0);
        uint64_t pos = 0;
        stream.GetPos(&pos);
        // Four bytes from PutUInt, then the 200000 copied.
        EXPECT_EQ(pos, 4u + 200000u);
        stream.PutByte(0x5A);
        EXPECT_EQ(stream.GetError(), Quenda::kVWSOk);
        stream.close();
    }
    Bytes expected{0xA1, 0xB2, 0xC3, 0xD4};
    expected.insert(expected.end(), f.source.begin() + 1000, f.source.begin() + 201000);
    expected.push_back(0x5A);
    // The copied range must sit between the buffered word and the byte put afterwards.
    EXPECT_TRUE(readFile(f.out) == expected);
}

TEST(CopyFromFile, ReportsASourceThatEndsEarly) {
    Files f;
    SimpleOrxSyncFileIo io{orx::util::VerboseLevel_(0)};
    CWriteStream stream(&io, Quenda::kQuendBigEndian, 4096, 0, 0, f.out.c_str());
    ASSERT_EQ(stream.open(), Quenda::kVWSOk);
    // The source holds 300000 bytes, so from offset 299000 only 1000 remain and 1000 is returned,
    // not 5000.
    EXPECT_EQ(stream.CopyFromFile(f.fd, 299000, 5000), 1000);
    uint64_t pos = 0;
    stream.GetPos(&pos);
    EXPECT_EQ(pos, 1000u);
    EXPECT_EQ(stream.GetError(), Quenda::kVWSOk);
    stream.close();
    EXPECT_EQ(readFile(f.out).size(), 1000u);
}

TEST(CopyFromFile, DeclinesWhatTheKernelCannotCopy) {
    Files f;
    SimpleOrxSyncFileIo io{orx::util::VerboseLevel_(0)};
    CWriteStream stream(&io, Quenda::kQuendBigEndian, 4096, 0, 0, f.out.c_str());
    ASSERT_EQ(stream.open(), Quenda::kVWSOk);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], "abcdef", 6), 6);
    stream.PutByte(1);
    // A pipe has no offsets to copy from.
    EXPECT_EQ(stream.CopyFromFile(pipeEnds[0], 0, 6), -1);
    // A descriptor of -1 is declined the same way.
    EXPECT_EQ(stream.CopyFromFile(-1, 0, 6), -1);
    uint64_t pos = 0;
    stream.GetPos(&pos);
    // Only the byte from PutByte counts: a declined copy leaves the position alone.
    EXPECT_EQ(pos, 1u);
    // Declining does not put the stream into an error state.
    EXPECT_EQ(stream.GetError(), Quenda::kVWSOk);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    stream.close();
    EXPECT_TRUE(readFile(f.out) == Bytes{1});
}
