/*
 * Starts a program in a forked child with stdin on /dev/null, stdout and stderr in one pipe,
 * optional file-size, open-file and address-space limits, and an alarm as its timeout. It then
 * drains the pipe and reaps the child with wait4 to get its resource use. The three run functions
 * reach spawn through runWrapped, which puts any wrapper's argv before the tool's path, times the
 * run and decodes the wait status into a ToolRun. The rest supports the cases: an strace wrapper
 * and probe, parsing of left-file warnings, per-case temporary directories and an ffprobe check.
 */
#include "ToolRun.h"

#include "tests/support/MediaTools.h"
#include "tests/support/StopSignals.h"
#include "tests/tool/cli/ProcessRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace damaged {

namespace {

// Runs argv with stdout and stderr into one pipe (a pipe, unlike a file, is
// not bound by the file-size limit); returns the wait status.
int spawn(std::vector<std::string> const& args, std::string& output, unsigned timeoutSeconds,
          rlim_t fileSizeLimit, rlim_t openFileLimit, rusage* usage, rlim_t addressSpaceLimit = RLIM_INFINITY) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    // In the child every failure ends with _exit: 126 when setup fails and 127 when execvp does,
    // the codes a shell uses, which the parent reads as plain exit codes.
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        if (in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        testsupport::restoreStopSignals();
        // Soft and hard limits are both set, so the tool cannot raise its own soft limit back;
        // RLIM_INFINITY keeps the inherited limit.
        if (fileSizeLimit != RLIM_INFINITY) {
            rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (openFileLimit != RLIM_INFINITY) {
            rlimit limit{openFileLimit, openFileLimit};
            // A refused open-file or address-space limit stops the child, so the tool never runs
            // without a bound it was asked for.
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        if (addressSpaceLimit != RLIM_INFINITY) {
            rlimit limit{addressSpaceLimit, addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::alarm(timeoutSeconds);
        // The alarm set just above survives execvp, so a tool that does not handle SIGALRM is
        // killed by it after timeoutSeconds; a timeout of 0 sets none. The const_cast only fits
        // execvp's signature; the strings in args outlive the call.
        std::vector<char*> argv;
        for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The write end is closed first so that read returns 0 once the child side closes. Draining
    // before wait4 keeps a child with more output than the pipe holds from blocking forever.
    char buffer[4096];
    for (;;) {
        // EINTR retries the read; any other error ends the loop with what was read so far.
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(fds[0]);
    int status = 0;
    // Any wait4 error other than EINTR gives -1, which runWrapped leaves as exitCode -1 and signal
    // 0.
    while (::wait4(pid, &status, 0, usage) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

std::string toolPath() { return mediatools::toolPath(); }

namespace {

ToolRun runWrapped(std::vector<std::string> const& wrapper, std::vector<std::string> const& args,
                   unsigned timeoutSeconds, rlim_t fileSizeLimit, rlim_t openFileLimit = RLIM_INFINITY,
                   rlim_t addressSpaceLimit = RLIM_INFINITY) {
    // The command line is the wrapper's words, then the tool's path, then args, e.g. env
    // ASAN_OPTIONS=... strace -f <tool> <args>.
    std::vector<std::string> argv = wrapper;
    argv.push_back(toolPath());
    argv.insert(argv.end(), args.begin(), args.end());
    rusage usage{};
    ToolRun run;
    auto const start = std::chrono::steady_clock::now();
    int const status = spawn(argv, run.out, timeoutSeconds, fileSizeLimit, openFileLimit, &usage, addressSpaceLimit);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    if (status >= 0 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (status >= 0 && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

}  // namespace

ToolRun runTool(std::vector<std::string> const& args, unsigned timeoutSeconds, rlim_t fileSizeLimit,
                rlim_t openFileLimit) {
    return runWrapped({}, args, timeoutSeconds, fileSizeLimit, openFileLimit);
}

ToolRun runToolWithin(rlim_t addressSpaceLimit, std::vector<std::string> const& args, unsigned timeoutSeconds) {
    return runWrapped({}, args, timeoutSeconds, RLIM_INFINITY, RLIM_INFINITY, addressSpaceLimit);
}

ToolRun runToolUnder(std::vector<std::string> const& wrapper, std::vector<std::string> const& args,
                     unsigned timeoutSeconds) {
    return runWrapped(wrapper, args, timeoutSeconds, RLIM_INFINITY);
}

std::string straceMissing() {
    if (!testproc::haveProgram("strace")) return "strace is not installed (tools/setup.sh installs it)";
    // Traces true with the same kind of fault injection the cases use, so any failure to trace or
    // inject makes the result nonzero.
    if (std::system("strace -f -o /dev/null -e inject=renameat2:error=EIO:when=1 true >/dev/null 2>&1") != 0) {
        return "strace cannot trace processes here (no ptrace in this container)";
    }
    return "";
}

std::vector<std::string> underStrace(std::vector<std::string> const& straceArgs) {
    // An ASAN_OPTIONS of abort_on_error=1 becomes abort_on_error=1:detect_leaks=0; an unset or
    // empty one gives detect_leaks=0 alone.
    char const* given = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> wrapper{
        "env", std::string("ASAN_OPTIONS=") + (given && *given ? std::string(given) + ":" : "") + "detect_leaks=0",
        "strace"};
    wrapper.insert(wrapper.end(), straceArgs.begin(), straceArgs.end());
    return wrapper;
}

char const* const kUnfinishedSet = ", a chunk of an unfinished set";

std::map<std::string, std::string> leftFilesNamed(std::string const& out) {
    std::map<std::string, std::string> named;
    std::istringstream lines(out);
    std::string const leftAs = "; it is left as ";
    // A line counts only if it starts with the warning prefix and holds the marker. The name is
    // the rest of the line with any unfinished-set note cut off, and a repeated name keeps its
    // last line.
    for (std::string line; std::getline(lines, line);) {
        size_t const at = line.find(leftAs);
        if (line.rfind("Warning:\t", 0) != 0 || at == std::string::npos) continue;
        std::string name = line.substr(at + leftAs.size());
        size_t const note = name.find(kUnfinishedSet);
        if (note != std::string::npos) name.erase(note);
        named[name] = line;
    }
    return named;
}

std::string makeDir(std::string const& stem) {
    char const* base = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in the string's own buffer; an empty or unset TMPDIR falls back
    // to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
    if (!::mkdtemp(&pattern[0])) return std::string();
    return pattern;
}

void removeDir(std::string const& dir) {
    if (dir.empty()) return;
    // Cases make directories and links in theirs too; a link is removed, not
    // what it leads to.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

namespace {
bool onPath(char const* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
}  // namespace

bool haveFfmpeg() { return onPath("ffmpeg") && onPath("ffprobe"); }

std::string ffprobeComplaints(std::string const& path, bool* available) {
    *available = onPath("ffprobe");
    if (!*available) return std::string();
    rusage usage{};
    std::string said;
    int status = spawn({"ffprobe", "-v", "warning", "-strict", "strict", "-i", path}, said, 60, RLIM_INFINITY, RLIM_INFINITY,
                       &usage);
    // A failed spawn, a signal or a nonzero exit adds a note, so a silent failure still gives
    // non-empty text.
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) said += "\n(ffprobe failed)";
    return said;
}

}  // namespace damaged
