#pragma once

// Runs a program with its output captured, for tests that drive the built
// tool and the media tools. Header-only so that other test folders can use it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tests/support/StopSignals.h"

extern char** environ;

namespace testproc {

struct Result {
    // The exit status, or 128 + the signal number when a signal ended it;
    // -1 when the program could not be started.
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string makeTempDir(char const* stem = "unfrag-test") {
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    char* made = ::mkdtemp(buffer.data());
    return made ? std::string(made) : std::string();
}

inline void removeTree(std::string const& dir) {
    if (dir.empty() || dir == "/") return;
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) return;
}

// Runs argv[0] (searched in PATH) with standard input from /dev/null, and
// the stop signals with their default action and let through, whatever this
// process inherited.
inline Result run(std::vector<std::string> const& args, std::string const& workDir = std::string()) {
    Result result;
    std::string const scratch = makeTempDir("unfrag-run");
    if (scratch.empty() || args.empty()) return result;
    std::string const outPath = scratch + "/out";
    std::string const errPath = scratch + "/err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t const stopSignals = testsupport::stopSignals();
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signalNumber : testsupport::kStopSignals) sigdelset(&mask, signalNumber);
    posix_spawnattr_setsigdefault(&attributes, &stopSignals);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (auto const& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // posix_spawn has no portable working-directory action: change it around
    // the spawn, in this single-threaded test process.
    std::string oldDir;
    if (!workDir.empty()) {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer)) oldDir = buffer;
        if (::chdir(workDir.c_str()) != 0) oldDir.clear();
    }
    pid_t pid = 0;
    int const spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    if (!oldDir.empty()) (void)!::chdir(oldDir.c_str());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    if (spawned == 0) {
        int wstatus = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &wstatus, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited < 0) result.status = -1;
        else if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
        else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
    }
    removeTree(scratch);
    return result;
}

// Runs an outside reader that, very rarely and only on a loaded machine,
// never finishes on its own (GStreamer's verbose launcher was seen to hang
// once in a few dozen runs). It is stopped after `seconds` and run once more,
// so such a hang costs a retry instead of the whole test run.
inline Result runReader(std::vector<std::string> const& args, int seconds = 60) {
    std::vector<std::string> bounded = {"timeout", "-k", "10", std::to_string(seconds)};
    bounded.insert(bounded.end(), args.begin(), args.end());
    Result r = run(bounded);
    int const timedOut = 124;
    int const killed = 128 + 9;
    if (r.status == timedOut || r.status == killed) r = run(bounded);
    return r;
}

// The lines of a program's output, empty ones left out.
inline std::vector<std::string> lines(std::string const& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

inline bool haveProgram(std::string const& name) {
    Result r = run({"sh", "-c", "command -v " + name});
    return r.status == 0;
}

}  // namespace testproc
