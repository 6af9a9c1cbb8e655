// Nothing of the input is lost without a word: tracks and samples the output
// cannot carry are announced (also without verbose output), sample
// description indexes either name a description or stop the run, and the
// bytes the samples claim are bounded by the input before anything is
// written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/BigEndian.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"

using namespace testsupport;
using enginetest::dataOf;
using orx::mp4::bigEndian32;
using enginetest::OutputFile;

namespace {

struct Outcome {
    int status = 0;      // 0, the parse status, or the negated recording status
    std::string reason;  // the stopping error's reason
    std::string log;     // everything the run printed through its logger
    std::string output;  // the output path (or chunk name stem with split)
};

struct Options {
    bool verbose = false;
    bool split = false;
};

bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Outcome convertFile(std::string const& input, std::string const& name, Options options = {}) {
    Outcome run;
    run.output = scratchPath(name + "_out.mp4");
    ::unlink(run.output.c_str());
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(run.output.c_str());
    job.m_smilFileName = NBString(scratchPath(name + "_out.smil").c_str());
    job.m_verbose = options.verbose;
    job.m_split = options.split;
    job.m_force = true;
    auto logger = std::make_shared<CaptureLogger>();
    job.m_logger = logger;
    ConversionResult const ended = runConversion(job);
    run.status = ended.status;
    run.reason = ended.reason;
    run.log = logger->text_;
    return run;
}

Outcome convert(FragmentedFileBuilder const& b, std::string const& name, Options options = {}) {
    std::string const in = scratchPath(name + "_in.mp4");
    b.writeTo(in);
    return convertFile(in, name, options);
}

FragmentedFileBuilder videoAndAudio() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 1000);
    b.addFragment(1, videoSamples(4, 40, 2));
    b.addFragment(2, audioSamples(8, 20));
    return b;
}

// A third track, complete, of the given handler type whose one sample
// entry is of the given type, with samples in the fragments.
void addPassedOverTrack(FragmentedFileBuilder& b, char const* handler, char const* entryType) {
    TrackSpec& track = b.addVideoTrack(3, 1000);
    track.handlerType = handler;
    SampleEntrySpec entry;
    entry.type = entryType;
    entry.rawPayload = Bytes(70, 0);
    track.descriptions = {entry};
    b.addFragment(3, audioSamples(8, 20));
}

// The video track's one description becomes one of a type the output cannot
// describe.
void describeVideoAsHevc(FragmentedFileBuilder& b) {
    SampleEntrySpec hevc;
    hevc.type = "hvc1";
    hevc.rawPayload = Bytes(70, 0);
    b.tracks[0].descriptions = {hevc};
}

size_t countOf(std::string const& text, std::string const& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// Every track or part of a track the output leaves out gets one line naming
// its track ID, with or without verbose output, and the rest is flattened.
// A whole track is not called incomplete: a track of a kind the output does
// not carry is named by its kind, one of a kind it carries by its samples'
// type.
TEST(LeftOut, EachTrackLeftOutIsAnnouncedWithItsTrackId) {
    struct Case {
        char const* name;
        void (*change)(FragmentedFileBuilder&);
        std::string line;
        std::vector<uint32_t> kept;
    } const cases[] = {
        {"fragments of a track the movie box does not have",
         [](FragmentedFileBuilder& b) { b.addFragment(7, audioSamples(50, 20)); },
         "Warning:\t-103\tFound incomplete track. (track ID 7)\n", {1, 2}},
        {"fragments naming track 0, which no track can have",
         [](FragmentedFileBuilder& b) { b.addFragment(0, audioSamples(50, 20)); },
         "Warning:\t-103\tFound incomplete track. (track ID 0)\n", {1, 2}},
        {"a second audio track",
         [](FragmentedFileBuilder& b) {
             b.addAudioTrack(3, 1000);
             b.addFragment(3, audioSamples(8, 20));
         },
         "Warning:\t-105\tFound duplicate audio track.  Ignoring... (track ID 3)\n", {1, 2}},
        {"a sample type the output cannot describe",
         describeVideoAsHevc,
         "Warning:\t-107\tTrack has unsupported sample type. (track ID 1)\n", {2}},
        {"a sample type the output cannot describe, in fragments whose decode time steps back",
         [](FragmentedFileBuilder& b) {
             describeVideoAsHevc(b);
             b.addFragment(1, videoSamples(4, 40, 2)).trafs[0].baseMediaDecodeTime = 0;
         },
         "Warning:\t-107\tTrack has unsupported sample type. (track ID 1)\n", {2}},
        {"a whole subtitle track, of a kind the output does not carry",
         [](FragmentedFileBuilder& b) { addPassedOverTrack(b, "sbtl", "tx3g"); },
         "Warning:\t-129\tUnsupported track type: sbtl (track ID 3)\n", {1, 2}},
        {"a whole timecode track",
         [](FragmentedFileBuilder& b) { addPassedOverTrack(b, "tmcd", "tmcd"); },
         "Warning:\t-129\tUnsupported track type: tmcd (track ID 3)\n", {1, 2}},
        {"a whole video track of pictures the output cannot describe",
         [](FragmentedFileBuilder& b) { addPassedOverTrack(b, "vide", "jpeg"); },
         "Warning:\t-107\tTrack has unsupported sample type. (track ID 3)\n", {1, 2}},
        {"an edit list the output cannot carry",
         [](FragmentedFileBuilder& b) { b.tracks[1].edits = {{10, -1}, {50, 0, 0, 0}}; },
         "Warning:\t-118\tTrack contains unsupported edit list. (track ID 2)\n", {1, 2}},
    };
    for (auto const& c : cases) {
        for (Options const options : {Options{false, false}, Options{true, false}, Options{false, true}}) {
            SCOPED_TRACE(std::string(c.name) + (options.verbose ? " (verbose)" : "") +
                         (options.split ? " (split)" : ""));
            FragmentedFileBuilder b = videoAndAudio();
            c.change(b);
            Outcome const run = convert(b, "leftout", options);
            ASSERT_EQ(0, run.status) << run.reason;
            EXPECT_EQ(1u, countOf(run.log, c.line)) << run.log;
            EXPECT_EQ(1u, countOf(run.log, "Warning:")) << run.log;
            if (!options.verbose) {
                EXPECT_EQ(c.line, run.log);
            }
            OutputFile const out =
                enginetest::readBack(options.split ? scratchPath("leftout_out_1.mp4") : run.output);
            ASSERT_EQ(c.kept.size(), out.tracks.size());
            for (uint32_t id : c.kept) EXPECT_TRUE(out.track(id)) << "track " << id;
        }
    }
}

// An encrypted entry whose scheme keeps each sample's initialisation vector
// in the fragments (common encryption) would come out as samples nobody can
// decrypt: the track is left out with a word. A scheme whose samples carry
// their own parameters is flattened with its protection boxes.
TEST(LeftOut, EncryptionKeptInTheFragmentsLeavesTheTrackOut) {
    auto text = [](char const* four) { return Bytes(four, four + 4); };
    auto join = [](std::vector<Bytes> const& parts) {
        Bytes all;
        for (Bytes const& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    auto protectedEntry = [&](char const* type, char const* original, char const* scheme) {
        SampleEntrySpec entry;
        entry.type = type;
        Bytes const schemeType = join({text(scheme), Bytes{0, 1, 0, 0}});
        entry.childrenAfter = {makeBox("sinf", join({makeBox("frma", text(original)),
                                                     makeFullBox("schm", 0, 0, schemeType),
                                                     makeBox("schi", makeFullBox("tenc", 0, 0, Bytes(24, 0)))}))};
        return entry;
    };
    struct Case {
        char const* scheme;
        bool leftOut;
    } const cases[] = {{"cenc", true}, {"cbcs", true}, {"cens", true}, {"cbc1", true}, {"piff", true},
                       {"adkm", false}};
    for (auto const& c : cases) {
        for (bool video : {true, false}) {
            SCOPED_TRACE(std::string(c.scheme) + (video ? " video" : " audio"));
            FragmentedFileBuilder b = videoAndAudio();
            b.tracks[video ? 0 : 1].descriptions = {video ? protectedEntry("encv", "avc1", c.scheme)
                                                          : protectedEntry("enca", "mp4a", c.scheme)};
            Outcome const run = convert(b, "encrypted");
            ASSERT_EQ(0, run.status) << run.reason;
            uint32_t const id = video ? 1 : 2;
            std::string const line =
                "Warning:\t-107\tTrack has unsupported sample type. (track ID " + std::to_string(id) + ")\n";
            EXPECT_EQ(c.leftOut ? line : "", run.log);
            OutputFile const out = enginetest::readBack(run.output);
            EXPECT_EQ(!c.leftOut, out.track(id) != nullptr);
            EXPECT_TRUE(out.track(video ? 2 : 1));
        }
    }
}

// A sample entry that says its samples are encrypted (encv, enca), or that
// holds a protection-scheme box (sinf), never comes out as clear samples or
// as samples nobody can decrypt: wherever its children stand (the sinf
// before the configuration box or after it, behind a child that does not
// fit), and whatever kind of entry holds it, the track is left out with a
// word unless the output keeps the entry with its sinf and the scheme needs
// nothing the fragments keep beside the samples. Each left-out case has a
// look-alike beside it (the same child of another type, or a scheme whose
// samples carry their own parameters) that gives every sample with no word.
TEST(LeftOut, AProtectedEntryIsNeverCarriedAsClear) {
    auto text = [](char const* four) { return Bytes(four, four + 4); };
    auto join = [](std::vector<Bytes> const& parts) {
        Bytes all;
        for (Bytes const& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    auto sinf = [&](char const* original, char const* scheme) {
        return makeBox("sinf", join({makeBox("frma", text(original)),
                                     makeFullBox("schm", 0, 0, join({text(scheme), Bytes{0, 1, 0, 0}})),
                                     makeBox("schi", makeFullBox("tenc", 0, 0, Bytes(24, 0)))}));
    };
    // The same size as the sinf above, of a type that says nothing of protection.
    auto lookAlike = [&](char const* original, char const* scheme) {
        Bytes box = sinf(original, scheme);
        std::copy_n("btrt", 4, box.begin() + 4);
        return box;
    };
    // Its size runs past the entry's end: nothing after it is read.
    Bytes const unfitting = {0, 0, 0x10, 0, 'u', 'n', 'f', 't'};
    enum Where { kBefore, kAfter, kBehindUnfitting };
    struct Case {
        char const* name;
        char const* videoType;
        char const* audioType;
        std::function<Bytes(char const*)> child;  // of the original type; empty: none
        Where where;
        bool leftOut;
    } const cases[] = {
        {"cbcs sinf before the configuration", "encv", "enca", [&](char const* o) { return sinf(o, "cbcs"); },
         kBefore, true},
        {"cenc sinf before the configuration", "encv", "enca", [&](char const* o) { return sinf(o, "cenc"); },
         kBefore, true},
        {"cbcs sinf after the configuration", "encv", "enca", [&](char const* o) { return sinf(o, "cbcs"); },
         kAfter, true},
        {"look-alike of a cbcs sinf before the configuration", "avc1", "mp4a",
         [&](char const* o) { return lookAlike(o, "cbcs"); }, kBefore, false},
        {"adkm sinf before the configuration", "encv", "enca", [&](char const* o) { return sinf(o, "adkm"); },
         kBefore, false},
        {"adkm sinf after the configuration", "encv", "enca", [&](char const* o) { return sinf(o, "adkm"); },
         kAfter, false},
        {"an encrypted entry without a sinf", "encv", "enca", nullptr, kAfter, true},
        {"adkm sinf behind a child that does not fit", "encv", "enca",
         [&](char const* o) { return sinf(o, "adkm"); }, kBehindUnfitting, true},
        {"look-alike: a child that does not fit, nothing behind it", "avc1", "mp4a", nullptr, kBehindUnfitting,
         false},
        {"a clear entry holding an adkm sinf", "avc1", "mp4a", [&](char const* o) { return sinf(o, "adkm"); },
         kAfter, true},
        {"a clear entry holding an adkm sinf before the configuration", "avc1", "mp4a",
         [&](char const* o) { return sinf(o, "adkm"); }, kBefore, true},
        {"look-alike of a clear entry holding a sinf", "avc1", "mp4a",
         [&](char const* o) { return lookAlike(o, "adkm"); }, kAfter, false},
    };
    for (auto const& c : cases) {
        for (bool video : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (video ? " (video)" : " (audio)"));
            FragmentedFileBuilder b = videoAndAudio();
            SampleEntrySpec entry;
            entry.type = video ? c.videoType : c.audioType;
            std::vector<Bytes> children;
            if (c.where == kBehindUnfitting) children.push_back(unfitting);
            if (c.child) children.push_back(c.child(video ? "avc1" : "mp4a"));
            (c.where == kBefore ? entry.childrenBefore : entry.childrenAfter) = children;
            b.tracks[video ? 0 : 1].descriptions = {entry};
            Outcome const run = convert(b, "protected");
            ASSERT_EQ(0, run.status) << run.reason;
            uint32_t const id = video ? 1 : 2;
            std::string const line =
                "Warning:\t-107\tTrack has unsupported sample type. (track ID " + std::to_string(id) + ")\n";
            EXPECT_EQ(c.leftOut ? line : "", run.log);
            Presentation input = readPresentation(b.build());
            ASSERT_TRUE(input.errors.empty()) << input.errors.front();
            Presentation const output = readPresentationFile(run.output);
            ASSERT_TRUE(output.errors.empty()) << output.errors.front();
            ASSERT_EQ(c.leftOut, output.track(id) == nullptr);
            if (c.leftOut) {
                input.tracks.erase(std::remove_if(input.tracks.begin(), input.tracks.end(),
                                                  [&](PresentedTrack const& t) { return t.trackId == id; }),
                                   input.tracks.end());
            } else if (std::string(entry.type).substr(0, 3) == "enc") {
                // The entry keeps what says how to decrypt its samples.
                Bytes const& description = output.track(id)->descriptions.at(0);
                Bytes const sinfType = text("sinf");
                EXPECT_NE(description.end(), std::search(description.begin(), description.end(), sinfType.begin(),
                                                         sinfType.end()));
            }
            Findings const f = compareFlat(input, output, run.output);
            EXPECT_TRUE(f.empty()) << f.text();
        }
    }
}

// A data entry holds no children the output carries: one that holds a
// protection-scheme box is left out, its look-alike is carried whole.
TEST(LeftOut, AProtectedDataEntryIsLeftOut) {
    Bytes const frma = makeBox("frma", Bytes{'a', 'm', 'f', '0'});
    for (char const* type : {"sinf", "btrt"}) {
        SCOPED_TRACE(type);
        FragmentedFileBuilder b = videoAndAudio();
        TrackSpec& data = b.addVideoTrack(3, 1000);
        data.kind = TrackKind::Data;
        data.handlerType = "data";
        SampleEntrySpec entry;
        entry.type = "amf0";
        entry.rawPayload = makeBox(type, frma);
        data.descriptions = {entry};
        b.addFragment(3, audioSamples(4, 40));
        bool const leftOut = std::string(type) == "sinf";
        Outcome const run = convert(b, "protecteddata");
        ASSERT_EQ(0, run.status) << run.reason;
        EXPECT_EQ(leftOut ? "Warning:\t-107\tTrack has unsupported sample type. (track ID 3)\n" : "", run.log);
        Presentation input = readPresentation(b.build());
        ASSERT_TRUE(input.errors.empty()) << input.errors.front();
        if (leftOut) input.tracks.pop_back();
        Presentation const output = readPresentationFile(run.output);
        Findings const f = compareFlat(input, output, run.output);
        EXPECT_TRUE(f.empty()) << f.text();
    }
}

// A track with a damaged description, its first or a later one, is left out
// with a word, as the word says: none of its samples and no half-read entry
// reach the output. A split run handles the input as the plain run does,
// without that track: its description changes cut no chunk and no chunk
// names its descriptions.
TEST(LeftOut, ATrackWithADamagedDescriptionIsLeftOutAlsoWhenSplitting) {
    for (size_t damagedIndex : {0u, 1u}) {
        FragmentedFileBuilder b;
        TrackSpec& video = b.addVideoTrack(1, 1000);
        SampleEntrySpec damaged;
        damaged.avcC = h264::avcC();
        (*damaged.avcC)[0] = 2;  // a configuration version no reader knows
        video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
        video.descriptions[damagedIndex] = damaged;
        b.addAudioTrack(2, 1000);
        b.addFragment(1, videoSamples(5, 40, 5, 0), 1);
        b.addFragment(2, audioSamples(8, 20));
        b.addFragment(1, videoSamples(5, 40, 5, 5), 2);
        std::string const line = "Warning:\t-108\tInvalid video codec. (track ID 1)\n";
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(split ? "split" : "plain") + ", damaged description " +
                         std::to_string(damagedIndex + 1));
            for (int n = 1; n <= 2; ++n) ::unlink(scratchPath("damaged_out_" + std::to_string(n) + ".mp4").c_str());
            Outcome const run = convert(b, "damaged", {false, split});
            ASSERT_EQ(0, run.status) << run.reason;
            EXPECT_EQ(line, run.log);
            OutputFile const out = enginetest::readBack(split ? scratchPath("damaged_out_1.mp4") : run.output);
            ASSERT_EQ(1u, out.tracks.size());
            ASSERT_TRUE(out.track(2));
            EXPECT_EQ(dataOf(audioSamples(8, 20)), out.track(2)->samples);
            EXPECT_FALSE(exists(scratchPath("damaged_out_2.mp4")));
        }
    }
}

// The samples of a track fragment naming track 0 are passed over where they
// lie: a track fragment after it that gives no base offset of its own still
// finds its samples where that data ends.
TEST(LeftOut, DataOfTrackZeroPlacesTheTrackFragmentAfterIt) {
    FragmentedFileBuilder b = videoAndAudio();
    std::vector<SampleSpec> const audio = audioSamples(6, 20, 30);
    FragmentSpec& fragment = b.addFragment(0, audioSamples(5, 20, 17));
    TrafSpec after = b.addFragment(2, audio).trafs[0];
    b.fragments.pop_back();
    after.tfhdFlags = 0;
    fragment.trafs.push_back(after);
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "plain");
        Outcome const run = convert(b, "trackzero", {false, split});
        ASSERT_EQ(0, run.status) << run.reason;
        EXPECT_EQ("Warning:\t-103\tFound incomplete track. (track ID 0)\n", run.log);
        OutputFile const out = enginetest::readBack(split ? scratchPath("trackzero_out_1.mp4") : run.output);
        ASSERT_EQ(2u, out.tracks.size());
        ASSERT_TRUE(out.track(2));
        std::vector<Bytes> expected = dataOf(audioSamples(8, 20));
        for (Bytes const& sample : dataOf(audio)) expected.push_back(sample);
        EXPECT_EQ(expected, out.track(2)->samples);
    }
}

// Warnings that change nothing in the output stay with verbose output.
TEST(LeftOut, WarningsThatLoseNothingNeedVerbose) {
    FragmentedFileBuilder b = videoAndAudio();
    b.extraMoovBoxes.push_back(Bytes{1, 2, 3, 4, 5});
    Outcome const quiet = convert(b, "harmless");
    ASSERT_EQ(0, quiet.status) << quiet.reason;
    EXPECT_EQ("", quiet.log);
    Outcome const verbose = convert(b, "harmless", {true});
    EXPECT_EQ(1u, countOf(verbose.log, "Warning:\t-112\tBox has extraneous bytes at end.\n")) << verbose.log;
}

// Metadata the output cannot carry (items named through a `keys` box, as
// ffmpeg's use_metadata_tags writes) is left out with a word, once, also
// without verbose output; the items it can carry are kept.
TEST(LeftOut, MetadataLeftOutIsAnnounced) {
    FragmentedFileBuilder b = videoAndAudio();
    b.movieMetadata.push_back({std::string("\0\0\0\1", 4), Bytes{'x'}});
    b.movieMetadata.push_back({std::string("\0\0\0\2", 4), Bytes{'y'}});
    b.movieMetadata.push_back({"\xa9too", Bytes{'t', 'o', 'o', 'l'}});
    for (bool verbose : {false, true}) {
        Outcome const run = convert(b, "keysmeta", {verbose});
        ASSERT_EQ(0, run.status) << run.reason;
        EXPECT_EQ(1u, countOf(run.log, "Warning:\t-111\tFile has unsupported metadata format.\n")) << run.log;
        EXPECT_EQ(1u, countOf(run.log, "Warning:")) << run.log;
        OutputFile const out = enginetest::readBack(run.output);
        EXPECT_NE(std::string::npos, std::string(out.bytes.begin(), out.bytes.end()).find("\xa9too"));
    }
}

// An unrecognised box reaches the console with verbose output like every
// other warning, once, and stays silent without it.
TEST(LeftOut, UnrecognisedBoxIsPrintedWithVerbose) {
    FragmentedFileBuilder b = videoAndAudio();
    b.extraMoovBoxes.push_back(makeBox("abcd", Bytes(4, 0)));
    Outcome const quiet = convert(b, "unknownbox");
    ASSERT_EQ(0, quiet.status) << quiet.reason;
    EXPECT_EQ("", quiet.log);
    Outcome const verbose = convert(b, "unknownbox", {true});
    ASSERT_EQ(0, verbose.status) << verbose.reason;
    EXPECT_EQ(1u, countOf(verbose.log, "Warning:\t-102\tUnrecognized box: abcd\n")) << verbose.log;
    EXPECT_EQ(1u, countOf(verbose.log, "Warning:")) << verbose.log;
}

// The last media data claiming more bytes than the file holds is a recording
// cut short, said with or without verbose output, even when every sample
// happens to be there.
TEST(LeftOut, MediaDataPastTheEndIsAnnounced) {
    FragmentedFileBuilder b = videoAndAudio();
    b.postProcess = [](Bytes& bytes) {
        size_t last = 0;
        for (size_t at = 0; at + 8 <= bytes.size();) {
            last = at;
            at += (size_t(bytes[at]) << 24) | (size_t(bytes[at + 1]) << 16) | (size_t(bytes[at + 2]) << 8) |
                  bytes[at + 3];
        }
        size_t const claimed = bytes.size() - last + 16;
        for (int i = 0; i < 4; ++i) bytes[last + i] = static_cast<uint8_t>(claimed >> (24 - 8 * i));
    };
    for (bool verbose : {false, true}) {
        Outcome const run = convert(b, "longmdat", {verbose});
        ASSERT_EQ(0, run.status) << run.reason;
        EXPECT_EQ(1u, countOf(run.log, "Warning:\t-117\tFile is truncated.  Will only be partially playable.\n"))
            << run.log;
        EXPECT_EQ(1u, countOf(run.log, "Warning:")) << run.log;
        OutputFile const out = enginetest::readBack(run.output);
        ASSERT_TRUE(out.track(2));
        EXPECT_EQ(dataOf(audioSamples(8, 20)), out.track(2)->samples);
    }
}

namespace {

// The fragment after the last, holding both tracks: four frames of video
// (a key frame first), eight audio samples.
void addMixedFragment(FragmentedFileBuilder& b) {
    b.addFragment(1, videoSamples(4, 40, 4, 4 * b.fragments.size()));
    TrafSpec const audio = b.addFragment(2, audioSamples(8, 20)).trafs[0];
    b.fragments.pop_back();
    b.fragments.back().trafs.push_back(audio);
}

// Two fragments of video and audio, each fragment holding both tracks.
FragmentedFileBuilder twoMixedFragments() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 1000);
    addMixedFragment(b);
    addMixedFragment(b);
    return b;
}

uint64_t bytesOf(std::vector<SampleSpec> const& samples) {
    uint64_t total = 0;
    for (SampleSpec const& sample : samples) total += sample.data.size();
    return total;
}

// Gives the nth box of this type (counted from 0, found by its four
// characters) the type damaged; then `edit`, if given, changes the box
// further, told where it starts (its size field).
std::function<void(Bytes&)> retype(char const* type, size_t nth, std::string const& damaged,
                                   std::function<void(Bytes&, size_t)> const& edit = {}) {
    return [=](Bytes& bytes) {
        size_t found = 0;
        for (size_t at = 4; at + 4 <= bytes.size(); ++at) {
            if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at)) && found++ == nth) {
                std::copy(damaged.begin(), damaged.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
                if (edit) edit(bytes, at - 4);
                return;
            }
        }
        ADD_FAILURE() << "no box " << type << " #" << nth;
    };
}

void putSize(Bytes& bytes, size_t box, uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes[box + size_t(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
}

// Gives a box a size of 0: it runs to the end of the file, over every box
// after it.
void runToTheEnd(Bytes& bytes, size_t box) { putSize(bytes, box, 0); }

}  // namespace

// Samples that the reading passes over, whatever box hid them (a movie
// fragment, track fragment or run of a damaged type, or of a type that
// holds nothing), are announced also without verbose output, with how many
// bytes of media data no run refers to and, where it shows, their track;
// the other samples are kept. A box at the top whose size is unknown (0),
// runs past the end of the file or runs over the boxes after it ends where
// the whole fragments or media data it runs over start, which are read;
// after a movie fragment passed over the next one is read too.
// Media data padded with zeros, and the data of a track left out with a
// word of its own, are no loss.
TEST(LeftOut, SamplesOfAFragmentBoxPassedOverAreAnnounced) {
    uint64_t const video = bytesOf(videoSamples(4, 40, 4, 4));
    uint64_t const audio = bytesOf(audioSamples(8, 20));
    uint64_t const firstVideo = bytesOf(videoSamples(4, 40, 4, 0));
    auto lost = [](uint64_t bytes, char const* tracks) {
        return "Warning:\t-130\tMedia data that no track run refers to is left out: " + std::to_string(bytes) +
               " bytes" + tracks + "\n";
    };
    std::vector<size_t> const all = {0, 1, 2};
    struct Case {
        char const* name;
        std::function<void(FragmentedFileBuilder&)> change;
        std::string line;          // printed also without -v
        std::string verboseLine;   // printed besides it with -v
        // The fragments whose samples of each track are kept, of the
        // fragments there are.
        std::vector<size_t> videoKept, audioKept;
    } const cases[] = {
        {"a movie fragment of a damaged type",
         [](FragmentedFileBuilder& b) { b.postProcess = retype("moof", 1, "m\x01\n\xff"); },
         lost(video + audio, " (track IDs 1, 2)"), "Warning:\t-102\tUnrecognized box: m\\x01\\x0a\\xff\n", {0}, {0}},
        {"a movie fragment of a damaged type before another",
         [](FragmentedFileBuilder& b) {
             addMixedFragment(b);
             b.postProcess = retype("moof", 1, "m\x01\n\xff");
         },
         lost(video + audio, " (track IDs 1, 2)"), "Warning:\t-102\tUnrecognized box: m\\x01\\x0a\\xff\n", {0, 2}, {0, 2}},
        {"a movie fragment of a damaged type whose size of 0 runs over the fragment after it",
         [](FragmentedFileBuilder& b) {
             addMixedFragment(b);
             b.postProcess = retype("moof", 1, "m\x01\n\xff", runToTheEnd);
         },
         lost(video + audio, " (track IDs 1, 2)"), "Warning:\t-102\tUnrecognized box: m\\x01\\x0a\\xff\n", {0, 2}, {0, 2}},
        {"a movie fragment of a damaged type whose size runs past the end of the file",
         [](FragmentedFileBuilder& b) {
             addMixedFragment(b);
             b.postProcess = retype("moof", 1, "m\x01\n\xff", [](Bytes& bytes, size_t moof) {
                 putSize(bytes, moof, 0x80000000u);
             });
         },
         lost(video + audio, " (track IDs 1, 2)"), "Warning:\t-102\tUnrecognized box: m\\x01\\x0a\\xff\n", {0, 2}, {0, 2}},
        {"a movie fragment of a damaged type whose stated size runs over the fragment after it",
         [](FragmentedFileBuilder& b) {
             addMixedFragment(b);
             b.postProcess = retype("moof", 1, "m\x01\n\xff", [](Bytes& bytes, size_t moof) {
                 putSize(bytes, moof, static_cast<uint32_t>(bytes.size() - moof));
             });
         },
         lost(video + audio, " (track IDs 1, 2)"), "Warning:\t-102\tUnrecognized box: m\\x01\\x0a\\xff\n", {0, 2}, {0, 2}},
        {"media data of a damaged type whose size of 0 runs over the fragment after it",
         [](FragmentedFileBuilder& b) {
             addMixedFragment(b);
             b.postProcess = retype("mdat", 1, "mdax", runToTheEnd);
         },
         "", "Warning:\t-102\tUnrecognized box: mdax\n", all, all},
        {"a movie fragment whose damaged size cuts its track fragment, where a box of size 0 runs over the rest",
         [](FragmentedFileBuilder& b) {
             addMixedFragment(b);
             // Its size ends inside its first track fragment, where a box of
             // a damaged type and a size of 0 starts.
             b.postProcess = retype("moof", 1, "m\x01\n\xff", [](Bytes& bytes, size_t moof) {
                 ASSERT_LT(moof + 56, bytes.size());
                 Bytes const size = {0, 0, 0, 48};
                 Bytes const garbage = {0, 0, 0, 0, 'g', 'a', 'r', 'b'};
                 std::copy(size.begin(), size.end(), bytes.begin() + static_cast<std::ptrdiff_t>(moof));
                 std::copy(garbage.begin(), garbage.end(), bytes.begin() + static_cast<std::ptrdiff_t>(moof + 48));
             });
         },
         lost(video + audio, ""), "Warning:\t-102\tUnrecognized box: garb\n", {0, 2}, {0, 2}},
        {"the first movie fragment, its type and its header's size damaged",
         [](FragmentedFileBuilder& b) {
             b.postProcess = retype("moof", 0, "moo\x7f", [](Bytes& bytes, size_t moof) {
                 std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(moof + 8),
                           bytes.begin() + static_cast<std::ptrdiff_t>(moof + 12), 0xff);
             });
         },
         lost(firstVideo + audio, ""), "Warning:\t-102\tUnrecognized box: moo\\x7f\n", {1}, {1}},
        {"a movie fragment of a type that holds nothing",
         [](FragmentedFileBuilder& b) { b.postProcess = retype("moof", 1, "free"); },
         lost(video + audio, " (track IDs 1, 2)"), "", {0}, {0}},
        {"a track fragment of a damaged type",
         [](FragmentedFileBuilder& b) { b.postProcess = retype("traf", 3, "trax"); },
         lost(audio, " (track ID 2)"), "Warning:\t-102\tUnrecognized box: trax\n", {0, 1}, {0}},
        {"a track fragment whose damaged size swallows the next one, of another track",
         [](FragmentedFileBuilder& b) {
             b.postProcess = retype("traf", 2, "traf", [](Bytes& bytes, size_t traf) {
                 size_t const next = traf + bigEndian32(&bytes[traf]);
                 putSize(bytes, traf, bigEndian32(&bytes[traf]) + bigEndian32(&bytes[next]));
             });
         },
         lost(audio, " (track ID 2)"), "Warning:\t-102\tUnrecognized box: traf\n", {0, 1}, {0}},
        {"a track run of a damaged type",
         [](FragmentedFileBuilder& b) { b.postProcess = retype("trun", 3, "trux"); },
         lost(audio, " (track ID 2)"), "Warning:\t-102\tUnrecognized box: trux\n", {0, 1}, {0}},
        {"media data no run refers to",
         [](FragmentedFileBuilder& b) { b.fragments[1].boxesBefore.push_back(makeBox("mdat", Bytes(30, 7))); },
         lost(30, ""), "", {0, 1}, {0, 1}},
        {"media data padded with zeros",
         [](FragmentedFileBuilder& b) {
             b.fragments[1].boxesBefore.push_back(makeBox("mdat", Bytes(30, 0)));
             b.postProcess = [](Bytes& bytes) {
                 size_t last = 0;
                 for (size_t at = 0; at < bytes.size(); at += bigEndian32(&bytes[at])) last = at;
                 bytes.resize(bytes.size() + 64, 0);
                 uint32_t const size = static_cast<uint32_t>(bytes.size() - last);
                 for (int i = 0; i < 4; ++i) bytes[last + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
             };
         },
         "", "", {0, 1}, {0, 1}},
        {"boxes beside the fragments that hold no samples",
         [](FragmentedFileBuilder& b) {
             for (FragmentSpec& f : b.fragments) {
                 f.boxesBefore = {makeBox("styp", Bytes(8, 'a')), makeBox("sidx", Bytes(24, 0)),
                                  makeBox("prft", Bytes(16, 0)), makeBox("emsg", Bytes(20, 1))};
                 f.moofBoxes = {makeBox("pssh", Bytes(28, 2))};
                 f.trafs[1].boxesBeforeRuns = {makeBox("sgpd", Bytes(12, 3)), makeBox("sbgp", Bytes(12, 4))};
             }
             b.extraTopLevelBoxes.push_back(makeBox("mfra", makeBox("mfro", Bytes(8, 0))));
         },
         "", "", {0, 1}, {0, 1}},
        {"a track left out with a word of its own",
         describeVideoAsHevc,
         "Warning:\t-107\tTrack has unsupported sample type. (track ID 1)\n", "", {}, {0, 1}},
    };
    for (auto const& c : cases) {
        for (bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (verbose ? " (verbose)" : ""));
            FragmentedFileBuilder b = twoMixedFragments();
            c.change(b);
            Outcome const run = convert(b, "passedover", {verbose});
            ASSERT_EQ(0, run.status) << run.reason;
            if (!verbose) {
                EXPECT_EQ(c.line, run.log);
            } else {
                for (std::string const& line : {c.line, c.verboseLine}) {
                    EXPECT_TRUE(line.empty() || countOf(run.log, line) == 1) << line << " in\n" << run.log;
                }
            }
            OutputFile const out = enginetest::readBack(run.output);
            std::vector<Bytes> videoKept, audioKept;
            for (size_t fragment : c.videoKept) {
                for (Bytes const& sample : dataOf(videoSamples(4, 40, 4, 4 * fragment))) videoKept.push_back(sample);
            }
            for (size_t n = 0; n < c.audioKept.size(); ++n) {
                for (Bytes const& sample : dataOf(audioSamples(8, 20))) audioKept.push_back(sample);
            }
            ASSERT_EQ(videoKept.empty(), out.track(1) == nullptr);
            if (out.track(1)) {
                EXPECT_EQ(videoKept, out.track(1)->samples);
            }
            ASSERT_TRUE(out.track(2));
            EXPECT_EQ(audioKept, out.track(2)->samples);
        }
    }
}

// Index 0 names the one description of a track that has one, whether a
// track fragment or the track-extends defaults give it; the samples are kept
// with and without splitting.
TEST(DescriptionIndex, ZeroNamesTheOnlyDescription) {
    for (bool fromTrex : {false, true}) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(fromTrex ? "trex" : "tfhd") + (split ? " with split" : ""));
            FragmentedFileBuilder b = videoAndAudio();
            for (FragmentSpec& f : b.fragments) {
                f.trafs[0].sampleDescIndex = 0;
                if (fromTrex) f.trafs[0].tfhdFlags &= ~kTfhdDescIndex;
            }
            if (fromTrex) {
                for (TrackSpec& t : b.tracks) t.trexDescIndex = 0;
            }
            Outcome const run = convert(b, "index0", {false, split});
            ASSERT_EQ(0, run.status) << run.reason;
            EXPECT_EQ("", run.log);
            std::string const path = split ? scratchPath("index0_out_1.mp4") : run.output;
            OutputFile const out = enginetest::readBack(path);
            ASSERT_TRUE(out.track(1));
            ASSERT_TRUE(out.track(2));
            EXPECT_EQ(dataOf(videoSamples(4, 40, 2)), out.track(1)->samples);
            EXPECT_EQ(dataOf(audioSamples(8, 20)), out.track(2)->samples);
        }
    }
}

// An index that names no description of the track (0 among several, or past
// the last) stops the run with a parse status before any output exists.
TEST(DescriptionIndex, IndexWithoutDescriptionStopsTheRun) {
    struct Case {
        char const* name;
        size_t descriptions;
        uint32_t index;
    } const cases[] = {
        {"0 among two", 2, 0},
        {"past the only one", 1, 2},
        {"past two", 2, 3},
    };
    for (auto const& c : cases) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? " with split" : ""));
            FragmentedFileBuilder b = videoAndAudio();
            b.tracks[0].descriptions = std::vector<SampleEntrySpec>(c.descriptions);
            b.fragments[0].trafs[0].sampleDescIndex = c.index;
            Outcome const run = convert(b, "badindex", {false, split});
            EXPECT_EQ(28, run.status);
            EXPECT_FALSE(exists(run.output));
            EXPECT_FALSE(exists(scratchPath("badindex_out_1.mp4")));
        }
    }
}

// Runs that each stay within the input but together claim far more bytes
// (or samples) than it holds stop in pass 1, before anything is written.
TEST(SampleBounds, TrackTotalsAreBoundedByTheInput) {
    struct Case {
        char const* name;
        uint32_t runCount;
        uint32_t samplesPerRun;
        uint32_t sampleSize;
    } const cases[] = {
        {"bytes", 60, 1, 1500},
        {"samples of no bytes", 40, 1200, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b;
        b.addVideoTrack(1, 1000);
        b.addFragment(1, videoSamples(2, 40, 2));
        for (uint32_t i = 0; i < c.runCount; ++i) {
            TrafSpec t;
            t.trackId = 1;
            t.tfhdFlags = kTfhdBaseDataOffset | kTfhdDefaultDuration | kTfhdDefaultSize | kTfhdDefaultFlags;
            t.baseDataOffsetOverride = 0;
            t.defaultDuration = 1;
            t.defaultSize = c.sampleSize;
            t.defaultFlags = kNonSyncFlags;
            RunSpec r;
            r.flags = kTrunDataOffset;
            r.dataOffsetOverride = 0;  // every run reads the same bytes from the start of the file
            r.sampleCountOverride = c.samplesPerRun;
            t.runs.push_back(r);
            FragmentSpec f;
            f.trafs.push_back(t);
            b.fragments.push_back(f);
        }
        Bytes const file = b.build();
        ASSERT_LT(uint64_t(c.sampleSize) * c.samplesPerRun, file.size()) << "each run alone fits";
        ASSERT_GT(uint64_t(c.runCount) * c.samplesPerRun * std::max<uint32_t>(c.sampleSize, 1), file.size());
        std::string const in = scratchPath("claims_in.mp4");
        writeFile(in, file);
        Outcome const run = convertFile(in, "claims");
        EXPECT_EQ(28, run.status);
        EXPECT_FALSE(exists(run.output));
    }
}

// A full box of a version the reader does not know names the version; no
// reason ever shows an unfilled placeholder.
TEST(Messages, ReasonsCarryNoPlaceholder) {
    FragmentedFileBuilder b = videoAndAudio();
    b.mvhdVersion = 2;
    Outcome const run = convert(b, "version");
    EXPECT_EQ(123, run.status);
    EXPECT_EQ("-123\tUnrecognized box version: 2", run.reason);

    for (int status = 0; status <= 201; ++status) {
        std::string const reason =
            orx::streams::StreamParseError(static_cast<orx::streams::ParseStatus>(status)).getReason().toMultiByte().c_str();
        EXPECT_EQ(std::string::npos, reason.find('%')) << status << ": " << reason;
    }
    std::string const filled =
        orx::streams::StreamParseError(orx::streams::PARSE_WARN_UNRECOGNIZED_BOX, NBString("abcd")).getReason()
            .toMultiByte().c_str();
    EXPECT_EQ("-102\tUnrecognized box: abcd", filled);
}

// A directory opens but is no file: it cannot be opened as an input.
TEST(Messages, DirectoryInputCannotBeOpened) {
    std::string const dir = scratchPath("input_dir");
    ::mkdir(dir.c_str(), 0700);
    Outcome const run = convertFile(dir, "dir");
    EXPECT_EQ(4, run.status);
    EXPECT_EQ("-4\tCannot open file.", run.reason);
}

// A track that ends early makes pass 2 go back to a chunk it had left; the
// playlist still names every chunk once, in chunk order.
TEST(Playlist, NamesEveryChunkOnceInOrder) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    b.addAudioTrack(2, 1000);
    b.addFragment(1, videoSamples(5, 40, 5, 0), 1);
    b.addFragment(1, videoSamples(5, 40, 5, 5), 2);
    b.addFragment(2, audioSamples(4, 40));  // ends within the first chunk
    b.addFragment(1, videoSamples(5, 40, 5, 10), 1);
    std::string const smilPath = scratchPath("order_out.smil");
    for (int n = 1; n <= 3; ++n) ::unlink(scratchPath("order_out_" + std::to_string(n) + ".mp4").c_str());
    ::unlink(smilPath.c_str());
    Outcome const run = convert(b, "order", {true, true});
    ASSERT_EQ(0, run.status) << run.reason;
    Bytes const bytes = readFile(smilPath);
    std::string const smil(bytes.begin(), bytes.end());
    std::vector<size_t> at;
    for (int n = 1; n <= 3; ++n) {
        std::string const entry = "mp4:order_out_" + std::to_string(n) + ".mp4\"";
        EXPECT_EQ(1u, countOf(smil, entry)) << smil;
        at.push_back(smil.find(entry));
    }
    EXPECT_TRUE(at[0] < at[1] && at[1] < at[2]) << smil;
    EXPECT_EQ(3u, countOf(smil, "<video "));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(1u, countOf(run.log, "FileChunk[" + std::to_string(n) + "]: Created successfully.\n")) << run.log;
    }
}
