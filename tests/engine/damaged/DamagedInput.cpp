/*
 * Runs the tool on damaged inputs for the tests and reads back how each run ended. convertBytes
 * writes the bytes as in.mp4 into a fresh directory, runs the tool with the chosen flags, and
 * returns its status, printed text and output path. Other helpers build small fragmented inputs,
 * patch box sizes and counts in place, and record real media with ffmpeg. expectEverySampleKept
 * combines these: it converts the damaged bytes in two modes and compares each output with the
 * undamaged file's presentation.
 */
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"

namespace damaged {

void expectEverySampleKept(Bytes const& undamaged, Bytes const& damaged, std::string const& what) {
    testsupport::Presentation const whole = testsupport::readPresentation(undamaged);
    ASSERT_TRUE(whole.errors.empty()) << what;
    for (bool split : {false, true}) {
        std::string const which = what + (split ? " with -s" : "");
        Conversion const c = convertBytes(damaged, split);
        EXPECT_EQ(0, c.run.exitCode) << which << "\n" << c.run.out;
        EXPECT_EQ("The conversion process completes successfully... ", lastLine(c.run.out)) << which;
        EXPECT_EQ(std::string::npos, c.run.out.find("Warning:")) << which << "\n" << c.run.out;
        // The output is compared only after a clean exit; a failed run has already failed the
        // checks above.
        if (c.run.exitCode == 0) {
            testsupport::Findings const findings =
                testsupport::compareRun(whole, c.output, split, c.dir + "/out.smil", c.run.out);
            EXPECT_TRUE(findings.empty()) << which << "\n" << findings.text(5);
        }
        removeDir(c.dir);
    }
}

testsupport::FragmentedFileBuilder chunkInput(int chunks) {
    using namespace testsupport;
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    for (int f = 0; f < chunks; ++f) {
        b.addFragment(1, videoSamples(5, 40, 5, static_cast<size_t>(5 * f)), static_cast<uint32_t>(1 + f % 2));
    }
    return b;
}

testsupport::FragmentedFileBuilder threeChunkInput() { return chunkInput(3); }

testsupport::FragmentedFileBuilder smallMovie() {
    using namespace testsupport;
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.edits.push_back(EditSpec{0, 0});
    b.addAudioTrack(2, 44100);
    b.addFragment(1, videoSamples(4, 40, 2));
    b.addFragment(2, audioSamples(4, 1024));
    return b;
}

Conversion convertBytes(Bytes const& input, bool split, bool correct) {
    Conversion c;
    c.dir = makeDir("unfrag-damaged");
    std::string const in = c.dir + "/in.mp4";
    c.output = c.dir + "/out.mp4";
    testsupport::writeFile(in, input);
    std::vector<std::string> args{"-i", in, "-o", c.output};
    if (split) args.push_back("-s");
    if (correct) args.push_back("-c");
    c.run = runTool(args, 60);
    return c;
}

std::string lastLine(std::string const& text) {
    // Trailing newlines are skipped. For "a\nb\n\n", end is 2 and start is 1, giving "b". Empty or
    // all-newline text gives "".
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return std::string();
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::string tooShort(std::string const& box) { return "The " + box + " box is too short for the fields it declares"; }

size_t findBox(Bytes const& bytes, char const* type, size_t from) {
    // The type sits 4 bytes past the size field, so a match at i returns i-4. Four matching bytes
    // inside another box's payload also count as a match.
    for (size_t i = from + 4; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], type, 4) == 0) return i - 4;
    }
    return std::string::npos;
}

void putU32(Bytes& bytes, size_t offset, uint32_t value) {
    // The bytes are written big-endian: 0x01020304 becomes 01 02 03 04.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void putU64(Bytes& bytes, size_t offset, uint64_t value) {
    putU32(bytes, offset, static_cast<uint32_t>(value >> 32));
    putU32(bytes, offset + 4, static_cast<uint32_t>(value));
}

Bytes ffmpegRecording(std::string const& videoSeconds, std::string const& soundSeconds,
                      std::string const& muxerOptions) {
    std::string const dir = makeDir("unfrag-recording");
    std::string const path = dir + "/recording.mp4";
    std::string const command = "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=" + videoSeconds +
                                " -f lavfi -i sine=duration=" + soundSeconds +
                                " -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac " + muxerOptions + " '" + path + "'";
    // A nonzero status from ffmpeg gives empty bytes. The directory is removed in both cases,
    // after the file has been read into memory.
    Bytes const bytes = std::system(command.c_str()) == 0 ? testsupport::readFile(path) : Bytes();
    removeDir(dir);
    return bytes;
}

}  // namespace damaged
