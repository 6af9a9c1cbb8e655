// Flattens real fragmented files made by ffmpeg and checks with ffmpeg and
// ffprobe that the output carries exactly the input's packets, the same key
// frames, and opens without a single warning. Skipped when ffmpeg or ffprobe
// is missing.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TableExactness.h"
#include "tests/tool/cli/ProcessRun.h"

namespace {

std::string const kFixtureDir = UNFRAG_SOURCE_DIR "/tests/fixtures";
std::string const kSuccess =
    "The conversion process starts... \nThe conversion process completes successfully... \n";

// What the tool prints for an input: metadata that the output cannot carry
// (items named through a `keys` box) is announced, once, also without -v.
std::string expectedOutput(std::string const& input) {
    if (input.find("metadata_keys") == std::string::npos) return kSuccess;
    return "The conversion process starts... \nWarning:\t-111\tFile has unsupported metadata format.\n"
           "The conversion process completes successfully... \n";
}

std::string toolPath() {
    char const* fromEnv = std::getenv("UNFRAG_BIN");
    if (fromEnv && *fromEnv) return fromEnv;
    return UNFRAG_BINARY_DIR "/bin/unfrag";
}

bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isMedia(std::string const& name) {
    auto endsWith = [&](char const* suffix) {
        std::string const s(suffix);
        return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".mp4") || endsWith(".f4v");
}

std::vector<std::string> mediaFilesIn(std::string const& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            if (isMedia(entry->d_name)) names.push_back(entry->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string extensionOf(std::string const& name) { return name.substr(name.rfind('.')); }

using testproc::lines;

std::vector<std::string> fields(std::string const& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        field.erase(0, field.find_first_not_of(' '));
        result.push_back(field);
    }
    return result;
}

// ffmpeg's packet list: the stream headers (time base, codec, extradata
// hash), and per stream the dts, pts, size and hash of every packet.
struct PacketList {
    std::vector<std::string> header;
    std::map<int, std::vector<std::string>> packets;
    std::string error;
};

// With keepTimes the times are shown as stored, not moved to start from the
// earliest stream's start (which a left-out stream may have set).
PacketList packetList(std::string const& path, bool keepTimes = false) {
    PacketList list;
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error"};
    if (keepTimes) args.push_back("-copyts");
    for (char const* arg : {"-i", path.c_str(), "-map", "0", "-c", "copy", "-f", "framemd5", "-"}) args.push_back(arg);
    testproc::Result r = testproc::run(args);
    if (r.status != 0 || !r.err.empty()) list.error = "ffmpeg failed on " + path + ": " + r.err;
    for (std::string const& line : lines(r.out)) {
        if (line[0] == '#') {
            if (line.rfind("#software", 0) != 0 && line.rfind("#stream#", 0) != 0) list.header.push_back(line);
            continue;
        }
        std::vector<std::string> f = fields(line);
        if (f.size() != 6) continue;
        // stream, dts, pts, duration, size, hash: the duration is left out.
        list.packets[std::atoi(f[0].c_str())].push_back(f[1] + "," + f[2] + "," + f[4] + "," + f[5]);
    }
    return list;
}

std::map<int, std::vector<std::string>> keyFlags(std::string const& path) {
    std::map<int, std::vector<std::string>> flags;
    testproc::Result r = testproc::run(
        {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,flags", "-of", "csv=p=0", path});
    for (std::string const& line : lines(r.out)) {
        std::vector<std::string> f = fields(line);
        // Only the key-frame mark: ffmpeg marks some packets of a fragmented
        // input as discardable for reasons of its own.
        if (f.size() == 2) flags[std::atoi(f[0].c_str())].push_back(f[1].substr(0, 1));
    }
    return flags;
}

std::vector<std::string> streamTypes(std::string const& path) {
    std::vector<std::string> types;
    testproc::Result r =
        testproc::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
    for (std::string const& line : lines(r.out)) types.push_back(line);
    return types;
}

struct Box {
    std::string type;
    std::uint64_t start;
    std::uint64_t size;
};

// The boxes between begin and end of a file's bytes, one level deep.
std::vector<Box> boxesIn(std::string const& data, std::uint64_t begin, std::uint64_t end) {
    auto be = [&](std::uint64_t at, int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
        return value;
    };
    std::vector<Box> boxes;
    std::uint64_t pos = begin;
    while (pos + 8 <= end) {
        std::uint64_t size = be(pos, 4);
        std::uint64_t header = 8;
        if (size == 1 && pos + 16 <= end) {
            size = be(pos + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        if (size < header || size > end - pos) break;
        boxes.push_back({data.substr(pos + 4, 4), pos, size});
        pos += size;
    }
    return boxes;
}

// A flattened file is ftyp, one moov without movie-extends box, optional
// XMP and one mdat: nothing of the fragmented layout may be left, and no
// sample table carries bytes beyond its entries, no handler name is left
// unterminated.
void expectPlainLayout(std::string const& path) {
    std::string const data = testproc::readFile(path);
    std::vector<Box> const top = boxesIn(data, 0, data.size());
    std::string types;
    for (Box const& box : top) types += box.type + " ";
    ASSERT_GE(top.size(), 3u) << types;
    EXPECT_EQ("ftyp", top.front().type) << types;
    EXPECT_EQ("mdat", top.back().type) << types;
    EXPECT_EQ(data.size(), top.back().start + top.back().size) << "the mdat ends the file";
    int movies = 0;
    for (Box const& box : top) {
        EXPECT_NE("moof", box.type) << types;
        EXPECT_NE("mfra", box.type) << types;
        if (box.type != "moov") continue;
        ++movies;
        for (Box const& child : boxesIn(data, box.start + 8, box.start + box.size)) {
            EXPECT_NE("mvex", child.type) << path;
        }
    }
    EXPECT_EQ(1, movies) << types;
    for (std::string const& fault : testsupport::sampleTableFaults(data)) ADD_FAILURE() << path << ": " << fault;
    for (std::string const& fault : testsupport::handlerFaults(data)) ADD_FAILURE() << path << ": " << fault;
}

// ffprobe's strictest reading must not find anything to say.
void expectOpensSilently(std::string const& path) {
    testproc::Result r = testproc::run({"ffprobe", "-v", "warning", "-strict", "strict", path});
    EXPECT_EQ(0, r.status) << path;
    EXPECT_EQ("", r.err) << path;
}

testproc::Result flatten(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath());
    return testproc::run(args);
}

bool mediaToolsMissing() {
    static bool const missing = !testproc::haveProgram("ffmpeg") || !testproc::haveProgram("ffprobe");
    return missing;
}

// Whether out is in moved by one constant in both decode and presentation
// times: the same packets, shown at another start.
bool shiftedUniformly(std::vector<std::string> const& in, std::vector<std::string> const& out) {
    if (in.size() != out.size() || in.empty()) return false;
    auto split = [](std::string const& packet) { return fields(packet); };
    long long const delta = std::atoll(split(out[0])[0].c_str()) - std::atoll(split(in[0])[0].c_str());
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::vector<std::string> const a = split(in[i]);
        std::vector<std::string> const b = split(out[i]);
        if (a[2] != b[2] || a[3] != b[3]) return false;
        for (int t : {0, 1}) {
            if (std::atoll(b[t].c_str()) - std::atoll(a[t].c_str()) != delta) return false;
        }
    }
    return true;
}

// Inputs with negative composition offsets: ffmpeg lifts the offsets of a
// fragmented file itself when it reads one, which shows its video a frame
// late against the audio; the output shows every frame where the boxes
// say, so ffmpeg reads the same packets one constant earlier.
bool hasNegativeOffsets(std::string const& input) {
    for (char const* variant : {"cmaf", "ismv", "negative_cts"}) {
        if (input.find(variant) != std::string::npos) return true;
    }
    return false;
}

void checkFlatten(std::string const& input, std::string const& workDir) {
    SCOPED_TRACE("input " + input);
    std::string const output = workDir + "/flat" + extensionOf(input);
    testproc::Result r = flatten({"-f", "-i", input, "-o", output});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(expectedOutput(input), r.out);
    ASSERT_TRUE(exists(output));

    PacketList const in = packetList(input);
    PacketList const out = packetList(output);
    ASSERT_EQ("", in.error);
    EXPECT_EQ("", out.error);
    ASSERT_FALSE(in.packets.empty());
    EXPECT_EQ(in.header, out.header);
    EXPECT_EQ(in.packets.size(), out.packets.size());
    for (auto const& stream : in.packets) {
        auto const found = out.packets.find(stream.first);
        ASSERT_NE(out.packets.end(), found) << "stream " << stream.first << " is missing";
        if (hasNegativeOffsets(input) && shiftedUniformly(stream.second, found->second)) continue;
        EXPECT_EQ(stream.second, found->second) << "packets of stream " << stream.first << " differ";
    }
    EXPECT_EQ(keyFlags(input), keyFlags(output));
    expectOpensSilently(output);
    expectPlainLayout(output);
}

// Packets of one kind of stream (video, audio), in playing order.
using PacketsByKind = std::map<std::string, std::vector<std::string>>;

void appendByKind(PacketsByKind& all, std::string const& path) {
    PacketList const list = packetList(path);
    EXPECT_EQ("", list.error);
    std::vector<std::string> const types = streamTypes(path);
    for (auto const& stream : list.packets) {
        ASSERT_LT(static_cast<std::size_t>(stream.first), types.size());
        std::vector<std::string>& target = all[types[stream.first]];
        for (std::string const& packet : stream.second) {
            // Only size and hash: each chunk restarts its own time line.
            std::vector<std::string> f = fields(packet);
            target.push_back(f[2] + "," + f[3]);
        }
    }
}

void checkSplit(std::string const& input, std::string const& workDir) {
    SCOPED_TRACE("input " + input + " with --split");
    std::string const ext = extensionOf(input);
    std::string const output = workDir + "/split" + ext;
    testproc::Result r = flatten({"-f", "-s", "-i", input, "-o", output});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(expectedOutput(input), r.out);
    EXPECT_FALSE(exists(output)) << "nothing is written under the output name itself";

    std::string const playlist = testproc::readFile(workDir + "/split.smil");
    EXPECT_NE(std::string::npos, playlist.find("<smil ")) << playlist;

    PacketsByKind expected;
    appendByKind(expected, input);
    PacketsByKind chunks;
    int count = 0;
    for (int n = 1; exists(workDir + "/split_" + std::to_string(n) + ext); ++n) {
        std::string const chunk = workDir + "/split_" + std::to_string(n) + ext;
        expectOpensSilently(chunk);
        expectPlainLayout(chunk);
        appendByKind(chunks, chunk);
        count = n;
    }
    ASSERT_GE(count, 1) << "no chunk was written";
    EXPECT_NE(std::string::npos, playlist.find("split_" + std::to_string(count) + ext))
        << "the last chunk is always in the playlist";
    EXPECT_EQ(expected, chunks);
}

class Fixture : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (mediaToolsMissing()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        ASSERT_TRUE(exists(toolPath())) << "the tool is not built: " << toolPath();
        m_dir = testproc::makeTempDir("unfrag-e2e");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { testproc::removeTree(m_dir); }

    std::string m_dir;
};

TEST_P(Fixture, FlattenedFileCarriesTheSamePackets) { checkFlatten(kFixtureDir + "/" + GetParam(), m_dir); }

TEST_P(Fixture, SplitChunksCarryThePacketsInOrder) { checkSplit(kFixtureDir + "/" + GetParam(), m_dir); }

std::string testName(::testing::TestParamInfo<std::string> const& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Bundled, Fixture, ::testing::ValuesIn(mediaFilesIn(kFixtureDir)), testName);

TEST(Fixtures, BundledSetIsThere) {
    EXPECT_GE(mediaFilesIn(kFixtureDir).size(), 5u) << "run tests/fixtures/make_fixtures.sh";
}

// Runs the fixture script in one of its modes, writing into dir/in.
testproc::Result makeFixtures(std::string const& mode, std::string const& dir) {
    return testproc::run({"bash", kFixtureDir + "/make_fixtures.sh", mode, dir + "/in"});
}

// Flattens and splits every input made into dir/in, each in a work folder of
// its own.
void checkEveryInput(std::string const& dir, std::size_t atLeast) {
    std::vector<std::string> const inputs = mediaFilesIn(dir + "/in");
    EXPECT_GE(inputs.size(), atLeast);
    for (std::string const& name : inputs) {
        std::string const work = dir + "/" + name + ".out";
        ::mkdir(work.c_str(), 0700);
        checkFlatten(dir + "/in/" + name, work);
        checkSplit(dir + "/in/" + name, work);
    }
}

// Further muxer variants, made afresh so that they follow the installed ffmpeg.
TEST(Generated, EveryVariantFlattensAndSplits) {
    if (mediaToolsMissing()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    ASSERT_TRUE(exists(toolPath())) << "the tool is not built: " << toolPath();
    std::string const dir = testproc::makeTempDir("unfrag-e2e-gen");
    ASSERT_FALSE(dir.empty());
    testproc::Result made = makeFixtures("--extra", dir);
    ASSERT_EQ(0, made.status) << made.err;
    checkEveryInput(dir, 5u);
    testproc::removeTree(dir);
}

// The other muxer family, when its command-line tool is installed.
TEST(Generated, OtherMuxerFilesFlattenAndSplit) {
    if (mediaToolsMissing() || !testproc::haveProgram("gst-launch-1.0")) {
        GTEST_SKIP() << "ffmpeg, ffprobe or gst-launch-1.0 is not installed";
    }
    ASSERT_TRUE(exists(toolPath())) << "the tool is not built: " << toolPath();
    std::string const dir = testproc::makeTempDir("unfrag-e2e-gst");
    ASSERT_FALSE(dir.empty());
    testproc::Result made = makeFixtures("--gst", dir);
    if (made.status != 0) {
        testproc::removeTree(dir);
        GTEST_SKIP() << "the muxer plug-ins are missing: " << made.err;
    }
    checkEveryInput(dir, 7u);
    testproc::removeTree(dir);
}

// Per kind of stream (video, audio), the packets of the first such stream.
PacketsByKind firstStreamOfEachKind(std::string const& path) {
    PacketsByKind result;
    PacketList const list = packetList(path, true);
    EXPECT_EQ("", list.error);
    std::vector<std::string> const types = streamTypes(path);
    for (auto const& stream : list.packets) {
        if (static_cast<std::size_t>(stream.first) >= types.size()) continue;
        result.insert({types[stream.first], stream.second});
    }
    return result;
}

// A track the tool leaves out (a second audio track, subtitles, a timecode,
// audio or video it cannot describe) costs that track only: the run
// succeeds and announces it, without verbose output, in one line naming its
// track ID; the rest keeps every packet, and the output opens silently.
TEST(Generated, TracksLeftOutCostNothingElse) {
    if (mediaToolsMissing()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    ASSERT_TRUE(exists(toolPath())) << "the tool is not built: " << toolPath();
    std::string const dir = testproc::makeTempDir("unfrag-e2e-drop");
    ASSERT_FALSE(dir.empty());
    testproc::Result made = makeFixtures("--dropped", dir);
    ASSERT_EQ(0, made.status) << made.err;
    std::vector<std::string> const inputs = mediaFilesIn(dir + "/in");
    EXPECT_GE(inputs.size(), 3u);
    for (std::string const& name : inputs) {
        SCOPED_TRACE("input " + name);
        std::string const input = dir + "/in/" + name;
        std::string const output = dir + "/flat_" + name;
        testproc::Result r = flatten({"-f", "-i", input, "-o", output});
        ASSERT_EQ(0, r.status) << r.out << r.err;
        std::vector<std::string> said = lines(r.out);
        ASSERT_GE(said.size(), 2u) << r.out;
        EXPECT_EQ(kSuccess, said.front() + "\n" + said.back() + "\n");
        std::vector<std::string> const announced(said.begin() + 1, said.end() - 1);
        for (std::string const& line : announced) {
            // A track's reason: its kind, or what it holds.
            EXPECT_TRUE(line.find("Warning:\t-10") == 0 || line.find("Warning:\t-129\t") == 0) << line;
            EXPECT_NE(std::string::npos, line.find(" (track ID ")) << line;
        }
        expectOpensSilently(output);
        expectPlainLayout(output);
        PacketsByKind const in = firstStreamOfEachKind(input);
        PacketsByKind const out = firstStreamOfEachKind(output);
        EXPECT_FALSE(out.empty());
        EXPECT_FALSE(announced.empty());
        EXPECT_EQ(streamTypes(input).size() - streamTypes(output).size(), announced.size()) << r.out;
        for (auto const& kind : out) {
            auto const found = in.find(kind.first);
            ASSERT_NE(in.end(), found) << kind.first;
            EXPECT_EQ(found->second, kind.second) << "packets of the " << kind.first << " stream differ";
        }
    }
    testproc::removeTree(dir);
}

}  // namespace
