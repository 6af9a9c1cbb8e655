// Timelines at their edges: decode times that step back, edits that show
// media out of order, pauses longer than a sample can carry, times at the
// ends of their fields. Each input is flattened plainly, split and
// corrected; every output holds each sample as the input's own boxes show it
// (less what the run says it hides), its headers agree with its media, and
// ffprobe (strict) and GStreamer read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/MediaTools.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

namespace {

using namespace testsupport;

uint32_t const kVideo = 1;
uint32_t const kAudio = 2;
uint32_t const kVideoRate = 90000;
uint32_t const kAudioRate = 48000;
uint32_t const kFrame = 3600;     // 25 frames a second
uint32_t const kAacFrame = 1024;  // at 48 kHz

enum class Mode { flat, split, corrected };
char const* const kModeNames[] = {"flat", "split", "corrected"};

// Decodable media to place at any time: six seconds of a test pattern
// (25 frames a second at 90 kHz, a key frame a second, without B-frames or
// with two between references) and of a tone in AAC at 48 kHz, as ffmpeg
// encodes them. Empty when ffmpeg is missing.
struct Media {
    std::vector<PresentedSample> video, audio;
    Bytes videoEntry, audioEntry;  // sample entries
};

Media encode(bool bFrames) {
    Media m;
    if (!testproc::haveProgram("ffmpeg")) return m;
    ScratchDir dir("unfrag-edges-media");
    std::string const path = dir.path() + "/media.mp4";
    testproc::Result const r = testproc::run(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-fflags", "+bitexact", "-threads", "1",
         "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=6", "-map", "0:v", "-c:v", "libx264", "-profile:v",
         bFrames ? "main" : "baseline", "-pix_fmt", "yuv420p", "-g", "25", "-bf", bFrames ? "2" : "0", "-x264-params",
         "b-adapt=0:scenecut=0", "-flags:v", "+bitexact", "-video_track_timescale", "90000", "-map", "1:a", "-c:a",
         "aac", "-ac", "2", "-flags:a", "+bitexact", "-b:a", "64k", path});
    if (r.status != 0) return m;
    Presentation const p = readPresentationFile(path);
    for (PresentedTrack const& t : p.tracks) {
        if (t.descriptions.empty()) continue;
        (t.handler == "vide" ? m.video : m.audio) = t.samples;
        (t.handler == "vide" ? m.videoEntry : m.audioEntry) = t.descriptions.front();
    }
    return m;
}

Media const& encodedMedia() {
    static Media const media = encode(false);
    return media;
}

Media const& bFrameMedia() {
    static Media const media = encode(true);
    return media;
}

// A sample entry of the builder that is entry, byte for byte.
SampleEntrySpec entryOf(Bytes const& entry) {
    SampleEntrySpec spec;
    spec.type = std::string(entry.begin() + 4, entry.begin() + 8);
    spec.rawPayload = Bytes(entry.begin() + 16, entry.end());  // after the reserved bytes and reference index
    return spec;
}

// Video at 25 frames a second at 90 kHz and (unless left out) AAC at
// 48 kHz, in fragments that state their decode times; the audio has two
// descriptions (alike).
struct Recording {
    explicit Recording(Media const& media, bool withAudio = true) : m_media(media) {
        b.movieTimescale = kVideoRate;
        b.addVideoTrack(kVideo, kVideoRate).descriptions = {entryOf(media.videoEntry)};
        SampleEntrySpec const audio = entryOf(media.audioEntry);
        if (withAudio) b.addAudioTrack(kAudio, kAudioRate).descriptions = {audio, audio};
    }
    // count frames decoded from decodeTime on, from a key frame of the media
    // on (which starts again when it runs out), with their composition
    // offsets.
    void video(uint64_t decodeTime, size_t count, uint32_t description = 1) {
        m_videoIndex = (m_videoIndex + 24) / 25 * 25;
        std::vector<SampleSpec> samples;
        bool reordered = false;
        for (size_t i = 0; i < count; ++i, ++m_videoIndex) {
            PresentedSample const& s = m_media.video[m_videoIndex % (m_media.video.size() / 25 * 25)];
            int32_t const offset = int32_t(s.composition - s.decodeTime);
            samples.push_back(SampleSpec{s.bytes, kFrame, s.key ? kSyncFlags : kNonSyncFlags, offset});
            reordered = reordered || offset != 0;
        }
        TrafSpec& traf = b.addFragment(kVideo, samples, description).trafs[0];
        traf.baseMediaDecodeTime = decodeTime;
        if (reordered) traf.runs[0].flags |= kTrunCompositionOffset;
    }
    void audio(uint64_t decodeTime, size_t count, uint32_t description = 1) {
        std::vector<SampleSpec> samples;
        for (size_t i = 0; i < count; ++i, ++m_audioIndex) {
            samples.push_back(SampleSpec{m_media.audio[m_audioIndex % m_media.audio.size()].bytes, kAacFrame,
                                         kSyncFlags, 0});
        }
        b.addFragment(kAudio, samples, description).trafs[0].baseMediaDecodeTime = decodeTime;
    }
    FragmentedFileBuilder b;
    size_t m_videoIndex = 0;  // the next frame of the media of each track
    size_t m_audioIndex = 0;

private:
    Media const& m_media;
};

struct Conversion {
    ConversionResult result;
    std::string console;
    std::vector<std::string> outputs;  // the flat file, or every chunk in order
    std::vector<std::string> playlist;
};

Conversion convert(ScratchDir const& dir, Bytes const& input, Mode mode) {
    std::string const in = dir.path() + "/in.mp4";
    std::string const out = dir.path() + "/out.mp4";
    writeFile(in, input);
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(in.c_str());
    job.m_outputFileName = NBString(out.c_str());
    job.m_split = mode == Mode::split;
    job.m_correct = mode == Mode::corrected;
    job.m_force = true;
    job.m_acceptOtherAVCProfiles = true;
    if (job.m_split) job.m_smilFileName = NBString((dir.path() + "/out.smil").c_str());
    auto logger = std::make_shared<CaptureLogger>();
    job.m_logger = logger;
    Conversion run;
    run.result = runConversion(job);
    run.console = logger->text_;
    if (run.result.status != 0) return run;
    if (job.m_split) {
        run.outputs = chunkFilesOf(out);
        run.playlist = playlistSources(testproc::readFile(dir.path() + "/out.smil"));
    } else {
        run.outputs.push_back(out);
    }
    return run;
}

size_t shownSamples(Presentation const& p, char const* handler) {
    size_t count = 0;
    for (PresentedTrack const& t : p.tracks) {
        if (t.handler != handler) continue;
        for (PresentedSample const& s : t.samples) count += s.shown;
    }
    return count;
}

// The durations of one output's headers, in seconds, and the longest
// sample duration its tables give.
struct Headers {
    double movie = 0;
    std::vector<double> tracks;  // tkhd
    std::vector<double> media;   // mdhd
    std::vector<double> edits;   // sum of each track's edits (0 without)
    uint64_t longestDelta = 0;
    size_t mostMediaEdits = 0;  // of one track
    bool pauses = false;        // an empty edit after a media edit
};

Headers headersOf(std::string const& path) {
    Bytes const file = readFile(path);
    uint8_t const* d = file.data();
    Headers h;
    auto field = [&](size_t at, bool wide) { return bigEndianAt(d, at, wide ? 8 : 4); };
    ChildBoxes const top = childBoxes(d, 0, file.size());
    ChildBox const* moov = findBox(top.boxes, "moov");
    if (!moov) return h;
    uint32_t movieScale = 1;
    for (ChildBox const& box : childBoxes(d, moov->payload, moov->end).boxes) {
        if (box.type == "mvhd") {
            bool const wide = d[box.payload] == 1;
            movieScale = uint32_t(field(box.payload + (wide ? 20 : 12), false));
            h.movie = double(field(box.payload + (wide ? 24 : 16), wide)) / movieScale;
        }
        if (box.type != "trak") continue;
        for (ChildBox const& part : childBoxes(d, box.payload, box.end).boxes) {
            if (part.type == "tkhd") {
                bool const wide = d[part.payload] == 1;
                h.tracks.push_back(double(field(part.payload + (wide ? 28 : 20), wide)) / movieScale);
            } else if (part.type == "edts") {
                double sum = 0;
                for (ChildBox const& elst : childBoxes(d, part.payload, part.end).boxes) {
                    if (elst.type != "elst") continue;
                    bool const wide = d[elst.payload] == 1;
                    uint32_t const count = uint32_t(field(elst.payload + 4, false));
                    size_t media = 0;
                    for (uint32_t i = 0; i < count; ++i) {
                        size_t const at = elst.payload + 8 + i * (wide ? 20 : 12);
                        sum += double(field(at, wide)) / movieScale;
                        bool const empty = (wide ? int64_t(field(at + 8, true)) : int32_t(field(at + 4, false))) == -1;
                        h.pauses = h.pauses || (empty && media > 0);
                        media += !empty;
                    }
                    h.mostMediaEdits = std::max(h.mostMediaEdits, media);
                }
                h.edits.push_back(sum);
            } else if (part.type == "mdia") {
                for (ChildBox const& m : childBoxes(d, part.payload, part.end).boxes) {
                    if (m.type == "mdhd") {
                        bool const wide = d[m.payload] == 1;
                        uint32_t const scale = uint32_t(field(m.payload + (wide ? 20 : 12), false));
                        h.media.push_back(double(field(m.payload + (wide ? 24 : 16), wide)) / scale);
                    }
                    if (m.type != "minf") continue;
                    for (ChildBox const& n : childBoxes(d, m.payload, m.end).boxes) {
                        if (n.type != "stbl") continue;
                        ChildBoxes const tables = childBoxes(d, n.payload, n.end);
                        ChildBox const* stts = findBox(tables.boxes, "stts");
                        if (!stts) continue;
                        uint32_t const count = uint32_t(field(stts->payload + 4, false));
                        for (uint32_t i = 0; i < count; ++i)
                            h.longestDelta = std::max(h.longestDelta, field(stts->payload + 12 + i * 8, false));
                    }
                }
            }
        }
    }
    return h;
}

// ffprobe's strict reading says nothing, and GStreamer decodes every video
// frame the file shows. ffprobe takes no empty edit after a media edit (a
// pause: it looks for media time -1, and says so), and GStreamer plays only
// edit lists that show the media in one piece.
void expectReadersAgree(std::string const& path) {
    SCOPED_TRACE(path.substr(path.rfind('/') + 1));
    Headers const h = headersOf(path);
    if (testproc::haveProgram("ffprobe")) {
        std::string said;
        for (std::string const& line : testproc::lines(mediatools::strictProbe(path))) {
            bool const pause = h.pauses && line.find("edit list") != std::string::npos &&
                               line.find("timestamp: -1") != std::string::npos;
            if (!pause) said += line + "\n";
        }
        EXPECT_EQ("", said);
    }
    if (!mediatools::haveGStreamerDecoders() || h.mostMediaEdits > 1) return;
    size_t const video = shownSamples(readPresentationFile(path), "vide");
    if (video > 0) {
        EXPECT_EQ(video, mediatools::shownFrames(path, "video").size()) << "GStreamer's video frames";
    }
}

// Chunks cut where edits show media out of its order hold samples that are
// not in the order the input decodes them: every sample of the input is
// in one chunk, once; the playlist names no chunk whose video begins
// between key frames (the console names it), and the chunks' video lasts
// as long as the flat output's.
void expectChunksHoldEverySampleOnce(Presentation const& expected, Conversion const& run, double flatVideo) {
    std::map<uint32_t, std::multiset<Bytes>> left;
    for (PresentedTrack const& t : expected.tracks)
        for (PresentedSample const& sample : t.samples) left[t.trackId].insert(sample.bytes);
    double video = 0;
    for (std::string const& chunk : run.outputs) {
        std::string const name = chunk.substr(chunk.rfind('/') + 1);
        Presentation const p = readPresentationFile(chunk);
        for (PresentedTrack const& t : p.tracks) {
            for (PresentedSample const& sample : t.samples) {
                auto const found = left[t.trackId].find(sample.bytes);
                EXPECT_TRUE(found != left[t.trackId].end()) << name << ": a sample the input does not hold";
                if (found != left[t.trackId].end()) left[t.trackId].erase(found);
            }
            if (t.handler != "vide" || t.samples.empty() || t.samples.front().key) continue;
            bool const named = std::find(run.playlist.begin(), run.playlist.end(), name) != run.playlist.end();
            EXPECT_FALSE(named) << name << " begins between key frames";
            EXPECT_NE(run.console.find(name.substr(name.rfind('_') + 1, 1) + "] starts between key frames"),
                      std::string::npos)
                << run.console;
        }
        video += headersOf(chunk).tracks.at(0);
    }
    for (auto const& track : left) EXPECT_EQ(track.second.size(), 0u) << "samples of track " << track.first;
    EXPECT_NEAR(video, flatVideo, 0.001);
}

// Runs the input in every mode and holds every output against expected
// (chunks in the input's decode order unless reordered). Returns the runs,
// by mode.
std::vector<Conversion> expectEveryModeShows(ScratchDir const& dir, Bytes const& input, Presentation const& expected,
                                             bool reordered = false) {
    std::vector<Conversion> runs;
    for (Mode mode : {Mode::flat, Mode::split, Mode::corrected}) {
        SCOPED_TRACE(kModeNames[int(mode)]);
        Conversion run = convert(dir, input, mode);
        EXPECT_EQ(run.result.status, 0) << run.result.reason << "\n" << run.console;
        if (run.result.status == 0) {
            Findings findings;
            if (mode == Mode::split && reordered) {
                expectChunksHoldEverySampleOnce(expected, run, headersOf(runs.at(0).outputs.at(0)).tracks.at(0));
            } else if (mode == Mode::split) {
                SplitRun split;
                split.chunkPaths = run.outputs;
                split.playlist = run.playlist;
                split.console = run.console;
                findings = compareChunks(expected, split);
            } else {
                findings = compareFlat(expected, readPresentationFile(run.outputs.front()), "out.mp4");
            }
            EXPECT_TRUE(findings.empty()) << findings.text();
            // A chunk left out of the playlist begins between key frames.
            for (std::string const& output : run.outputs) {
                std::string const name = output.substr(output.rfind('/') + 1);
                if (mode != Mode::split || std::count(run.playlist.begin(), run.playlist.end(), name) != 0) {
                    expectReadersAgree(output);
                }
            }
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

// seconds of both tracks from second first on, in one-second fragments;
// the video's decode times are moved by videoShift units, and from second
// switchAt on it is of its second description.
void addSeconds(Recording& r, int first, int seconds, int64_t videoShift = 0, int switchAt = INT32_MAX) {
    for (int s = first; s < first + seconds; ++s) {
        r.video(uint64_t(int64_t(s) * kVideoRate + videoShift), 25, s < switchAt ? 1 : 2);
        uint64_t const from = (uint64_t(s) * kAudioRate + kAacFrame - 1) / kAacFrame;
        uint64_t const to = (uint64_t(s + 1) * kAudioRate + kAacFrame - 1) / kAacFrame;
        r.audio(from * kAacFrame, size_t(to - from));
    }
}

}  // namespace

// A decode time that steps back (a clock corrected by the encoder): the
// samples after it keep the times their fragments state, what the step
// overlaps is hidden, and the console says so without verbose output.
TEST(TimelineEdges, DecodeTimeSteppingBackKeepsStatedTimes) {
    if (encodedMedia().video.empty()) GTEST_SKIP() << "ffmpeg cannot encode the media";
    Recording r(encodedMedia());
    addSeconds(r, 0, 3);
    addSeconds(r, 3, 2, -18000);  // 0.2 s back
    Bytes const input = r.b.build();
    Presentation expected = readPresentation(input);
    for (PresentedTrack& t : expected.tracks) {
        if (t.trackId != kVideo) continue;
        // The last 0.2 s before the step are shown again by the samples after it.
        for (size_t i = 0; i < 75; ++i)
            if (t.samples[i].decodeTime >= 3 * int64_t(kVideoRate) - 18000) t.samples[i].shown = false;
    }
    ScratchDir dir("unfrag-edges");
    for (Conversion const& run : expectEveryModeShows(dir, input, expected)) {
        EXPECT_NE(run.console.find("steps back"), std::string::npos) << run.console;
    }
}

// The same step back in video with B-frames (by 0.2 s and by 0.5 s; the
// frames after the step from a key frame on), split where the video changes
// its description (alike) at a key frame: before the step, at it or after
// it. The frames decoded before the step are shown at their own times, also
// those shown after the step's decode time, and hidden only from where the
// frames after the step are first shown.
TEST(TimelineEdges, DecodeTimeSteppingBackWithBFrames) {
    if (bFrameMedia().video.empty()) GTEST_SKIP() << "ffmpeg cannot encode the media";
    for (int64_t back : {18000, 45000}) {
        for (int cut : {2, 3, 4}) {
            SCOPED_TRACE(std::to_string(back) + " units back, the video's description changing at its second " +
                         std::to_string(cut));
            Recording r(bFrameMedia());
            std::vector<SampleEntrySpec>& descriptions = r.b.tracks[0].descriptions;
            descriptions.push_back(descriptions.front());
            addSeconds(r, 0, 3, 0, cut);
            addSeconds(r, 3, 2, -back, cut);
            Bytes const input = r.b.build();
            Presentation expected = readPresentation(input);
            for (PresentedTrack& t : expected.tracks) {
                if (t.trackId != kVideo) continue;
                int64_t stepShown = INT64_MAX;
                for (size_t i = 75; i < t.samples.size(); ++i) stepShown = std::min(stepShown, t.samples[i].composition);
                for (size_t i = 0; i < 75; ++i) t.samples[i].shown = t.samples[i].composition < stepShown;
            }
            ScratchDir dir("unfrag-edges");
            EXPECT_EQ(expectEveryModeShows(dir, input, expected).at(1).outputs.size(), 2u);
        }
    }
}

// Edits that show media out of order (0.6 s to 1.2 s, then 0 to 0.6 s, then
// the rest), cut where the audio changes its description (0.6 s): each
// sample goes to the chunk that shows it, and every chunk shows what the
// flat output shows in its span.
TEST(TimelineEdges, EditsShowingMediaOutOfOrder) {
    if (encodedMedia().video.empty()) GTEST_SKIP() << "ffmpeg cannot encode the media";
    Recording r(encodedMedia());
    r.b.tracks[0].edits = {{54000, 54000}, {54000, 0}, {0, 108000}};
    for (int s = 0; s < 3; ++s) r.video(uint64_t(s) * kVideoRate, 25);
    for (size_t frames : {29, 112}) r.audio(r.m_audioIndex * kAacFrame, frames, r.m_audioIndex == 0 ? 1 : 2);
    Bytes const input = r.b.build();
    ScratchDir dir("unfrag-edges");
    std::vector<Conversion> const runs = expectEveryModeShows(dir, input, readPresentation(input), true);
    EXPECT_EQ(runs.at(1).outputs.size(), 2u);
}

// A pause longer than a sample's duration can hold, where a split run cuts:
// each chunk lasts as long as its media, and no sample's duration reads as
// negative.
TEST(TimelineEdges, LongPauseAtACut) {
    if (encodedMedia().video.empty()) GTEST_SKIP() << "ffmpeg cannot encode the media";
    Recording r(encodedMedia());
    // Both tracks go on 20 hours after 0.6 s.
    r.video(0, 15);
    r.audio(0, 28);
    r.video(uint64_t((20 * 3600 + 0.6) * kVideoRate), 25);
    r.audio(uint64_t((20 * 3600 + 0.6) * kAudioRate), 47);
    Bytes const input = r.b.build();
    ScratchDir dir("unfrag-edges");
    std::vector<Conversion> const runs = expectEveryModeShows(dir, input, readPresentation(input));
    for (Conversion const& run : runs) {
        for (std::string const& output : run.outputs) {
            Headers const h = headersOf(output);
            EXPECT_LT(h.longestDelta, uint64_t(1) << 31) << output;
            if (run.outputs.size() == 1) continue;
            EXPECT_LT(h.movie, 1.1) << output;
            for (double t : h.tracks) EXPECT_LT(t, 1.1) << output;
            for (double t : h.media) EXPECT_LT(t, 1.1) << output;
        }
    }
}

// Decode times anywhere in their field, first or later: the output shows
// the recording as it would from time 0 (only the distances between times
// count), or the run refuses with status 40 when its tracks would be shown
// ages apart, beyond what players count, plainly and split alike.
TEST(TimelineEdges, DecodeTimesAnywhereInTheirField) {
    if (encodedMedia().video.empty()) GTEST_SKIP() << "ffmpeg cannot encode the media";
    uint64_t const none = 0;
    struct Case {
        char const* name;
        bool audio;
        uint64_t videoFirst, audioFirst, videoLater;  // videoLater 0: no later fragment
        bool refused;
    };
    uint64_t const top = uint64_t(1) << 63;
    Case const cases[] = {
        {"video alone from 2^64-1", false, UINT64_MAX, none, none, false},
        {"video alone from 2^63", false, top, none, none, false},
        {"both tracks from 2^63: the audio ages after the video", true, top, top, none, true},
        {"video from 2^63, audio from 0", true, top, 0, none, true},
        {"video from 2^64-1, audio from 0", true, UINT64_MAX, 0, none, true},
        {"a later fragment at 2^63-1", true, 0, 0, uint64_t(INT64_MAX), true},
        {"a later fragment at 2^64-1", true, 0, 0, UINT64_MAX, true},
        {"a later fragment 4 months on", true, 0, 0, uint64_t(1) << 40, false},
    };
    auto record = [](Case const& c, uint64_t videoFirst) {
        Recording r(encodedMedia(), c.audio);
        r.video(videoFirst, 25);
        if (c.audio) r.audio(c.audioFirst, 47);
        if (c.videoLater != 0) r.video(c.videoLater, 25);
        return r.b.build();
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const input = record(c, c.videoFirst);
        ScratchDir dir("unfrag-edges");
        if (!c.refused) {
            expectEveryModeShows(dir, input, readPresentation(record(c, c.audio ? c.videoFirst : 0)));
            continue;
        }
        for (Mode mode : {Mode::flat, Mode::split}) {
            SCOPED_TRACE(kModeNames[int(mode)]);
            Conversion const run = convert(dir, input, mode);
            EXPECT_EQ(run.result.status, 40) << run.result.reason << "\n" << run.console;
            EXPECT_NE(run.result.reason.find("players"), std::string::npos) << run.result.reason;
        }
    }
}

// Composition offsets of a signed run that span more than 2^31 units (the
// first frame 2^31 units before its decode time, the next two just after
// theirs): lifted, no offset is negative and two are 2^31 or more, which the
// table says are late frames only in the version of unsigned offsets.
// ffmpeg and GStreamer take every offset as signed, whatever the version: no
// output can show them these frames where the input does, so only ffprobe's
// strict reading is asked of them.
TEST(TimelineEdges, CompositionOffsetsSpanningMoreThanHalfTheirField) {
    if (encodedMedia().video.empty()) GTEST_SKIP() << "ffmpeg cannot encode the media";
    Recording r(encodedMedia(), false);
    r.video(0, 3);
    RunSpec& run = r.b.fragments.back().trafs[0].runs[0];
    run.flags |= kTrunCompositionOffset;
    int32_t const offsets[] = {INT32_MIN, 10, 20};
    for (size_t i = 0; i < run.samples.size(); ++i) run.samples[i].compositionOffset = offsets[i];
    Bytes const input = r.b.build();
    Presentation expected = readPresentation(input);
    // The movie starts at the first decode time: nothing shows the first
    // frame, 6.6 hours before it.
    for (PresentedTrack& t : expected.tracks) {
        for (PresentedSample& s : t.samples) s.shown = s.shown && !(s.time < Rational());
    }
    ScratchDir dir("unfrag-edges");
    for (Mode mode : {Mode::flat, Mode::split, Mode::corrected}) {
        SCOPED_TRACE(kModeNames[int(mode)]);
        Conversion const run = convert(dir, input, mode);
        ASSERT_EQ(run.result.status, 0) << run.result.reason << "\n" << run.console;
        SplitRun split;
        split.chunkPaths = run.outputs;
        split.playlist = run.playlist;
        split.console = run.console;
        Findings const findings = mode == Mode::split
                                      ? compareChunks(expected, split)
                                      : compareFlat(expected, readPresentationFile(run.outputs.front()), "out.mp4");
        EXPECT_TRUE(findings.empty()) << findings.text();
        if (!testproc::haveProgram("ffprobe")) continue;
        for (std::string const& output : run.outputs) EXPECT_EQ("", mediatools::strictProbe(output)) << output;
    }
}

// A frame that states a duration of 2^31 units or more (held 6.6 hours),
// within a run or the last of its fragment: every duration the output's
// tables give is below 2^31, which readers take as negative, and the frames
// after it are shown when the input shows them.
TEST(TimelineEdges, FrameLongerThanADurationHolds) {
    if (encodedMedia().video.empty()) GTEST_SKIP() << "ffmpeg cannot encode the media";
    uint32_t const held = 0x90000000u;
    for (size_t longFrame : {12, 24}) {
        SCOPED_TRACE("frame " + std::to_string(longFrame) + " of 25 held");
        Recording r(encodedMedia(), false);
        r.video(0, 25);
        r.b.fragments.back().trafs[0].runs[0].samples[longFrame].duration = held;
        r.video(24 * kFrame + uint64_t(held), 25);
        Bytes const input = r.b.build();
        ScratchDir dir("unfrag-edges");
        for (Conversion const& run : expectEveryModeShows(dir, input, readPresentation(input))) {
            for (std::string const& output : run.outputs) EXPECT_LT(headersOf(output).longestDelta, uint64_t(1) << 31);
        }
    }
}
