// Several processes writing one log that has no cross-process mutex (as the
// application, file-I/O and auth-message logs have none): every line of
// every process is in the files once and whole, across rotations.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../LogTestSupport.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "tests/support/Patience.h"

namespace {

using logtest::readFile;

int const kWriters = 4;
int const kBatches = 100;
int const kLinesPerBatch = 10;

// One writer's line n, the same length for every line, so that a line cut
// short or overwritten by another process's bytes never passes as whole.
std::string recordOf(int writer, int n) {
    char text[64];
    std::snprintf(text, sizeof text, "w%d n%05d ", writer, n);
    return std::string(text) + std::string(40, 'a' + static_cast<char>(writer)) + "\r\n";
}

// A log as each process configures it: same folder, same state file, small
// files, and enough history that a rotation never drops a file (so every
// line must still be there at the end).
KRSLogConfigPtr sharedLog(std::string const& dir, bool renameMode) {
    KRSLogConfigPtr config(new KRSLogConfig());
    config->m_logDir = NBString(dir.c_str());
    config->m_stateFileName = L"shared.rot";
    config->m_fileNamePattern = L"app.[NNNN].log";
    config->parseLogName();
    config->m_fields = {KRSLogConstants::FIELD_DATE, KRSLogConstants::FIELD_X_COMMENT};
    config->buildHdrLine();
    config->m_maxSize = 2;
    config->m_history = 2000;
    config->m_rename = renameMode;
    return config;
}

// Runs in a forked child: waits until the parent lets every writer go at
// once, then writes its lines in batches. 0 when every batch was written.
int writeAll(std::string const& dir, bool renameMode, int writer, int startFd) {
    char go = 0;
    while (::read(startFd, &go, 1) > 0) {
    }
    KRSLogConfigPtr config = sharedLog(dir, renameMode);
    int failed = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int i = 0; i < kLinesPerBatch; ++i) {
            config->m_incoming->push_back(NBString(recordOf(writer, batch * kLinesPerBatch + i).c_str()));
        }
        if (!config->writeLog(0, 0, -1)) {
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

bool isHeaderLine(std::string const& line) {
    for (char const* start : {"#Version: 1.0", "#Start-Date: ", "#Software: ", "#Date: ", "#Fields: ", "#End-Date: "}) {
        if (line.compare(0, std::string(start).size(), start) == 0) {
            return true;
        }
    }
    return false;
}

class LogProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(LogProcesses, EveryLineOfEveryProcessIsWrittenOnceAndWhole) {
    bool const renameMode = GetParam();
    logtest::ScratchDir dir;
    int start[2];
    ASSERT_EQ(0, ::pipe(start));
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            ::_exit(writeAll(dir.path(), renameMode, writer, start[0]));
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    logtest::SeenLines seen;
    std::vector<std::string> torn;
    std::vector<std::string> withoutRecords;
    int files = 0;
    for (std::string const& name : testsupport::namesIn(dir.path())) {
        if (name.compare(0, 4, "app.") != 0) {
            continue;
        }
        ++files;
        int records = 0;
        logtest::forEachLogLine(readFile(dir.file(name)), [&](std::string const& line, bool ended) {
            int writer = -1;
            int n = -1;
            if (std::sscanf(line.c_str(), "w%d n%d", &writer, &n) == 2 && writer >= 0 && writer < kWriters &&
                recordOf(writer, n) == line + "\r\n" && ended) {
                ++seen[std::make_pair(writer, n)];
                ++records;
            } else if (!isHeaderLine(line) || !ended) {
                torn.push_back(name + ": " + line);
            }
        });
        if (records == 0) {
            withoutRecords.push_back(name);
        }
    }
    EXPECT_GT(files, 10) << "the files rotated";
    // A file that two processes found full is rotated once: the history
    // holds no file that was rotated away before it got a line.
    EXPECT_TRUE(withoutRecords.empty()) << withoutRecords.size() << " files without a record, the first: "
                                        << withoutRecords.front();
    logtest::LostAndRepeated const count = logtest::lostAndRepeated(seen, kWriters, kBatches * kLinesPerBatch);
    EXPECT_EQ(0, count.lost) << "of " << kWriters * kBatches * kLinesPerBatch << " lines";
    EXPECT_EQ(0, count.repeated);
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn lines, the first: " << torn.front();
}

// Whether process pid waits for a file lock (a "->" line of /proc/locks).
bool waitsForAFileLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode;
        long owner = 0;
        if (fields >> number >> arrow >> kind >> advisory >> mode >> owner && arrow == "->" && owner == pid) {
            return true;
        }
    }
    return false;
}

// Where a process that writes a log stands still inside a write that the
// file size limit cut short: after its partial line, before it cuts it back.
int g_stoppedFd = -1;
int g_resumeFd = -1;

void stopInsideTheWrite(int) {
    char const stopped = 's';
    char resume = 0;
    (void)!::write(g_stoppedFd, &stopped, 1);
    (void)!::read(g_resumeFd, &resume, 1);
}

KRSLogConfigPtr lineLog(std::string const& dir) {
    KRSLogConfigPtr config = sharedLog(dir, true);
    config->m_maxSize = 10240;
    // No rotation by time while the test runs, whatever the clock says.
    config->m_rotationType = KRSLogConfig::ROTATE_DURATION;
    config->m_duration = 1000000;
    return config;
}

// In a child: one batch of one line written with room for only 12 more
// bytes in the file, so the write is cut short and onCut runs inside it.
// Whether the batch was written.
bool writeCutShort(std::string const& dir, size_t fileSize, void (*onCut)(int)) {
    struct sigaction action = {};
    action.sa_handler = onCut;
    ::sigaction(SIGXFSZ, &action, nullptr);
    logtest::setFileSizeLimit(fileSize + 12);
    KRSLogConfigPtr config = lineLog(dir);
    config->m_incoming->push_back(NBString(L"a line longer than the room left\r\n"));
    return config->writeLog(0, 0, -1);
}

// Another process that appends the line "other process" to the log, after
// closing the given descriptors it inherited.
pid_t startOtherWriter(std::string const& dir, std::initializer_list<int> closeInChild = {}) {
    pid_t const pid = ::fork();
    if (pid == 0) {
        for (int fd : closeInChild) {
            ::close(fd);
        }
        KRSLogConfigPtr config = lineLog(dir);
        config->m_incoming->push_back(NBString(L"other process\r\n"));
        ::_exit(config->writeLog(0, 0, -1) ? 0 : 1);
    }
    return pid;
}

// Whether, within the patience, the process ended (its status kept) or was
// seen waiting for a file lock.
bool endsOrWaitsForAFileLock(pid_t pid, int& status, bool& ended) {
    return testsupport::eventually([&] {
        ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
        return ended || waitsForAFileLock(pid);
    });
}

// A write cut short by a full disk is taken back off the end of the file; a
// line another process appended after the torn one meanwhile stays.
TEST(LogProcessesCut, CutAfterAFailedWriteLeavesAnotherProcessesLine) {
    if (!std::ifstream("/proc/locks")) {
        GTEST_SKIP() << "no /proc/locks to see a process wait for a file lock";
    }
    testsupport::Watchdog const watchdog("two processes writing one log");
    logtest::ScratchDir dir;
    KRSLogConfigPtr first = lineLog(dir.path());
    first->m_incoming->push_back(NBString(L"first\r\n"));
    ASSERT_TRUE(first->writeLog(0, 0, -1));
    std::string const logFile = dir.file("app.0000.log");
    std::string const before = readFile(logFile);
    ASSERT_FALSE(before.empty());

    int stopped[2];
    int resume[2];
    ASSERT_EQ(0, ::pipe(stopped));
    ASSERT_EQ(0, ::pipe(resume));
    pid_t const failing = ::fork();
    ASSERT_GE(failing, 0);
    if (failing == 0) {
        ::close(stopped[0]);
        ::close(resume[1]);
        g_stoppedFd = stopped[1];
        g_resumeFd = resume[0];
        ::_exit(writeCutShort(dir.path(), before.size(), stopInsideTheWrite) ? 1 : 0);
    }
    ::close(stopped[1]);
    ::close(resume[0]);
    char signal = 0;
    ASSERT_EQ(1, ::read(stopped[0], &signal, 1)) << "the write was not cut short";

    pid_t const other = startOtherWriter(dir.path(), {stopped[0], resume[1]});
    ASSERT_GE(other, 0);
    // The other process either appends at once or waits for the file until
    // the failing one has cut its line back.
    int otherStatus = -1;
    bool otherEnded = false;
    EXPECT_TRUE(endsOrWaitsForAFileLock(other, otherStatus, otherEnded));
    char const go = 'g';
    EXPECT_EQ(1, ::write(resume[1], &go, 1));
    ::close(resume[1]);
    int failingStatus = -1;
    ASSERT_EQ(failing, ::waitpid(failing, &failingStatus, 0));
    if (!otherEnded) {
        ASSERT_EQ(other, ::waitpid(other, &otherStatus, 0));
    }
    ::close(stopped[0]);
    EXPECT_TRUE(WIFEXITED(failingStatus) && WEXITSTATUS(failingStatus) == 0) << failingStatus;
    EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0) << otherStatus;
    EXPECT_EQ(before + "other process\r\n", readFile(logFile));
}

// Where a process that writes a log starts another program while it holds
// the file's lock (as a report made under it may): the program tells that it
// runs, through descriptor 3, and the writer stands still until it is killed.
int g_programReadyFd = -1;

void startAProgramInsideTheWrite(int) {
    pid_t const program = ::fork();
    if (program == 0) {
        ::dup2(g_programReadyFd, 3);
        ::execl("/bin/sh", "sh", "-c", "echo ready >&3; exec sleep 600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    (void)!::write(g_stoppedFd, &program, sizeof program);
    char resume = 0;
    (void)!::read(g_resumeFd, &resume, 1);
}

// A program started by a process that writes a log gets none of the log's
// descriptors: when that process dies holding a log file's lock, the lock
// goes with it, and the other processes still write the log.
TEST(LogProcessesCut, AProgramStartedUnderTheLockDoesNotKeepIt) {
    if (!std::ifstream("/proc/locks")) {
        GTEST_SKIP() << "no /proc/locks to see a process wait for a file lock";
    }
    if (::access("/bin/sh", X_OK) != 0) {
        GTEST_SKIP() << "no /bin/sh to start";
    }
    testsupport::Watchdog const watchdog("a process writing a log that another held");
    logtest::ScratchDir dir;
    KRSLogConfigPtr first = lineLog(dir.path());
    first->m_incoming->push_back(NBString(L"first\r\n"));
    ASSERT_TRUE(first->writeLog(0, 0, -1));
    std::string const before = readFile(dir.file("app.0000.log"));

    int stopped[2];
    int resume[2];
    int ready[2];
    ASSERT_EQ(0, ::pipe(stopped));
    ASSERT_EQ(0, ::pipe(resume));
    ASSERT_EQ(0, ::pipe(ready));
    pid_t const holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        g_stoppedFd = stopped[1];
        g_resumeFd = resume[0];
        g_programReadyFd = ready[1];
        writeCutShort(dir.path(), before.size(), startAProgramInsideTheWrite);
        ::_exit(0);
    }
    ::close(stopped[1]);
    ::close(resume[0]);
    ::close(ready[1]);
    pid_t program = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof program), ::read(stopped[0], &program, sizeof program))
        << "the write was not cut short";
    char readyText[8] = {};
    EXPECT_LT(0, ::read(ready[0], readyText, sizeof readyText)) << "the program did not start";
    ::kill(holder, SIGKILL);
    int holderStatus = -1;
    ASSERT_EQ(holder, ::waitpid(holder, &holderStatus, 0));

    pid_t const other = startOtherWriter(dir.path());
    ASSERT_GE(other, 0);
    int otherStatus = -1;
    bool otherEnded = false;
    EXPECT_TRUE(endsOrWaitsForAFileLock(other, otherStatus, otherEnded));
    EXPECT_TRUE(otherEnded) << "the other process waits for a lock the program kept";
    ::kill(program, SIGKILL);
    if (!otherEnded) {
        ::kill(other, SIGKILL);
        ::waitpid(other, &otherStatus, 0);
    }
    ::close(stopped[0]);
    ::close(resume[1]);
    ::close(ready[0]);
    EXPECT_TRUE(otherEnded && WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0) << otherStatus;
    EXPECT_NE(std::string::npos, readFile(dir.file("app.0000.log")).find("other process\r\n"));
}

// A log whose lock file cannot be made still writes its lines, and says so
// once, not with every batch.
TEST(LogProcessLock, FailedLockIsReportedOnceAndTheLinesWritten) {
    logtest::ScratchDir dir;
    DiagnosticLoggerSinkPtr sink(new logtest::RecordingSink);
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    logger.setEnableSystemLogging(false);
    int const index = logger.registerSystemSink(sink);
    KRSLogConfigPtr config = lineLog(dir.path());
    config->setProcessMutex(L"no-such-folder/x_log_mtx");
    for (char const* line : {"one\r\n", "two\r\n"}) {
        config->m_incoming->push_back(NBString(line));
        EXPECT_TRUE(config->writeLog(0, 0, -1));
    }
    logger.unregisterSystemSink(index);
    std::vector<std::string> texts;
    for (logtest::SinkCall const& call : static_cast<logtest::RecordingSink*>(sink.Ptr())->calls()) {
        texts.push_back(logtest::narrow(call.text));
    }
    EXPECT_EQ(std::vector<std::string>{"1173 Failed to lock log mutex no-such-folder/x_log_mtx, writing without it"},
              texts);
    std::string const content = readFile(dir.file("app.0000.log"));
    EXPECT_NE(std::string::npos, content.find("\r\none\r\ntwo\r\n")) << content;
}

INSTANTIATE_TEST_SUITE_P(RotationModes, LogProcesses, ::testing::Values(true, false),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return std::string(info.param ? "Rename" : "Numbered");
                         });

}  // namespace
