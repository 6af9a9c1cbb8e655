// Files whose runs state no durations, leaving them to the defaults of the
// track fragment header or the movie's trex: whole, every sample is kept
// without a word; damaged one bit at a time, a sample whose time no box
// states any more, whose run is read from the wrong fields, or whose H.264
// units do not fill it, is never kept in silence.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"

using namespace damaged;
using namespace testsupport;

namespace {

constexpr uint32_t kFrame = 40;    // ms
constexpr uint32_t kSound = 1024;  // at 44100
constexpr size_t kPerFragment = 10;

// Three fragments of each track; runs list sizes and flags but no
// durations, but for the last run of each track. The durations are the
// trex's, or each track fragment header's.
struct DefaultsFile {
    bool inHeaders = false;
    bool decodeTimes = true;
    uint64_t videoLength = 0;  // the media header's, 0: unknown
};

FragmentedFileBuilder defaultsBuilder(DefaultsFile const& spec) {
    FragmentedFileBuilder b;
    {
        TrackSpec& video = b.addVideoTrack(1, 1000);
        video.mdhdDuration = spec.videoLength;
        video.trexDuration = spec.inHeaders ? 0 : kFrame;
    }
    b.addAudioTrack(2, 44100).trexDuration = spec.inHeaders ? 0 : kSound;
    for (size_t f = 0; f < 3; ++f) {
        bool const last = f == 2;
        for (uint32_t trackId : {1u, 2u}) {
            std::vector<SampleSpec> samples = trackId == 1 ? videoSamples(kPerFragment, kFrame, 10, f * kPerFragment)
                                                           : audioSamples(kPerFragment, kSound);
            FragmentSpec& fragment = b.addFragment(trackId, samples);
            TrafSpec& traf = fragment.trafs.at(0);
            traf.writeTfdt = spec.decodeTimes;
            if (spec.inHeaders) {
                traf.tfhdFlags |= kTfhdDefaultDuration;
                traf.defaultDuration = trackId == 1 ? kFrame : kSound;
            }
            traf.runs.at(0).flags = kTrunDataOffset | kTrunSize | kTrunFlags | (last ? kTrunDuration : 0);
        }
    }
    return b;
}

// The offset of the first box of a type inside fragment `index`.
size_t inFragment(FragmentedFileBuilder const& b, size_t index, char const* type) {
    return findBox(b.build(), type, b.moofOffsets.at(index));
}

// The fragments alternate video and sound: the video of the nth.
size_t videoFragment(size_t n) { return 2 * n; }

uint32_t videoBytes(size_t fragment) {
    uint32_t bytes = 0;
    for (SampleSpec const& s : videoSamples(kPerFragment, kFrame, 10, fragment * kPerFragment)) {
        bytes += uint32_t(s.data.size());
    }
    return bytes;
}

// The whole file's presentation without the video samples of a fragment.
Presentation without(Presentation presentation, size_t fragment) {
    for (PresentedTrack& track : presentation.tracks) {
        if (track.trackId != 1) continue;
        auto const first = track.samples.begin() + long(fragment * kPerFragment);
        track.samples.erase(first, first + long(kPerFragment));
    }
    return presentation;
}

std::string const kWarning = "Warning:\t";
std::string const kDerived =
    "-131\tSample durations that no box states are derived from the decode times of the fragments after them: ";
std::string const kUnknown = "-125\tFound sample with invalid duration!  Treating as duration 0... (track ID ";
std::string const kDamagedRun = "-132\tSamples that a damaged track run or track fragment header leaves without a sure place, size or time are left out: ";
std::string const kLeftOut = "-130\tMedia data that no track run refers to is left out: ";

struct Case {
    std::string what;
    Bytes damaged;
    std::vector<std::string> lines;  // each printed, also without -v
    // The samples the outputs must show; none when they cannot be known.
    std::function<Presentation()> expected;
};

}  // namespace

TEST(UnstatedTimes, WholeFilesKeepEverySampleWithoutAWord) {
    for (bool inHeaders : {false, true}) {
        Bytes const whole = defaultsBuilder({inHeaders}).build();
        expectEverySampleKept(whole, whole, inHeaders ? "durations in the headers" : "durations in the trex");
    }
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Bytes const cmaf = ffmpegRecording("4", "4", kBaseMoof + "+cmaf");
    ASSERT_FALSE(cmaf.empty()) << "could not make the recording";
    expectEverySampleKept(cmaf, cmaf, "a CMAF recording");
}

TEST(UnstatedTimes, ALostTimeOrRunIsToldInItsOwnWords) {
    FragmentedFileBuilder const trexFile = defaultsBuilder({});
    Bytes const trexWhole = trexFile.build();
    Presentation const trexPresentation = readPresentation(trexWhole);
    ASSERT_TRUE(trexPresentation.errors.empty());
    std::vector<Case> cases;
    {
        // One letter of the video track's trex changed in case: the
        // fragments' decode times still say how long its samples last.
        Bytes file = trexWhole;
        file[findBox(file, "trex") + 4] = 'T';
        cases.push_back({"a trex passed over", file, {kDerived + "20 samples (track ID 1)"},
                         [&] { return trexPresentation; }});
    }
    {
        // The default-duration flag of the first video fragment's header
        // cleared: no box states its durations.
        FragmentedFileBuilder const headers = defaultsBuilder({true});
        Bytes file = headers.build();
        file[inFragment(headers, videoFragment(0), "tfhd") + 11] &= uint8_t(~kTfhdDefaultDuration);
        Presentation const whole = readPresentation(headers.build());
        cases.push_back({"a header's default-duration flag cleared", file, {kDerived + "10 samples (track ID 1)"},
                         [whole] { return whole; }});
    }
    {
        // Without decode times nothing says how long the samples last.
        FragmentedFileBuilder const bare = defaultsBuilder({false, false});
        Bytes file = bare.build();
        file[findBox(file, "trex") + 4] = 'T';
        cases.push_back({"a trex passed over, no decode times", file, {kUnknown + "1)"}, nullptr});
    }
    {
        // The size flag of the middle video run cleared: its entries are
        // read as sizes of the default and flags from its sizes.
        Bytes file = trexWhole;
        file[inFragment(trexFile, videoFragment(1), "trun") + 10] &= uint8_t(~(kTrunSize >> 8));
        cases.push_back({"a run's size flag cleared", file,
                         {kDamagedRun + "10 samples (track ID 1)", kLeftOut + std::to_string(videoBytes(1)) + " bytes"},
                         [&] { return without(trexPresentation, 1); }});
    }
    {
        // A video track whose header states more than its fragments hold
        // is announced as cut short when whole; its last run damaged too
        // is told as such.
        FragmentedFileBuilder const longer = defaultsBuilder({false, true, 4000});
        Conversion const whole = convertBytes(longer.build());
        EXPECT_NE(std::string::npos, whole.run.out.find(kTruncatedWarning)) << whole.run.out;
        EXPECT_EQ(std::string::npos, whole.run.out.find(kDamagedRun)) << whole.run.out;
        removeDir(whole.dir);
        Bytes file = longer.build();
        file[inFragment(longer, videoFragment(2), "trun") + 10] &= uint8_t(~(kTrunSize >> 8));
        cases.push_back({"the last run of a track announced as cut short damaged", file,
                         {kDamagedRun + "10 samples (track ID 1)", kLeftOut + std::to_string(videoBytes(2)) + " bytes"},
                         nullptr});
    }
    for (Case const& c : cases) {
        for (bool split : {false, true}) {
            std::string const which = c.what + (split ? " with -s" : "");
            Conversion const run = convertBytes(c.damaged, split);
            EXPECT_EQ(0, run.run.exitCode) << which << "\n" << run.run.out;
            for (std::string const& line : c.lines) {
                EXPECT_NE(std::string::npos, run.run.out.find(kWarning + line)) << which << "\n" << run.run.out;
            }
            if (c.expected && run.run.exitCode == 0) {
                Findings const findings =
                    compareRun(c.expected(), run.output, split, run.dir + "/out.smil", run.run.out);
                EXPECT_TRUE(findings.empty()) << which << "\n" << findings.text(5);
            }
            removeDir(run.dir);
        }
    }
}

TEST(UnstatedTimes, SamplesWhoseUnitsDoNotFillThemAreToldAndKept) {
    // Two sizes of the middle video run changed: the last byte of the
    // first sample is read as the second's, and neither holds whole units.
    FragmentedFileBuilder const b = defaultsBuilder({});
    Bytes file = b.build();
    size_t const run = inFragment(b, videoFragment(1), "trun");
    size_t const firstSize = run + 8 + 8 + 4;  // after the count and the data offset
    putU32(file, firstSize, uint32_t(bigEndianAt(file.data(), firstSize, 4) - 1));
    putU32(file, firstSize + 8, uint32_t(bigEndianAt(file.data(), firstSize + 8, 4) + 1));
    Presentation const asStated = readPresentation(file);
    ASSERT_TRUE(asStated.errors.empty());
    for (bool split : {false, true}) {
        Conversion const run = convertBytes(file, split);
        EXPECT_EQ(0, run.run.exitCode) << run.run.out;
        EXPECT_NE(std::string::npos,
                  run.run.out.find(kWarning + "-133\tH.264 samples whose unit lengths do not add up to their sizes "
                                              "are kept as the input holds them: 2 samples (track ID 1)"))
            << run.run.out;
        if (run.run.exitCode == 0) {
            Findings const findings = compareRun(asStated, run.output, split, run.dir + "/out.smil", run.run.out);
            EXPECT_TRUE(findings.empty()) << findings.text(5);
        }
        removeDir(run.dir);
    }
}

// Sound whose track fragment starts where the video's data ends (no base
// and no data offset of its own): a damaged video run or video track
// fragment header loses where the sound lies too, and both are told; the
// same file whole keeps every sample without a word.
TEST(UnstatedTimes, ADamagedRunLosesThePlaceOfTheDataAfterIt) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 44100);
    for (size_t f = 0; f < 3; ++f) {
        b.addFragment(1, videoSamples(kPerFragment, kFrame, 10, f * kPerFragment));
        TrafSpec sound = b.addFragment(2, audioSamples(kPerFragment, kSound)).trafs.at(0);
        b.fragments.pop_back();
        sound.tfhdFlags = 0;
        sound.runs.at(0).flags = kTrunDuration | kTrunSize;
        b.fragments.back().trafs.push_back(sound);
    }
    Bytes const whole = b.build();
    expectEverySampleKept(whole, whole, "sound placed after the video");

    Presentation expected = readPresentation(whole);
    ASSERT_TRUE(expected.errors.empty());
    for (PresentedTrack& track : expected.tracks) {
        auto const first = track.samples.begin() + long(kPerFragment);
        track.samples.erase(first, first + long(kPerFragment));
    }
    size_t const moof = b.moofOffsets.at(1);
    struct Damage {
        char const* what;
        size_t at;
        uint8_t clear;
    } const damages[] = {
        {"the middle video run's size flag cleared", findBox(whole, "trun", moof) + 10, uint8_t(kTrunSize >> 8)},
        {"the middle video header's base flag cleared", findBox(whole, "tfhd", moof) + 11,
         uint8_t(kTfhdBaseDataOffset)},
    };
    for (Damage const& damage : damages) {
        Bytes file = whole;
        file[damage.at] &= uint8_t(~damage.clear);
        for (bool split : {false, true}) {
            std::string const which = std::string(damage.what) + (split ? " with -s" : "");
            Conversion const run = convertBytes(file, split);
            EXPECT_EQ(0, run.run.exitCode) << which << "\n" << run.run.out;
            for (std::string const track : {"1", "2"}) {
                EXPECT_NE(std::string::npos, run.run.out.find(kWarning + kDamagedRun + "10 samples (track ID " + track))
                    << which << "\n" << run.run.out;
            }
            EXPECT_NE(std::string::npos, run.run.out.find(kWarning + kLeftOut)) << which << "\n" << run.run.out;
            if (run.run.exitCode == 0) {
                Findings const findings = compareRun(expected, run.output, split, run.dir + "/out.smil", run.run.out);
                EXPECT_TRUE(findings.empty()) << which << "\n" << findings.text(5);
            }
            removeDir(run.dir);
        }
    }
}

// Runs that state no sizes, relying on their track fragment header's
// default: whole, every sample is kept without a word; with the header's
// default-size flag cleared no box states their sizes any more, and they
// are left out and told rather than kept empty.
TEST(UnstatedTimes, SamplesWhoseSizeNoBoxStatesAreLeftOutAndTold) {
    constexpr uint32_t kSize = 20;
    FragmentedFileBuilder b;
    b.addAudioTrack(1, 44100);
    for (size_t f = 0; f < 3; ++f) {
        TrafSpec& traf = b.addFragment(1, audioSamples(kPerFragment, kSound, kSize)).trafs.at(0);
        traf.tfhdFlags |= kTfhdDefaultSize;
        traf.defaultSize = kSize;
        traf.runs.at(0).flags = kTrunDataOffset | kTrunDuration;
    }
    Bytes const whole = b.build();
    expectEverySampleKept(whole, whole, "sizes in the headers");

    Presentation expected = readPresentation(whole);
    ASSERT_TRUE(expected.errors.empty());
    expected.tracks.at(0).samples.erase(expected.tracks.at(0).samples.begin() + long(kPerFragment),
                                        expected.tracks.at(0).samples.begin() + long(2 * kPerFragment));
    Bytes file = whole;
    file[findBox(whole, "tfhd", b.moofOffsets.at(1)) + 11] &= uint8_t(~kTfhdDefaultSize);
    for (bool split : {false, true}) {
        Conversion const run = convertBytes(file, split);
        EXPECT_EQ(0, run.run.exitCode) << run.run.out;
        EXPECT_NE(std::string::npos, run.run.out.find(kWarning + kDamagedRun + "10 samples (track ID 1)"))
            << run.run.out;
        EXPECT_NE(std::string::npos, run.run.out.find(kWarning + kLeftOut + "200 bytes")) << run.run.out;
        if (run.run.exitCode == 0) {
            Findings const findings = compareRun(expected, run.output, split, run.dir + "/out.smil", run.run.out);
            EXPECT_TRUE(findings.empty()) << findings.text(5);
        }
        removeDir(run.dir);
    }
}
