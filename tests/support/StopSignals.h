// The signals that stop a run: Ctrl-C, kill's default and a hangup. A test
// that sends one of them must not inherit it ignored (under nohup, or in a
// background job of a shell script) or blocked: it gives each its default
// action itself, in the process that is to get the signal.
#pragma once

#include <signal.h>

namespace testsupport {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

inline sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kStopSignals) sigaddset(&set, signalNumber);
    return set;
}

// In this process (a forked child, before the code under test installs its
// handlers): each stop signal with its default action, and let through.
inline void restoreStopSignals() {
    for (int signalNumber : kStopSignals) ::signal(signalNumber, SIG_DFL);
    sigset_t const set = stopSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace testsupport
