// Several processes writing one log through their own server-log writers,
// in both rotation modes, while one of them ends with exit and no stop().

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../LogTestSupport.h"
#include "logging/KRSLogger.h"
#include "tests/support/Patience.h"

namespace {

// Appends every report of lost lines to a file, one a line: the few that
// fit under the process's file size limit.
class FileSink : public DiagnosticLoggerSink {
public:
    explicit FileSink(std::string const& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    void trace(NBString const&, wchar_t const* text, short) override {
        std::string const line = logtest::narrow(NBString(text)) + "\n";
        if (line.find(" lines lost") != std::string::npos) {
            (void)!::write(m_fd, line.data(), line.size());
        }
    }

private:
    int const m_fd;
};

int const kProcesses = 4;
int const kLines = 600;
int const kBurst = 25;
// The file size limit of a process whose disk is full: files grow past it.
rlim_t const kFullDiskSize = 1500;

std::string textOf(int process, int n) {
    char text[64];
    std::snprintf(text, sizeof text, "p%d n%05d ", process, n);
    return std::string(text) + std::string(30, 'a' + static_cast<char>(process));
}

struct Tally {
    logtest::SeenLines seen;
    std::vector<std::string> torn;
    int files = 0;
};

Tally tally(logtest::ScratchDir const& logs, std::string const& prefix) {
    Tally result;
    for (std::string const& name : testsupport::namesIn(logs.path())) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < 4 ||
            name.compare(name.size() - 4, 4, ".log") != 0) {
            continue;
        }
        ++result.files;
        logtest::forEachLogLine(logtest::readFile(logs.file(name)), [&](std::string const& line, bool ended) {
            if (!ended) {
                result.torn.push_back(name + ": " + line);
                return;
            }
            if (!line.empty() && line[0] == '#') {
                return;
            }
            size_t const at = line.find("\tp");
            int process = -1;
            int n = -1;
            if (at == std::string::npos || std::sscanf(line.c_str() + at, "\tp%d n%d", &process, &n) != 2 ||
                process < 0 || process >= kProcesses || line.find(textOf(process, n), at) != at + 1 ||
                line.find("\tp", at + 1) != std::string::npos) {
                result.torn.push_back(name + ": " + line);
                return;
            }
            ++result.seen[std::make_pair(process, n)];
        });
    }
    return result;
}

// The rotation mode, and the process name of the diagnostic log: "core" has
// a cross-process mutex, other names have none.
struct Setting {
    bool rename;
    char const* process;
};

class ExitAmongProcesses : public ::testing::TestWithParam<Setting> {
protected:
    void writeConf(bool rename) {
        logtest::writeFile(confDir.file("Logger.xml"),
                           "<Logger><Diagnostic><Directory>" + logs.path() +
                               "</Directory><Rotation><MaxSize>2</MaxSize><History>400</History><Rename>" +
                               (rename ? "true" : "false") + "</Rename></Rotation></Diagnostic></Logger>");
    }

    // A child: its own writer on the shared log; waits for the start; logs;
    // then exits with exit(0) alone or after stop(). A child with a file
    // size limit stands for a process whose disk is full, and records its
    // reports in reportsFile(process).
    void child(int process, int startFd, bool stopFirst, rlim_t sizeLimit = RLIM_INFINITY) {
        logtest::useProgramDir(programDir.path());
        orx::util::NBFileUtil::setTmpDir();
        if (sizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            DiagnosticLogger::Instance().setEnableSystemLogging(false);
            DiagnosticLogger::Instance().registerSystemSink(DiagnosticLoggerSinkPtr(new FileSink(reportsFile(process))));
            logtest::setFileSizeLimit(sizeLimit);
        }
        KRSLogger* const logger = new KRSLogger();
        logger->setUpdateInterval(60000);
        logger->setDiagnosticConf(NBString(GetParam().process), confDir.wide());
        logger->start();
        char go = 0;
        while (::read(startFd, &go, 1) > 0) {
        }
        KRSLogConfigPtr const log = logger->getConfig(NBString(L"_diagnostic"));
        for (int n = 0; n < kLines; ++n) {
            logger->logDiagnostic(NBString(textOf(process, n).c_str()), 2, 1, 1);
            // A burst past the queue's bound wakes the writer; waiting until
            // it has taken the lines makes a batch of each burst, and most
            // batches find the file full. The lines logged after it took
            // them wait for the next burst.
            if (n % kBurst == kBurst - 1) {
                testsupport::eventually([&log] { return log->getIncomingCount() < kBurst; });
            }
        }
        if (stopFirst) {
            logger->stop();
        }
        std::exit(0);
    }

    // Forks the children, lets them go at once, and waits for every one.
    // The first fullDisks processes (the one that exits without stop(), and
    // one that stops) have a full disk.
    void runChildren(int fullDisks) {
        int start[2];
        ASSERT_EQ(0, ::pipe(start));
        std::vector<pid_t> children;
        for (int process = 0; process < kProcesses; ++process) {
            pid_t const pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                child(process, start[0], process != 0, process < fullDisks ? kFullDiskSize : RLIM_INFINITY);
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        // Made after the forks: a thread starting while a child is forked can
        // leave the child an allocator lock that nobody will release.
        testsupport::Watchdog const watchdog("processes writing one log");
        for (pid_t pid : children) {
            int status = -1;
            ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    std::string reportsFile(int process) const { return programDir.file("reports" + std::to_string(process)); }

    logtest::ScratchDir programDir;
    logtest::ScratchDir confDir;
    logtest::ScratchDir logs;
};

TEST_P(ExitAmongProcesses, EveryLineOnceAndWhole) {
    writeConf(GetParam().rename);
    runChildren(0);
    Tally const result = tally(logs, std::string(GetParam().process) + ".");
    EXPECT_GT(result.files, 5);
    logtest::LostAndRepeated const count = logtest::lostAndRepeated(result.seen, kProcesses, kLines);
    EXPECT_EQ(0, count.lost);
    EXPECT_EQ(0, count.repeated);
    EXPECT_TRUE(result.torn.empty()) << result.torn.size() << " torn, the first: " << result.torn.front();
}

// The process that exits without stop(), and one that stops, find their
// disk full: the others' lines are all written, once and whole, and none of
// theirs is written twice, torn, or lost without a report.
TEST_P(ExitAmongProcesses, TwoOnAFullDisk) {
    int const fullDisks = 2;
    writeConf(GetParam().rename);
    runChildren(fullDisks);
    Tally const result = tally(logs, std::string(GetParam().process) + ".");
    for (int process = 0; process < kProcesses; ++process) {
        int written = 0;
        for (int n = 0; n < kLines; ++n) {
            auto const found = result.seen.find(std::make_pair(process, n));
            int const times = found == result.seen.end() ? 0 : found->second;
            written += times;
            EXPECT_GE(1, times) << process << " " << n;
        }
        if (process >= fullDisks) {
            EXPECT_EQ(kLines, written) << process;
            continue;
        }
        std::string const reports = logtest::readFile(reportsFile(process));
        int lost = 0;
        for (size_t end = reports.find(" lines lost"); end != std::string::npos;
             end = reports.find(" lines lost", end + 1)) {
            size_t const from = reports.rfind(": ", end);
            lost += std::atoi(reports.c_str() + from + 2);
        }
        EXPECT_LT(written, kLines) << process << ": the disk was full";
        // The lost lines reported may include the header lines queued with them.
        EXPECT_LE(kLines, written + lost) << process << ": " << reports;
    }
    EXPECT_TRUE(result.torn.empty()) << result.torn.size() << " torn, the first: " << result.torn.front();
}

INSTANTIATE_TEST_SUITE_P(Logs, ExitAmongProcesses,
                         ::testing::Values(Setting{true, "worker"}, Setting{false, "worker"}, Setting{true, "core"},
                                           Setting{false, "core"}),
                         [](::testing::TestParamInfo<Setting> const& info) {
                             return std::string(info.param.rename ? "Rename" : "Numbered") +
                                    (std::string(info.param.process) == "core" ? "WithProcessMutex" : "");
                         });

}  // namespace
