// A media header may declare the track's duration (fragmented recordings
// mostly leave it 0). Only a track whose fragments end before that duration
// lacks media, and only then does the run say the file is truncated, naming
// the track; a track that goes on past it is flattened without a word. The
// console never shows an internal report for what an input holds.

#include <gtest/gtest.h>

#include <functional>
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

namespace {

// Where the first track's media header states its duration (version 0).
size_t mediaDurationField(Bytes const& file) {
    size_t at = 0;
    auto const into = [&](size_t from, size_t to, char const* type, std::function<void(size_t, size_t)> const& f) {
        mediatools::eachBox(file, from, to, [&](std::string const& t, size_t start, size_t end) {
            if (t == type && at == 0) f(start, end);
        });
    };
    into(0, file.size(), "moov", [&](size_t moov, size_t moovEnd) {
        into(moov + 8, moovEnd, "trak", [&](size_t trak, size_t trakEnd) {
            into(trak + 8, trakEnd, "mdia", [&](size_t mdia, size_t mdiaEnd) {
                into(mdia + 8, mdiaEnd, "mdhd", [&](size_t mdhd, size_t) {
                    if (file[mdhd + 8] == 0) at = mdhd + 24;
                });
            });
        });
    });
    return at;
}

}  // namespace

// ffmpeg states a track's media duration as the span from its first frame
// shown to the end of its last: with B-frames, past where its samples end
// being decoded. Two frames of such a recording (listed in its movie box) are
// whole; only a duration past that span lacks samples.
TEST(DeclaredDuration, APresentationSpanStatedIsWhole) {
    if (!testproc::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir("unfrag-declared-span");
    ASSERT_FALSE(dir.path().empty());
    std::string const encoded = dir.path() + "/encoded.mp4";
    std::string const input = dir.path() + "/in.mp4";
    testproc::Result made =
        testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=160x120:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
                       "-bf", "2", "-b_strategy", "0", "-threads", "1", encoded});
    ASSERT_EQ(0, made.status) << made.err;
    made = testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", encoded, "-frames:v", "2", "-c", "copy",
                          "-movflags", "+frag_keyframe+default_base_moof", input});
    ASSERT_EQ(0, made.status) << made.err;
    Bytes const written = readFile(input);
    size_t const field = mediaDurationField(written);
    ASSERT_NE(0u, field) << "no version 0 media header";
    Presentation const in = readPresentationFile(input);
    ASSERT_TRUE(in.errors.empty()) << in.errors.front();
    ASSERT_EQ(2u, in.tracks.at(0).samples.size());
    PresentedSample const& first = in.tracks[0].samples.front();
    PresentedSample const& last = in.tracks[0].samples.back();
    uint32_t const stated = uint32_t(written[field]) << 24 | uint32_t(written[field + 1]) << 16 |
                            uint32_t(written[field + 2]) << 8 | written[field + 3];
    ASSERT_GT(stated, uint32_t(last.decodeTime) + last.duration) << "the span ends where decoding does";

    struct Case {
        char const* name;
        uint32_t statedPastSpan;
        bool truncated;
    } const cases[] = {
        {"the span, as ffmpeg states it", 0, false},
        {"a frame past the span", first.duration, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = written;
        uint32_t const duration = stated + c.statedPastSpan;
        for (int i = 0; i < 4; ++i) file[field + size_t(i)] = uint8_t(duration >> (24 - 8 * i));
        writeFile(input, file);
        std::string const output = dir.path() + "/out.mp4";
        orx::mp4::F4VFlattenJob job;
        job.m_inputFileName = NBString(input.c_str());
        job.m_outputFileName = NBString(output.c_str());
        job.m_force = true;
        auto logger = std::make_shared<CaptureLogger>();
        job.m_logger = logger;
        ConversionResult const result = runConversion(job);
        ASSERT_EQ(0, result.status) << result.reason;
        EXPECT_EQ(c.truncated ? 1u : 0u, occurrences(logger->text_, "-117\t")) << logger->text_;
        Findings const findings = compareFlat(readPresentationFile(input), readPresentationFile(output), "out.mp4");
        EXPECT_TRUE(findings.empty()) << findings.text();
    }
}
