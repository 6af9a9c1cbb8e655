// A run stopped by a signal it can catch (Ctrl-C, SIGTERM, SIGHUP) removes
// its temporary files and ends by that signal. The signal comes at a chosen
// system call through strace, so every run meets it at the same point.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace damaged;
using namespace testsupport;

namespace {

// The tool under strace, which writes its trace to `log`.
std::vector<std::string> traced(std::string const& log, std::vector<std::string> const& straceArgs,
                                std::vector<std::string> const& toolArgs) {
    std::vector<std::string> strace{"-o", log};
    strace.insert(strace.end(), straceArgs.begin(), straceArgs.end());
    std::vector<std::string> args = underStrace(strace);
    args.push_back(toolPath());
    args.insert(args.end(), toolArgs.begin(), toolArgs.end());
    return args;
}

// What a run prints once its outputs are in place.
std::string const kComplete = "The conversion process completes successfully... \n";

// Where strace is to stop a run: the n-th call of a system call.
struct Point {
    std::string call;
    int n = 0;
};

// Where the run creates its first temporary file, where it writes for the
// last time before moving its outputs, and its first move; read from a
// trace of the same run.
struct Points {
    Point creating, writing, moving;
};

Points findPoints(std::vector<std::string> const& trace) {
    Points points;
    int openats = 0, lseeks = 0, renames = 0;
    bool created = false;
    for (auto const& line : trace) {
        if (line.rfind("openat(", 0) == 0) {
            ++openats;
            if (!created && line.find("O_EXCL") != std::string::npos && line.find(".tmp\"") != std::string::npos) {
                points.creating = {"openat", openats};
                created = true;
            }
        } else if (line.rfind("lseek(", 0) == 0) {
            ++lseeks;
            if (created && renames == 0) points.writing = {"lseek", lseeks};
        } else if (line.rfind("renameat2(", 0) == 0) {
            if (++renames == 1) points.moving = {"renameat2", 1};
        }
    }
    return points;
}

class InterruptedRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string const missing = straceMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        m_parent = makeDir("unfrag-interrupted");
        m_dir = m_parent + "/run";
        ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
        threeChunkInput().writeTo(m_dir + "/in.mp4");
    }
    void TearDown() override { testproc::removeTree(m_parent); }

    std::vector<std::string> trace(std::vector<std::string> const& toolArgs) {
        testproc::Result r =
            testproc::run(traced(traceLog(), {"-e", "trace=openat,lseek,renameat2"}, toolArgs), m_dir);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        std::vector<std::string> lines;
        std::ifstream log(traceLog());
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    // Deletes every output of the run before, keeping the input.
    void clearOutputs() {
        for (auto const& name : testsupport::namesIn(m_dir)) {
            if (name != "in.mp4") ::unlink((m_dir + "/" + name).c_str());
        }
    }

    // Beside the run's directory, whose names the cases compare.
    std::string traceLog() const { return m_parent + "/trace.log"; }

    std::string m_parent;
    std::string m_dir;
};

}  // namespace

TEST_F(InterruptedRun, RemovesItsTemporaryFilesAndEndsByTheSignal) {
    struct Signal {
        char const* name;
        int number;
    };
    Signal const signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (bool split : {false, true}) {
        std::vector<std::string> toolArgs{"-i", "in.mp4", "-o", "out.mp4"};
        if (split) toolArgs.push_back("-s");
        Points const points = findPoints(trace(toolArgs));
        ASSERT_GT(points.creating.n, 0) << "no temporary file was created";
        ASSERT_GT(points.writing.n, 0) << "nothing was written";
        ASSERT_GT(points.moving.n, 0) << "nothing was moved into place";
        clearOutputs();
        struct Case {
            char const* where;
            Point point;
            std::vector<std::string> left;
            bool inPlace;
        };
        std::vector<Case> cases{
            {"creating the first output", points.creating, {"in.mp4"}, false},
            {"writing the last output", points.writing, {"in.mp4"}, false},
        };
        // The moves are not cut in two: the signal waits until the outputs
        // are all in place, the playlist included, and the run says so
        // before the signal ends it.
        if (split) {
            cases.push_back({"moving the first chunk",
                             points.moving,
                             {"in.mp4", "out.smil", "out_1.mp4", "out_2.mp4", "out_3.mp4"},
                             true});
        } else {
            cases.push_back({"moving the output", points.moving, {"in.mp4", "out.mp4"}, true});
        }
        for (auto const& c : cases) {
            for (auto const& s : signals) {
                std::string const inject =
                    "inject=" + c.point.call + ":signal=" + s.name + ":when=" + std::to_string(c.point.n);
                testproc::Result r = testproc::run(traced(traceLog(), {"-e", inject}, toolArgs), m_dir);
                std::string const what = std::string(s.name) + " " + c.where + (split ? ", split" : "");
                // As a shell shows a run ended by a signal.
                EXPECT_EQ(128 + s.number, r.status) << what << "\n" << r.out << r.err;
                EXPECT_EQ(c.left, testsupport::namesIn(m_dir)) << what;
                EXPECT_EQ(c.inPlace, r.out.find(kComplete) != std::string::npos) << what << "\n" << r.out;
                clearOutputs();
            }
        }
    }
}

// A forced split over an earlier set, signalled during its moves: the new
// set replaces the earlier one whole, and the run says so before the
// signal ends it, whatever took a name that was not free (the exchange, or
// the renames where the file system has none).
TEST_F(InterruptedRun, SaysItsOutputsAreInPlaceBeforeASignalDuringTheMovesEndsIt) {
    std::vector<std::string> const toolArgs{"-f", "-s", "-i", "in.mp4", "-o", "out.mp4"};
    std::vector<std::string> const earlier{"out.smil", "out_1.mp4", "out_2.mp4", "out_3.mp4"};
    auto writeEarlierSet = [&] {
        clearOutputs();
        for (auto const& name : earlier) {
            std::ofstream(m_dir + "/" + name) << "old " << name;
        }
    };
    writeEarlierSet();
    Points const points = findPoints(trace(toolArgs));
    ASSERT_GT(points.moving.n, 0) << "nothing was moved into place";
    for (bool exchanges : {true, false}) {
        for (int signal : {SIGINT, SIGTERM}) {
            writeEarlierSet();
            std::string const name = signal == SIGINT ? "SIGINT" : "SIGTERM";
            // The signal comes at the first move; without the exchange, at
            // every refused one.
            std::string const when = std::to_string(points.moving.n);
            std::string const inject =
                "inject=renameat2:signal=" + name + (exchanges ? ":when=" + when : ":error=EINVAL:when=" + when + "+");
            testproc::Result const r = testproc::run(traced(traceLog(), {"-e", inject}, toolArgs), m_dir);
            std::string const what = name + (exchanges ? ", exchange" : ", no exchange");
            EXPECT_EQ(128 + signal, r.status) << what << "\n" << r.out << r.err;
            std::vector<std::string> names{"in.mp4"};
            names.insert(names.end(), earlier.begin(), earlier.end());
            EXPECT_EQ(names, testsupport::namesIn(m_dir)) << what;
            for (auto const& name : earlier) {
                EXPECT_NE("old " + name, testproc::readFile(m_dir + "/" + name)) << what << ": " << name;
            }
            EXPECT_NE(std::string::npos, r.out.find(kComplete)) << what << "\n" << r.out;
        }
    }
}

namespace {

// Why the tool cannot be made the first process of a PID namespace here, or
// "" when it can.
std::string pidNamespaceMissing() {
    if (!testproc::haveProgram("unshare")) return "unshare is not installed";
    if (std::system("unshare --user --map-root-user --pid --fork true >/dev/null 2>&1") != 0) {
        return "no user and PID namespaces here";
    }
    return "";
}

// Runs what follows as the first process of a new PID namespace.
std::vector<std::string> const kAsFirstProcess{"unshare", "--user", "--map-root-user", "--pid", "--fork", "--"};

// The lines of a trace of several processes (strace -f) that the one which
// started the tool made, without the process number that begins them.
std::vector<std::string> linesOfTool(std::vector<std::string> const& trace) {
    std::string pid;
    for (auto const& line : trace) {
        size_t const blank = line.find(' ');
        if (blank != std::string::npos && line.find("execve(\"" + toolPath() + "\"") != std::string::npos) {
            pid = line.substr(0, blank);
        }
    }
    std::vector<std::string> lines;
    for (auto const& line : trace) {
        if (pid.empty() || line.compare(0, pid.size() + 1, pid + " ") != 0) continue;
        size_t const call = line.find_first_not_of(' ', pid.size());
        lines.push_back(line.substr(call));
    }
    return lines;
}

}  // namespace

// As the first process of a PID namespace (a container's entry point) a
// signal whose action is the default does nothing: the run must still end
// at the signal, with the status a shell would show, and not go on writing
// into the files the signal removed.
TEST_F(InterruptedRun, EndsAtTheSignalAsTheFirstProcessOfANamespace) {
    std::string const missing = pidNamespaceMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    // Whatever this test was started with: the tool handles these signals
    // unless it finds them ignored or blocked.
    sigset_t terminating;
    sigemptyset(&terminating);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(s, SIG_DFL);
        sigaddset(&terminating, s);
    }
    ::sigprocmask(SIG_UNBLOCK, &terminating, nullptr);

    std::vector<std::string> const toolArgs{"-s", "-i", "in.mp4", "-o", "out.mp4"};
    // Only the tool writes and moves: the points found in its own lines are
    // where strace, which counts each process's calls, stops it.
    auto asFirstProcess = [&](std::vector<std::string> const& straceArgs) {
        std::vector<std::string> strace{"-f", "-o", traceLog()};
        strace.insert(strace.end(), straceArgs.begin(), straceArgs.end());
        std::vector<std::string> args = underStrace(strace);
        args.insert(args.end(), kAsFirstProcess.begin(), kAsFirstProcess.end());
        args.push_back(toolPath());
        args.insert(args.end(), toolArgs.begin(), toolArgs.end());
        return testproc::run(args, m_dir);
    };
    testproc::Result const traceRun = asFirstProcess({"-e", "trace=execve,openat,lseek,renameat2"});
    ASSERT_EQ(0, traceRun.status) << traceRun.out << traceRun.err;
    std::vector<std::string> trace;
    std::ifstream log(traceLog());
    for (std::string line; std::getline(log, line);) trace.push_back(line);
    Points const points = findPoints(linesOfTool(trace));
    ASSERT_GT(points.writing.n, 0) << "nothing was written";
    ASSERT_GT(points.moving.n, 0) << "nothing was moved into place";
    clearOutputs();

    struct Case {
        char const* where;
        Point point;
        std::vector<std::string> left;
        bool inPlace;
    };
    Case const cases[] = {
        {"writing the last output", points.writing, {"in.mp4"}, false},
        {"moving the first chunk", points.moving, {"in.mp4", "out.smil", "out_1.mp4", "out_2.mp4", "out_3.mp4"}, true},
    };
    struct Signal {
        char const* name;
        int number;
    };
    Signal const signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (auto const& c : cases) {
        for (auto const& s : signals) {
            testproc::Result const r = asFirstProcess(
                {"-e", "inject=" + c.point.call + ":signal=" + s.name + ":when=" + std::to_string(c.point.n)});
            std::string const what = std::string(s.name) + " " + c.where;
            EXPECT_EQ(128 + s.number, r.status) << what << "\n" << r.out << r.err;
            EXPECT_EQ(c.left, testsupport::namesIn(m_dir)) << what;
            EXPECT_EQ(c.inPlace, r.out.find(kComplete) != std::string::npos) << what << "\n" << r.out;
            clearOutputs();
        }
    }
}

// What a run printed before the signal stays on its console, a file (a cron
// job's log) or a pipe alike: the console is not left holding it.
TEST_F(InterruptedRun, KeepsWhatItPrintedBeforeTheSignal) {
    std::vector<std::string> const toolArgs{"-v", "-i", m_dir + "/in.mp4", "-o", m_dir + "/out.mp4"};
    Points const points = findPoints(trace(toolArgs));
    ASSERT_GT(points.writing.n, 0) << "nothing was written";
    clearOutputs();
    std::string const inject =
        "inject=" + points.writing.call + ":signal=SIGTERM:when=" + std::to_string(points.writing.n);
    std::string const printed = "The conversion process starts... \n\nParsing Begins...\n\nConversion Begins...\n";

    testproc::Result const toFile = testproc::run(traced(traceLog(), {"-e", inject}, toolArgs), m_dir);
    EXPECT_EQ(128 + SIGTERM, toFile.status) << toFile.out << toFile.err;
    EXPECT_EQ(printed, toFile.out) << "console a file";
    clearOutputs();

    ToolRun const toPipe = runToolUnder(underStrace({"-o", traceLog(), "-e", inject}), toolArgs);
    EXPECT_EQ(SIGTERM, toPipe.signal) << toPipe.out;
    EXPECT_EQ(printed, toPipe.out) << "console a pipe";
    EXPECT_EQ(std::vector<std::string>{"in.mp4"}, testsupport::namesIn(m_dir));
}
