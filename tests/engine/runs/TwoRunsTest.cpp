// Two runs onto the same output names at once. Run A is held before one of
// its moves while run B, the built tool, goes as far as it can: B's outputs
// and A's go in place one whole set after the other, and A's take-back never
// touches B's files. Either way the directory ends as B alone leaves it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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

// Told by a run that waits for another one's moves (with -v).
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

    std::vector<std::string> runB() const { return {"-v", "-s", "-f", "-i", path("b.mp4"), "-o", path("out.mp4")}; }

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

    // Run A (in this process) is held before its move number `heldMove`
    // while run B goes as far as it can; then that move fails with
    // `failure`, or goes ahead when it is 0.
    Outcome runBothOver(Files const& before, bool aForced, int heldMove, int failure) {
        writeFiles(before);
        orx::mp4::F4VFlattenJob job;
        job.m_inputFileName = NBString(path("a.mp4").c_str());
        job.m_outputFileName = NBString(path("out.mp4").c_str());
        job.m_split = true;
        job.m_force = aForced;
        fillSmilFileName(job);
        job.m_logger = std::make_shared<SilentLogger>();
        std::unique_ptr<ToolProcess> b;
        int moves = 0;
        job.m_beforeMove = [&](NBString const&) {
            if (++moves != heldMove) return 0;
            b.reset(new ToolProcess(runB()));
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
