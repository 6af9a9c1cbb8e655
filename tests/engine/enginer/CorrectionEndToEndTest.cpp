/*
 * Checks that start-code samples are rewritten as length-prefixed units only when the flatten job
 * asks for correction. One fragmented file is built and converted twice through
 * F4VFlattener::convertFile, once with m_correct on and once off. The payload of each output's
 * mdat box is then compared with the expected bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "tests/engine/enginer/ReadingSupport.h"

using namespace testsupport;
namespace h264 = testsupport::h264;

namespace {

// The payload of the output's media-data box.
Bytes mediaData(const Bytes& file) {
    // Walks the top-level boxes from the start of the file. Each box begins with a 32-bit
    // big-endian size and a four-byte type.
    size_t pos = 0;
    while (pos + 8 <= file.size()) {
        auto word = [&](size_t at) {
            uint64_t v = 0;
            for (size_t i = 0; i < 4; ++i) v = (v << 8) | file[at + i];
            return v;
        };
        uint64_t size = word(pos);
        size_t header = 8;
        // A size of 1 means a 64-bit size follows the type, so the header is 16 bytes: a box whose
        // 64-bit size is 0x100 has 0xF0 payload bytes.
        if (size == 1) {
            size = (word(pos + 8) << 32) | word(pos + 12);
            header = 16;
        }
        // A size of 0 means the box runs to the end of the file.
        if (size == 0) size = file.size() - pos;
        if (std::equal(file.begin() + pos + 4, file.begin() + pos + 8, "mdat"))
            return Bytes(file.begin() + pos + header, file.begin() + pos + size);
        // A size below 8 could not move past the header and would loop for ever, so the walk stops
        // and returns empty.
        if (size < 8) break;
        pos += size;
    }
    return {};
}

Bytes convert(const FragmentedFileBuilder& b, const std::string& name, bool correct) {
    std::string in = scratchPath(name + ".mp4");
    std::string out = scratchPath(name + "_out.mp4");
    b.writeTo(in);
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(in.c_str());
    job.m_outputFileName = NBString(out.c_str());
    job.m_correct = correct;
    job.m_force = true;
    orx::mp4::F4VFlattener f;
    f.convertFile(job);
    return readFile(out);
}

}  // namespace

TEST(CorrectionEndToEnd, StartCodeSamplesBecomeLengthPrefixedOnlyWithCorrect) {
    std::vector<std::vector<Bytes>> frames = {
        {h264::sps(), h264::pps(), h264::idrSlice(30)},
        {h264::nonIdrSlice(0, 20)},
        {h264::sei(2), h264::nonIdrSlice(5, 20)},
    };
    std::vector<SampleSpec> samples;
    Bytes original, expected;
    for (size_t i = 0; i < frames.size(); ++i) {
        SampleSpec s;
        // The third frame is already clean and must stay as it is.
        s.data = i == 2 ? h264::lengthPrefixed(frames[i]) : h264::annexB(frames[i]);
        s.duration = 40;
        s.flags = i == 0 ? kSyncFlags : kNonSyncFlags;
        samples.push_back(s);
        // original keeps the bytes as written, so with correction off the mdat must match them
        // exactly.
        original.insert(original.end(), s.data.begin(), s.data.end());
        // expected has every frame length-prefixed; with correction on only the first two frames
        // change, and the third already has this form.
        Bytes clean = h264::lengthPrefixed(frames[i]);
        expected.insert(expected.end(), clean.begin(), clean.end());
    }
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, samples);

    EXPECT_EQ(mediaData(convert(b, "correct_on", true)), expected);
    EXPECT_EQ(mediaData(convert(b, "correct_off", false)), original);
}
