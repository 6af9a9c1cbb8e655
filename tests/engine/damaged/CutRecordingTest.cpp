// Recordings cut short inside their last fragment, or followed by bytes that
// are no box, through the whole tool, plain, with -s and with -c: every
// sample the file holds whole is flattened with its bytes, key flag and
// times; the samples it does not hold are left out with warning 117, printed
// without -v; the run succeeds. Samples outside the file that further
// fragments follow are damage, refused with a parse status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Presentation.h"

using namespace damaged;
using namespace testsupport;

namespace {

std::string const kSuccess = "The conversion process completes successfully... ";

// What one track of the outputs holds, chunks joined in order.
struct Flattened {
    std::vector<Bytes> samples;
    std::vector<bool> sync;
    std::vector<uint64_t> decodeTimes;  // from the track's first sample in its chunk
    std::vector<int64_t> compositionOffsets;
};

std::map<uint32_t, Flattened> flattenedTracks(std::vector<std::string> const& paths) {
    std::map<uint32_t, Flattened> tracks;
    for (std::string const& path : paths) {
        enginetest::OutputFile const out = enginetest::readBack(path);
        for (enginetest::TrackTables const& t : out.tracks) {
            Flattened& f = tracks[t.trackId];
            uint64_t time = 0;
            for (size_t i = 0; i < t.samples.size(); ++i) {
                f.samples.push_back(t.samples[i]);
                bool sync = !t.hasStss;
                for (uint32_t n : t.syncSamples) sync = sync || n == i + 1;
                f.sync.push_back(sync);
                f.decodeTimes.push_back(time);
                time += i < t.durations.size() ? t.durations[i] : 0;
                f.compositionOffsets.push_back(t.hasCtts && i < t.cttsOffsets.size() ? t.cttsOffsets[i] : 0);
            }
        }
    }
    return tracks;
}

// held: what the recording holds whole.
void expectSameSamples(Presentation const& held, std::vector<std::string> const& outputs, bool times,
                       std::string const& what) {
    std::map<uint32_t, Flattened> const out = flattenedTracks(outputs);
    for (PresentedTrack const& track : held.tracks) {
        std::vector<PresentedSample> const& in = track.samples;
        SCOPED_TRACE(what + ", track " + std::to_string(track.trackId));
        auto found = out.find(track.trackId);
        if (in.empty()) {
            EXPECT_TRUE(found == out.end()) << "a track without samples is hidden";
            continue;
        }
        ASSERT_TRUE(found != out.end());
        Flattened const& f = found->second;
        ASSERT_EQ(in.size(), f.samples.size());
        auto offsetOf = [&](size_t i) { return in[i].composition - in[i].decodeTime; };
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(in[i].bytes, f.samples[i]) << "sample " << i;
            EXPECT_EQ(in[i].key, f.sync[i]) << "sample " << i;
            if (!times) continue;
            EXPECT_EQ(uint64_t(in[i].decodeTime - in[0].decodeTime), f.decodeTimes[i]) << "sample " << i;
            // Negative offsets are lifted by one amount for the whole track.
            EXPECT_EQ(f.compositionOffsets[i] - f.compositionOffsets[0], offsetOf(i) - offsetOf(0))
                << "sample " << i;
        }
    }
}

std::vector<std::string> outputsOf(Conversion const& c, bool split) {
    if (!split) return {c.output};
    std::vector<std::string> chunks;
    for (int n = 1;; ++n) {
        std::string const chunk = c.dir + "/out_" + std::to_string(n) + ".mp4";
        if (::access(chunk.c_str(), F_OK) != 0) break;
        chunks.push_back(chunk);
    }
    return chunks;
}

struct Cut {
    std::string name;
    Bytes bytes;
    size_t held;  // bytes of the recording that remain
};

// The cuts of the issue: inside the last movie fragment, inside the header
// of its media data, in the middle of one of its samples, just after a whole
// sample of it, and 270 bytes of text after the last box.
std::vector<Cut> cutsOf(Bytes const& whole) {
    size_t lastMoof = 0;
    for (size_t at = findBox(whole, "moof"); at != std::string::npos; at = findBox(whole, "moof", at + 8))
        lastMoof = at;
    size_t const moofSize = static_cast<size_t>(bigEndianAt(whole.data(), lastMoof, 4));
    size_t const mdat = findBox(whole, "mdat", lastMoof + moofSize);
    // The media data of a fragment follows its movie fragment box.
    std::vector<PresentedSample> last;
    for (PresentedTrack const& track : readPresentation(whole).tracks)
        for (PresentedSample const& s : track.samples)
            if (s.offset > lastMoof) last.push_back(s);
    PresentedSample const middle = last[last.size() / 2];
    std::string const text =
        "This recording was stopped by the operator; the lines that follow are not part of the media.\n";
    Bytes trailed = whole;
    while (trailed.size() < whole.size() + 270) trailed.push_back(static_cast<uint8_t>(text[trailed.size() % text.size()]));
    auto prefix = [&](size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)); };
    size_t const inMoof = lastMoof + moofSize / 2;
    size_t const inHeader = mdat + 4;
    size_t const inSample = static_cast<size_t>(middle.offset + middle.bytes.size() / 2);
    size_t const afterSample = static_cast<size_t>(middle.offset + middle.bytes.size());
    return {{"cut in the last moof", prefix(inMoof), inMoof},
            {"cut in the media data header", prefix(inHeader), inHeader},
            {"cut in the middle of a sample", prefix(inSample), inSample},
            {"cut after a whole sample", prefix(afterSample), afterSample},
            {"270 bytes of text after the last box", trailed, whole.size()}};
}

size_t sampleCount(Presentation const& recording) {
    size_t n = 0;
    for (PresentedTrack const& track : recording.tracks) n += track.samples.size();
    return n;
}

// realMedia: ffprobe reads the outputs; chunks: how many -s makes at least.
void checkCuts(Bytes const& whole, bool realMedia, size_t chunks) {
    size_t const all = sampleCount(readPresentation(whole));
    for (Cut const& cut : cutsOf(whole)) {
        Presentation const recording = readCutPresentation(cut.bytes);
        size_t const held = sampleCount(recording);
        ASSERT_GT(held, 0u) << cut.name;
        ASSERT_EQ(cut.held == whole.size(), held == all) << cut.name << ": " << held << " of " << all;
        for (int mode = 0; mode < 3; ++mode) {
            bool const split = mode == 1, correct = mode == 2;
            std::string const what = cut.name + (split ? " with -s" : correct ? " with -c" : "");
            Conversion const c = convertBytes(cut.bytes, split, correct);
            EXPECT_EQ(0, c.run.exitCode) << what << "\n" << c.run.out;
            EXPECT_EQ(kSuccess, lastLine(c.run.out)) << what;
            EXPECT_NE(std::string::npos, c.run.out.find(kTruncatedWarning)) << what << "\n" << c.run.out;
            if (c.run.exitCode == 0) {
                std::vector<std::string> const outputs = outputsOf(c, split);
                ASSERT_GE(outputs.size(), split ? chunks : 1u) << what;
                expectSameSamples(recording, outputs, !split, what);
                bool probed = false;
                for (std::string const& path : outputs) {
                    if (!realMedia) continue;
                    EXPECT_EQ("", ffprobeComplaints(path, &probed)) << what << ": " << path;
                }
            }
            removeDir(c.dir);
        }
    }
}

FragmentedFileBuilder craftedRecording() {
    FragmentedFileBuilder b;
    // Two descriptions: with -s the recording makes two chunks.
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    b.addAudioTrack(2, 1000);
    for (size_t f = 0; f < 3; ++f) {
        std::vector<SampleSpec> video = videoSamples(6, 40, 6, f * 6);
        // Frames shown out of decode order, with a negative offset.
        for (size_t i = 0; i < video.size(); ++i) video[i].compositionOffset = i % 2 == 0 ? 80 : -40;
        FragmentSpec& v = b.addFragment(1, video, f == 0 ? 1 : 2);
        v.trafs[0].runs[0].flags |= kTrunCompositionOffset;
        b.addFragment(2, audioSamples(10, 24, 30 + f));
    }
    // The last fragment holds both tracks, their data one after the other.
    b.fragments[b.fragments.size() - 2].trafs.push_back(b.fragments.back().trafs[0]);
    b.fragments.pop_back();
    return b;
}

}  // namespace

TEST(CutRecording, CraftedRecordingKeepsEveryWholeSample) {
    checkCuts(craftedRecording().build(), false, 2);
}

TEST(CutRecording, FfmpegRecordingKeepsEveryWholeSample) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Bytes const recording = ffmpegRecording("3", "3", kBaseMoof);
    ASSERT_FALSE(recording.empty()) << "could not make the recording";
    checkCuts(recording, true, 1);
}

namespace {

struct OutsideCase {
    char const* name;
    bool lastFragment;                // the damaged run is in the last fragment
    std::optional<uint64_t> base;     // tfhd base data offset written instead
    int32_t dataOffset;
    int status;
};

}  // namespace

// A run whose samples lie outside the file, with fragments after it, is no
// cut: the run stops with a parse status, however far outside the offsets
// point. A base offset near 2^63 is compared with the file before anything
// is added to it (the sanitizer build aborts on a signed overflow).
TEST(CutRecording, SamplesOutsideTheFileBeforeLaterFragmentsAreDamage) {
    uint64_t const nearTop = 0x7FFFFFFFFFFFFFF0ull;
    std::vector<OutsideCase> const cases{
        {"data offset past the end", false, std::nullopt, 1 << 30, 5},
        {"base near 2^63", false, nearTop, 0x100, 5},
        {"base near 2^63, negative data offset", false, nearTop, -0x100, 5},
        {"base and data offset before the file", false, 16, -1000, 5},
        {"base near 2^63 in the last fragment", true, nearTop, 0x100, 0},
    };
    for (OutsideCase const& c : cases) {
        FragmentedFileBuilder b = craftedRecording();
        TrafSpec& traf = b.fragments[c.lastFragment ? b.fragments.size() - 1 : 0].trafs[0];
        traf.baseDataOffsetOverride = c.base;
        traf.runs[0].dataOffsetOverride = c.dataOffset;
        for (bool split : {false, true}) {
            std::string const what = std::string(c.name) + (split ? " with -s" : "");
            Conversion const run = convertBytes(b.build(), split);
            EXPECT_EQ(0, run.run.signal) << what << "\n" << run.run.out;
            EXPECT_EQ(std::string::npos, run.run.out.find("runtime error")) << what << "\n" << run.run.out;
            EXPECT_EQ(c.status, run.run.exitCode) << what << "\n" << run.run.out;
            if (c.status == 0) {
                EXPECT_EQ(kSuccess, lastLine(run.run.out)) << what;
                EXPECT_NE(std::string::npos, run.run.out.find(kTruncatedWarning + " (track ID 1)")) << what;
            } else {
                EXPECT_EQ("Parsing Exception:\t-5\tFile read error.", lastLine(run.run.out)) << what;
                EXPECT_TRUE(testsupport::namesIn(run.dir).size() == 1) << what << ": only the input is left";
            }
            removeDir(run.dir);
        }
    }
}

// The last run's data offset one byte on: its last sample reaches past the
// media data, which states that it ends where the file does. That is no
// recording cut short but damage, refused with a line that names the
// track; the same file cut inside its media data, or whose media data
// states no size (a writer that never came back to it), is a cut, and
// keeps every whole sample.
TEST(CutRecording, SamplesPastMediaDataThatStatesItsEndAreDamage) {
    FragmentedFileBuilder const b = craftedRecording();
    Bytes shifted = b.build();
    size_t lastRun = std::string::npos;
    for (size_t at = findBox(shifted, "trun", b.moofOffsets.back()); at != std::string::npos;
         at = findBox(shifted, "trun", at + 8)) {
        lastRun = at;
    }
    ASSERT_NE(std::string::npos, lastRun);
    putU32(shifted, lastRun + 16, uint32_t(bigEndianAt(shifted.data(), lastRun + 16, 4) + 1));
    Bytes cut(shifted.begin(), shifted.end() - 5);
    Bytes unsized = shifted;
    putU32(unsized, b.mdatOffsets.back(), 0);
    struct Case {
        char const* what;
        Bytes input;
        int status;
    } const cases[] = {
        {"media data that states its end", shifted, 28},
        {"the same file cut inside its media data", cut, 0},
        {"media data that states no size", unsized, 0},
    };
    for (Case const& c : cases) {
        for (bool split : {false, true}) {
            std::string const what = std::string(c.what) + (split ? " with -s" : "");
            Conversion const run = convertBytes(c.input, split);
            EXPECT_EQ(c.status, run.run.exitCode) << what << "\n" << run.run.out;
            if (c.status == 0) {
                EXPECT_NE(std::string::npos, run.run.out.find(kTruncatedWarning + " (track ID 2)")) << what;
            } else {
                EXPECT_EQ("Samples of track ID 2 lie partly outside the media data that holds them, from byte " +
                              std::to_string(shifted.size()) + " on.",
                          lastLine(run.run.out))
                    << what;
                EXPECT_TRUE(testsupport::namesIn(run.dir).size() == 1) << what << ": only the input is left";
            }
            removeDir(run.dir);
        }
    }
}
