// A process that exits while a thread still logs. No test environment here:
// the children exit through the static destructors of the whole binary.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"

namespace {

// Exits the child while its thread builds records; the child's exit status,
// or 128 + the signal that ended it.
int exitWhileLogging() {
    pid_t const pid = ::fork();
    if (pid == 0) {
        // Both stay alive through the exit, as an embedding server's would.
        KRSLogConfig* const config = new KRSLogConfig();
        KRSGenericLogProvider* const source = new KRSGenericLogProvider();
        static std::atomic<bool> started{false};
        std::thread([config, source] {
            for (;;) {
                config->logEx(0, KRSLogConstants::EVENT_PLAY, *source, 0);
                config->m_incoming->clear();
                started = true;
            }
        }).detach();
        while (!started) {
            std::this_thread::yield();
        }
        std::exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Teardown, ExitWhileAThreadLogsDoesNotCrash) {
    for (int run = 0; run < 20; ++run) {
        ASSERT_EQ(0, exitWhileLogging()) << "run " << run;
    }
}

}  // namespace
