// A failure names what failed and why: an input that cannot be opened, at
// any of the run's opens of it, and the side of a copy that failed (the
// input's read or the output's write), each with the system's reason; and a
// write that a signal interrupted is made again, for the playlist as for the
// chunks. The failures come from strace at chosen system calls, found in a
// trace of the same run, so every run meets them at the same point.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxTimes.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace damaged;

namespace {

class NamedFailures : public ::testing::Test {
protected:
    void SetUp() override {
        std::string const missing = straceMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        m_parent = makeDir("unfrag-named");
        m_dir = m_parent + "/run";
        ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
        threeChunkInput().writeTo(input());
    }
    void TearDown() override { testproc::removeTree(m_parent); }

    std::string input() const { return m_dir + "/in.mp4"; }

    std::vector<std::string> toolArgs(bool split) const {
        std::vector<std::string> args{"-i", input(), "-o", m_dir + "/out.mp4"};
        if (split) args.push_back("-s");
        return args;
    }

    // The tool's calls that strace shows with these arguments of its own,
    // one line each; the run must succeed.
    std::vector<std::string> trace(std::vector<std::string> const& straceArgs, bool split) {
        std::string const log = m_parent + "/trace.log";
        std::vector<std::string> args{"-o", log};
        args.insert(args.end(), straceArgs.begin(), straceArgs.end());
        ToolRun const run = runToolUnder(underStrace(args), toolArgs(split));
        EXPECT_EQ(0, run.exitCode) << run.out;
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        clearOutputs();
        return lines;
    }

    ToolRun injected(std::vector<std::string> const& straceArgs, bool split) {
        std::vector<std::string> args{"-o", "/dev/null"};
        args.insert(args.end(), straceArgs.begin(), straceArgs.end());
        return runToolUnder(underStrace(args), toolArgs(split));
    }

    void clearOutputs() {
        for (auto const& name : testsupport::namesIn(m_dir)) {
            if (name != "in.mp4") ::unlink((m_dir + "/" + name).c_str());
        }
    }

    std::vector<std::string> names() const { return testsupport::namesIn(m_dir); }

    std::string m_parent;
    std::string m_dir;
};

// How many calls named `call` come before the n-th call named `mark`.
int callsBefore(std::vector<std::string> const& trace, std::string const& call, std::string const& mark, int n) {
    int calls = 0;
    for (auto const& line : trace) {
        if (line.rfind(mark + "(", 0) == 0 && --n == 0) return calls;
        if (line.rfind(call + "(", 0) == 0) ++calls;
    }
    return -1;
}

// The status line and the reason line that end a failed run.
std::string lastTwoLines(std::string const& text) {
    size_t const end = text.find_last_not_of('\n');
    if (end == std::string::npos) return std::string();
    size_t const reasonStart = text.rfind('\n', end);
    if (reasonStart == std::string::npos) return text.substr(0, end + 1);
    size_t const statusStart = reasonStart == 0 ? std::string::npos : text.rfind('\n', reasonStart - 1);
    size_t const from = statusStart == std::string::npos ? 0 : statusStart + 1;
    return text.substr(from, end + 1 - from);
}

std::string const kCannotOpen = "Parsing Exception:\t-4\tCannot open file.\n";
std::string const kReadError = "Parsing Exception:\t-5\tFile read error.\n";
std::string const kWriteError = "Recording Exception:\t-201\tUnknown Error.\n";

}  // namespace

// The run opens its input once to look at it and once for each pass: a
// failure at any of them is the open's, not an input without fragments.
TEST_F(NamedFailures, AnInputThatCannotBeOpenedSaysWhy) {
    struct Case {
        int open;
        char const* error;
        char const* reason;
    };
    Case const cases[] = {
        {1, "EACCES", "Permission denied"}, {2, "EIO", "Input/output error"}, {3, "EIO", "Input/output error"}};
    for (bool split : {false, true}) {
        for (auto const& c : cases) {
            std::string const what = "open " + std::to_string(c.open) + (split ? ", split" : "");
            ToolRun const run = injected(
                {"-P", input(), "-e", "inject=openat:error=" + std::string(c.error) + ":when=" + std::to_string(c.open)},
                split);
            EXPECT_EQ(4, run.exitCode) << what << "\n" << run.out;
            EXPECT_EQ(kCannotOpen + c.reason, lastTwoLines(run.out)) << what;
            EXPECT_EQ(std::vector<std::string>{"in.mp4"}, names()) << what;
            clearOutputs();
        }
    }
}

// The kernel's copy reports a failure of either file alike: what it could
// not copy is read and written again, and the call that fails says which
// side it was. The copy fails at its second call, the read or the write of
// the same bytes after it. Sound samples are copied by the kernel (H.264
// ones pass through memory, where their units are checked).
TEST_F(NamedFailures, AFailedCopyNamesTheSideThatFailed) {
    testsupport::FragmentedFileBuilder sound;
    sound.addAudioTrack(1, 44100);
    for (int f = 0; f < 3; ++f) sound.addFragment(1, testsupport::audioSamples(5, 1024));
    sound.writeTo(input());
    std::vector<std::string> const reads = trace({"-P", input(), "-e", "trace=read,copy_file_range"}, false);
    int const readsBefore = callsBefore(reads, "read", "copy_file_range", 2);
    ASSERT_GE(readsBefore, 0) << "fewer than two copies";
    std::vector<std::string> const writes = trace({"-e", "trace=write,copy_file_range"}, false);
    int const writesBefore = callsBefore(writes, "write", "copy_file_range", 2);
    ASSERT_GE(writesBefore, 0) << "fewer than two copies";
    ASSERT_EQ(0, runTool(toolArgs(false)).exitCode);
    Bytes const whole = testsupport::withoutBoxTimes(testsupport::readFile(m_dir + "/out.mp4"));
    clearOutputs();

    for (char const* copyError : {"EIO", "EACCES"}) {
        std::string const copyFails = "inject=copy_file_range:error=" + std::string(copyError) + ":when=2";
        std::string const what = std::string("copy ") + copyError;

        ToolRun const read = injected(
            {"-P", input(), "-e", copyFails, "-e", "inject=read:error=EIO:when=" + std::to_string(readsBefore + 1)},
            false);
        EXPECT_EQ(5, read.exitCode) << what << ", read\n" << read.out;
        EXPECT_EQ(kReadError + "Input/output error", lastTwoLines(read.out)) << what << ", read";
        EXPECT_EQ(std::vector<std::string>{"in.mp4"}, names()) << what << ", read";
        clearOutputs();

        ToolRun const write =
            injected({"-e", copyFails, "-e", "inject=write:error=EIO:when=" + std::to_string(writesBefore + 1)}, false);
        EXPECT_EQ(256 - 201, write.exitCode) << what << ", write\n" << write.out;
        EXPECT_EQ(kWriteError + "Input/output error", lastTwoLines(write.out)) << what << ", write";
        EXPECT_EQ(std::vector<std::string>{"in.mp4"}, names()) << what << ", write";
        clearOutputs();

        // A copy that fails once where the read and the write then go
        // through loses nothing: the run succeeds.
        ToolRun const passing = injected({"-e", copyFails}, false);
        EXPECT_EQ(0, passing.exitCode) << what << "\n" << passing.out;
        EXPECT_TRUE(testsupport::withoutBoxTimes(testsupport::readFile(m_dir + "/out.mp4")) == whole) << what;
        clearOutputs();
    }
}

// The playlist is written as the chunks are: an interrupted write (EINTR) is
// made again, and the run succeeds with the same playlist.
TEST_F(NamedFailures, AnInterruptedPlaylistWriteIsMadeAgain) {
    std::vector<std::string> const writes = trace({"-y", "-e", "trace=write"}, true);
    int playlistWrite = 0;
    for (size_t n = 0; n < writes.size() && playlistWrite == 0; ++n) {
        if (writes[n].find("out.smil.") != std::string::npos) playlistWrite = static_cast<int>(n) + 1;
    }
    ASSERT_GT(playlistWrite, 0) << "the playlist was not written";
    ASSERT_EQ(0, runTool(toolArgs(true)).exitCode);
    std::string const playlist = testproc::readFile(m_dir + "/out.smil");
    ASSERT_FALSE(playlist.empty());
    clearOutputs();

    ToolRun const run = injected({"-e", "inject=write:error=EINTR:when=" + std::to_string(playlistWrite)}, true);
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ(playlist, testproc::readFile(m_dir + "/out.smil"));
}

// With --force over the outputs of an earlier run, a look at a file (its
// status) that fails fails the run with the look's own reason, never with
// one made up for it; and the earlier outputs are given back. Every such
// call after the input is opened fails in turn.
TEST_F(NamedFailures, AFailedLookAtAFileSaysItsOwnReason) {
    for (bool split : {false, true}) {
        std::vector<std::string> args = toolArgs(split);
        args.push_back("-f");
        ASSERT_EQ(0, runTool(toolArgs(split)).exitCode);
        std::vector<std::string> const earlier = names();
        std::string const log = m_parent + "/trace.log";
        ASSERT_EQ(0, runToolUnder(underStrace({"-o", log, "-e", "trace=openat,fstat,newfstatat,statx"}), args).exitCode);
        std::vector<std::pair<std::string, int>> looks;
        std::map<std::string, int> seen;
        bool inputOpened = false;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            inputOpened = inputOpened || (line.rfind("openat(", 0) == 0 && line.find(input()) != std::string::npos);
            std::string const call = line.substr(0, line.find('('));
            if (call != "fstat" && call != "newfstatat" && call != "statx") continue;
            int const n = ++seen[call];
            if (inputOpened) looks.emplace_back(call, n);
        }
        ASSERT_FALSE(looks.empty()) << "no file status was looked at";
        for (auto const& look : looks) {
            std::string const what = look.first + " " + std::to_string(look.second) + (split ? ", split" : "");
            ToolRun const run = runToolUnder(
                underStrace({"-o", "/dev/null", "-e",
                             "inject=" + look.first + ":error=EIO:when=" + std::to_string(look.second)}),
                args);
            if (run.exitCode != 0) {
                EXPECT_EQ("Input/output error", lastTwoLines(run.out).substr(lastTwoLines(run.out).find('\n') + 1))
                    << what << "\n" << run.out;
            }
            EXPECT_EQ(earlier, names()) << what;
        }
        clearOutputs();
    }
}

// Audio of the whole recording after the video sends pass 2 back into every
// chunk, which opens each again by its temporary name. An open that fails
// says why, as the creation of the file does, and the run leaves nothing;
// one that a signal interrupted is made again, and the run succeeds.
TEST_F(NamedFailures, AChunkThatCannotBeOpenedAgainSaysWhy) {
    testsupport::FragmentedFileBuilder b = threeChunkInput();
    b.addAudioTrack(2, 1000);
    b.addFragment(2, testsupport::audioSamples(30, 20));
    b.writeTo(input());
    std::vector<int> reopens;
    std::vector<std::string> const opens = trace({"-e", "trace=openat"}, true);
    for (size_t n = 0; n < opens.size(); ++n) {
        if (opens[n].find(".tmp\"") != std::string::npos && opens[n].find("O_CREAT") == std::string::npos) {
            reopens.push_back(static_cast<int>(n) + 1);
        }
    }
    ASSERT_EQ(3u, reopens.size()) << "every chunk is entered again";
    ASSERT_EQ(0, runTool(toolArgs(true)).exitCode);
    std::vector<std::string> const outputs = names();
    std::map<std::string, Bytes> whole;
    for (auto const& name : outputs) whole[name] = testsupport::withoutBoxTimes(testsupport::readFile(m_dir + "/" + name));
    clearOutputs();

    struct Case {
        char const* error;
        char const* reason;
    };
    Case const cases[] = {{"EIO", "Input/output error"}, {"ENOSPC", "No space left on device"}};
    for (int reopen : reopens) {
        std::string const when = ":when=" + std::to_string(reopen);
        for (auto const& c : cases) {
            std::string const what = std::string(c.error) + " at open " + std::to_string(reopen);
            ToolRun const run = injected({"-e", "inject=openat:error=" + std::string(c.error) + when}, true);
            EXPECT_EQ(256 - 201, run.exitCode) << what << "\n" << run.out;
            EXPECT_EQ(kWriteError + c.reason, lastTwoLines(run.out)) << what;
            EXPECT_EQ(std::vector<std::string>{"in.mp4"}, names()) << what;
            clearOutputs();
        }
        ToolRun const interrupted = injected({"-e", "inject=openat:error=EINTR" + when}, true);
        EXPECT_EQ(0, interrupted.exitCode) << "EINTR at open " << reopen << "\n" << interrupted.out;
        EXPECT_EQ(outputs, names()) << "EINTR at open " << reopen;
        for (auto const& name : outputs == names() ? outputs : std::vector<std::string>{}) {
            EXPECT_TRUE(testsupport::withoutBoxTimes(testsupport::readFile(m_dir + "/" + name)) == whole[name])
                << name << ", EINTR at open " << reopen;
        }
        clearOutputs();
    }
}
