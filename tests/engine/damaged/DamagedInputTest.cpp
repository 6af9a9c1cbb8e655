// Damaged inputs through the whole tool: each ends with its parse status and
// message, in bounded time and memory, and a success is only accepted when
// the output it left is a consistent file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Presentation.h"

using namespace damaged;
using namespace testsupport;

namespace {

std::string const kNoMovie = "Parsing Exception:\t-13\tNo movie box in file.";
std::string const kReadError = "Parsing Exception:\t-5\tFile read error.";
std::string const kTruncated = "Parsing Exception:\t-18\tTruncated box.";
std::string const kNoFragments = "Parsing Exception:\t-39\tFile does not contain fragments.";
std::string const kFlv = "Parsing Exception:\t-26\tFile appears to be FLV with wrong extension.";
std::string const kNoTracks = "Parsing Exception:\t-14\tNo valid tracks in file.";
std::string const kSuccess = "The conversion process completes successfully... ";

void expectBounded(ToolRun const& run, std::string const& what) {
    EXPECT_EQ(run.signal, 0) << what << ": killed by signal " << run.signal << "\n" << run.out;
    EXPECT_LT(run.seconds, kMaxSeconds) << what;
    EXPECT_LT(run.maxRssKb, kMaxRssKb) << what;
}

// A success must leave an output that reads back cleanly and, when its
// samples are real media (not the builder's stand-ins), that ffprobe opens
// without a word.
void expectConsistentOutput(Conversion const& c, std::string const& what, bool probe) {
    std::vector<std::string> errors;
    enginetest::readOutput(c.output, errors);
    for (auto const& e : errors) ADD_FAILURE() << what << ": " << e;
    if (!probe) return;
    bool probed = false;
    std::string said = ffprobeComplaints(c.output, &probed);
    EXPECT_EQ(said, "") << what;
}

void expectOutcome(Bytes const& input, int status, std::string const& message, std::string const& what,
                   bool split = false, bool probe = false, bool truncated = false) {
    Conversion c = convertBytes(input, split);
    expectBounded(c.run, what);
    EXPECT_EQ(c.run.exitCode, status) << what << "\n" << c.run.out;
    EXPECT_EQ(lastLine(c.run.out), message) << what;
    if (status == 0) {
        EXPECT_EQ(truncated, c.run.out.find(kTruncatedWarning) != std::string::npos) << what << "\n" << c.run.out;
    }
    if (status == 0 && c.run.exitCode == 0 && !split) expectConsistentOutput(c, what, probe);
    // A refusal leaves nothing beside its input: no output, chunk, playlist
    // or temporary file.
    if (c.run.exitCode != 0) {
        EXPECT_EQ(namesIn(c.dir), std::vector<std::string>{"in.mp4"}) << what;
    }
    removeDir(c.dir);
}

Bytes fixture(char const* name) { return readFile(std::string(UNFRAG_SOURCE_DIR) + "/tests/fixtures/" + name); }

struct Box {
    size_t start, end;
    std::string type;
};

uint64_t be(Bytes const& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

// Every box of the file, containers opened, in file order.
void walk(Bytes const& b, size_t start, size_t end, int depth, std::vector<Box>& out, std::vector<Box>& top) {
    static std::set<std::string> const containers{"moov", "trak", "mdia", "minf", "stbl", "mvex", "moof",
                                                   "traf", "edts", "dinf", "udta", "mfra"};
    size_t p = start;
    while (p + 8 <= end) {
        uint64_t size = be(b, p, 4);
        size_t header = 8;
        if (size == 1) {
            size = be(b, p + 8, 8);
            header = 16;
        }
        if (size == 0) size = end - p;
        if (size < header || p + size > end) return;
        Box box{p, p + size, std::string(reinterpret_cast<char const*>(&b[p + 4]), 4)};
        out.push_back(box);
        if (depth == 0) top.push_back(box);
        if (containers.count(box.type)) walk(b, p + header, p + size, depth + 1, out, top);
        p += size;
    }
}

// What a fixture cut at `cut` must end with, from where the cut falls among
// the top-level boxes. A cut inside the movie box leaves nothing to flatten,
// and so does one that leaves no sample whole. Any other cut leaves a
// recording cut short, which must convert into a consistent file of every
// sample the cut left whole; a cut that is not between whole boxes, or that
// leaves a fragment without its media data, is announced with warning 117
// (printed also without -v).
struct Expected {
    int status;
    std::string message;
    bool truncated;
};

Expected expectedForCut(std::vector<Box> const& top, Bytes const& part) {
    size_t const cut = part.size();
    size_t moovEnd = 0;
    for (auto const& b : top)
        if (b.type == "moov") moovEnd = b.end;
    if (cut < moovEnd) {
        for (auto const& b : top)
            if (b.type == "moov" && b.start < cut) return {18, kTruncated, false};
        return {13, kNoMovie, false};
    }
    bool anyWhole = false;
    for (PresentedTrack const& track : readCutPresentation(part).tracks) anyWhole = anyWhole || !track.samples.empty();
    if (!anyWhole) return {14, kNoTracks, false};
    for (auto const& b : top) {
        if (b.start < cut && cut < b.end) return {0, kSuccess, true};
        if (b.end == cut && b.type == "moof") return {0, kSuccess, true};
    }
    return {0, kSuccess, false};
}

void cutEverywhere(char const* name, bool split) {
    Bytes const whole = fixture(name);
    std::vector<Box> boxes, top;
    walk(whole, 0, whole.size(), 0, boxes, top);
    ASSERT_FALSE(top.empty());
    std::set<size_t> cuts;
    for (auto const& b : boxes) {
        cuts.insert(b.start);
        cuts.insert(b.end);
        if (b.type == "mdat") {
            // Inside the first sample, in the middle, inside the last one.
            cuts.insert(b.start + 9);
            cuts.insert(b.start + (b.end - b.start) / 2);
            cuts.insert(b.end - 1);
        }
    }
    cuts.erase(0);
    for (size_t cut : cuts) {
        Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        Expected e = expectedForCut(top, part);
        expectOutcome(part, e.status, e.message, std::string(name) + " cut at " + std::to_string(cut), split, true,
                      e.truncated);
    }
}

}  // namespace

TEST(DamagedInput, AudioFixtureCutAtEveryBoxBoundaryAndInsideSamples) {
    cutEverywhere("audio_only_aac.mp4", false);
}

TEST(DamagedInput, VideoFixtureCutAtEveryBoxBoundaryAndInsideSamples) {
    cutEverywhere("h264_main_nobframes_aac_omit_tfhd.mp4", false);
}

// Splitting takes its own road through the second pass; chunk files are not
// read back here, only the ending is checked.
TEST(DamagedInput, VideoFixtureCutAndSplit) { cutEverywhere("h264_main_nobframes_aac_omit_tfhd.mp4", true); }

TEST(DamagedInput, FilesTooShortForABoxHaveNoMovie) {
    Bytes const whole = fixture("audio_only_aac.mp4");
    expectOutcome(Bytes{}, 13, kNoMovie, "empty file");
    for (size_t n = 1; n <= 7; ++n)
        expectOutcome(Bytes(whole.begin(), whole.begin() + n), 13, kNoMovie, std::to_string(n) + " bytes");
}

// A recording that holds no sample whole has nothing to flatten: it is
// refused as an input without a usable track is, in every mode, and leaves
// no output, chunk or playlist.
TEST(DamagedInput, NoWholeSampleIsNoTrack) {
    Bytes const whole = smallMovie().build();
    size_t const moof = findBox(whole, "moof");
    size_t const mdat = findBox(whole, "mdat");
    ASSERT_NE(moof, std::string::npos);
    ASSERT_NE(mdat, std::string::npos);
    auto prefix = [&](size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)); };
    // The file ends after the first movie fragment's boxes, inside the
    // size it states.
    Bytes pastTheEnd = prefix(mdat);
    putU32(pastTheEnd, moof, static_cast<uint32_t>(mdat - moof + 100));
    struct Case {
        char const* name;
        Bytes bytes;
    } const cases[] = {{"the movie box alone", prefix(moof)},
                       {"cut inside the first movie fragment", prefix(moof + 20)},
                       {"cut inside the first sample", prefix(mdat + 8 + 3)},
                       {"a first movie fragment that runs past the file, which ends inside it", pastTheEnd}};
    for (auto const& c : cases) {
        for (auto const& track : readCutPresentation(c.bytes).tracks) ASSERT_TRUE(track.samples.empty()) << c.name;
        for (int mode = 0; mode < 3; ++mode) {
            bool const split = mode == 1, correct = mode == 2;
            std::string const what = std::string(c.name) + (split ? " with -s" : correct ? " with -c" : "");
            Conversion const run = convertBytes(c.bytes, split, correct);
            expectBounded(run.run, what);
            EXPECT_EQ(14, run.run.exitCode) << what << "\n" << run.run.out;
            EXPECT_EQ(kNoTracks, lastLine(run.run.out)) << what;
            EXPECT_EQ(namesIn(run.dir), std::vector<std::string>{"in.mp4"}) << what;
            removeDir(run.dir);
        }
    }
}

// A damaged box type reaches the console as text: bytes that are not
// printable (control bytes, bytes above 0x7e) and the backslash are shown as
// \xNN, the printable ones as they are.
TEST(DamagedInput, DamagedBoxTypeIsShownEscaped) {
    struct Case {
        char const* type;
        std::string shown;
    } const cases[] = {{"\x01\x1b[2", "\\x01\\x1b[2"},
                       {"t\xe9\\d", "t\\xe9\\x5cd"},
                       {"\r\n\t\x7f", "\\x0d\\x0a\\x09\\x7f"},
                       {"tfhx", "tfhx"}};
    for (auto const& c : cases) {
        Bytes bytes = smallMovie().build();
        size_t const tfhd = findBox(bytes, "tfhd");
        ASSERT_NE(tfhd, std::string::npos);
        std::copy(c.type, c.type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(tfhd + 4));
        expectOutcome(bytes, 123, "Parsing Exception:\t-123\tUnrecognized box version: " + c.shown, c.shown);
    }
}

TEST(DamagedInput, FlvSignatureIsNamed) {
    Bytes flv{'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    flv.resize(64, 0);
    expectOutcome(flv, 26, kFlv, "FLV signature");
}

TEST(DamagedInput, PlainMovieHasNoFragments) {
    FragmentedFileBuilder b = smallMovie();
    b.writeMvex = false;
    b.fragments.clear();
    b.extraTopLevelBoxes.push_back(makeBox("mdat", Bytes(100, 0x11)));
    expectOutcome(b.build(), 39, kNoFragments, "crafted plain movie");
}

TEST(DamagedInput, PlainMovieFromFfmpegHasNoFragments) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string const dir = makeDir("unfrag-plain");
    std::string const path = dir + "/plain.mp4";
    ToolRun made;
    std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
                          "sine=duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    expectOutcome(readFile(path), 39, kNoFragments, "ffmpeg plain movie");
    removeDir(dir);
}

TEST(DamagedInput, RandomBytesEndWithAParseStatus) {
    std::mt19937 random(20240611);
    for (size_t size : {8u, 64u, 4096u, 100000u}) {
        for (int round = 0; round < 3; ++round) {
            Bytes noise(size);
            for (auto& byte : noise) byte = static_cast<uint8_t>(random());
            Conversion c = convertBytes(noise);
            std::string what = std::to_string(size) + " random bytes";
            expectBounded(c.run, what);
            EXPECT_NE(c.run.exitCode, 0) << what;
            std::string const expected = "Parsing Exception:\t-" + std::to_string(c.run.exitCode) + "\t";
            EXPECT_EQ(lastLine(c.run.out).compare(0, expected.size(), expected), 0) << what << "\n" << c.run.out;
            removeDir(c.dir);
        }
    }
}

namespace {

// One box of the small movie given a damaged 32-bit size (and, for size 1, a
// 64-bit size following it in place of the box's first payload bytes).
struct SizeCase {
    char const* box;
    uint32_t size;
    uint64_t largeSize;
    int status;
    std::string message;
    bool truncated = false;  // a success that warns of a cut tail
};

}  // namespace

TEST(DamagedInput, DamagedBoxSizes) {
    uint64_t const huge = ~0ull;
    std::vector<SizeCase> const cases{
        // A movie box reaching to the end of the file swallows the fragments
        // as unknown children: a recording without samples, still consistent.
        {"moov", 0, 0, 0, kSuccess},
        {"moov", 1, huge, 18, kTruncated},
        {"moov", 7, 0, 18, kTruncated},
        {"trak", 0, 0, 18, kTruncated},
        {"trak", 1, huge, 18, kTruncated},
        {"trak", 7, 0, 18, kTruncated},
        {"stsd", 1, huge, 18, kTruncated},
        {"stsd", 7, 0, 18, kTruncated},
        {"traf", 0, 0, 18, kTruncated},
        {"trun", 1, huge, 18, kTruncated},
        {"trun", 7, 0, 18, kTruncated},
        // At the top of the file, after the movie box, a header that is no
        // whole box hides nothing after it: the media data of the fragment
        // it stood for is announced as no run's, and the next fragment is
        // read.
        {"moof", 7, 0, 0, kSuccess},
        // A movie fragment whose size runs past the end of the whole file,
        // or is unknown (0), ends where the boxes after it start, and they
        // are read; here the 64-bit size took the place of its header box,
        // and what is left of that is damage.
        {"moof", 0, 0, 0, kSuccess},
        {"moof", 0x80000000u, 0, 0, kSuccess},
        {"moof", 10000000, 0, 0, kSuccess},
        {"moof", 1, huge, 18, kTruncated},
        // So does media data: the fragment after it is read, and the file
        // is whole. (The last media data may run past the end, as an
        // unfinished recording's does: LeftOut.MediaDataPastTheEndIsAnnounced.)
        {"mdat", 0, 0, 0, kSuccess},
        {"mdat", 1, huge, 0, kSuccess},
        // A media-data header that is no box hides neither the samples in
        // it, read where their runs say, nor the fragment after it.
        {"mdat", 7, 0, 0, kSuccess},
    };
    for (auto const& c : cases) {
        Bytes bytes = smallMovie().build();
        size_t at = findBox(bytes, c.box);
        ASSERT_NE(at, std::string::npos) << c.box;
        putU32(bytes, at, c.size);
        if (c.size == 1) putU64(bytes, at + 8, c.largeSize);
        std::string what = std::string(c.box) + " of size " + std::to_string(c.size);
        expectOutcome(bytes, c.status, c.message, what, false, false, c.truncated);
    }
    // The cut tail holds no media: samples said to lie there (the last media
    // data's header is no box, and nothing after it is one) are damage,
    // named with the track, its samples' bytes and the tail.
    FragmentedFileBuilder const movie = smallMovie();
    Bytes bytes = movie.build();
    size_t at = findBox(bytes, "mdat");
    for (size_t next = at; next != std::string::npos; next = findBox(bytes, "mdat", next + 8)) at = next;
    ASSERT_NE(at, std::string::npos);
    putU32(bytes, at, 7);
    auto const& lastTraf = movie.fragments.back().trafs.back();
    size_t runBytes = 0;
    for (SampleSpec const& sample : lastTraf.runs[0].samples) runBytes += sample.data.size();
    std::string const named = "Track ID " + std::to_string(lastTraf.trackId) +
                              ": a track run puts its samples at bytes " + std::to_string(at + 8) + " to " +
                              std::to_string(at + 8 + runBytes - 1) + ", over the bytes from " + std::to_string(at) +
                              " on, which are no whole box: its data offset, or its track fragment's base data "
                              "offset, does not fit.";
    expectOutcome(bytes, 28, named, "last mdat of size 7");
}

// A fragment header or track fragment that lies outside its movie fragment
// (a movie-fragment size that ends before it), or a movie fragment inside
// another, is a damaged fragment table, named as such in every mode.
TEST(DamagedInput, FragmentBoxesOutOfPlaceAreDamagedTables) {
    FragmentedFileBuilder twoTrafs = smallMovie();
    twoTrafs.fragments[0].trafs.push_back(twoTrafs.fragments[1].trafs[0]);
    twoTrafs.fragments.pop_back();
    Bytes const twoTrafBytes = twoTrafs.build();
    size_t const moof = findBox(twoTrafBytes, "moof");
    size_t const secondTraf = findBox(twoTrafBytes, "traf", findBox(twoTrafBytes, "traf") + 8);
    ASSERT_NE(secondTraf, std::string::npos);
    auto shortMoof = [&](uint32_t size) {
        Bytes bytes = twoTrafBytes;
        putU32(bytes, moof, size);
        return bytes;
    };
    FragmentedFileBuilder nested = smallMovie();
    nested.fragments[1].moofBoxes.push_back(makeBox("moof", {}));
    struct Case {
        char const* name;
        Bytes bytes;
    } const cases[] = {
        {"a movie fragment that ends after its header", shortMoof(8 + 16)},
        {"a movie fragment that ends before its header", shortMoof(8)},
        {"a movie fragment that ends after its first track fragment", shortMoof(uint32_t(secondTraf - moof))},
        {"a movie fragment inside another", nested.build()},
    };
    for (auto const& c : cases) {
        for (bool split : {false, true}) expectOutcome(c.bytes, 28, kTables, c.name, split);
    }
}

namespace {

// An entry count in a table box replaced by 2^32-1.
struct CountCase {
    char const* box;
    size_t countOffset;  // from the box's start
    int status;
    std::string message;
};

}  // namespace

TEST(DamagedInput, HugeEntryCounts) {
    // Entries the box has no room for are a damaged table that names the box.
    std::vector<CountCase> const cases{
        {"trun", 12, 28, tooShort("trun")},
        {"stsd", 12, 18, kTruncated},
        {"elst", 12, 28, tooShort("elst")},
        // The input's own sample tables are read: a count must fit its box.
        {"stts", 12, 18, kTruncated},
        {"trex", 16, 0, kSuccess},
    };
    for (auto const& c : cases) {
        Bytes bytes = smallMovie().build();
        size_t at = findBox(bytes, c.box);
        ASSERT_NE(at, std::string::npos) << c.box;
        putU32(bytes, at + c.countOffset, 0xFFFFFFFFu);
        for (bool split : {false, true})
            expectOutcome(bytes, c.status, c.message, std::string(c.box) + " count 2^32-1", split);
    }
}

// A run whose data lies in a movie-fragment box would copy the box's own
// bytes out as media: whether its data offset points back into its own
// box (wherever the run starts there, or the samples merely reach into it)
// or on into the next one, as when a fragment's media data is lost, it is
// a broken table. The line after the status names the track, where its
// samples lie and the box.
void expectRunOverMoof(Bytes const& file, uint32_t trackId, size_t runStart, size_t moof, std::string const& what) {
    size_t const moofEnd = moof + bigEndianAt(file.data(), moof, 4);
    std::string const track = "Track ID " + std::to_string(trackId) + ": a track run puts its samples at bytes " +
                              std::to_string(runStart) + " to ";
    std::string const box = ", over the movie fragment box (moof) at bytes " + std::to_string(moof) + " to " +
                            std::to_string(moofEnd - 1) +
                            ": its data offset, or its track fragment's base data offset, does not fit.";
    for (bool split : {false, true}) {
        Conversion c = convertBytes(file, split);
        expectBounded(c.run, what);
        EXPECT_EQ(28, c.run.exitCode) << what << "\n" << c.run.out;
        std::string const named = lastLine(c.run.out);
        EXPECT_NE(std::string::npos, c.run.out.find(kTables + "\n" + named + "\n")) << what << "\n" << c.run.out;
        EXPECT_EQ(0u, named.find(track)) << what << "\n" << named;
        EXPECT_NE(std::string::npos, named.find(box)) << what << "\n" << named;
        EXPECT_EQ(namesIn(c.dir), std::vector<std::string>{"in.mp4"}) << what;
        removeDir(c.dir);
    }
}

TEST(DamagedInput, SamplesInsideAFragmentBoxAreNamed) {
    for (int32_t offset : {0, 8, 40, -16}) {
        FragmentedFileBuilder b = smallMovie();
        size_t const moof = findBox(b.build(), "moof");
        b.fragments[0].trafs[0].runs[0].dataOffsetOverride = offset;
        if (offset < 0) b.fragments[0].trafs[0].baseDataOffsetOverride = moof;
        expectRunOverMoof(b.build(), 1, size_t(int64_t(moof) + offset), moof,
                          "data offset " + std::to_string(offset) + " into the moof");
    }
    FragmentedFileBuilder b = smallMovie();
    Bytes const whole = b.build();
    size_t const first = findBox(whole, "moof");
    size_t const second = findBox(whole, "moof", first + 8);
    ASSERT_NE(second, std::string::npos);
    b.fragments[0].trafs[0].runs[0].dataOffsetOverride = static_cast<int32_t>(second - first + 8);
    expectRunOverMoof(b.build(), 1, second + 8, second, "data offset into the next moof");
}

// ffmpeg's global index (`global_sidx`) goes before the fragments once they
// are written, but without `default_base_moof` their base data offsets
// were written before it: every run's data lies that much early, over its
// own movie fragment.
TEST(DamagedInput, BaseOffsetsWrittenBeforeAGlobalIndexAreNamed) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Bytes const file = ffmpegRecording("2", "2", "-movflags +frag_keyframe+delay_moov+empty_moov+global_sidx");
    ASSERT_FALSE(file.empty()) << "could not make the recording";
    size_t const moof = findBox(file, "moof");
    size_t const tfhd = findBox(file, "tfhd", moof);
    ASSERT_NE(std::string::npos, tfhd);
    ASSERT_EQ(1u, file[tfhd + 11] & 1u) << "no base data offset";
    size_t const trun = findBox(file, "trun", tfhd);
    ASSERT_NE(std::string::npos, trun);
    uint64_t const base = bigEndianAt(file.data(), tfhd + 16, 8);
    uint32_t const offset = uint32_t(bigEndianAt(file.data(), trun + 16, 4));
    expectRunOverMoof(file, uint32_t(bigEndianAt(file.data(), tfhd + 12, 4)), size_t(base + offset), moof,
                      "ffmpeg's base offsets before its global index");
}

// An input that is no regular file is refused as one that cannot be opened,
// with what it is; a FIFO nobody writes to must not keep the tool waiting in
// open().
TEST(DamagedInput, InputsThatAreNoFileAreRefusedWithoutWaiting) {
    std::string const dir = makeDir("unfrag-nofile");
    std::string const fifo = dir + "/fifo.mp4";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string const noRegularFile =
        "The input is no regular file (a pipe, a socket or a device): it is read twice, and its size must be known";
    std::pair<std::string, std::string> const cases[] = {
        {fifo, noRegularFile}, {dir, "Is a directory"}, {"/dev/null", noRegularFile}};
    for (bool split : {false, true}) {
        for (auto const& c : cases) {
            std::vector<std::string> args{"-i", c.first, "-o", dir + "/out.mp4"};
            if (split) args.push_back("-s");
            ToolRun const run = runTool(args, 10);
            EXPECT_EQ(0, run.signal) << c.first << ": still waiting when killed";
            EXPECT_EQ(4, run.exitCode) << c.first << "\n" << run.out;
            EXPECT_NE(std::string::npos, run.out.find("Parsing Exception:\t-4\tCannot open file.\n" + c.second + "\n"))
                << c.first << "\n" << run.out;
            EXPECT_EQ(c.second, lastLine(run.out)) << c.first;
        }
    }
    EXPECT_EQ(std::vector<std::string>{"fifo.mp4"}, testsupport::namesIn(dir));
    removeDir(dir);
}
