// A console that goes away (a reader such as `head` that stops early) does
// not stop the conversion: its outputs are all written and moved to their
// names, no temporary file is left and the run ends with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/ScratchDir.h"

using namespace damaged;
using namespace testsupport;

namespace {

// Runs the tool with its standard output on a pipe that nobody reads any
// more, and with SIGPIPE's default action, as a shell gives it to the first
// program of a pipeline. The wait status, or -1.
int runWithConsoleGone(std::vector<std::string> const& args) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    // Closed before the tool starts: its first write meets no reader, at
    // whatever point it comes.
    ::close(fds[0]);
    pid_t const pid = ::fork();
    if (pid < 0) {
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[1]);
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
        std::vector<std::string> all{toolPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto const& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

TEST(ConsoleGone, ConversionGoesOnAndLeavesNoTemporaryFile) {
    // 150 chunks: enough that the lines printed with -v outgrow the output
    // buffer, so that the console is written to before the outputs are
    // moved, not only when the run exits.
    for (int chunks : {3, 150}) {
        ScratchDir dir("unfrag-console-gone");
        ASSERT_FALSE(dir.path().empty());
        chunkInput(chunks).writeTo(dir.path() + "/in.mp4");
        int const status =
            runWithConsoleGone({"-v", "-s", "-i", dir.path() + "/in.mp4", "-o", dir.path() + "/out.mp4"});
        std::string const what = std::to_string(chunks) + " chunks";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << what << ": " << (WIFSIGNALED(status) ? "ended by signal " : "exit status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        std::vector<std::string> expected{"in.mp4", "out.smil"};
        for (int k = 1; k <= chunks; ++k) expected.push_back("out_" + std::to_string(k) + ".mp4");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, namesIn(dir.path())) << what;
    }
}
