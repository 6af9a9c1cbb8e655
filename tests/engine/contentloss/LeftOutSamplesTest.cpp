// The samples of a track the tool leaves out (subtitles, a track no trak
// names, track ID 0) are not its to judge: a damaged size or data offset of
// theirs, with fragments after it, neither cuts the recording short nor
// stops the run, plain, with -s or with -c. The console names the track left
// out and nothing is truncated; every sample of the carried tracks is
// flattened at its time. Their data, where the damage leaves it referred to,
// is no media data left out either.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

uint32_t const kDamagedSize = 30000000;

void putU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

// A track run of the fragments and the header of its track fragment.
struct Run {
    size_t moof;  // start of the box
    uint32_t trackId;
    size_t tfhd;  // start of the box
    uint32_t tfhdFlags;
    size_t trun;  // start of the box
    uint32_t trunFlags;
};

std::vector<Run> runsOf(Bytes const& file) {
    std::vector<Run> runs;
    for (ChildBox const& moof : childBoxes(file.data(), 0, file.size()).boxes) {
        if (moof.type != "moof") continue;
        for (ChildBox const& traf : childBoxes(file.data(), moof.payload, moof.end).boxes) {
            if (traf.type != "traf") continue;
            std::vector<ChildBox> const children = childBoxes(file.data(), traf.payload, traf.end).boxes;
            ChildBox const* tfhd = findBox(children, "tfhd");
            if (!tfhd) continue;
            for (ChildBox const& trun : children) {
                if (trun.type != "trun") continue;
                runs.push_back({moof.start, uint32_t(bigEndianAt(file.data(), tfhd->payload + 4, 4)), tfhd->start,
                                uint32_t(bigEndianAt(file.data(), tfhd->payload, 4)) & 0xFFFFFF, trun.start,
                                uint32_t(bigEndianAt(file.data(), trun.payload, 4)) & 0xFFFFFF});
            }
        }
    }
    return runs;
}

// The first run of the track that fn can damage, damaged; false when none.
bool damageFirstRun(Bytes& file, uint32_t trackId, std::function<bool(Bytes&, Run const&)> const& fn) {
    std::vector<Run> const runs = runsOf(file);
    // A run of the last fragment would be a recording cut short.
    for (Run const& run : runs) {
        if (run.trackId == trackId && run.moof != runs.back().moof && fn(file, run)) return true;
    }
    return false;
}

// The first sample's size in a run that lists sizes.
bool damageSampleSize(Bytes& file, Run const& run) {
    if (!(run.trunFlags & kTrunSize)) return false;
    size_t at = run.trun + 16 + (run.trunFlags & kTrunDataOffset ? 4 : 0) +
                (run.trunFlags & kTrunFirstSampleFlags ? 4 : 0) + (run.trunFlags & kTrunDuration ? 4 : 0);
    putU32(file, at, kDamagedSize);
    return true;
}

// The default size of a track fragment whose run lists none.
bool damageDefaultSize(Bytes& file, Run const& run) {
    if ((run.trunFlags & kTrunSize) || !(run.tfhdFlags & kTfhdDefaultSize)) return false;
    size_t const at = run.tfhd + 16 + (run.tfhdFlags & kTfhdBaseDataOffset ? 8 : 0) +
                      (run.tfhdFlags & kTfhdDescIndex ? 4 : 0) + (run.tfhdFlags & kTfhdDefaultDuration ? 4 : 0);
    putU32(file, at, kDamagedSize);
    return true;
}

// The run's data offset, to 1 GiB past its base: far past the file's end.
bool damageDataOffset(Bytes& file, Run const& run) {
    if (!(run.trunFlags & kTrunDataOffset)) return false;
    putU32(file, run.trun + 16, 1u << 30);
    return true;
}

// The run's data offset, to its base: a fragment whose data is addressed
// from its movie fragment points into that box.
bool damageDataOffsetToBase(Bytes& file, Run const& run) {
    if (!(run.trunFlags & kTrunDataOffset)) return false;
    putU32(file, run.trun + 16, 0);
    return true;
}

// The first size the movie box's tables list for the track.
bool damageListedSize(Bytes& file, uint32_t trackId) {
    for (ChildBox const& moov : childBoxes(file.data(), 0, file.size()).boxes) {
        if (moov.type != "moov") continue;
        for (ChildBox const& trak : childBoxes(file.data(), moov.payload, moov.end).boxes) {
            if (trak.type != "trak") continue;
            std::vector<ChildBox> const children = childBoxes(file.data(), trak.payload, trak.end).boxes;
            ChildBox const* tkhd = findBox(children, "tkhd");
            if (!tkhd || bigEndianAt(file.data(), tkhd->payload + (file[tkhd->payload] == 1 ? 20 : 12), 4) != trackId)
                continue;
            std::optional<ChildBox> box;
            if (ChildBox const* mdia = findBox(children, "mdia")) box = *mdia;
            for (char const* type : {"minf", "stbl", "stsz"}) {
                if (!box) break;
                std::vector<ChildBox> const inside = childBoxes(file.data(), box->payload, box->end).boxes;
                ChildBox const* child = findBox(inside, type);
                box = child ? std::optional<ChildBox>(*child) : std::nullopt;
            }
            if (!box || bigEndianAt(file.data(), box->payload + 4, 4) != 0 ||
                bigEndianAt(file.data(), box->payload + 8, 4) == 0) {
                return false;
            }
            putU32(file, box->payload + 12, kDamagedSize);
            return true;
        }
    }
    return false;
}

struct Recording {
    Bytes bytes;
    std::string failure;  // why it could not be made
};

// Four seconds of a test pattern, a tone and three subtitles (track 3),
// one fragment a second; with listed, the first fragment's samples are in
// the movie box's tables.
Recording subtitledRecording(std::string const& dir, bool listed) {
    std::string const srt = dir + "/subtitles.srt";
    std::string const text =
        "1\n00:00:00,200 --> 00:00:00,900\nOne\n\n2\n00:00:01,100 --> 00:00:01,800\nTwo\n\n"
        "3\n00:00:02,100 --> 00:00:02,800\nThree\n";
    writeFile(srt, Bytes(text.begin(), text.end()));
    std::string const path = dir + (listed ? "/listed.mp4" : "/fragmented.mp4");
    testproc::Result const r =
        testproc::run({"ffmpeg",    "-hide_banner",
                       "-loglevel", "error",
                       "-nostdin",  "-y",
                       "-f",        "lavfi",
                       "-i",        "testsrc=size=160x120:rate=25:duration=4",
                       "-f",        "lavfi",
                       "-i",        "sine=frequency=440:sample_rate=44100:duration=4",
                       "-i",        srt,
                       "-map",      "0:v",
                       "-c:v",      "libx264",
                       "-pix_fmt",  "yuv420p",
                       "-g",        "25",
                       "-threads",  "1",
                       "-map",      "1:a",
                       "-c:a",      "aac",
                       "-map",      "2:s",
                       "-c:s",      "mov_text",
                       "-movflags", listed ? "+frag_keyframe" : "+frag_keyframe+empty_moov+default_base_moof",
                       path});
    if (r.status != 0) return {{}, "ffmpeg failed: " + r.err};
    return {readFile(path), ""};
}

// Video and audio in four fragments; with strayId, each with a run of a
// track that no trak names (ID 9, or 0, which names no track) before them,
// its data first in the fragment's media data (with strayCount, its run
// lists sizes and counts that many samples).
Bytes crafted(std::optional<uint32_t> strayId, std::optional<uint32_t> strayCount = std::nullopt) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    for (size_t f = 0; f < 4; ++f) {
        TrafSpec const audio = b.addFragment(2, audioSamples(17, 1024)).trafs[0];
        b.fragments.pop_back();
        FragmentSpec& fragment = b.addFragment(1, videoSamples(10, 40, 10, 10 * f));
        fragment.trafs.push_back(audio);
        if (!strayId) continue;
        TrafSpec stray;
        stray.trackId = *strayId;
        stray.tfhdFlags = kTfhdBaseDataOffset | kTfhdDefaultDuration | kTfhdDefaultSize;
        stray.defaultDuration = 400;
        stray.defaultSize = 6;
        stray.writeTfdt = false;
        RunSpec run;
        run.flags = kTrunDataOffset;
        run.samples = {SampleSpec{Bytes(6, 0x5A), 400, 0, 0}};
        if (strayCount) {
            run.flags |= kTrunSize;
            run.sampleCountOverride = strayCount;
        }
        stray.runs = {run};
        fragment.trafs.insert(fragment.trafs.begin(), stray);
    }
    return b.build();
}

struct Case {
    std::string name;
    Bytes shown;  // a recording that shows what the carried tracks show
    Bytes damaged;
    uint32_t leftOut;     // the track left out
    std::string warning;  // the line that names it
    // Whether the damage leaves the left-out track's data referred to by
    // its run: else those bytes are media data no run refers to.
    bool dataStaysReferred;
};

std::string const kSubtitles = "Warning:\t-129\tUnsupported track type: sbtl (track ID 3)\n";

std::vector<Case> cases(std::string const& dir, std::string& skipped) {
    std::vector<Case> all;
    auto add = [&](std::string const& name, Bytes const& shown, Bytes const& whole, uint32_t leftOut,
                   std::string const& warning, bool referred, std::function<bool(Bytes&)> const& damage) {
        Bytes damaged = whole;
        EXPECT_TRUE(damage(damaged)) << name << ": nothing to damage";
        all.push_back({name, shown, damaged, leftOut, warning, referred});
    };
    if (!testproc::haveProgram("ffmpeg")) {
        skipped = "ffmpeg is not installed";
    } else {
        Recording const fragmented = subtitledRecording(dir, false);
        Recording const listed = subtitledRecording(dir, true);
        EXPECT_EQ("", fragmented.failure + listed.failure);
        auto run = [](std::function<bool(Bytes&, Run const&)> fn) {
            return [fn](Bytes& file) { return damageFirstRun(file, 3, fn); };
        };
        add("subtitle sample size", fragmented.bytes, fragmented.bytes, 3, kSubtitles, true, run(damageSampleSize));
        add("subtitle fragment's default size", fragmented.bytes, fragmented.bytes, 3, kSubtitles, true,
            run(damageDefaultSize));
        add("subtitle data offset", fragmented.bytes, fragmented.bytes, 3, kSubtitles, false, run(damageDataOffset));
        add("subtitle data offset into its movie fragment", fragmented.bytes, fragmented.bytes, 3, kSubtitles, false,
            run(damageDataOffsetToBase));
        add("subtitle size in the movie box", listed.bytes, listed.bytes, 3, kSubtitles, true,
            [](Bytes& file) { return damageListedSize(file, 3); });
    }
    for (uint32_t stray : {9u, 0u}) {
        Bytes const shown = crafted(std::nullopt);
        Bytes const whole = crafted(stray);
        std::string const id = std::to_string(stray);
        std::string const noTrak = "Warning:\t-103\tFound incomplete track. (track ID " + id + ")\n";
        add("default size of track " + id + ", named by no trak", shown, whole, stray, noTrak, true,
            [stray](Bytes& file) { return damageFirstRun(file, stray, damageDefaultSize); });
        add("data offset of track " + id + ", named by no trak", shown, whole, stray, noTrak, false,
            [stray](Bytes& file) { return damageFirstRun(file, stray, damageDataOffset); });
    }
    return all;
}

}  // namespace

TEST(LeftOutSamples, DamageToThemCutsNothingShort) {
    ScratchDir dir("unfrag-leftout-samples");
    ASSERT_FALSE(dir.path().empty());
    std::string skipped;
    for (Case const& c : cases(dir.path(), skipped)) {
        SCOPED_TRACE(c.name);
        std::string const input = dir.path() + "/in.mp4";
        writeFile(input, c.damaged);
        Presentation carried = readPresentation(c.shown);
        ASSERT_TRUE(carried.errors.empty()) << carried.errors.front();
        carried.tracks.erase(std::remove_if(carried.tracks.begin(), carried.tracks.end(),
                                            [&](PresentedTrack const& t) { return t.trackId == c.leftOut; }),
                             carried.tracks.end());
        ASSERT_EQ(2u, carried.tracks.size());
        for (int mode = 0; mode < 3; ++mode) {
            bool const split = mode == 1, correct = mode == 2;
            SCOPED_TRACE(split ? "with -s" : correct ? "with -c" : "plain");
            std::string const output = dir.path() + "/out.mp4";
            orx::mp4::F4VFlattenJob job;
            job.m_inputFileName = NBString(input.c_str());
            job.m_outputFileName = NBString(output.c_str());
            job.m_smilFileName = NBString((dir.path() + "/out.smil").c_str());
            job.m_split = split;
            job.m_correct = correct;
            job.m_force = true;
            auto logger = std::make_shared<CaptureLogger>();
            job.m_logger = logger;
            ConversionResult const run = runConversion(job);
            EXPECT_EQ(0, run.status) << run.reason << "\n" << logger->text_;
            if (run.status != 0) continue;
            EXPECT_EQ(0u, logger->text_.find(c.warning)) << logger->text_;
            EXPECT_EQ(std::string::npos, logger->text_.find("-117")) << logger->text_;
            if (c.dataStaysReferred) {
                EXPECT_EQ(std::string::npos, logger->text_.find("-130")) << logger->text_;
            }
            Findings const f = compareRun(carried, output, split, dir.path() + "/out.smil", logger->text_);
            EXPECT_TRUE(f.empty()) << f.text();
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// What protects the tracks the output carries still holds: a run of a track
// left out that counts more samples than its box has entries for is damage.
TEST(LeftOutSamples, TheirRunsStillHoldTheirEntries) {
    std::string const input = scratchPath("leftout_overrun_in.mp4");
    writeFile(input, crafted(9, 1000));
    std::string const output = scratchPath("leftout_overrun_out.mp4");
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(output.c_str());
    job.m_force = true;
    job.m_logger = std::make_shared<SilentLogger>();
    EXPECT_EQ(28, runConversion(job).status);
}

namespace {

// The last sample size a run lists.
bool damageLastSampleSize(Bytes& file, Run const& run) {
    if (!(run.trunFlags & kTrunSize)) return false;
    uint32_t const count = uint32_t(bigEndianAt(file.data(), run.trun + 12, 4));
    size_t const entry = 4u * (((run.trunFlags & kTrunDuration) != 0) + 1 + ((run.trunFlags & kTrunFlags) != 0) +
                               ((run.trunFlags & kTrunCompositionOffset) != 0));
    if (count == 0) return false;
    size_t const at = run.trun + 16 + (run.trunFlags & kTrunDataOffset ? 4 : 0) +
                      (run.trunFlags & kTrunFirstSampleFlags ? 4 : 0) + (count - 1) * entry +
                      (run.trunFlags & kTrunDuration ? 4 : 0);
    putU32(file, at, 0x7FFFFFFF);
    return true;
}

// What a plain run printed.
std::string consoleOf(std::string const& dir, Bytes const& input) {
    std::string const path = dir + "/in.mp4";
    writeFile(path, input);
    orx::mp4::F4VFlattenJob job = flatJob(path, dir + "/out.mp4");
    job.m_force = true;
    auto logger = std::make_shared<CaptureLogger>();
    job.m_logger = logger;
    ConversionResult const run = runConversion(job);
    EXPECT_EQ(0, run.status) << run.reason;
    return logger->text_;
}

}  // namespace

// A damaged size of a track left out reaches, as far as its run counts
// referred bytes, no further than the media data it starts in: the loss of
// a carried track's samples after it (a run of a damaged type) is announced
// as it is without that damage.
TEST(LeftOutSamples, TheirDamagedSizeHidesNoLossOfTheCarriedTracks) {
    if (!testproc::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir("unfrag-leftout-hides");
    ASSERT_FALSE(dir.path().empty());
    Recording const recording = subtitledRecording(dir.path(), false);
    ASSERT_EQ("", recording.failure);
    Bytes lost = recording.bytes;
    size_t videoRuns = 0;
    for (auto const& run : runsOf(recording.bytes)) {
        if (run.trackId == 1 && videoRuns++ == 1) std::copy_n("trux", 4, lost.begin() + std::ptrdiff_t(run.trun + 4));
    }
    ASSERT_EQ(4u, videoRuns);
    Bytes hidden = lost;
    ASSERT_TRUE(damageFirstRun(hidden, 3, damageLastSampleSize));

    std::string const announced = consoleOf(dir.path(), lost);
    size_t const at = announced.find("Warning:\t-130\t");
    ASSERT_NE(std::string::npos, at) << announced;
    std::string const line = announced.substr(at, announced.find('\n', at) + 1 - at);
    EXPECT_NE(std::string::npos, line.find("(track ID 1)")) << line;
    EXPECT_EQ(kSubtitles + line, consoleOf(dir.path(), hidden));
}
