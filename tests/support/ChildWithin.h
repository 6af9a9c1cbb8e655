// Runs a call that may block for good (an open that waits on a FIFO) in a
// forked child, so that the test fails instead of hanging with it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "tests/support/Patience.h"

namespace testsupport {

// What `call` returned in the child; nothing when it did not return within
// the patience (the child is then killed) or the child died first.
inline std::optional<int> childWithin(std::function<int()> const& call, int patienceMillis = kPatienceMillis) {
    int result[2];
    if (::pipe(result) != 0) return std::nullopt;
    pid_t const pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(result[0]);
        int const value = call();
        ::_exit(::write(result[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value) ? 0 : 1);
    }
    ::close(result[1]);
    pollfd ready = {result[0], POLLIN, 0};
    int value = 0;
    bool const returned = ::poll(&ready, 1, patienceMillis) == 1 &&
                          ::read(result[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    ::close(result[0]);
    if (!returned) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return returned ? std::optional<int>(value) : std::nullopt;
}

}  // namespace testsupport
