// A forked child with a deadline: a child that hangs fails the test instead
// of the run, and no child outlives its test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/Patience.h"

namespace testsupport {

// Runs body in a forked child (its result is the exit code). Whatever the
// test does, the child has ended once this goes: it is killed if it has
// not exited by then.
class ForkedChild {
public:
    explicit ForkedChild(std::function<int()> const& body) : m_pid(::fork()) {
        if (m_pid == 0) {
            ::_exit(body());
        }
    }
    ~ForkedChild() { stop(SIGKILL); }
    ForkedChild(ForkedChild const&) = delete;
    ForkedChild& operator=(ForkedChild const&) = delete;

    bool started() const { return m_pid > 0; }

    // Its exit code; -1 when it did not exit within the patience (it is
    // then killed), not normally, or was never started.
    int exitCode() {
        if (!m_reaped && started()) {
            if (!eventually([this] { return ::waitpid(m_pid, &m_status, WNOHANG) == m_pid; })) {
                stop(SIGKILL);
                return -1;
            }
            m_reaped = true;
        }
        return m_reaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

    // Sends the signal unless the child has been collected, and collects
    // it; its wait status.
    int stop(int signal) {
        if (!m_reaped && started()) {
            ::kill(m_pid, signal);
            ::waitpid(m_pid, &m_status, 0);
            m_reaped = true;
        }
        return m_status;
    }

private:
    pid_t const m_pid;
    int m_status = 0;
    bool m_reaped = false;
};

// Runs body in a forked child and returns its exit code; -1 when it did not
// exit within the patience (it is then killed) or not normally.
inline int exitCodeOfChild(std::function<int()> const& body) { return ForkedChild(body).exitCode(); }

}  // namespace testsupport
