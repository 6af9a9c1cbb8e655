// The flattener end to end on crafted inputs: sample copy, timing, key
// frames, fragment defaults, bad input, names and splitting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OutputReader.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;
using enginetest::dataOf;
using enginetest::OutputFile;
using enginetest::readBack;
using enginetest::TrackTables;

namespace {

// convert fills it from runConversion's status and the capture logger's text; tests compare status
// with exact numbers such as 28 or -202.
struct Outcome {
    int status = 0;  // 0, the parse status, or the negated recording status
    std::string log;
};

// Copied field for field onto the job; tests build it in order, so Options{false, true, false} is
// --force alone and Options{true, false, false} is -s alone.
struct Options {
    bool split = false;
    bool force = false;
    bool correct = false;
};

// onText is handed to the capture logger, so a test can act at a chosen point of a run.
struct Hooks {
    std::string smil;  // the playlist's name; derived from the output's when empty
    std::function<void(std::string const&)> onText;  // sees every logged text
};

// Runs one conversion in this process with a verbose capture logger. The playlist name replaces
// the output's last extension: dir/out.mp4 gives dir/out.smil, and a name without a dot, such as
// /dev/full, gets .smil appended.
Outcome convert(std::string const& input, std::string const& output, Options options = {}, Hooks hooks = {}) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(output.c_str());
    std::string smil = hooks.smil.empty() ? output.substr(0, output.rfind('.')) + ".smil" : hooks.smil;
    job.m_smilFileName = NBString(smil.c_str());
    job.m_split = options.split;
    job.m_force = options.force;
    job.m_correct = options.correct;
    job.m_verbose = true;
    // The logger is attached before the run starts, so every text the run logs reaches both onText
    // and text_.
    auto logger = std::make_shared<CaptureLogger>();
    logger->onText_ = hooks.onText;
    job.m_logger = logger;
    Outcome run;
    run.status = runConversion(job).status;
    run.log = logger->text_;
    return run;
}

// stat follows symbolic links and accepts any kind of file, so a dangling link counts as absent.
bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Three fragments, each with 10 video samples of 512 units at 12800 and 7 sound frames of 1024
// units at 44100. The output must hold every sample's bytes in order in a single flat ftyp, moov,
// mdat file.
TEST(Flattener, CopiesEverySampleWithItsTimingAndKeyFrames) {
    FragmentedFileBuilder b;
    b.movieTimescale = 1000;
    b.addVideoTrack(1, 12800);
    b.addAudioTrack(2, 44100);
    std::vector<SampleSpec> video, audio;
    for (int f = 0; f < 3; ++f) {
        auto v = videoSamples(10, 512, 10, 10 * f);
        auto a = audioSamples(7, 1024, 20 + f);
        FragmentSpec frag;
        TrafSpec tv;
        tv.trackId = 1;
        tv.runs.push_back(RunSpec{});
        tv.runs.back().samples = v;
        TrafSpec ta;
        ta.trackId = 2;
        ta.runs.push_back(RunSpec{});
        ta.runs.back().samples = a;
        frag.trafs = {tv, ta};
        b.fragments.push_back(frag);
        video.insert(video.end(), v.begin(), v.end());
        audio.insert(audio.end(), a.begin(), a.end());
    }
    std::string in = freshScratchPath("plain_in.mp4"), out = freshScratchPath("plain_out.mp4");
    b.writeTo(in);
    ASSERT_EQ(convert(in, out).status, 0);

    OutputFile o = readBack(out);
    EXPECT_EQ(o.topLevel, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    EXPECT_EQ(o.mdatDeclaredSize, o.mdatActualSize);
    TrackTables const* v = o.track(1);
    TrackTables const* a = o.track(2);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->samples, dataOf(video));
    EXPECT_EQ(a->samples, dataOf(audio));
    // Sync sample numbers count from 1: a key frame every 10 samples gives 1, 11 and 21.
    EXPECT_EQ(v->syncSamples, (std::vector<uint32_t>{1, 11, 21}));
    // Video: 30 * 512 = 15360 units, 1.2 s at 12800, so 1200 in the movie timescale of 1000.
    // Sound: 21 * 1024 = 21504 units. The movie lasts as long as its longest track.
    EXPECT_EQ(v->mediaDuration, 30u * 512);
    EXPECT_EQ(a->mediaDuration, 21u * 1024);
    // Track headers and the movie header are in the movie timescale.
    EXPECT_EQ(v->trackDuration, 1200u);
    EXPECT_EQ(a->trackDuration, 488u);  // 21504 / 44.1, rounded
    EXPECT_EQ(o.movieDuration, 1200u);
    // Every duration here fits in 32 bits, so the media header keeps version 0.
    EXPECT_EQ(v->mdhdVersion, 0);
}

// Each case lays out one fragment of two track fragments with different base-offset flags. The
// copied bytes must match the input whichever rule places the data, so any misplaced offset shows
// as wrong sample bytes.
TEST(Flattener, DerivesMissingOffsetsAsIsoDefaults) {
    struct Case {
        char const* name;
        uint32_t firstTfhd, secondTfhd;
        bool secondRunWithoutOffset;
    };
    Case const cases[] = {
        {"explicit base, second run continues", kTfhdBaseDataOffset, kTfhdBaseDataOffset, true},
        {"no base: moof start, then end of previous traf", 0, 0, false},
        {"default base is moof", kTfhdDefaultBaseIsMoof, kTfhdDefaultBaseIsMoof, false},
        {"mixed", kTfhdDefaultBaseIsMoof, 0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b;
        b.addVideoTrack(1, 1000);
        b.addAudioTrack(2, 1000);
        auto v = videoSamples(6, 40, 3);
        auto a = audioSamples(6, 20);
        FragmentSpec frag;
        TrafSpec tv;
        tv.trackId = 1;
        tv.tfhdFlags = c.firstTfhd;
        tv.runs.resize(2);
        tv.runs[0].samples.assign(v.begin(), v.begin() + 3);
        tv.runs[1].samples.assign(v.begin() + 3, v.end());
        // Without its own data offset, the second run's data must follow straight on from the
        // first run's.
        if (c.secondRunWithoutOffset) tv.runs[1].flags &= ~kTrunDataOffset;
        TrafSpec ta;
        ta.trackId = 2;
        ta.tfhdFlags = c.secondTfhd;
        ta.runs.resize(1);
        ta.runs[0].samples = a;
        frag.trafs = {tv, ta};
        b.fragments.push_back(frag);
        std::string in = freshScratchPath("offsets_in.mp4"), out = freshScratchPath("offsets_out.mp4");
        b.writeTo(in);
        ASSERT_EQ(convert(in, out).status, 0);
        OutputFile o = readBack(out);
        ASSERT_TRUE(o.track(1) && o.track(2));
        EXPECT_EQ(o.track(1)->samples, dataOf(v));
        EXPECT_EQ(o.track(2)->samples, dataOf(a));
    }
}

// The runs carry no per-sample flags, so each sample takes the header's non-sync default. The
// first sample of each run is the exception: its first-sample flags make it a key frame, giving
// samples 1 and 6.
TEST(Flattener, FirstSampleFlagsMarkKeyFrames) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    for (int f = 0; f < 2; ++f) {
        FragmentSpec frag;
        TrafSpec t;
        t.trackId = 1;
        t.tfhdFlags = kTfhdBaseDataOffset | kTfhdDefaultFlags;
        t.defaultFlags = kNonSyncFlags;
        RunSpec r;
        r.flags = kTrunDataOffset | kTrunDuration | kTrunSize | kTrunFirstSampleFlags;
        r.firstSampleFlags = kSyncFlags;
        r.samples = videoSamples(5, 40, 5, 5 * f);
        t.runs = {r};
        frag.trafs = {t};
        b.fragments.push_back(frag);
    }
    std::string in = freshScratchPath("firstflags_in.mp4"), out = freshScratchPath("firstflags_out.mp4");
    b.writeTo(in);
    ASSERT_EQ(convert(in, out).status, 0);
    OutputFile o = readBack(out);
    ASSERT_TRUE(o.track(1));
    EXPECT_EQ(o.track(1)->syncSamples, (std::vector<uint32_t>{1, 6}));
}

// Only the middle fragment's run states composition offsets (40, 80, 120). Once any sample has
// one, the output must give every sample an entry, 0 for the others.
TEST(Flattener, CompositionOffsetsCoverEverySampleOnceAnyHasOne) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    auto first = videoSamples(3, 40, 3);
    auto second = videoSamples(3, 40, 3, 3);
    for (size_t i = 0; i < second.size(); ++i) second[i].compositionOffset = int32_t(40 * (i + 1));
    b.addFragment(1, first);
    FragmentSpec& f2 = b.addFragment(1, second);
    f2.trafs[0].runs[0].flags |= kTrunCompositionOffset;
    auto third = videoSamples(2, 40, 3, 6);
    b.addFragment(1, third);
    std::string in = freshScratchPath("ctts_in.mp4"), out = freshScratchPath("ctts_out.mp4");
    b.writeTo(in);
    ASSERT_EQ(convert(in, out).status, 0);
    OutputFile o = readBack(out);
    ASSERT_TRUE(o.track(1));
    EXPECT_EQ(o.track(1)->cttsOffsets, (std::vector<int64_t>{0, 0, 0, 40, 80, 120, 0, 0}));
}

// Each case spoils one field of a two-fragment, one-track file, and the run must stop with exactly
// the listed status.
TEST(Flattener, RefusesBadInputWithAStatus) {
    struct Case {
        char const* name;
        std::function<void(FragmentedFileBuilder&)> spoil;
        int status;
    };
    Case const cases[] = {
        {"sample past the end of the input",
         [](FragmentedFileBuilder& b) { b.fragments[0].trafs[0].runs[0].dataOffsetOverride = 0x7FFFFFF0; }, 5},
        {"sample before the start of the input",
         [](FragmentedFileBuilder& b) {
             // With no tfhd flags the base is the movie fragment's start, so an offset of -100000
             // points before the file's first byte.
             b.fragments[0].trafs[0].tfhdFlags = 0;
             b.fragments[0].trafs[0].runs[0].dataOffsetOverride = -100000;
         },
         5},
        {"sample count that cannot fit",
         [](FragmentedFileBuilder& b) { b.fragments[0].trafs[0].runs[0].sampleCountOverride = 0xFFFFFFFFu; }, 28},
        {"traf before any moof",
         [](FragmentedFileBuilder& b) { b.leadingTopLevelBoxes.push_back(makeBox("traf", {})); }, 28},
        {"fragments out of order", [](FragmentedFileBuilder& b) { b.fragments[1].sequenceNumber = 5; }, 30},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b;
        b.addVideoTrack(1, 1000);
        b.addFragment(1, videoSamples(4, 40, 4));
        b.addFragment(1, videoSamples(4, 40, 4, 4));
        c.spoil(b);
        std::string in = freshScratchPath("bad_in.mp4"), out = freshScratchPath("bad_out.mp4");
        b.writeTo(in);
        EXPECT_EQ(convert(in, out).status, c.status);
    }
}

// A file cut at a fragment boundary starts at any sequence number; after the
// first, each fragment must follow the one before.
TEST(Flattener, FragmentNumbersStartAnywhereButRunWithoutGaps) {
    // Sequence numbers near the top of the 32-bit range are accepted like any others; a gap or a
    // repeat gives status 30.
    struct Case {
        char const* name;
        std::vector<uint32_t> numbers;
        int status;
    };
    Case const cases[] = {
        {"from one", {1, 2, 3}, 0},
        {"cut after fragment six", {7, 8, 9}, 0},
        {"captured late in a long stream", {0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFF2u}, 0},
        {"one missing", {1, 2, 4}, 30},
        {"one missing after a late start", {7, 8, 10}, 30},
        {"repeated", {5, 5, 6}, 30},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b;
        b.addVideoTrack(1, 1000);
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            b.addFragment(1, videoSamples(2, 40, 2, 2 * i)).sequenceNumber = c.numbers[i];
        }
        std::string in = freshScratchPath("numbers_in.mp4"), out = freshScratchPath("numbers_out.mp4");
        b.writeTo(in);
        EXPECT_EQ(convert(in, out).status, c.status);
        if (c.status == 0) {
            // Two samples per fragment, so three fragments give six durations.
            EXPECT_EQ(readBack(out).track(1)->durations.size(), 2 * c.numbers.size());
        }
    }
}

// Fragments name tracks 2 through 70, which only fragments create, on top of the declared track 1.
// That makes 70 tracks, which the test expects refused with status 15.
TEST(Flattener, TracksMadeByFragmentsCountAgainstTheLimit) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, videoSamples(2, 40, 2));
    for (uint32_t id = 2; id <= 70; ++id) b.addFragment(id, audioSamples(1, 10));
    std::string in = freshScratchPath("limit_in.mp4"), out = freshScratchPath("limit_out.mp4");
    b.writeTo(in);
    EXPECT_EQ(convert(in, out).status, 15);
}

// Samples that name a description their track lacks cannot be carried: the
// run stops rather than leaving the track out.
TEST(Flattener, SamplesWithoutUsableDescriptionStopTheRun) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 1000);
    auto v = videoSamples(4, 40, 4);
    b.addFragment(1, v);
    b.addFragment(2, audioSamples(4, 40), 3);  // names a description the track lacks
    std::string in = freshScratchPath("nodesc_in.mp4"), out = freshScratchPath("nodesc_out.mp4");
    b.writeTo(in);
    EXPECT_EQ(convert(in, out).status, 28);
    // The stopped run must leave no output file behind.
    EXPECT_FALSE(exists(out));
}

// Three samples as long as a duration is written (readers take a longer
// one as negative) make a track longer than 32 bits.
TEST(Flattener, LongTracksGetVersionOneHeaders) {
    // 3 * 0x7FFFFFFF = 6442450941 units, past the 4294967295 a 32-bit field can hold, so the
    // media, track and movie headers must all switch to version 1. The movie timescale equals the
    // track's, so the movie duration is the same number.
    FragmentedFileBuilder b;
    b.movieTimescale = 1000;
    b.addVideoTrack(1, 1000);
    auto v = videoSamples(3, 0x7FFFFFFFu, 1);
    b.addFragment(1, v);
    std::string in = freshScratchPath("long_in.mp4"), out = freshScratchPath("long_out.mp4");
    b.writeTo(in);
    ASSERT_EQ(convert(in, out).status, 0);
    OutputFile o = readBack(out);
    ASSERT_TRUE(o.track(1));
    EXPECT_EQ(o.track(1)->mdhdVersion, 1);
    EXPECT_EQ(o.track(1)->tkhdVersion, 1);
    EXPECT_EQ(o.mvhdVersion, 1);
    EXPECT_EQ(o.track(1)->mediaDuration, 3ull * 0x7FFFFFFFu);
    EXPECT_EQ(o.movieDuration, 3ull * 0x7FFFFFFFu);
}

// The fragments hold 160 units; only a declared duration beyond that says
// media is missing.
TEST(Flattener, WarnsOfTruncationOnlyAgainstADeclaredDuration) {
    // Declared durations of 0 (unknown), 5 and 160 must stay silent; only 500 exceeds the 4 * 40 =
    // 160 units the fragment holds and brings the truncation warning.
    for (uint64_t declared : {0ull, 5ull, 160ull, 500ull}) {
        FragmentedFileBuilder b;
        b.addVideoTrack(1, 1000).mdhdDuration = declared;
        b.addFragment(1, videoSamples(4, 40, 4));
        std::string in = freshScratchPath("trunc_in.mp4"), out = freshScratchPath("trunc_out.mp4");
        b.writeTo(in);
        Outcome run = convert(in, out);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.log.find("File is truncated") != std::string::npos, declared > 160) << declared << run.log;
    }
}

TEST(Flattener, ExistingNamesGetNewNamesAndTheInputIsNeverReplaced) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, videoSamples(4, 40, 4));
    std::string in = freshScratchPath("names_in.mp4"), out = freshScratchPath("names_out.mp4");
    b.writeTo(in);
    Bytes original = readFile(in);
    // Leftover names_out.* files from earlier runs are removed first, so that after the run
    // exactly one new numbered name can be counted.
    std::string dir = out.substr(0, out.rfind('/'));
    for (auto const& name : testsupport::namesIn(dir)) {
        if (name.rfind("names_out.", 0) == 0) ::unlink((dir + "/" + name).c_str());
    }

    // Both the output name and the name numbered 0 are taken. Neither may be touched, and the
    // output must land under some other numbered name.
    writeFile(out, Bytes{1, 2, 3});
    writeFile(dir + "/names_out.0.mp4", Bytes{4, 5});
    ASSERT_EQ(convert(in, out).status, 0);
    EXPECT_EQ(readFile(out), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFile(dir + "/names_out.0.mp4"), (Bytes{4, 5}));
    // Numbered on from the run's own rename number, whatever it is.
    std::vector<std::string> numbered;
    for (auto const& name : testsupport::namesIn(dir)) {
        if (name.rfind("names_out.", 0) == 0 && name != "names_out.mp4" && name != "names_out.0.mp4") {
            numbered.push_back(name);
        }
    }
    ASSERT_EQ(1u, numbered.size());
    EXPECT_TRUE(readBack(dir + "/" + numbered[0]).track(1)) << numbered[0];

    // The input itself as output: a new name without --force, refused with it.
    ::unlink((dir + "/names_in.0.mp4").c_str());
    // names_in.0.mp4 was removed just above so the renamed output cannot meet an earlier file. The
    // input's bytes must stay unchanged either way, and with --force, writing onto the input
    // itself is refused with -202.
    EXPECT_EQ(convert(in, in).status, 0);
    EXPECT_EQ(readFile(in), original);
    EXPECT_EQ(convert(in, in, Options{false, true, false}).status, -202);
    EXPECT_EQ(readFile(in), original);
    std::string link = freshScratchPath("names_link.mp4");
    // A hard link is a second name for the same file, so writing through it with --force is
    // refused the same way.
    ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
    EXPECT_EQ(convert(in, link, Options{false, true, false}).status, -202);
    EXPECT_EQ(readFile(in), original);

    // --force overwrites another existing file completely.
    writeFile(out, Bytes(100000, 7));
    // After --force, the existing 100000-byte file must hold a readable flattened output.
    ASSERT_EQ(convert(in, out, Options{false, true, false}).status, 0);
    EXPECT_TRUE(readBack(out).track(1));
}

// Video descriptions 1, 1, 2, 2 over four one-second fragments (25 * 512 = 12800 units each) must
// give two chunks of two seconds, with video and sound cut at the same instant.
TEST(Flattener, SplitsAtDescriptionChangesAcrossTimescales) {
    FragmentedFileBuilder b;
    b.movieTimescale = 1000;
    TrackSpec& video = b.addVideoTrack(1, 12800);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    video.descriptions[1].width = 640;
    b.addAudioTrack(2, 44100);
    // Two seconds per description; audio in 1024-sample frames.
    std::vector<std::vector<SampleSpec>> videoParts, audioParts;
    for (int f = 0; f < 4; ++f) {
        FragmentSpec frag;
        TrafSpec tv;
        tv.trackId = 1;
        tv.tfhdFlags = kTfhdBaseDataOffset | kTfhdDescIndex;
        tv.sampleDescIndex = f < 2 ? 1 : 2;
        tv.runs.resize(1);
        tv.runs[0].samples = videoSamples(25, 512, 25, 25 * f);  // 1 s
        TrafSpec ta;
        ta.trackId = 2;
        ta.runs.resize(1);
        // Fragment 3 starts with 3 frames that still belong before 2 s, so
        // the output goes back to chunk 1 after chunk 2 was begun.
        size_t const frames[] = {43, 41, 46, 44};
        // 43 + 41 = 84 frames end at 86016 units; fragment 3's first three frames start at 86016,
        // 87040 and 88064, all before 88200.
        ta.runs[0].samples = audioSamples(frames[f], 1024, 10 + f);
        frag.trafs = {tv, ta};
        b.fragments.push_back(frag);
        videoParts.push_back(tv.runs[0].samples);
        audioParts.push_back(ta.runs[0].samples);
    }
    std::string in = freshScratchPath("split_in.mp4"), out = freshScratchPath("split_out.mp4");
    std::string dir = out.substr(0, out.rfind('/'));
    // Files from an earlier run are removed, so the exists and readBack checks below see only this
    // run's output.
    for (auto const& stale : {"split_out_1.mp4", "split_out_2.mp4", "split_out_3.mp4", "split_out.smil"})
        ::unlink((dir + "/" + stale).c_str());
    b.writeTo(in);
    Outcome run = convert(in, out, Options{true, false, false});
    ASSERT_EQ(run.status, 0) << run.log;
    // With -s the plain output name is never written; only the numbered chunks are.
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(dir + "/split_out_3.mp4"));
    OutputFile c1 = readBack(dir + "/split_out_1.mp4");
    OutputFile c2 = readBack(dir + "/split_out_2.mp4");
    ASSERT_TRUE(c1.track(1) && c1.track(2) && c2.track(1) && c2.track(2));
    // Chunk 1 must hold the video of fragments 1 and 2, and chunk 2 the video of fragments 3 and
    // 4.
    std::vector<Bytes> v1 = dataOf(videoParts[0]), v2 = dataOf(videoParts[2]);
    for (auto const& s : dataOf(videoParts[1])) v1.push_back(s);
    for (auto const& s : dataOf(videoParts[3])) v2.push_back(s);
    EXPECT_EQ(c1.track(1)->samples, v1);
    EXPECT_EQ(c2.track(1)->samples, v2);
    EXPECT_EQ(c1.track(1)->stsdEntries, 1u);
    // Audio is cut at 2 s too, although 2 s is 25600 video units and 88200
    // audio units: the first 87 frames (89088 units) reach past 2 s, so frame 87
    // (starting at 88064 < 88200) is the last of chunk 1.
    EXPECT_EQ(c1.track(2)->samples.size() + c2.track(2)->samples.size(), 174u);
    EXPECT_EQ(c1.track(2)->samples.size(), 87u);
    EXPECT_EQ(c2.track(1)->syncSamples.front(), 1u);
    // Counters start from 0 when a track first enters a chunk and carry on
    // when it comes back: durations cover exactly each chunk's own samples.
    EXPECT_EQ(c2.track(1)->mediaDuration, 50u * 512);
    EXPECT_EQ(c1.track(2)->mediaDuration, 87u * 1024);
    // 174 - 87 = 87 frames fall in chunk 2.
    EXPECT_EQ(c2.track(2)->mediaDuration, 87u * 1024);
    // Key frames every 25 samples give 1 and 26 in each 50-sample chunk.
    EXPECT_EQ(c1.track(1)->syncSamples, (std::vector<uint32_t>{1, 26}));
    EXPECT_EQ(c2.track(1)->syncSamples, (std::vector<uint32_t>{1, 26}));
    Bytes smilBytes = readFile(dir + "/split_out.smil");
    std::string smil(smilBytes.begin(), smilBytes.end());
    // The playlist names each chunk with the mp4: prefix.
    EXPECT_NE(smil.find("mp4:split_out_1.mp4"), std::string::npos);
    EXPECT_NE(smil.find("mp4:split_out_2.mp4"), std::string::npos);
    EXPECT_NE(run.log.find("FileChunk[1]: Created successfully.\n"), std::string::npos);
    EXPECT_NE(run.log.find("FileChunk[2]: Created successfully.\n"), std::string::npos);
}

TEST(Flattener, AFullDiskEndsWithARecordingError) {
    // Writes to /dev/full fail with ENOSPC. --force is given because the name already exists, and
    // the failure must surface as -201.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, videoSamples(4, 40, 4));
    std::string in = freshScratchPath("full_in.mp4");
    b.writeTo(in);
    EXPECT_EQ(convert(in, "/dev/full", Options{false, true, false}).status, -201);
}

TEST(Flattener, AnUncreatableOutputIsRefused) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, videoSamples(4, 40, 4));
    std::string in = freshScratchPath("nodir_in.mp4");
    b.writeTo(in);
    // A directory cannot be made below a regular file.
    EXPECT_EQ(convert(in, in + "/sub/out.mp4").status, -202);
}

// Descriptions 1, 2, 1: going back to description 1 opens a third chunk instead of appending to
// the first, so each chunk holds one fragment's 5 samples under a single description.
TEST(Flattener, DescriptionsUsedOutOfOrderEachGetTheirChunk) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    uint32_t const order[] = {1, 2, 1};
    for (int f = 0; f < 3; ++f) b.addFragment(1, videoSamples(5, 40, 5, 5 * f), order[f]);
    std::string in = freshScratchPath("order_in.mp4"), out = freshScratchPath("order_out.mp4");
    std::string dir = out.substr(0, out.rfind('/'));
    for (auto const& stale : {"order_out_1.mp4", "order_out_2.mp4", "order_out_3.mp4", "order_out.smil"})
        ::unlink((dir + "/" + stale).c_str());
    b.writeTo(in);
    ASSERT_EQ(convert(in, out, Options{true, false, false}).status, 0);
    for (auto const& chunk : {"order_out_1.mp4", "order_out_2.mp4", "order_out_3.mp4"}) {
        OutputFile o = readBack(dir + "/" + chunk);
        ASSERT_TRUE(o.track(1)) << chunk;
        EXPECT_EQ(o.track(1)->samples.size(), 5u);
        EXPECT_EQ(o.track(1)->stsdEntries, 1u);
    }
}

// Another program creates a file under the output name while the run goes
// on: without --force it is kept and the output takes a new name; with
// --force it is replaced.
TEST(Flattener, ANameTakenDuringTheRunIsReplacedOnlyWithForce) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, videoSamples(4, 40, 4));
    // A private directory keeps the name check exact: it must hold in.mp4, the output and, without
    // --force, one renamed file.
    std::string dir = testproc::makeTempDir("unfrag-taken");
    std::string in = dir + "/in.mp4", out = dir + "/out.mp4";
    b.writeTo(in);
    for (bool force : {false, true}) {
        Options options;
        options.force = force;
        Hooks hooks;
        // The competing file appears when the run logs its start, while the run is under way and
        // before it finishes its output.
        hooks.onText = [&](std::string const& text) {
            if (text == "\nConversion Begins...\n") writeFile(out, Bytes{9, 9});
        };
        ASSERT_EQ(convert(in, out, options, hooks).status, 0);
        std::vector<std::string> names = testsupport::namesIn(dir);
        if (force) {
            EXPECT_EQ(names, (std::vector<std::string>{"in.mp4", "out.mp4"}));
            EXPECT_TRUE(readBack(out).track(1));
        } else {
            EXPECT_EQ(readFile(out), (Bytes{9, 9}));
            ASSERT_EQ(names.size(), 3u);
            // The middle of the three names is taken as the renamed output, e.g. out.0.mp4 between
            // in.mp4 and out.mp4. It is removed afterwards so the --force pass starts with only
            // in.mp4 and out.mp4.
            std::string renamed = names[1];
            EXPECT_EQ(renamed.rfind("out.", 0), 0u) << renamed;
            EXPECT_NE(renamed, "out.mp4");
            EXPECT_TRUE(readBack(dir + "/" + renamed).track(1));
            ::unlink((dir + "/" + renamed).c_str());
        }
    }
    testproc::removeTree(dir);
}

// The playlist cannot be created after every chunk is complete: the run
// fails and takes its chunks with it, rather than leaving a set that looks
// complete without its playlist.
TEST(Flattener, AFailedSplitRunLeavesNoChunks) {
    // Fragments with descriptions 1 and 2 give two chunks. The playlist path lies in a directory
    // that does not exist, so the run fails with -202 and must leave only in.mp4.
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    for (int f = 0; f < 2; ++f) b.addFragment(1, videoSamples(5, 40, 5, 5 * f), f + 1);
    std::string dir = testproc::makeTempDir("unfrag-failedsplit");
    std::string in = dir + "/in.mp4";
    b.writeTo(in);
    Hooks hooks;
    hooks.smil = dir + "/missing/out.smil";
    EXPECT_EQ(convert(in, dir + "/out.mp4", Options{true, false, false}, hooks).status, -202);
    EXPECT_EQ(testsupport::namesIn(dir), std::vector<std::string>{"in.mp4"});
    testproc::removeTree(dir);
}

// Every chunk makes room in its tables for its own samples only: its boxes
// outside the media data take no more room than those of a chunk of a short
// input, however many samples the whole input has.
TEST(Flattener, ChunksAreSizedForTheirOwnSamples) {
    // input(n) alternates descriptions 1 and 2, so every fragment becomes its own chunk of 5
    // samples.
    auto input = [](int fragments) {
        FragmentedFileBuilder b;
        TrackSpec& video = b.addVideoTrack(1, 1000);
        video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
        for (int f = 0; f < fragments; ++f) b.addFragment(1, videoSamples(5, 40, 5, 5 * size_t(f)), f % 2 + 1);
        return b;
    };
    // The bytes outside the media data payload: the file size minus the media data's actual size.
    auto header = [](OutputFile const& file) { return file.bytes.size() - file.mdatActualSize; };
    std::string dir = testproc::makeTempDir("unfrag-chunksizes");
    input(2).writeTo(dir + "/short.mp4");
    ASSERT_EQ(convert(dir + "/short.mp4", dir + "/short_f.mp4", Options{true, false, false}).status, 0);
    OutputFile const shortChunk = readBack(dir + "/short_f_1.mp4");
    ASSERT_TRUE(shortChunk.track(1));
    ASSERT_EQ(shortChunk.track(1)->samples.size(), 5u);

    // With 40 fragments, each of the 40 chunks must have headers no larger than the short input's
    // chunk, so no table is sized for the whole input.
    int const chunks = 40;
    input(chunks).writeTo(dir + "/in.mp4");
    ASSERT_EQ(convert(dir + "/in.mp4", dir + "/out.mp4", Options{true, false, false}).status, 0);
    for (int k = 1; k <= chunks; ++k) {
        std::string const name = dir + "/out_" + std::to_string(k) + ".mp4";
        OutputFile chunk = readBack(name);
        ASSERT_TRUE(chunk.track(1)) << name;
        EXPECT_EQ(chunk.track(1)->samples.size(), 5u) << name;
        EXPECT_LE(header(chunk), header(shortChunk)) << name;
    }
    testproc::removeTree(dir);
}

// --force through a symbolic link replaces the file the link names and keeps
// the link.
TEST(Flattener, ForceThroughALinkReplacesItsFile) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, videoSamples(4, 40, 4));
    std::string dir = testproc::makeTempDir("unfrag-link");
    ASSERT_EQ(::mkdir((dir + "/store").c_str(), 0755), 0);
    b.writeTo(dir + "/in.mp4");
    writeFile(dir + "/store/kept.mp4", Bytes{1, 2, 3});
    // The link's target is relative, so it resolves inside dir. After the run, out.mp4 must still
    // be a link, store/kept.mp4 must hold the output, and store must hold no other name.
    ASSERT_EQ(::symlink("store/kept.mp4", (dir + "/out.mp4").c_str()), 0);
    ASSERT_EQ(convert(dir + "/in.mp4", dir + "/out.mp4", Options{false, true, false}).status, 0);
    struct stat st;
    ASSERT_EQ(::lstat((dir + "/out.mp4").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(readBack(dir + "/store/kept.mp4").track(1));
    EXPECT_EQ(testsupport::namesIn(dir + "/store"), std::vector<std::string>{"kept.mp4"});
    testproc::removeTree(dir);
}
