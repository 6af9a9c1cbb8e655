// Every track of the flat output and of every chunk is shown as the input's
// boxes show it: each sample at its decode time plus composition offset
// through the input's edits, less the output's start; every chunk the
// playlist names holds samples, and a chunk it leaves out is named on the
// console with the span it leaves out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Presentation.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

uint32_t const kVideo = 1;
uint32_t const kAudio = 2;
uint32_t const kFrame = 3600;     // 25 frames a second at 90 kHz
uint32_t const kAacFrame = 1024;  // at 48 kHz
double const kTolerance = 1e-4;

enum class Offsets { None, Delayed, Negative };

// The display position of the frame decoded d-th in a group of pictures
// that reorders I P B B P B B ...
int64_t displayIndex(size_t d) {
    if (d == 0) return 0;
    size_t const group = (d - 1) / 3;
    size_t const r = (d - 1) % 3;
    return int64_t(r == 0 ? 3 * group + 3 : 3 * group + r);
}

// Video at 25 frames a second and AAC at 48 kHz in fragments of one second;
// times are in the track's units, every fragment states its decode time.
class Recording {
public:
    explicit Recording(Offsets offsets = Offsets::None, size_t gop = 25) : m_offsets(offsets), m_gop(gop) {
        b.movieTimescale = 90000;
        b.addVideoTrack(kVideo, 90000);
        TrackSpec& audio = b.addAudioTrack(kAudio, 48000);
        SampleEntrySpec stereo;
        stereo.type = "mp4a";
        stereo.sampleRate = 48000;
        SampleEntrySpec mono = stereo;
        mono.channels = 1;
        audio.descriptions = {stereo, mono};
    }

    // count video frames decoded from decodeTime on.
    void video(uint64_t decodeTime, size_t count) {
        std::vector<SampleSpec> samples = videoSamples(count, kFrame, m_gop, m_videoIndex);
        for (size_t i = 0; i < count; ++i) {
            size_t const d = (m_videoIndex + i) % m_gop;
            bool const reordered = m_offsets != Offsets::None && d + 1 < m_gop - (m_gop - 1) % 3;
            int64_t const shift = m_offsets == Offsets::Delayed ? 1 : 0;
            samples[i].compositionOffset =
                m_offsets == Offsets::None
                    ? 0
                    : int32_t(((reordered ? displayIndex(d) : int64_t(d)) - int64_t(d) + shift) * kFrame);
        }
        m_videoIndex += count;
        add(kVideo, decodeTime, samples, 1);
    }
    // count AAC frames decoded from decodeTime on, of description index desc.
    void audio(uint64_t decodeTime, size_t count, uint32_t desc = 1) {
        std::vector<SampleSpec> samples = audioSamples(count, kAacFrame);
        for (size_t i = 0; i < count; ++i) samples[i].data[0] = static_cast<uint8_t>(m_audioIndex + i);
        m_audioIndex += count;
        add(kAudio, decodeTime, samples, desc);
    }

    FragmentedFileBuilder b;

private:
    void add(uint32_t trackId, uint64_t decodeTime, std::vector<SampleSpec> const& samples, uint32_t desc) {
        TrafSpec& t = b.addFragment(trackId, samples, desc).trafs[0];
        t.baseMediaDecodeTime = decodeTime;
        t.runs[0].flags |= kTrunCompositionOffset;
    }

    Offsets m_offsets;
    size_t m_gop;
    size_t m_videoIndex = 0;
    size_t m_audioIndex = 0;
};

// seconds of video from second first on, and the audio frames that start
// within them, in fragments of one second, audio desc from second
// audioSwitch on (at its first frame that starts at or after it).
void addSeconds(Recording& r, int first, int seconds, uint64_t videoStart = 0, uint64_t audioStart = 0,
                double audioSwitch = 1e9) {
    for (int s = first; s < first + seconds; ++s) {
        r.video(videoStart + uint64_t(s) * 90000, 25);
        // The AAC frames whose start lies in [s, s + 1) seconds of audio time.
        uint64_t const from = (uint64_t(s) * 48000 + kAacFrame - 1) / kAacFrame;
        uint64_t const to = (uint64_t(s + 1) * 48000 + kAacFrame - 1) / kAacFrame;
        uint64_t const switchFrame = uint64_t(audioSwitch * 48000 + kAacFrame - 1) / kAacFrame;
        uint64_t frame = from;
        while (frame < to) {
            uint64_t const end = frame < switchFrame ? std::min(to, switchFrame) : to;
            r.audio(audioStart + frame * kAacFrame, size_t(end - frame), frame < switchFrame ? 1 : 2);
            frame = end;
        }
    }
}

struct Outcome {
    int status = 0;
    std::string console;
    std::vector<Presentation> outputs;  // the flat file, or every chunk in order
    std::vector<int> named;                         // chunk numbers the playlist names
    std::vector<int> written;
};

Outcome convertFile(std::string const& in, bool split) {
    Outcome run;
    std::string const dir = testproc::makeTempDir("unfrag-timing");
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(in.c_str());
    job.m_outputFileName = NBString((dir + "/out.mp4").c_str());
    job.m_split = split;
    // As the tool runs: High-profile video of common encoders is taken.
    job.m_acceptOtherAVCProfiles = true;
    if (split) job.m_smilFileName = NBString((dir + "/out.smil").c_str());
    auto logger = std::make_shared<CaptureLogger>();
    job.m_logger = logger;
    run.status = runConversion(job).status;
    run.console = logger->text_;
    if (!split) {
        run.outputs.push_back(readPresentationFile(dir + "/out.mp4"));
    } else {
        std::string const playlist = testproc::readFile(dir + "/out.smil");
        for (int n = 1; ::access((dir + "/out_" + std::to_string(n) + ".mp4").c_str(), F_OK) == 0; ++n) {
            run.outputs.push_back(readPresentationFile(dir + "/out_" + std::to_string(n) + ".mp4"));
            run.written.push_back(n);
            if (playlist.find("out_" + std::to_string(n) + ".mp4") != std::string::npos) run.named.push_back(n);
        }
    }
    testproc::removeTree(dir);
    return run;
}

Outcome convert(FragmentedFileBuilder const& b, std::string const& name, bool split) {
    std::string const in = freshScratchPath(name + "_in.mp4");
    b.writeTo(in);
    return convertFile(in, split);
}

size_t samplesIn(Presentation const& output) {
    size_t count = 0;
    for (PresentedTrack const& t : output.tracks) count += t.samples.size();
    return count;
}

// Checks every sample of every output against the input: bytes, key flag
// and shown time. outputs are the flat file or the chunks in order; each is
// allowed one start of its own (the time of the input's presentation it
// shows at its 0), the same for all its tracks. The input's presentation is
// counted from start seconds. Returns the chunk starts found.
std::vector<double> expectSameTimes(Presentation const& input, std::vector<Presentation> const& outputs, double start,
                                    double tolerance) {
    std::vector<double> starts;
    std::map<uint32_t, size_t> next;  // per track: its first sample not yet met in an output
    for (size_t o = 0; o < outputs.size(); ++o) {
        SCOPED_TRACE("output " + std::to_string(o + 1));
        for (std::string const& fault : outputs[o].errors) ADD_FAILURE() << fault;
        std::optional<double> outputStart;
        for (PresentedTrack const& out : outputs[o].tracks) {
            SCOPED_TRACE("track " + std::to_string(out.trackId));
            PresentedTrack const* in = input.track(out.trackId);
            if (!in) {
                ADD_FAILURE() << "no such track in the input";
                continue;
            }
            size_t& from = next[out.trackId];
            for (size_t i = 0; i < out.samples.size(); ++i) {
                size_t const j = from + i;
                if (j >= in->samples.size()) {
                    ADD_FAILURE() << "more samples than the input has";
                    break;
                }
                PresentedSample const& got = out.samples[i];
                PresentedSample const& wanted = in->samples[j];
                EXPECT_EQ(got.bytes, wanted.bytes) << "sample " << j;
                EXPECT_EQ(got.key, wanted.key) << "sample " << j;
                EXPECT_EQ(got.shown, wanted.shown) << "sample " << j << " shown in one only";
                if (!got.shown || !wanted.shown) continue;
                double const inputTime = wanted.time.seconds() - start;
                if (!outputStart) outputStart = inputTime - got.time.seconds();
                EXPECT_NEAR(got.time.seconds(), inputTime - *outputStart, tolerance) << "sample " << j;
            }
            from += out.samples.size();
        }
        starts.push_back(outputStart.value_or(-1));
    }
    for (PresentedTrack const& t : input.tracks) {
        EXPECT_EQ(next[t.trackId], t.samples.size()) << "samples of track " << t.trackId << " are missing";
    }
    return starts;
}

// The playlist names chunks that hold samples; every chunk it leaves out is
// named on the console, without verbose output, with the span left out.
void expectPlaylistAccountsForEveryChunk(Outcome const& run) {
    for (size_t i = 0; i < run.outputs.size(); ++i) {
        int const n = int(i) + 1;
        EXPECT_NE(samplesIn(run.outputs[i]), 0u) << "chunk " << n << " holds no sample";
        bool const named = std::find(run.named.begin(), run.named.end(), n) != run.named.end();
        std::string const mention = "FileChunk[" + std::to_string(n) + "] starts between key frames";
        EXPECT_EQ(!named, run.console.find(mention) != std::string::npos) << "chunk " << n << ": " << run.console;
    }
}

}  // namespace

// Negative composition offsets (version 1 track runs): each frame is shown
// at its decode time plus its offset, against audio that starts with it;
// also through an input edit at media time 0.
TEST(TrackTiming, NegativeOffsetsKeepEveryFrameInPlace) {
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "with edits at media time 0" : "without edits");
        Recording r(Offsets::Negative);
        if (edited) {
            r.b.tracks[0].edits = {{0, 0}};
            r.b.tracks[1].edits = {{0, 0}};
        }
        addSeconds(r, 0, 2);
        Outcome const run = convert(r.b, "negative", false);
        ASSERT_EQ(run.status, 0) << run.console;
        std::vector<double> const starts = expectSameTimes(readPresentation(r.b.build()), run.outputs, 0, kTolerance);
        EXPECT_NEAR(starts.at(0), 0, kTolerance);
    }
}

// Split runs: in every chunk each track is shown as in the input, less the
// chunk's start, one start for all tracks of a chunk.
TEST(TrackTiming, ChunksShowEveryTrackWhereTheInputDoes) {
    struct Case {
        char const* name;
        Offsets offsets;
        std::function<void(Recording&)> make;
        size_t chunks;
        std::string leftOut = "";  // the span the console names as left out of the playlist
    };
    Case const cases[] = {
        {"audio starts half a second late: one chunk", Offsets::Delayed,
         [](Recording& r) { addSeconds(r, 0, 3, 0, 24000); }, 1},
        {"audio starts half a second late by a leading empty edit: one chunk", Offsets::Delayed,
         [](Recording& r) {
             r.b.tracks[0].edits = {{0, 0}};
             r.b.tracks[1].edits = {{45000, -1}, {0, 0}};
             addSeconds(r, 0, 3);
         },
         1},
        {"B-frame delay and AAC priming edits, a description change just after a key frame", Offsets::Delayed,
         [](Recording& r) {
             r.b.tracks[0].edits = {{0, kFrame}};
             r.b.tracks[1].edits = {{0, kAacFrame}};
             addSeconds(r, 0, 4, 0, 0, 2.022);  // frame 95, shown at 2.0053 s
         },
         2},
        {"pauses: empty, media, empty, media", Offsets::Delayed,
         [](Recording& r) {
             r.b.tracks[0].edits = {{18000, -1}, {180000, 0}, {90000, -1}, {0, 180000}};
             r.b.tracks[1].edits = {{18000, -1}, {180000, 0}, {90000, -1}, {0, 96000}};
             addSeconds(r, 0, 4);
         },
         2},
        {"an edit hides the first 1.2 s", Offsets::None,
         [](Recording& r) {
             r.b.tracks[0].edits = {{0, 108000}};
             r.b.tracks[1].edits = {{0, 57600}};
             addSeconds(r, 0, 4, 0, 0, 3.0);
         },
         2},
        {"a description change 1 ms after a key frame moves back to it", Offsets::None,
         [](Recording& r) { addSeconds(r, 0, 4, 0, 0, 2.0 + 0.001); }, 2},
        {"a recording gap of 3 s, then a new description", Offsets::None,
         [](Recording& r) {
             addSeconds(r, 0, 2);
             addSeconds(r, 5, 2, 0, 0, 5.0);
         },
         2},
        // The audio frame 71 (1.5147 s) begins the new description; the
        // next key frame is at 2 s.
        {"a description change between key frames", Offsets::None,
         [](Recording& r) { addSeconds(r, 0, 4, 0, 0, 1.5); }, 3, "1.515 s to 2.000 s"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r(c.offsets);
        c.make(r);
        Outcome const split = convert(r.b, "chunks", true);
        ASSERT_EQ(split.status, 0) << split.console;
        EXPECT_EQ(split.outputs.size(), c.chunks);
        std::vector<double> const starts = expectSameTimes(readPresentation(r.b.build()), split.outputs, 0, kTolerance);
        ASSERT_FALSE(starts.empty());
        EXPECT_NEAR(starts.front(), 0, kTolerance);
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_GT(starts[i], starts[i - 1]);
        expectPlaylistAccountsForEveryChunk(split);
        if (!c.leftOut.empty()) {
            EXPECT_NE(split.console.find(c.leftOut), std::string::npos) << split.console;
        }

        Outcome const flat = convert(r.b, "flat", false);
        ASSERT_EQ(flat.status, 0) << flat.console;
        expectSameTimes(readPresentation(r.b.build()), flat.outputs, 0, kTolerance);
    }
}

// A recording gap longer than a sample's duration can hold (32 bits of the
// track's timescale) is kept whole in every track: nothing after it comes
// early, in the flat output and in chunks.
TEST(TrackTiming, GapsBeyondThirtyTwoBitsAreKeptWhole) {
    struct Case {
        char const* name;
        uint32_t videoTimescale, audioTimescale;
        uint64_t gapSeconds;
    };
    Case const cases[] = {
        {"13.4 hours at 90 kHz", 90000, 48000, 48240},
        {"500 s at 10 MHz", 10000000, 10000000, 500},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b;
        b.movieTimescale = 90000;
        b.addVideoTrack(kVideo, c.videoTimescale);
        b.addAudioTrack(kAudio, c.audioTimescale);
        for (uint64_t second : {uint64_t(0), 1 + c.gapSeconds}) {
            for (uint32_t id : {kVideo, kAudio}) {
                uint32_t const timescale = id == kVideo ? c.videoTimescale : c.audioTimescale;
                std::vector<SampleSpec> samples =
                    id == kVideo ? videoSamples(25, timescale / 25, 25) : audioSamples(10, timescale / 10);
                for (size_t i = 0; i < samples.size(); ++i) samples[i].data.push_back(uint8_t(second + i));
                FragmentSpec& f = b.addFragment(id, samples);
                f.trafs[0].baseMediaDecodeTime = second * timescale;
            }
        }
        for (bool split : {false, true}) {
            SCOPED_TRACE(split ? "split" : "flat");
            Outcome const run = convert(b, "long_gap", split);
            ASSERT_EQ(run.status, 0) << run.console;
            // The gap, an empty edit of the flat output, is a pause: chunks
            // are cut where it ends.
            EXPECT_EQ(run.outputs.size(), split ? 2u : 1u);
            std::vector<double> const starts = expectSameTimes(readPresentation(b.build()), run.outputs, 0, kTolerance);
            EXPECT_NEAR(starts.at(0), 0, kTolerance);
        }
    }
}

// Files as muxers write them (made here with ffmpeg): negative offsets of
// CMAF and smooth-streaming fragments, HLS segments joined after their init
// segment. Their presentation is taken from their boxes, not from a
// reader's view of a fragmented file.
TEST(TrackTiming, MuxedFilesKeepEveryTrackInPlace) {
    if (!testproc::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::vector<std::string> const sources{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi",
                                           "-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v",
                                           "libx264", "-g", "25", "-c:a", "aac"};
    struct Case {
        char const* name;
        std::vector<std::string> args;  // after the sources; the file is written as "out"
        bool hls;
    };
    Case const cases[] = {
        {"cmaf, two B-frames", {"-bf", "2", "-movflags", "+cmaf", "-f", "mp4", "out"}, false},
        {"cmaf, three B-frames", {"-bf", "3", "-movflags", "+cmaf", "-f", "mp4", "out"}, false},
        {"negative offsets",
         {"-bf", "2", "-movflags", "+frag_keyframe+empty_moov+negative_cts_offsets", "-f", "mp4", "out"},
         false},
        {"smooth streaming", {"-bf", "2", "-f", "ismv", "out"}, false},
        {"HLS segments joined",
         {"-bf", "2", "-f", "hls", "-hls_time", "1", "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename",
          "init.mp4", "-hls_segment_filename", "seg%d.m4s", "out.m3u8"},
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const dir = testproc::makeTempDir("unfrag-muxed");
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        args.insert(args.end(), sources.begin(), sources.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        testproc::Result const made = testproc::run(args, dir);
        ASSERT_EQ(made.status, 0) << made.err;
        std::string input = dir + "/out";
        if (c.hls) {
            input = dir + "/joined.mp4";
            Bytes joined = readFile(dir + "/init.mp4");
            for (int n = 0; ::access((dir + "/seg" + std::to_string(n) + ".m4s").c_str(), F_OK) == 0; ++n) {
                Bytes const segment = readFile(dir + "/seg" + std::to_string(n) + ".m4s");
                joined.insert(joined.end(), segment.begin(), segment.end());
            }
            writeFile(input, joined);
        }
        Presentation const in = readPresentationFile(input);
        ASSERT_TRUE(in.errors.empty()) << in.errors.front();
        ASSERT_EQ(in.tracks.size(), 2u);
        // Without edits the tracks count from the earliest decode time.
        double start = 0;
        if (!in.tracks[0].hasEdits && !in.tracks[1].hasEdits) {
            start = std::min(Rational::of(in.tracks[0].samples.at(0).decodeTime, in.tracks[0].timescale).seconds(),
                             Rational::of(in.tracks[1].samples.at(0).decodeTime, in.tracks[1].timescale).seconds());
        }
        // Edits of chunks count in the movie timescale (1/1000 s here).
        double const tolerance = 1.1e-3;
        for (bool split : {false, true}) {
            SCOPED_TRACE(split ? "split" : "flat");
            Outcome const run = convertFile(input, split);
            ASSERT_EQ(run.status, 0) << run.console;
            std::vector<double> const starts = expectSameTimes(in, run.outputs, start, tolerance);
            ASSERT_FALSE(starts.empty());
            EXPECT_NEAR(starts.front(), 0, tolerance);
            if (split) expectPlaylistAccountsForEveryChunk(run);
        }
        testproc::removeTree(dir);
    }
}
