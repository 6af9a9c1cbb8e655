// Drives the built tool through its command line: help, usage, version,
// parser errors, incorrect usage, exit statuses and the names it derives.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/NBSystemPath.h"
#include "engine/OutputRefusals.h"
#include "tests/support/MediaTools.h"
#include "tests/tool/cli/ProcessRun.h"

namespace {

// Both the runs and the expected parser-error texts use this one path, because the tool echoes the
// program name exactly as it was passed to it as the first argument.
std::string toolPath() { return mediatools::toolPath(); }

// This is the whole output of -V and --version, and the head of kHelp and kUsage. The leading and
// trailing blank lines are part of each comparison, because every case matches the full standard
// output byte for byte.
std::string const kBanner =
    "\nUnfragger version 1.0.1.535963 - Utility to flatten fragmented f4v/mp4 media files to a "
    "non-fragmented f4v/mp4 file.\n\n";

// Boost.Program_options' own layout of the option table, then one more line end.
std::string const kHelp = kBanner +
    "Available Options::\n"
    "  -h [ --help ]         show help message\n"
    "  -u [ --usage ]        display example usage\n"
    "  -V [ --version ]      print version string\n"
    "  -v [ --verbose ]      turn on verbose output\n"
    "  -i [ --input ] arg    name of file to be flattened\n"
    "  -o [ --output ] arg   name of flattened output file\n"
    "  -s [ --split ]        to split the file or not\n"
    "  -f [ --force ]        to overwrite the existing file or not\n"
    "  -c [ --correct ]      to correct the file or not\n"
    "\n";

// This is the expected output of -u. The space before the line end after xyz789.f4v belongs to the
// text being compared.
std::string const kUsage = kBanner +
    "Example Usage:\n\n"
    "    unfrag -s -i abc123.f4v -o xyz789.f4v \n\n"
    "    Creates xyz789.f4v which is a flattened version of abc123.f4v which\n"
    "is a file that has fragments in it and if this file requires splitting\n"
    "then this tool will do it\n\n";

// The tool prints this on standard output, with status 2, whenever no usable input name was given.
// NameDerivationTest checks the same wording through checkCmdLineArgs.
std::string const kIncorrectUsage = "Incorrect usage. Please use --help for more information\n";
// This is the first line of every run that gets past option checking, including runs that then
// fail while parsing or recording. Its space before the newline is compared too.
std::string const kStarts = "The conversion process starts... \n";

// UNFRAG_SOURCE_DIR must be a string literal, joined with the next one at compile time, so
// fixtures resolve from the source tree whatever the working directory is.
std::string fixture(char const* name) { return std::string(UNFRAG_SOURCE_DIR "/tests/fixtures/") + name; }

// stat follows symlinks and accepts any kind of entry, so this is true for directories and FIFOs
// as well, and false for a dangling link.
bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Nothing here reports failure. If the source cannot be opened, the destination is still created
// or truncated and ends up empty, and the tool run that follows then fails on it.
void copyFile(std::string const& from, std::string const& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// args is taken by value, so the program path can be put in front without touching the caller's
// list. An empty workDir is passed on as it is.
testproc::Result runTool(std::vector<std::string> args, std::string const& workDir = std::string()) {
    args.insert(args.begin(), toolPath());
    return testproc::run(args, workDir);
}

class ToolBinary : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no case runs against a
        // binary that is not there.
        if (!exists(toolPath())) FAIL() << "the tool is not built: " << toolPath();
        m_dir = testproc::makeTempDir();
        // An empty path means no directory was made. Stopping here keeps the relative names the
        // tool derives from landing in the test's own working directory.
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { testproc::removeTree(m_dir); }

    std::string m_dir;
};

// expected points at one of the file-level strings, which outlive every case table.
struct TextCase {
    std::vector<std::string> args;
    std::string const* expected;
};

TEST_F(ToolBinary, InformationRequestsPrintTheirTextAndExitZero) {
    // These cases fix the precedence: -h wins over -V and -u in either order, and -V wins over -u.
    // An empty command line prints help, and -i given next to an information flag is ignored
    // without any complaint.
    std::vector<TextCase> const cases = {
        {{}, &kHelp},
        {{"-h"}, &kHelp},
        {{"--help"}, &kHelp},
        {{"-h", "-V"}, &kHelp},
        {{"-u", "-h"}, &kHelp},
        {{"-h", "-i", "in.mp4"}, &kHelp},
        {{"-V"}, &kBanner},
        {{"--version"}, &kBanner},
        {{"-V", "-u"}, &kBanner},
        {{"-u"}, &kUsage},
        {{"--usage", "-i", "in.mp4"}, &kUsage},
    };
    for (auto const& c : cases) {
        std::string joined;
        // Each argument is followed by a space, so that a failure names the exact command line
        // that caused it.
        for (auto const& a : c.args) joined += a + " ";
        SCOPED_TRACE("arguments: " + joined);
        testproc::Result r = runTool(c.args, m_dir);
        // Information requests write only to standard output, and standard error must stay empty.
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(*c.expected, r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST_F(ToolBinary, ParserErrorsNameTheProblemAndPointToHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is matched in full. It comes after the program path and two spaces, and is
    // followed by a hint that repeats the same path.
    std::vector<Case> const cases = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"-x"}, "unrecognised option '-x'"},
        {{"-i"}, "the required argument for option '--input' is missing"},
        {{"--output"}, "the required argument for option '--output' is missing"},
        {{"-i", "a.mp4", "-i", "b.mp4"}, "option '--input' cannot be specified more than once"},
        {{"-i", "a.mp4", "b.mp4"}, "too many positional options have been specified on the command line"},
    };
    std::string const program = toolPath();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        testproc::Result r = runTool(c.args, m_dir);
        EXPECT_EQ(2, r.status) << "a script must not take a mistyped command line for a success";
        EXPECT_EQ(program + ":  " + c.message + "\nTry '" + program + " --help' for more information.\n", r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST_F(ToolBinary, MissingInputNameIsIncorrectUsage) {
    // An explicitly empty -i value counts as missing, just like flags given with no input at all.
    for (auto const& args : std::vector<std::vector<std::string>>{
             {"-o", "out.mp4"}, {"-i", "", "-o", "out.mp4"}, {"-i", ""}, {"-v"}, {"-s", "-f", "-c"}}) {
        testproc::Result r = runTool(args, m_dir);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(kIncorrectUsage, r.out);
        EXPECT_EQ("", r.err);
    }
    // This is checked once, after all cases: no run may create out.mp4, not even the runs that
    // name it with -o.
    EXPECT_FALSE(exists(m_dir + "/out.mp4"));
}

// -v is verbose output, not the version flag: the conversion is attempted.
TEST_F(ToolBinary, InputThatCannotBeOpenedEndsWithParseStatus4) {
    // The input path is absolute, inside the fresh scratch directory, so the only thing the status
    // depends on is the file being absent. The system's reason follows on its own line.
    testproc::Result r = runTool({"-v", "-i", m_dir + "/missing.mp4"}, m_dir);
    EXPECT_EQ(4, r.status);
    EXPECT_EQ(kStarts + "Parsing Exception:\t-4\tCannot open file.\nNo such file or directory\n", r.out);
}

TEST_F(ToolBinary, UnfragmentedInputEndsWithParseStatus39) {
    // The test is skipped, not failed, where ffmpeg is missing. ffmpeg's plain MP4 output has no
    // fragments, which is what this case needs.
    if (!testproc::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string const plain = m_dir + "/plain.mp4";
    testproc::Result made = testproc::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
                                           "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                                           "-pix_fmt", "yuv420p", "-use_editlist", "0", plain});
    ASSERT_EQ(0, made.status) << made.err;
    testproc::Result r = runTool({"-i", plain}, m_dir);
    EXPECT_EQ(39, r.status);
    EXPECT_EQ(kStarts + "Parsing Exception:\t-39\tFile does not contain fragments.\n", r.out);
    // A parse failure leaves no derived output behind.
    EXPECT_FALSE(exists(m_dir + "/plain_f.mp4"));
}

// -202 is reported by the operating system as 54.
TEST_F(ToolBinary, OutputThatCannotBeCreatedEndsWithRecordingStatus202) {
    std::string const blocker = m_dir + "/not-a-directory";
    // A regular file stands where a directory is needed, so creating blocker/out.mp4 fails with
    // "Not a directory".
    std::ofstream(blocker) << "x";
    testproc::Result r = runTool({"-i", fixture("h264_high_bframes_aac.mp4"), "-o", blocker + "/out.mp4"}, m_dir);
    // An exit status keeps only the low eight bits, so -202 arrives as -202 + 256 = 54. That is
    // the same 54 that the later refusal tests expect.
    EXPECT_EQ(54, r.status);
    // The status line as before, then why the system refused.
    EXPECT_EQ(kStarts + "Recording Exception:\t-202\tUnable to create the file\nNot a directory\n", r.out);
}

TEST_F(ToolBinary, OutputNameIsDerivedFromTheInputName) {
    // The input is copied in and named relatively, so the derived a_f.mp4 lands in m_dir and
    // nowhere else.
    copyFile(fixture("h264_high_bframes_aac.mp4"), m_dir + "/a.mp4");
    testproc::Result r = runTool({"-i", "a.mp4"}, m_dir);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(kStarts + "The conversion process completes successfully... \n", r.out);
    EXPECT_TRUE(exists(m_dir + "/a_f.mp4"));
    EXPECT_FALSE(exists(m_dir + "/a_f.smil")) << "a playlist is written only when splitting";
}

TEST_F(ToolBinary, SplittingNamesThePlaylistAfterTheOutput) {
    copyFile(fixture("h264_high_bframes_aac.mp4"), m_dir + "/a.mp4");
    // With -s and no -o, the output name a_f.mp4 only serves as the base: the chunk becomes
    // a_f_1.mp4 and the playlist a_f.smil.
    testproc::Result r = runTool({"-s", "-i", "a.mp4"}, m_dir);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(exists(m_dir + "/a_f.smil"));
    EXPECT_TRUE(exists(m_dir + "/a_f_1.mp4"));
    EXPECT_FALSE(exists(m_dir + "/a_f.mp4")) << "no file is written under the output name itself";
}

// Derived names are cut in the file-name part: a '.' of a directory (even
// the one of "./") never moves them into another directory.
TEST_F(ToolBinary, DerivedNamesStayBesideTheNamesTheyComeFrom) {
    ASSERT_EQ(0, ::mkdir((m_dir + "/clips.d").c_str(), 0700));
    // rec has no extension, so the derived text is appended at the very end of the name.
    copyFile(fixture("h264_high_bframes_aac.mp4"), m_dir + "/clips.d/rec");
    testproc::Result r = runTool({"-i", "./clips.d/rec"}, m_dir);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(exists(m_dir + "/clips.d/rec_f"));

    // With -o given, the chunks and the playlist derive from ./movie itself, with no "_f"
    // inserted. They become movie_1 and movie.smil.
    r = runTool({"-s", "-i", "clips.d/rec", "-o", "./movie"}, m_dir);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(exists(m_dir + "/movie_1"));
    EXPECT_TRUE(exists(m_dir + "/movie.smil"));
    // The playlist names the chunk by its file name only, after the /vod/mp4: prefix.
    EXPECT_NE(std::string::npos, testproc::readFile(m_dir + "/movie.smil").find("/vod/mp4:movie_1\""));

    // Nothing else appeared: no directory "_f." or "_1.", no stray playlist.
    testproc::Result listing = testproc::run({"sh", "-c", "cd '" + m_dir + "' && find . | LC_ALL=C sort"});
    EXPECT_EQ(".\n./clips.d\n./clips.d/rec\n./clips.d/rec_f\n./movie.smil\n./movie_1\n", listing.out);
}

// The logger, the entry point and the assertion reporter share standard
// output; every text must arrive, in order.
TEST_F(ToolBinary, VerboseConversionPrintsEveryTextInOrder) {
    // Together with -s, the verbose log shows exactly one chunk for this fixture.
    testproc::Result r =
        runTool({"-v", "-s", "-i", fixture("h264_high_bframes_aac.mp4"), "-o", m_dir + "/out.mp4"}, m_dir);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kStarts +
                  "\nParsing Begins...\n"
                  "\nConversion Begins...\n"
                  "FileChunk[1]: Created successfully.\n"
                  "The conversion process completes successfully... \n",
              r.out);
    EXPECT_EQ("", r.err);
}

// This is the same listing as testsupport::namesIn: sorted, and without "." and "..". Sorting
// makes the comparison below independent of readdir order.
std::vector<std::string> entriesOf(std::string const& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string const name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes count as UTF-8 only if no character of the converted text gets an escapedByte result
// of 0 or more.
bool isUtf8(std::string const& bytes) {
    NBString const text = NBSystemPath::toNBString(bytes.c_str(), bytes.size());
    for (int i = 0; i < text.length(); ++i) {
        if (NBSystemPath::escapedByte(text.charAt(i)) >= 0) return false;
    }
    return true;
}

// File names are the user's bytes: in every locale (cron jobs and services
// often run in the C locale) and whether or not they are UTF-8, the input,
// the outputs, the chunks and the playlist carry exactly the names given or
// implied, and the playlist stays UTF-8 text.
TEST_F(ToolBinary, FileNamesAreTheUsersBytesInEveryLocale) {
    struct Name {
        std::string bytes;
        std::string inUrl;
    };
    // bytes is the name on disk, and inUrl is how the playlist must write it. The second name is
    // not valid UTF-8, so its last byte appears percent-encoded, which keeps the playlist UTF-8
    // text.
    std::vector<Name> const names = {{"f\xc3\xaflm \xc3\xa9", "f\xc3\xaflm \xc3\xa9"}, {"o\xe9", "o%e9"}};
    int run = 0;
    for (char const* locale : {"C", "POSIX", "C.UTF-8"}) {
        for (Name const& name : names) {
            SCOPED_TRACE(std::string(locale) + " " + name.bytes);
            // Three locales times two names gives six numbered subdirectories, 1 to 6, so the
            // listings of different runs never mix.
            std::string const dir = m_dir + "/" + std::to_string(++run);
            ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
            std::string const input = name.bytes + ".mp4";
            copyFile(fixture("h264_high_bframes_aac.mp4"), dir + "/" + input);
            std::string const env = std::string("LC_ALL=") + locale;

            // env sets LC_ALL only for the tool's process, and the test's own locale stays as it
            // was.
            testproc::Result r = testproc::run({"env", env, toolPath(), "-s", "-i", input}, dir);
            EXPECT_EQ(0, r.status) << r.out << r.err;
            std::string const playlist = testproc::readFile(dir + "/" + name.bytes + "_f.smil");
            EXPECT_NE(std::string::npos, playlist.find("/vod/mp4:" + name.inUrl + "_f_1.mp4\"")) << playlist;
            EXPECT_TRUE(isUtf8(playlist));

            // A name the user gives is used as given, never replaced by one
            // derived from the input.
            r = testproc::run({"env", env, toolPath(), "-i", input, "-o", name.bytes + "-out.mp4"}, dir);
            EXPECT_EQ(0, r.status) << r.out << r.err;
            // The expected names are in byte order: '-' (0x2D) sorts before '.' (0x2E), which
            // sorts before '_' (0x5F). The second run adds only its given output, and the split
            // run's playlist and chunk remain.
            EXPECT_EQ((std::vector<std::string>{name.bytes + "-out.mp4", input, name.bytes + "_f.smil",
                                                name.bytes + "_f_1.mp4"}),
                      entriesOf(dir));
        }
    }
}

TEST_F(ToolBinary, PlaylistNeverReplacesTheInput) {
    // The playlist of out.mp4 is out.smil, which here is the input itself.
    copyFile(fixture("h264_high_bframes_aac.mp4"), m_dir + "/out.smil");
    std::string const before = testproc::readFile(m_dir + "/out.smil");
    // -f permits overwriting existing outputs. Even so, the run must stop with status 54 and leave
    // the input byte for byte unchanged.
    testproc::Result r = runTool({"-f", "-s", "-i", "out.smil", "-o", "out.mp4"}, m_dir);
    EXPECT_EQ(54, r.status) << r.out;
    EXPECT_EQ(before, testproc::readFile(m_dir + "/out.smil"));
}

// An output that cannot be written is refused before the input is even read
// (no "Parsing Begins"), with the reason on a line of its own, and nothing in
// the directory changes. A pipe must not make the run wait either.
TEST_F(ToolBinary, UnusableOutputsAreRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> args;
        char const* why;
    };
    // The cases cover these refusals: an output equal to the input; a FIFO as output or as the
    // playlist of a split output; an existing directory, with or without -f; and any trailing "/"
    // or "/.", even when no such directory exists.
    Case const cases[] = {
        {{"-f", "-o", "in.mp4"}, orx::mp4::kOutputIsInput},
        {{"-f", "-o", "pipe.mp4"}, orx::mp4::kOutputNotRewritable},
        {{"-f", "-s", "-o", "pipe.mp4"}, orx::mp4::kOutputNotRewritable},  // its playlist pipe.smil
        {{"-o", "."}, orx::mp4::kOutputNamesDirectory},
        {{"-o", "sub/"}, orx::mp4::kOutputNamesDirectory},
        {{"-o", "sub/."}, orx::mp4::kOutputNamesDirectory},
        {{"-s", "-o", "sub/"}, orx::mp4::kOutputNamesDirectory},
        {{"-o", "sub"}, orx::mp4::kOutputNamesDirectory},
        {{"-f", "-o", "sub"}, orx::mp4::kOutputNamesDirectory},
        {{"-o", "missing/"}, orx::mp4::kOutputNamesDirectory},
    };
    copyFile(fixture("h264_high_bframes_aac.mp4"), m_dir + "/in.mp4");
    std::string const input = testproc::readFile(m_dir + "/in.mp4");
    // The FIFOs have no reader. A run that opened one for writing would block, and timeout is what
    // turns that into a failure.
    ASSERT_EQ(0, ::mkfifo((m_dir + "/pipe.mp4").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo((m_dir + "/pipe.smil").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir((m_dir + "/sub").c_str(), 0700));
    std::vector<std::string> const before = testsupport::namesIn(m_dir);
    for (auto const& c : cases) {
        // After 60 seconds timeout sends its signal, and 5 seconds after that it kills the run, so
        // a blocked case fails instead of hanging the suite.
        std::vector<std::string> args{"timeout", "-k", "5", "60", toolPath(), "-v", "-i", "in.mp4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testproc::Result r = testproc::run(args, m_dir);
        // The label is the output argument, plus " with -f" when the case starts with -f. For
        // example "sub with -f".
        std::string const what = c.args.back() + (c.args.front() == "-f" ? " with -f" : "");
        EXPECT_EQ(54, r.status) << what;
        EXPECT_EQ(kStarts + "Recording Exception:\t-202\tUnable to create the file\n" + c.why + "\n", r.out) << what;
        // The directory listing, the empty sub and the input's bytes are all compared after every
        // case, so any refusal that leaves a trace is caught.
        EXPECT_EQ(before, testsupport::namesIn(m_dir)) << what;
        EXPECT_TRUE(testsupport::namesIn(m_dir + "/sub").empty()) << what;
        EXPECT_EQ(input, testproc::readFile(m_dir + "/in.mp4")) << what;
    }
}

}  // namespace
