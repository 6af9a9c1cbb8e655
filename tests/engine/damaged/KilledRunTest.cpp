// A conversion killed outright (SIGKILL, nothing runs on the way out) leaves
// nothing under the output names: only temporary files, named as such.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "ToolRun.h"
#include "engine/F4VFlattenJob.h"
#include "engine/f4vflattener.h"
#include "tests/support/FragmentedFileBuilder.h"

using namespace testsupport;

namespace {

// Tells the parent through a pipe when the conversion has logged a text,
// then waits there to be killed.
class StopAtText : public ILogger {
public:
    StopAtText(std::string text, int fd) : m_text(std::move(text)), m_fd(fd) {}
    void logMessage(char const* text) override {
        m_seen += text;
        if (m_seen.find(m_text) == std::string::npos) return;
        char const reached = 1;
        if (::write(m_fd, &reached, 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }

private:
    std::string m_text;
    int m_fd;
    std::string m_seen;
};

// Converts in the child until stopText is logged, kills it there and
// returns the directory's names.
std::vector<std::string> killAt(std::string const& dir, bool split, std::string const& stopText) {
    int fds[2];
    if (::pipe(fds) != 0) return {"(no pipe)"};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        orx::mp4::F4VFlattenJob job;
        job.m_inputFileName = NBString((dir + "/in.mp4").c_str());
        job.m_outputFileName = NBString((dir + "/out.mp4").c_str());
        job.m_smilFileName = NBString((dir + "/out.smil").c_str());
        job.m_split = split;
        job.m_verbose = true;
        job.m_logger = std::make_shared<StopAtText>(stopText, fds[1]);
        try {
            orx::mp4::F4VFlattener flattener;
            flattener.convertFile(job);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    ::close(fds[1]);
    // A generous bound: the conversion takes milliseconds.
    pollfd ready{fds[0], POLLIN, 0};
    char reached = 0;
    bool stopped = ::poll(&ready, 1, 120000) == 1 && ::read(fds[0], &reached, 1) == 1;
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!stopped) return {"(the conversion ended before the text, status " + std::to_string(status) + ")"};
    return testsupport::namesIn(dir);
}

bool isTemporaryOf(std::string const& name, std::string const& wanted) {
    return name.rfind(wanted + ".", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

}  // namespace

TEST(KilledRun, LeavesOnlyTemporaryFiles) {
    struct Case {
        char const* what;
        bool split;
        char const* stopText;       // logged where the kill comes
        std::vector<char const*> temporaries;  // the outputs begun by then
    };
    Case const cases[] = {
        // Output begun (header and empty tables written), samples about to be copied.
        {"plain, before the samples", false, "\nConversion Begins...\n", {"out.mp4"}},
        // Chunk 1 begun: no chunk may show.
        {"split, first chunk begun", true, "\nConversion Begins...\n", {"out_1.mp4"}},
    };
    for (auto const& c : cases) {
        std::string const dir = damaged::makeDir("unfrag-killed");
        damaged::threeChunkInput().writeTo(dir + "/in.mp4");
        std::vector<std::string> names = killAt(dir, c.split, c.stopText);
        std::vector<std::string> others;
        size_t temporaries = 0;
        for (auto const& name : names) {
            bool temporary = false;
            for (char const* wanted : c.temporaries) temporary = temporary || isTemporaryOf(name, wanted);
            if (temporary) {
                ++temporaries;
            } else if (name != "in.mp4") {
                others.push_back(name);
            }
        }
        EXPECT_EQ(others, std::vector<std::string>{}) << c.what;
        EXPECT_EQ(temporaries, c.temporaries.size()) << c.what;
        damaged::removeDir(dir);
    }
}
