// A media header may declare the track's duration (fragmented recordings
// mostly leave it 0). Only a track whose fragments end before that duration
// lacks media, and only then does the run say the file is truncated, naming
// the track; a track that goes on past it is flattened without a word. The
// console never shows an internal report for what an input holds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/MediaTools.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

size_t occurrences(std::string const& text, std::string const& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One second of H.264 video at 25 frames a second, made by ffmpeg as a flat
// file and read by its own boxes: the samples a crafted recording carries.
PresentedTrack encodedVideo(std::string const& dir, std::string& skipReason) {
    if (!testproc::haveProgram("ffmpeg") || !testproc::haveProgram("ffprobe")) {
        skipReason = "ffmpeg is not installed";
        return {};
    }
    std::string const path = dir + "/encoded.mp4";
    testproc::Result const made =
        testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10",
                       "-bf", "0", "-threads", "1", path});
    if (made.status != 0) {
        skipReason = "no H.264 encoder: " + made.err;
        return {};
    }
    Presentation const encoded = readPresentationFile(path);
    if (!encoded.errors.empty() || encoded.tracks.size() != 1) {
        skipReason = "ffmpeg's file reads as " + std::to_string(encoded.tracks.size()) + " tracks";
        return {};
    }
    return encoded.tracks[0];
}

// The video as a fragmented recording of five samples a fragment whose media
// header (of the given version) declares the given duration.
FragmentedFileBuilder recording(PresentedTrack const& video, uint8_t mdhdVersion, uint64_t declared) {
    FragmentedFileBuilder b;
    TrackSpec& track = b.addVideoTrack(1, video.timescale);
    track.mdhdVersion = mdhdVersion;
    track.mdhdDuration = declared;
    SampleEntrySpec entry;
    // The entry after its box header, reserved bytes and data reference.
    entry.rawPayload = Bytes(video.descriptions.at(0).begin() + 16, video.descriptions.at(0).end());
    track.descriptions = {entry};
    std::vector<SampleSpec> samples;
    for (PresentedSample const& s : video.samples) {
        SampleSpec sample;
        sample.data = s.bytes;
        sample.duration = s.duration;
        sample.flags = s.key ? kSyncFlags : kNonSyncFlags;
        samples.push_back(sample);
        if (samples.size() == 5) {
            b.addFragment(1, samples);
            samples.clear();
        }
    }
    if (!samples.empty()) b.addFragment(1, samples);
    return b;
}

}  // namespace

TEST(DeclaredDuration, OnlyATrackEndingBeforeItsDeclaredDurationIsTruncated) {
    ScratchDir dir("unfrag-declared");
    ASSERT_FALSE(dir.path().empty());
    std::string skipReason;
    PresentedTrack const video = encodedVideo(dir.path(), skipReason);
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    uint64_t end = 0;
    for (PresentedSample const& s : video.samples) end += s.duration;
    ASSERT_GT(end, 1000u);

    struct Case {
        char const* name;
        int64_t declaredPastEnd;  // the declared duration less where the fragments end
        bool truncated;
    } const cases[] = {
        {"declares less than the fragments hold", -1000, false},
        {"declares where the fragments end", 0, false},
        {"declares more than the fragments hold", 1000, true},
    };
    for (uint8_t version : {0, 1}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", mdhd version " + std::to_string(version));
            std::string const input = dir.path() + "/in.mp4";
            std::string const output = dir.path() + "/out.mp4";
            recording(video, version, end + uint64_t(c.declaredPastEnd)).writeTo(input);

            orx::mp4::F4VFlattenJob job;
            job.m_inputFileName = NBString(input.c_str());
            job.m_outputFileName = NBString(output.c_str());
            job.m_force = true;
            auto logger = std::make_shared<CaptureLogger>();
            job.m_logger = logger;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            ConversionResult const result = runConversion(job);
            std::string const out = testing::internal::GetCapturedStdout();
            std::string const err = testing::internal::GetCapturedStderr();

            ASSERT_EQ(0, result.status) << result.reason;
            // The run speaks through its logger only.
            EXPECT_EQ("", out);
            EXPECT_EQ("", err);
            EXPECT_EQ(c.truncated ? 1u : 0u, occurrences(logger->text_, "-117\t")) << logger->text_;
            if (c.truncated) {
                EXPECT_NE(std::string::npos, logger->text_.find("(track ID 1)")) << logger->text_;
            }

            Presentation const in = readPresentationFile(input);
            ASSERT_TRUE(in.errors.empty()) << in.errors.front();
            Presentation const flat = readPresentationFile(output);
            Findings const findings = compareFlat(in, flat, "out.mp4");
            EXPECT_TRUE(findings.empty()) << findings.text();
            EXPECT_EQ("", mediatools::strictProbe(output));
            if (mediatools::haveGStreamerDecoders()) {
                EXPECT_EQ(video.samples.size(), mediatools::shownFrames(output, "video").size());
            }
        }
    }
}
