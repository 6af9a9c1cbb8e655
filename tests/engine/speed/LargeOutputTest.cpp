// Outputs beyond what 32-bit fields hold (sample data past 4 GiB, edits
// longer than 32 bits of the movie timescale), and the media-data header of a
// run that an error stops part way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/driver/OutputReader.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

// 0 on success, else the parse status or the recording status.
int convert(std::string const& input, std::string const& output) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(output.c_str());
    job.m_force = true;
    return runConversion(job).status;
}

uint32_t be32(uint8_t const* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t be64(uint8_t const* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// The payload of the first box of that type on the path below data, e.g.
// {"trak", "mdia", "minf", "stbl", "co64"}; empty when there is none.
Bytes findBox(Bytes const& data, std::vector<std::string> const& path, size_t level = 0) {
    size_t pos = 0;
    while (level < path.size() && pos + 8 <= data.size()) {
        uint64_t size = be32(&data[pos]);
        size_t header = 8;
        if (size == 1 && pos + 16 <= data.size()) {
            size = be64(&data[pos + 8]);
            header = 16;
        }
        if (size < header || pos + size > data.size()) break;
        if (std::memcmp(&data[pos + 4], path[level].data(), 4) == 0) {
            Bytes payload(data.begin() + long(pos + header), data.begin() + long(pos + size));
            return level + 1 == path.size() ? payload : findBox(payload, path, level + 1);
        }
        pos += size;
    }
    return {};
}

Bytes readAt(int fd, uint64_t offset, size_t length) {
    Bytes out(length);
    ssize_t got = ::pread(fd, out.data(), length, static_cast<off_t>(offset));
    out.resize(got > 0 ? size_t(got) : 0);
    return out;
}

// A directory for large sparse files: /tmp unless UNFRAG_LARGE_DIR names another.
std::string largeDir() {
    char const* dir = std::getenv("UNFRAG_LARGE_DIR");
    return dir && *dir ? dir : "/tmp";
}

// True when a file with a 64 MiB hole takes almost no room in dir.
bool sparseFilesWork(std::string const& dir) {
    std::string path = dir + "/unfrag-sparse-probe-" + std::to_string(::getpid());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool sparse = ::pwrite(fd, "x", 1, 64 << 20) == 1;
    struct stat st;
    sparse = sparse && ::fstat(fd, &st) == 0 && uint64_t(st.st_blocks) * 512 < (1u << 20);
    ::close(fd);
    ::unlink(path.c_str());
    return sparse;
}

uint64_t freeBytes(std::string const& dir) {
    struct statvfs vfs;
    return ::statvfs(dir.c_str(), &vfs) == 0 ? uint64_t(vfs.f_bavail) * vfs.f_frsize : 0;
}

}  // namespace

TEST(LargeOutput, SampleDataPastFourGiBGetsSixtyFourBitChunkOffsets) {
    const uint32_t kSampleSize = 1u << 20;
    const uint32_t kSamplesPerFragment = 64;
    const uint32_t kFragments = 70;  // 4.375 GiB of sample data
    const uint64_t kRunBytes = uint64_t(kSampleSize) * kSamplesPerFragment;
    std::string const dir = largeDir();
    if (!sparseFilesWork(dir)) GTEST_SKIP() << dir << " has no sparse files";
    if (freeBytes(dir) < kRunBytes * kFragments + (1ull << 30)) GTEST_SKIP() << dir << " has too little room";

    // The head from the builder, the fragments by hand: each sample is a
    // hole but for a mark of its fragment and sample number.
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    Bytes head = b.build();
    std::string const stem = dir + "/unfrag-large-" + std::to_string(::getpid());
    std::string const in = stem + "-in.mp4", out = stem + "-out.mp4";
    int fd = ::open(in.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    uint64_t pos = 0;
    auto put = [&](Bytes const& bytes) {
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(pos)), ssize_t(bytes.size()));
        pos += bytes.size();
    };
    put(head);
    for (uint32_t f = 0; f < kFragments; ++f) {
        ByteWriter w;
        size_t moof = w.beginBox("moof");
        size_t mfhd = w.beginFullBox("mfhd", 0, 0);
        w.u32(f + 1);
        w.endBox(mfhd);
        size_t traf = w.beginBox("traf");
        size_t tfhd = w.beginFullBox("tfhd", 0, kTfhdDefaultBaseIsMoof | kTfhdDefaultDuration | kTfhdDefaultSize |
                                                     kTfhdDefaultFlags);
        w.u32(1);
        w.u32(40);
        w.u32(kSampleSize);
        w.u32(kSyncFlags);
        w.endBox(tfhd);
        size_t trun = w.beginFullBox("trun", 0, kTrunDataOffset);
        w.u32(kSamplesPerFragment);
        size_t offsetField = w.size();
        w.u32(0);
        w.endBox(trun);
        w.endBox(traf);
        w.endBox(moof);
        w.patchU32(offsetField, uint32_t(w.size() + 16));
        w.u32(1);
        w.fourcc("mdat");
        w.u64(16 + kRunBytes);
        put(w.data());
        for (uint32_t s = 0; s < kSamplesPerFragment; ++s) {
            ByteWriter mark;
            mark.u32(f);
            mark.u32(s);
            ASSERT_EQ(::pwrite(fd, mark.data().data(), 8, off_t(pos + uint64_t(s) * kSampleSize)), 8);
        }
        pos += kRunBytes;
    }
    ASSERT_EQ(::ftruncate(fd, off_t(pos)), 0);
    ::close(fd);

    int status = convert(in, out);
    ::unlink(in.c_str());
    struct Cleanup {
        std::string path;
        ~Cleanup() { ::unlink(path.c_str()); }
    } cleanup{out};
    ASSERT_EQ(status, 0);

    fd = ::open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    Bytes start = readAt(fd, 0, 1 << 20);
    Bytes co64 = findBox(start, {"moov", "trak", "mdia", "minf", "stbl", "co64"});
    ASSERT_GE(co64.size(), 8u + 8u * kFragments);
    ASSERT_EQ(be32(&co64[4]), kFragments);

    // The media data is the last box and counts every byte to the end.
    uint64_t dataStart = be64(&co64[8]);
    Bytes mdat = readAt(fd, dataStart - 16, 16);
    ASSERT_EQ(mdat.size(), 16u);
    EXPECT_EQ(be32(&mdat[0]), 1u);
    EXPECT_EQ(std::memcmp(&mdat[4], "mdat", 4), 0);
    EXPECT_EQ(be64(&mdat[8]), uint64_t(st.st_size) - (dataStart - 16));
    EXPECT_EQ(uint64_t(st.st_size), dataStart + kRunBytes * kFragments);

    for (uint32_t f = 0; f < kFragments; ++f) {
        uint64_t chunk = be64(&co64[8 + 8 * f]);
        ASSERT_EQ(chunk, dataStart + f * kRunBytes) << "chunk " << f;
    }
    EXPECT_GT(be64(&co64[8 + 8 * (kFragments - 1)]), 0xFFFFFFFFull);
    // The last fragments' samples, found where the offsets say.
    for (uint32_t f = kFragments - 3; f < kFragments; ++f) {
        for (uint32_t s : {0u, kSamplesPerFragment / 2, kSamplesPerFragment - 1}) {
            Bytes mark = readAt(fd, be64(&co64[8 + 8 * f]) + uint64_t(s) * kSampleSize, 8);
            ASSERT_EQ(mark.size(), 8u);
            EXPECT_EQ(be32(&mark[0]), f);
            EXPECT_EQ(be32(&mark[4]), s);
        }
    }
    ::close(fd);
}

TEST(LargeOutput, EditsLongerThanThirtyTwoBitsKeepTheLongForm) {
    struct Case {
        uint64_t gap;
        uint32_t sampleDuration;
        uint8_t expectedVersion;
    };
    // The longest samples whose duration is written as it stands (readers
    // take a longer one as negative) make an edit longer than 32 bits.
    for (Case c : {Case{5000, 1000, 0}, Case{5000000000ull, 1000, 1}, Case{5000, 0x7FFFFFFFu, 1}}) {
        uint64_t const content = 3ull * c.sampleDuration;
        FragmentedFileBuilder b;
        b.movieTimescale = 1000;
        TrackSpec& t = b.addVideoTrack(1, 1000);
        t.elstVersion = 1;
        t.edits = {EditSpec{c.gap, -1}, EditSpec{content, 0}};
        b.addFragment(1, videoSamples(3, c.sampleDuration, 1));
        std::string in = freshScratchPath("long_edits_in.mp4"), out = freshScratchPath("long_edits_out.mp4");
        b.writeTo(in);
        ASSERT_EQ(convert(in, out), 0);

        Bytes elst = findBox(readFile(out), {"moov", "trak", "edts", "elst"});
        ASSERT_GE(elst.size(), 8u) << c.gap;
        EXPECT_EQ(elst[0], c.expectedVersion) << c.gap;
        ASSERT_EQ(be32(&elst[4]), 2u);
        if (c.expectedVersion == 1) {
            ASSERT_GE(elst.size(), 8u + 2 * 20);
            EXPECT_EQ(be64(&elst[8]), c.gap);
            EXPECT_EQ(be64(&elst[16]), ~0ull);
            EXPECT_EQ(be64(&elst[28]), content);
            EXPECT_EQ(be64(&elst[36]), 0u);
        } else {
            ASSERT_GE(elst.size(), 8u + 2 * 12);
            EXPECT_EQ(be32(&elst[8]), c.gap);
            EXPECT_EQ(be32(&elst[12]), ~0u);
            EXPECT_EQ(be32(&elst[20]), content);
        }
    }
}

// A run stopped by an error leaves no output: neither a file under the
// output name nor its temporary file. The first fragment's samples lie past
// the end of the input and more fragments follow: not a recording cut short
// (that ends in its last fragment) but damage. (Failures after the output is
// begun are the full-disk tests' concern.)
TEST(LargeOutput, RunStoppedByAnErrorLeavesNoOutputBehind) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    for (int f = 0; f < 3; ++f) b.addFragment(1, videoSamples(10, 40, 10, 10 * size_t(f)));
    b.fragments[0].trafs[0].runs[0].dataOffsetOverride = 1 << 30;
    Bytes const bytes = b.build();
    std::string dir = testproc::makeTempDir("unfrag-stopped");
    std::string in = dir + "/cut_in.mp4", out = dir + "/cut_out.mp4";
    writeFile(in, bytes);
    EXPECT_EQ(convert(in, out), int(orx::streams::PARSE_FILE_READ_ERROR));
    EXPECT_EQ(testsupport::namesIn(dir), std::vector<std::string>{"cut_in.mp4"});
    testproc::removeTree(dir);
}
