#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/NBProcessCondition.h"
#include "core/NBString.h"
#include "files/NBFileUtil.h"
#include "tests/support/CapturedStdout.h"
#include "tests/support/Patience.h"

namespace proctest {

using testsupport::stdoutOf;

// Runs body in a forked child and returns its exit status (-1 when it did
// not exit normally). The child never returns into the test runner.
template <class F>
int inChild(F&& body) {
    pid_t const child = ::fork();
    if (child == 0) {
        int const code = body();
        ::_exit(code);
    }
    testsupport::Watchdog watchdog("the child process");
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pid that belonged to a process which has ended and been collected.
inline int deadPid() {
    pid_t const child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

inline bool semaphoreExists(std::string const& path) {
    key_t const key = ::ftok(path.c_str(), 69);
    return key != -1 && ::semget(key, 1, 0) != -1;
}

// Points the temporary directory at a fresh directory for each test. Every
// semaphore keyed by a file in it is removed with the directory afterwards.
class ProcessFilesTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/procio-process-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_dir = pattern;
        m_savedTmpDir = orx::util::NBFileUtil::m_strTmpDir;
        orx::util::NBFileUtil::m_strTmpDir = NBString((m_dir + "/").c_str());
    }

    void TearDown() override {
        std::vector<NBString> names;
        if (DIR* dir = ::opendir(m_dir.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string const name = entry->d_name;
                if (name != "." && name != "..") {
                    NBProcessCondition::removeSemaphore(NBString(path(name).c_str()));
                }
            }
            ::closedir(dir);
        }
        orx::util::NBFileUtil::removeDirRecursive(NBString(m_dir.c_str()));
        orx::util::NBFileUtil::m_strTmpDir = m_savedTmpDir;
    }

    std::string path(std::string const& name) const { return m_dir + "/" + name; }
    bool exists(std::string const& name) const { return ::access(path(name).c_str(), F_OK) == 0; }

    // A process-file name of the given kind, owned by pid.
    static std::string fileName(std::string const& stem, char const* kind, int pid) {
        return "__KRS_" + stem + kind + "." + std::to_string(pid);
    }

    std::string m_dir;
    NBString m_savedTmpDir;
};

}  // namespace proctest
