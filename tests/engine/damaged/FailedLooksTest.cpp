// A look that fails is no answer, and a retry has a bound. strace makes one
// system call fail at a chosen count (the count found in a traced run that
// succeeds), as a failing disk, a file system that contradicts itself or a
// process short of descriptors would: the run fails with the reason the
// system gave, names every file it leaves, and claims nothing it did not
// find.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "core/NBSystemPath.h"
#include "engine/F4VFlattenJob.h"
#include "tests/support/Conversion.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace damaged;

namespace {

int const kChunks = 4;

std::string const kCannotCreate = "Recording Exception:\t-202\tUnable to create the file\n";

class FailedLooks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string const missing = straceMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        m_dir = makeDir("unfrag-failedlooks");
        ASSERT_FALSE(m_dir.empty());
        chunkInput(kChunks).writeTo(at("in.mp4"));
    }
    void TearDown() override { removeDir(m_dir); }

    std::string at(std::string const& name) const { return m_dir + "/" + name; }

    std::vector<std::string> args(bool split, bool force = false) const {
        std::vector<std::string> a{"-i", at("in.mp4"), "-o", at("out.mp4")};
        if (split) a.push_back("-s");
        if (force) a.insert(a.begin(), "-f");
        return a;
    }

    // Everything but the input goes, so that each case starts alike.
    void clearOutputs() const {
        for (auto const& name : testsupport::namesIn(m_dir)) {
            if (name != "in.mp4") ::unlink(at(name).c_str());
        }
    }

    // Runs the tool under strace with these faults, tracing `calls`: the
    // traced lines, without the process id, one per call.
    std::vector<std::string> traced(std::vector<std::string> const& runArgs, std::string const& calls,
                                    std::vector<std::string> const& faults, ToolRun* run) const {
        std::string const log = makeDir("unfrag-failedlooks-trace");
        std::vector<std::string> strace{"-f", "-o", log + "/calls", "-e", "trace=" + calls};
        strace.insert(strace.end(), faults.begin(), faults.end());
        *run = runToolUnder(underStrace(strace), runArgs);
        std::vector<std::string> lines;
        std::ifstream in(log + "/calls");
        for (std::string line; std::getline(in, line);) {
            line.erase(0, line.find_first_not_of("0123456789 "));
            lines.push_back(line);
        }
        removeDir(log);
        return lines;
    }

    std::string m_dir;
};

// The count, among the traced calls named `call`, of the n-th (from 1) whose
// line `matches`; 0 when there is none.
int countOf(std::vector<std::string> const& lines, std::string const& call,
            std::function<bool(std::string const&)> const& matches, int n = 1) {
    int calls = 0;
    for (auto const& line : lines) {
        if (line.compare(0, call.size() + 1, call + "(") != 0) continue;
        ++calls;
        if (matches(line) && --n == 0) return calls;
    }
    return 0;
}

// The counts of all of them.
std::vector<int> countsOf(std::vector<std::string> const& lines, std::string const& call,
                          std::function<bool(std::string const&)> const& matches) {
    std::vector<int> counts;
    for (int k = 1; countOf(lines, call, matches, k) > 0; ++k) counts.push_back(countOf(lines, call, matches, k));
    return counts;
}

std::function<bool(std::string const&)> holding(std::vector<std::string> const& texts) {
    return [texts](std::string const& line) {
        for (auto const& text : texts) {
            if (line.find(text) == std::string::npos) return false;
        }
        return true;
    };
}

// The second look at the input's size, by the descriptor of its open: the
// first is when it is first opened, the second when the first pass opens it.
int secondSizeLook(std::vector<std::string> const& lines) {
    int looks = 0;
    int found = 0;
    std::string descriptor;
    for (auto const& line : lines) {
        if (line.rfind("newfstatat(", 0) != 0) {
            if (line.rfind("openat(", 0) == 0 && line.find("in.mp4\"") != std::string::npos) {
                descriptor = line.substr(line.rfind("= ") + 2);
            }
            continue;
        }
        ++looks;
        if (!descriptor.empty() && line.rfind("newfstatat(" + descriptor + ", \"\"", 0) == 0) {
            descriptor.clear();
            if (++found == 2) return looks;
        }
    }
    return 0;
}

}  // namespace

// The size of the input is looked at when it is first opened and again when
// the first pass opens it. Where the second look fails, and every look after
// it, the run says that the input cannot be opened and why, never that it
// holds no movie box; it leaves nothing.
TEST_F(FailedLooks, ASizeLookAtTheInputThatFailsSaysWhy) {
    struct Case {
        char const* error;
        char const* said;
    } const cases[] = {{"EIO", "Input/output error"},
                       {"ENOMEM", "Cannot allocate memory"},
                       {"EACCES", "Permission denied"}};
    for (bool split : {false, true}) {
        ToolRun clean;
        int const look = secondSizeLook(traced(args(split), "openat,newfstatat", {}, &clean));
        ASSERT_EQ(0, clean.exitCode) << clean.out;
        ASSERT_GT(look, 0) << "no second look at the input";
        for (auto const& c : cases) {
            clearOutputs();
            std::string const label = std::string(split ? "split, " : "flat, ") + c.error;
            ToolRun run;
            traced(args(split), "newfstatat",
                   {"-e", "inject=newfstatat:error=" + std::string(c.error) + ":when=" + std::to_string(look) + "+"},
                   &run);
            EXPECT_EQ(4, run.exitCode) << label << "\n" << run.out;
            EXPECT_NE(std::string::npos,
                      run.out.find("Parsing Exception:\t-4\tCannot open file.\n" + std::string(c.said) + "\n"))
                << label << "\n" << run.out;
            EXPECT_EQ(std::string::npos, run.out.find("movie box")) << label << "\n" << run.out;
            EXPECT_EQ(std::vector<std::string>{"in.mp4"}, testsupport::namesIn(m_dir)) << label;
        }
    }
}

// A name the look finds free while the move into it, or the exclusive
// create of a temporary file under it, says it is taken (a file system that
// says so, or a race that never ends): the step is tried again a few times,
// not once per number a directory could hold, and the run then fails with
// the reason, takes back the chunks it placed, and leaves nothing.
TEST_F(FailedLooks, ANameTheLookFindsFreeButTheSystemCallsTakenEndsTheRun) {
    struct Case {
        char const* label;
        bool split;
        char const* call;
        std::vector<std::string> line;
    } const cases[] = {
        {"the output's move", false, "renameat2", {"\"out.mp4\"", "RENAME_NOREPLACE"}},
        {"the playlist's move", true, "renameat2", {"\"out.smil\"", "RENAME_NOREPLACE"}},
        {"the output's temporary file", false, "openat", {"out.mp4.", "O_EXCL"}},
        {"the third chunk's temporary file", true, "openat", {"out_3.mp4.", "O_EXCL"}},
        {"the playlist's temporary file", true, "openat", {"out.smil.", "O_EXCL"}},
    };
    for (auto const& c : cases) {
        clearOutputs();
        ToolRun clean;
        int const n = countOf(traced(args(c.split), c.call, {}, &clean), c.call, holding(c.line));
        ASSERT_EQ(0, clean.exitCode) << c.label << "\n" << clean.out;
        ASSERT_GT(n, 0) << c.label << ": no such call";
        clearOutputs();
        ToolRun run;
        std::vector<std::string> const lines =
            traced(args(c.split), c.call,
                   {"-e", "inject=" + std::string(c.call) + ":error=EEXIST:when=" + std::to_string(n) + "+"}, &run);
        EXPECT_EQ(256 - 202, run.exitCode) << c.label << "\n" << run.out;
        EXPECT_NE(std::string::npos, run.out.find(kCannotCreate + "File exists\n")) << c.label << "\n" << run.out;
        EXPECT_EQ(std::vector<std::string>{"in.mp4"}, testsupport::namesIn(m_dir)) << c.label << "\n" << run.out;
        // The refused step, and its few tries again.
        int refused = 0;
        for (int count : countsOf(lines, c.call, holding({c.line.back()}))) refused += count >= n ? 1 : 0;
        EXPECT_GT(refused, 1) << c.label << ": never tried again";
        EXPECT_LE(refused, 10) << c.label << ": tried " << refused << " times";
    }
}

// A name that the move finds taken and the look agrees is taken (another
// file came there) is counted past, however many come, as before: the
// output goes to the next free name and every file that came keeps its
// name and bytes.
TEST_F(FailedLooks, NamesTheLookFindsTakenAreCountedPast) {
    int const kTaken = 12;
    for (bool split : {false, true}) {
        clearOutputs();
        std::string const label = split ? "the playlist" : "the output";
        std::string const name = at(split ? "out.smil" : "out.mp4");
        orx::mp4::F4VFlattenJob job = testsupport::flatJob(at("in.mp4"), at("out.mp4"));
        job.m_split = split;
        job.m_smilFileName = NBString(name.c_str());
        std::vector<std::string> came;
        job.m_beforeMove = [&](NBString const& moving) {
            std::string const path = NBSystemPath(moving).bytes();
            if (static_cast<int>(came.size()) < kTaken && (!split || path.find(".smil") != std::string::npos)) {
                testsupport::writeFile(path, testsupport::Bytes{'c', 'a', 'm', 'e'});
                came.push_back(path);
            }
            return 0;
        };
        testsupport::ConversionResult const result = testsupport::runConversion(job);
        ASSERT_EQ(0, result.status) << label << ": " << result.reason << "\n" << result.cause;
        ASSERT_EQ(static_cast<size_t>(kTaken), came.size()) << label;
        for (auto const& path : came) EXPECT_EQ("came", testproc::readFile(path)) << label << ": " << path;
        // The run's own output under one more name.
        EXPECT_EQ(came.size() + 2 + (split ? kChunks : 0), testsupport::namesIn(m_dir).size()) << label;
    }
}

// A descriptor duplicate or an open refused with EMFILE while the process
// is far below its limit: the error is named, and nothing is said of a
// count of open files the split would need, nor of the limit.
TEST_F(FailedLooks, TooManyOpenFilesFarBelowTheLimitIsOnlyNamed) {
    struct Case {
        char const* label;
        char const* call;
        std::vector<std::string> line;
        bool everyLaterCall;
    } const cases[] = {
        {"the third chunk's duplicate", "fcntl", {"F_DUPFD_CLOEXEC"}, false},
        {"every duplicate from the third chunk's on", "fcntl", {"F_DUPFD_CLOEXEC"}, true},
        {"the third chunk's create", "openat", {"out_3.mp4.", "O_EXCL"}, false},
        {"every open from the third chunk's create on", "openat", {"out_3.mp4.", "O_EXCL"}, true},
    };
    for (auto const& c : cases) {
        clearOutputs();
        ToolRun clean;
        int const nth = std::string(c.call) == "fcntl" ? 3 : 1;
        int const n = countOf(traced(args(true), c.call, {}, &clean), c.call, holding(c.line), nth);
        ASSERT_EQ(0, clean.exitCode) << c.label << "\n" << clean.out;
        ASSERT_GT(n, 0) << c.label;
        clearOutputs();
        ToolRun run;
        traced(args(true), c.call,
               {"-e", "inject=" + std::string(c.call) + ":error=EMFILE:when=" + std::to_string(n) +
                          (c.everyLaterCall ? "+" : "")},
               &run);
        EXPECT_EQ(256 - 202, run.exitCode) << c.label << "\n" << run.out;
        EXPECT_NE(std::string::npos, run.out.find(kCannotCreate + "Too many open files\n")) << c.label << "\n" << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("need at least")) << c.label << "\n" << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("the system allows")) << c.label << "\n" << run.out;
        EXPECT_EQ(std::vector<std::string>{"in.mp4"}, testsupport::namesIn(m_dir)) << c.label;
    }
}

// With -f an output name that is a symbolic link stands for the file it
// names. Where the look that finds the link fails once, the run does not
// take the name for a plain file: it either sees the link again or fails
// with the reason, and the link and the file it names stay, that file with
// its bytes unless the run succeeded through the link.
TEST_F(FailedLooks, ALookAtALinkThatFailsIsNoAnswer) {
    struct Case {
        char const* label;
        bool split;
        char const* link;
        char const* target;
    } const cases[] = {
        {"flat", false, "out.mp4", "real.mp4"},
        {"a chunk of a split", true, "out_2.mp4", "real_2.mp4"},
        {"the playlist of a split", true, "out.smil", "real.smil"},
    };
    std::pair<char const*, char const*> const errors[] = {{"EIO", "Input/output error"},
                                                          {"EACCES", "Permission denied"}};
    for (auto const& c : cases) {
        auto const setUp = [&] {
            clearOutputs();
            testsupport::writeFile(at(c.target), testsupport::Bytes{'o', 'l', 'd'});
            ASSERT_EQ(0, ::symlink(c.target, at(c.link).c_str()));
        };
        setUp();
        ToolRun clean;
        std::vector<std::string> const lines = traced(args(c.split, true), "newfstatat", {}, &clean);
        ASSERT_EQ(0, clean.exitCode) << c.label << "\n" << clean.out;
        ASSERT_NE("old", testproc::readFile(at(c.target))) << c.label << ": not written through the link";
        std::vector<int> const looks =
            countsOf(lines, "newfstatat", holding({"\"" + std::string(c.link) + "\"", "AT_SYMLINK_NOFOLLOW"}));
        ASSERT_FALSE(looks.empty()) << c.label << ": no look at the link";
        for (int look : looks) {
            for (auto const& error : errors) {
                setUp();
                std::string const label = std::string(c.label) + ", look " + std::to_string(look) + " " + error.first;
                ToolRun run;
                traced(args(c.split, true), "newfstatat",
                       {"-e", "inject=newfstatat:error=" + std::string(error.first) + ":when=" + std::to_string(look)},
                       &run);
                struct stat st;
                ASSERT_EQ(0, ::lstat(at(c.link).c_str(), &st)) << label;
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << label << ": the link was replaced\n" << run.out;
                char target[64] = {};
                EXPECT_EQ(static_cast<ssize_t>(std::string(c.target).size()),
                          ::readlink(at(c.link).c_str(), target, sizeof target - 1))
                    << label;
                EXPECT_EQ(std::string(c.target), target) << label;
                if (run.exitCode == 0) {
                    EXPECT_NE("old", testproc::readFile(at(c.target))) << label;
                    continue;
                }
                EXPECT_EQ(256 - 202, run.exitCode) << label << "\n" << run.out;
                EXPECT_NE(std::string::npos, run.out.find(kCannotCreate + error.second + "\n")) << label << "\n"
                                                                                               << run.out;
                EXPECT_EQ("old", testproc::readFile(at(c.target))) << label;
                std::vector<std::string> expected{"in.mp4", c.link, c.target};
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(expected, testsupport::namesIn(m_dir)) << label << "\n" << run.out;
            }
        }
    }
}
