// Two runs onto the same output names at once. Run A is held before one of
// its moves while run B, the built tool, goes as far as it can: B's outputs
// and A's go in place one whole set after the other, and A's take-back never
// touches B's files. Either way the directory ends as B alone leaves it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/F4VFlattenJob.h"
#include "tests/engine/damaged/ToolRun.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

// Told by a run that waits for another one's moves, with -v or without.
char const* const kWaiting = "Waiting for another run";

// A recording that splits into `chunks` chunks (its sample description
// changes between fragments) of `samples` samples each.
void writeRecording(std::string const& path, int chunks, size_t samples) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions.assign(static_cast<size_t>(chunks), SampleEntrySpec{});
    for (int chunk = 0; chunk < chunks; ++chunk) {
        b.addFragment(1, videoSamples(samples, 40, samples, static_cast<size_t>(chunk) * samples),
                      static_cast<uint32_t>(chunk + 1));
    }
    b.writeTo(path);
}

using Files = std::map<std::string, std::string>;

// What tells the outputs of two recordings apart, and one run's from another
// run's of the same recording: a media file by its size and media data (its
// movie box carries the time it was made), any other file by its text.
std::string fingerprint(std::string const& bytes) {
    size_t const media = bytes.find("mdat");
    if (bytes.compare(4, 4, "ftyp") != 0 || media == std::string::npos) return bytes;
    char text[64];
    std::snprintf(text, sizeof text, "media of %zu bytes, data %zx", bytes.size(),
                  std::hash<std::string>()(bytes.substr(media)));
    return text;
}

// The built tool started with its output into a pipe that the test reads
// as it comes.
class ToolProcess {
public:
    explicit ToolProcess(std::vector<std::string> const& args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            // Not the signals the test process holds back in its own moves.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::alarm(60);
            std::vector<std::string> argv{damaged::toolPath()};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(&a[0]);
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~ToolProcess() { exitCode(); }

    // Reads until the output holds `text` (true) or ends (false).
    bool readUntil(std::string const& text) {
        while (m_output.find(text) == std::string::npos) {
            if (!readSome()) return false;
        }
        return true;
    }
    // Reads to the end and waits for the exit; its status, or -1.
    int exitCode() {
        while (readSome()) {
        }
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_status;
    }
    std::string const& output() const { return m_output; }

private:
    // Adds what the tool wrote next to the output; false once it ended.
    bool readSome() {
        while (m_out >= 0) {
            pollfd p{m_out, POLLIN, 0};
            int const ready = ::poll(&p, 1, kPatienceMillis);
            if (ready == 0) {
                ADD_FAILURE() << "the other run neither waited nor ended";
                return false;
            }
            if (ready < 0 && errno == EINTR) continue;
            char buffer[4096];
            ssize_t const n = ready < 0 ? -1 : ::read(m_out, buffer, sizeof buffer);
            if (n > 0) {
                m_output.append(buffer, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            ::close(m_out);
            m_out = -1;
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = -1;
    std::string m_output;
};

class TwoRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        // A's chunks and B's differ in number and in size.
        writeRecording(m_dir.path() + "/a.mp4", 2, 5);
        writeRecording(m_dir.path() + "/b.mp4", 3, 7);
    }

    std::string path(std::string const& name) const { return m_dir.path() + "/" + name; }

    // Every file but the inputs, with its bytes.
    Files outputs() const {
        Files found;
        for (auto const& name : m_dir.names()) {
            if (name != "a.mp4" && name != "b.mp4") found[name] = fingerprint(testproc::readFile(path(name)));
        }
        return found;
    }
    void clearOutputs() {
        for (auto const& file : outputs()) ::unlink(path(file.first).c_str());
    }
    void writeFiles(Files const& files) {
        for (auto const& file : files) {
            FILE* f = std::fopen(path(file.first).c_str(), "wb");
            ASSERT_NE(nullptr, f);
            std::fwrite(file.second.data(), 1, file.second.size(), f);
            std::fclose(f);
        }
    }

    std::vector<std::string> runB(bool verbose = true) const {
        std::vector<std::string> args{"-s", "-f", "-i", path("b.mp4"), "-o", path("out.mp4")};
        if (verbose) args.insert(args.begin(), "-v");
        return args;
    }

    // What run B alone leaves over the files `before`.
    Files bAlone(Files const& before) {
        writeFiles(before);
        ToolProcess b(runB());
        EXPECT_EQ(0, b.exitCode()) << b.output();
        Files const left = outputs();
        clearOutputs();
        return left;
    }

    struct Outcome {
        int aStatus = 0;
        int bExit = -1;
        std::string bOutput;
    };

    // Run A of a.mp4 onto `output` (in this process).
    orx::mp4::F4VFlattenJob jobA(std::string const& output, bool split, bool forced) const {
        orx::mp4::F4VFlattenJob job;
        job.m_inputFileName = NBString(path("a.mp4").c_str());
        job.m_outputFileName = NBString(path(output).c_str());
        job.m_split = split;
        job.m_force = forced;
        fillSmilFileName(job);
        job.m_logger = std::make_shared<SilentLogger>();
        return job;
    }

    // Run A (in this process) is held before its move number `heldMove`
    // while run B goes as far as it can; then that move fails with
    // `failure`, or goes ahead when it is 0.
    Outcome runBothOver(Files const& before, bool aForced, int heldMove, int failure) {
        writeFiles(before);
        return runWhileHeld(jobA("out.mp4", true, aForced), runB(), heldMove, failure);
    }

    // Run A as `job`, held before its move number `heldMove` until run B
    // (the tool with bArgs) says it waits, or ends.
    Outcome runWhileHeld(orx::mp4::F4VFlattenJob job, std::vector<std::string> const& bArgs, int heldMove,
                         int failure) {
        std::unique_ptr<ToolProcess> b;
        int moves = 0;
        job.m_beforeMove = [&](NBString const&) {
            if (++moves != heldMove) return 0;
            b.reset(new ToolProcess(bArgs));
            b->readUntil(kWaiting);
            return failure;
        };
        Outcome outcome;
        outcome.aStatus = runConversion(job).status;
        if (b) {
            outcome.bExit = b->exitCode();
            outcome.bOutput = b->output();
        } else {
            ADD_FAILURE() << "run A made only " << moves << " moves";
        }
        return outcome;
    }

    ScratchDir m_dir{"unfrag-tworuns"};
};

Files const kOldOutputs{{"out_1.mp4", "old chunk 1"}, {"out_2.mp4", "old chunk 2"}, {"out.smil", "old playlist"}};

}  // namespace

// A run without --force fails in its last move after a forced run wrote
// the same names: the failed run's take-back leaves the other's chunks.
TEST_F(TwoRuns, FailedRunLeavesTheChunksOfAForcedRunThatCameMeanwhile) {
    Files const expected = bAlone({});
    Outcome const o = runBothOver({}, false, 3, EIO);
    EXPECT_NE(0, o.aStatus);
    EXPECT_EQ(0, o.bExit) << o.bOutput;
    EXPECT_EQ(expected, outputs());
}

// Both forced and both complete: the last playlist names its own chunks.
TEST_F(TwoRuns, ForcedRunsPutTheirOutputsInPlaceOneWholeSetAfterTheOther) {
    for (Files const& before : {Files{}, kOldOutputs}) {
        Files const expected = bAlone(before);
        Outcome const o = runBothOver(before, true, 2, 0);
        EXPECT_EQ(0, o.aStatus);
        EXPECT_EQ(0, o.bExit) << o.bOutput;
        EXPECT_EQ(expected, outputs()) << before.size() << " files before";
        clearOutputs();
    }
}

// A forced run over old files fails in its moves after another forced run
// wrote the same names: the old files never come back over the other's.
TEST_F(TwoRuns, FailedForcedRunGivesNothingBackOverAnotherRunsOutputs) {
    Files const expected = bAlone(kOldOutputs);
    Outcome const o = runBothOver(kOldOutputs, true, 3, EIO);
    EXPECT_NE(0, o.aStatus);
    EXPECT_EQ(0, o.bExit) << o.bOutput;
    EXPECT_EQ(expected, outputs());
}

// A run that waits for another says so also without -v: behind a run that
// was stopped it would otherwise look hung.
TEST_F(TwoRuns, WaitingRunSaysSoWithoutVerboseOutput) {
    orx::mp4::F4VFlattenJob const job = jobA("out.mp4", true, true);
    Outcome const o = runWhileHeld(job, runB(false), 2, 0);
    EXPECT_EQ(0, o.aStatus);
    EXPECT_EQ(0, o.bExit) << o.bOutput;
    EXPECT_NE(std::string::npos, o.bOutput.find(kWaiting)) << o.bOutput;
}

// With --force an output name that is a symbolic link into another directory
// has its file replaced there: that directory is the one locked, so a run
// through the link and a run through the real name go one after the other.
TEST_F(TwoRuns, RunThroughALinkLocksTheDirectoryItsFileIsPutIn) {
    ASSERT_EQ(0, ::mkdir(path("real").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(path("links").c_str(), 0700));
    ASSERT_EQ(0, ::symlink("../real/out.mp4", path("links/out.mp4").c_str()));
    std::vector<std::string> const b{"-f", "-i", path("b.mp4"), "-o", path("real/out.mp4")};
    Outcome const o = runWhileHeld(jobA("links/out.mp4", false, true), b, 1, 0);
    EXPECT_EQ(0, o.aStatus);
    EXPECT_EQ(0, o.bExit) << o.bOutput;
    EXPECT_NE(std::string::npos, o.bOutput.find(kWaiting)) << o.bOutput;
    EXPECT_EQ((std::vector<std::string>{"out.mp4"}), namesIn(path("real")));
    EXPECT_EQ((std::vector<std::string>{"out.mp4"}), namesIn(path("links")));
    struct stat st;
    EXPECT_TRUE(::lstat(path("links/out.mp4").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link is kept";
}
