// A program that logs and calls exit without stopping the server-log
// writer: what it logged before the exit is in its file afterwards, whether
// other threads still log and whatever the writer was doing.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "../LogTestSupport.h"
#include "core/NBProcessMutex.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogger.h"
#include "logging/KRSLoggerExitWrite.h"
#include "tests/support/Patience.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ThreadsAsleep.h"

namespace {

// Set in a child forked while the parent's writer thread ran: what that
// thread holds is out of the leak checker's reach there.
bool g_forkedFromThreads = false;

}  // namespace

// The leak checker asks before it checks at the exit.
extern "C" int __lsan_is_turned_off() { return g_forkedFromThreads ? 1 : 0; }

namespace {

// Lines of the diagnostic log that carry text, counted by their tab-led text.
size_t countOf(std::string const& content, std::string const& text) {
    size_t count = 0;
    for (size_t at = content.find("\t" + text); at != std::string::npos; at = content.find("\t" + text, at + 1)) {
        ++count;
    }
    return count;
}

// The child's exit status, or 128 + the signal that ended it.
int exitStatusOf(pid_t pid) {
    testsupport::Watchdog watchdog("the child's exit");
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ExitWithoutStop : public ::testing::Test {
protected:
    void SetUp() override {
        // Busy threads on a loaded machine may fill several files: none of
        // them is dropped.
        logtest::writeFile(confDir.file("Logger.xml"), "<Logger><Diagnostic><Directory>" + logs.path() +
                                                           "</Directory><Rotation><History>400</History></Rotation>"
                                                           "</Diagnostic></Logger>");
    }

    // In a fresh child: the process-wide writer, started for the diagnostic
    // log (woken only by bursts of more than 20 lines); busyThreads threads
    // keep logging "busy" lines through the exit; five "line" lines, then
    // exit(0). The child's exit status.
    int logAndExit(int busyThreads, bool startWriter = true) {
        pid_t const pid = ::fork();
        if (pid == 0) {
            useScratchDirs();
            DiagnosticLogger& logger = DiagnosticLogger::Instance();
            logger.setEnableSystemLogging(false);
            logger.setUpdateInterval(60000);
            logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
            if (startWriter) {
                logger.start();
            }
            static std::atomic<int> running{0};
            for (int t = 0; t < busyThreads; ++t) {
                std::thread([&logger] {
                    ++running;
                    for (int i = 0;; ++i) {
                        logger.logDiagnostic(NBString::formatString(L"busy %d", i), 2, 1, 1);
                    }
                }).detach();
            }
            while (running < busyThreads) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 5; ++i) {
                logger.logDiagnostic(NBString::formatString(L"line %d", i), 2, 1, 1);
            }
            std::exit(0);
        }
        return exitStatusOf(pid);
    }

    void useScratchDirs() {
        logtest::useProgramDir(programDir.path());
        orx::util::NBFileUtil::setTmpDir();
    }

    // A writer of the diagnostic log, woken only by bursts, started here.
    void startWriter(KRSLogger& logger) {
        useScratchDirs();
        logger.setUpdateInterval(60000);
        logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
        logger.start();
    }

    // Every file of the diagnostic log: the lines of earlier runs go on in
    // the files a full one rotates to.
    std::string written() {
        std::string content;
        for (std::string const& name : logs.names()) {
            if (name.compare(0, 5, "core.") == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
                content += logtest::readFile(logs.file(name));
            }
        }
        return content;
    }

    logtest::ScratchDir programDir;
    logtest::ScratchDir confDir;
    logtest::ScratchDir logs;
};

TEST_F(ExitWithoutStop, EveryLineLoggedBeforeTheExitIsWritten) {
    ASSERT_EQ(0, logAndExit(0));
    std::string const content = written();
    EXPECT_EQ(5u, countOf(content, "line ")) << content;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(1u, countOf(content, "line " + std::to_string(i) + "\t")) << i;
    }
}

// The writer is in the middle of a batch now and then, and the threads go
// on logging while the static destructors run.
TEST_F(ExitWithoutStop, OtherThreadsStillLogging) {
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(0, logAndExit(3)) << "run " << run;
        std::string const content = written();
        EXPECT_EQ(static_cast<size_t>(5 * (run + 1)), countOf(content, "line ")) << "run " << run;
    }
}

// A writer that cannot finish its batch (another thread holds the log's
// cross-process lock for good) holds the exit up for a bounded time only.
TEST_F(ExitWithoutStop, AWriterThatCannotFinishDoesNotHoldTheExitUp) {
    pid_t const pid = ::fork();
    if (pid == 0) {
        useScratchDirs();
        // Never destroyed, as the process-wide writer.
        KRSLogger* const logger = new KRSLogger();
        logger->setUpdateInterval(60000);
        logger->setDiagnosticConf(NBString(L"core"), confDir.wide());
        NBProcessMutex* const lock = logger->getConfig(NBString(L"_diagnostic"))->getProcessMutex();
        if (lock == nullptr) {
            ::_exit(2);
        }
        static std::atomic<bool> held{false};
        std::thread([lock] {
            lock->lockMutex();
            held = true;
            for (;;) {
                ::pause();
            }
        }).detach();
        while (!held) {
            std::this_thread::yield();
        }
        logger->start();
        for (int i = 0; i < 5; ++i) {
            logger->logDiagnostic(NBString::formatString(L"line %d", i), 2, 1, 1);
        }
        std::exit(0);
    }
    ASSERT_EQ(0, exitStatusOf(pid));
    EXPECT_EQ(0u, countOf(written(), "line "));
}

// A writer that was never started writes nothing at the exit either: the
// program did not ask for the lines to be written.
TEST_F(ExitWithoutStop, NothingWithoutAStartedWriter) {
    ASSERT_EQ(0, logAndExit(0, false));
    EXPECT_FALSE(logtest::fileExists(logs.file("core.00.log")));
}

// A child forked from a process whose writer runs holds a copy of its
// parent's queue: the lines are the parent's to write, once.
TEST_F(ExitWithoutStop, AForkedChildLeavesItsParentsLinesToTheParent) {
    KRSLogger parent;
    startWriter(parent);
    for (int i = 0; i < 5; ++i) {
        parent.logDiagnostic(NBString::formatString(L"line %d", i), 2, 1, 1);
    }
    // The writer, woken only by more than 20 lines, waits with the lines
    // queued: the fork does not find it starting up.
    ASSERT_TRUE(testsupport::eventually(testsupport::otherThreadsSleep));
    pid_t const pid = ::fork();
    if (pid == 0) {
        g_forkedFromThreads = true;
        std::exit(0);
    }
    ASSERT_EQ(0, exitStatusOf(pid));
    parent.stop();
    EXPECT_EQ(5u, countOf(written(), "line "));
}

// Nor does the child wait for its parent's writer when it stops or drops
// its copy of the logger: the thread is not in the child, and the locks it
// held at the fork may never be released there.
TEST_F(ExitWithoutStop, AForkedChildsStopDoesNotWaitForItsParentsWriter) {
    KRSLogger parent;
    startWriter(parent);
    parent.logDiagnostic(NBString(L"line 0"), 2, 1, 1);
    int stopped[2];
    ASSERT_EQ(0, ::pipe(stopped));
    ASSERT_TRUE(testsupport::eventually(testsupport::otherThreadsSleep));
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(stopped[0]);
        parent.stop();
        char const done = 'd';
        (void)!::write(stopped[1], &done, 1);
        ::_exit(0);
    }
    ::close(stopped[1]);
    // Well below the bound of a stop() that waits for a writer.
    pollfd ready = {stopped[0], POLLIN, 0};
    EXPECT_EQ(1, ::poll(&ready, 1, (KRSLogger::kStopWaitSeconds / 4) * 1000)) << "the child's stop() waited";
    ::close(stopped[0]);
    ASSERT_EQ(0, exitStatusOf(pid));
    parent.stop();
    EXPECT_EQ(1u, countOf(written(), "line "));
}

// Forks, from a report the writer makes during the exit (while the exit
// holds its list of running writers), a child that starts and stops a
// logger of its own. The forking process sends the child's pid down one
// pipe, the child a 'd' down another once done: the two write at once, and
// on one pipe the 'd' could come first.
class ForkingSink : public DiagnosticLoggerSink {
public:
    ForkingSink(int pidFd, int doneFd) : m_pidFd(pidFd), m_doneFd(doneFd) {}
    void trace(NBString const&, wchar_t const*, short) override {
        if (m_forked.exchange(true)) {
            return;
        }
        pid_t const child = ::fork();
        if (child == 0) {
            KRSLogger* const own = new KRSLogger();
            own->start();
            own->stop();
            char const done = 'd';
            (void)!::write(m_doneFd, &done, 1);
            ::_exit(0);
        }
        (void)!::write(m_pidFd, &child, sizeof child);
    }

private:
    int const m_pidFd;
    int const m_doneFd;
    std::atomic<bool> m_forked{false};
};

// A child forked while its parent's exit was under way has writers of its
// own to start and stop: the list of running writers it inherited, locked
// by the parent's exit, is not the child's.
TEST_F(ExitWithoutStop, AChildForkedDuringTheExitStartsAndStopsItsOwnWriter) {
    if (testsupport::kThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer ends a child forked from the writer thread once it starts its own";
    }
    int reported[2];
    int done[2];
    ASSERT_EQ(0, ::pipe(reported));
    ASSERT_EQ(0, ::pipe(done));
    pid_t const pid = ::fork();
    if (pid == 0) {
        g_forkedFromThreads = true;
        ::close(reported[0]);
        ::close(done[0]);
        useScratchDirs();
        // Nothing fits: the writer's last batch at the exit fails and says so.
        std::signal(SIGXFSZ, SIG_IGN);
        logtest::setFileSizeLimit(1);
        DiagnosticLogger::Instance().setEnableSystemLogging(false);
        DiagnosticLogger::Instance().registerSystemSink(
            DiagnosticLoggerSinkPtr(new ForkingSink(reported[1], done[1])));
        KRSLogger* const logger = new KRSLogger();
        logger->setUpdateInterval(60000);
        logger->setDiagnosticConf(NBString(L"worker"), confDir.wide());
        logger->start();
        logger->logDiagnostic(NBString(L"line 0"), 2, 1, 1);
        std::exit(0);
    }
    ::close(reported[1]);
    ::close(done[1]);
    pid_t child = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof child), ::read(reported[0], &child, sizeof child)) << "no report at the exit";
    ::close(reported[0]);
    // Far beyond the time a child takes to start and stop a writer.
    pollfd ready = {done[0], POLLIN, 0};
    char mark = 0;
    bool const finished = ::poll(&ready, 1, 2 * KRSLoggerExitWrite::kExitWaitSeconds * 1000) == 1 &&
                          ::read(done[0], &mark, 1) == 1 && mark == 'd';
    EXPECT_TRUE(finished) << "the child did not start and stop its writer";
    if (!finished) {
        ::kill(child, SIGKILL);
    }
    ::close(done[0]);
    EXPECT_EQ(0, exitStatusOf(pid));
}

}  // namespace
