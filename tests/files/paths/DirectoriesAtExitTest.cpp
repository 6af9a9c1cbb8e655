// The process-wide directories outlive the process's static objects: what
// still runs while the process exits (a log writer's last batch, a thread
// not yet stopped) reads them after the statics have gone.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "files/NBFileUtil.h"
#include "tests/support/Patience.h"

using orx::util::NBFileUtil;

namespace {

// Set only in the child that exits: where it says what it read.
int g_reportFd = -1;

}  // namespace

// Runs after every static object of the program has been destroyed.
__attribute__((destructor)) static void readTheDirectoriesLast() {
    if (g_reportFd < 0) {
        return;
    }
    bool const kept = NBFileUtil::m_strTmpDir == NBString(L"/exit/tmp/") &&
                      NBFileUtil::m_strProgramDir == NBString(L"/exit/bin/");
    char const answer = kept ? 'y' : 'n';
    (void)!::write(g_reportFd, &answer, 1);
}

TEST(DirectoriesAtExit, AreStillReadableAfterTheStaticObjectsWent) {
    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(report[0]);
        NBFileUtil::m_strTmpDir = NBString(L"/exit/tmp/");
        NBFileUtil::m_strProgramDir = NBString(L"/exit/bin/");
        g_reportFd = report[1];
        std::exit(0);
    }
    ::close(report[1]);
    testsupport::Watchdog watchdog("the exiting child");
    char answer = 0;
    ssize_t const got = ::read(report[0], &answer, 1);
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(1, got);
    EXPECT_EQ('y', answer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
