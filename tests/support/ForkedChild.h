// A forked child with a deadline: a child that hangs fails the test instead
// of the run.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/Patience.h"

namespace testsupport {

// Waits for a forked child to end and returns its exit code; -1 when it did
// not exit within the patience (it is then killed) or not normally.
inline int exitCodeWithin(pid_t child) {
    int status = 0;
    bool const ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a forked child and returns its exit code, as exitCodeWithin.
inline int exitCodeOfChild(std::function<int()> const& body) {
    pid_t const child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    if (child == -1) {
        return -1;
    }
    return exitCodeWithin(child);
}

}  // namespace testsupport
