/*
 * Tests KRSLogger's routing of records into per-log queues, its enable switches and setting
 * defaults, and its writer. writePending() writes the queues synchronously, while start() and
 * stop() run a background writer that is expected to write every queued line before stop()
 * returns. The writer is also expected to wake early on a burst, and forked processes writing to
 * the same file are expected to lose no line. Each Writer test gets fresh scratch directories, a
 * Logger.xml written by SetUp, and the server-wide access config loaded before its body runs.
 * queued() reads a log's queue length so the tests can check routing without touching files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "../LogTestSupport.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSLogger.h"
#include "tests/support/Patience.h"

namespace {

using logtest::narrow;

logtest::ProgramDirEnvironment* const g_env = logtest::addProgramDirEnvironment();

class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        // One Logger.xml configures all six logs. Application and auth-event logs go to
        // subdirectories of the log directory, and the rest share it, so each test reads its
        // output from logs.path().
        logtest::writeFile(confDir.file("Logger.xml"),
                           "<Logger><Access><Directory>" + logs.path() + "</Directory><Events>*</Events>"
                           "<Fields>x-event;x-vhost</Fields></Access>"
                           "<Diagnostic><Directory>" + logs.path() + "</Directory></Diagnostic>"
                           "<Application><Directory>" + logs.path() + "/apps</Directory></Application>"
                           "<FileIO><Directory>" + logs.path() + "</Directory></FileIO>"
                           "<AuthMessage><Directory>" + logs.path() + "</Directory></AuthMessage>"
                           "<AuthEvent><Directory>" + logs.path() + "/auth</Directory></AuthEvent></Logger>");
        // Loading the server-wide access config here means queued(nullptr) always finds a config;
        // the tests then never see its -1.
        logger.setAccessConf(confDir.wide());
    }
    int queued(wchar_t const* key) {
        // A null key selects the server-wide access config. Any other key looks up a registered
        // log by name.
        KRSLogConfigPtr config = key == nullptr ? logger.getServerWideConfig() : logger.getConfig(NBString(key));
        // Returning -1 for an unregistered log keeps "no such log" apart from "empty queue".
        return config ? config->getIncomingCount() : -1;
    }

    logtest::ScratchDir confDir;
    logtest::ScratchDir logs;
    KRSLogger logger;
};

TEST_F(Writer, AccessRecordsFollowTheirVirtualHost) {
    // With scope 1, records go to the config named by their x-vhost field. A record with an
    // unknown vhost or no vhost falls back to server-wide.
    logger.setScope(1);
    logger.setAccessConf(NBString(L"vhost1"), confDir.wide());
    logger.setAccessConf(NBString(L"dead"), confDir.wide());
    // A registered vhost whose m_maxSize is 0 takes no records. Its records are dropped, not
    // rerouted: server-wide stays at 4 below.
    logger.getConfig(NBString(L"dead"))->m_maxSize = 0;

    KRSGenericLogProvider own;
    own.set(KRSLogConstants::FIELD_X_VHOST, NBString(L"vhost1"), false);
    KRSGenericLogProvider unknown;
    unknown.set(KRSLogConstants::FIELD_X_VHOST, NBString(L"nowhere"), false);
    KRSGenericLogProvider none;
    KRSGenericLogProvider dead;
    dead.set(KRSLogConstants::FIELD_X_VHOST, NBString(L"dead"), false);

    logger.logEx(KRSLogConstants::EVENT_PLAY, own, 0);
    // A log's first record queues three entries, and each later record adds one. Server-wide goes
    // from 0 to 3 after the "nowhere" record and to 4 after the vhost-less one.
    EXPECT_EQ(3, queued(L"vhost1"));
    EXPECT_EQ(0, queued(nullptr));
    logger.logEx(KRSLogConstants::EVENT_PLAY, unknown, 0);
    logger.logEx(KRSLogConstants::EVENT_PLAY, none, 0);
    EXPECT_EQ(4, queued(nullptr));
    logger.logEx(KRSLogConstants::EVENT_PLAY, dead, 0);
    EXPECT_EQ(0, queued(L"dead"));
    EXPECT_EQ(4, queued(nullptr));

    // Zeroing server-wide m_maxSize does not touch a vhost that has its own config: vhost1 still
    // holds 3.
    logger.getServerWideConfig()->m_maxSize = 0;
    logger.logEx(KRSLogConstants::EVENT_PLAY, own, 0);
    EXPECT_EQ(3, queued(L"vhost1"));

    // Without the vhost scope everything goes server-wide.
    logger.getServerWideConfig()->m_maxSize = 10;
    logger.setScope(0);
    logger.logEx(KRSLogConstants::EVENT_PLAY, own, 0);
    // The server-wide log already holds records, so this one adds a single entry: 4 becomes 5.
    EXPECT_EQ(5, queued(nullptr));
}

TEST_F(Writer, SwitchesAndUnregisteredLogs) {
    KRSGenericLogProvider source;
    // With access logging off, the record is dropped before any queue is touched.
    logger.enableAccess(false);
    logger.logEx(KRSLogConstants::EVENT_PLAY, source, 0);
    EXPECT_EQ(0, queued(nullptr));

    // Nothing registered yet: nothing happens.
    logger.logDiagnostic(NBString(L"x"), 2, 1, 2);
    logger.logApp(NBString(L"rtmp://h/a/i"), NBString(L"x"), 2, 1, 2);
    logger.logAuthEvent(KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(), nullptr);

    // From here each log is registered, so the enable switches alone decide whether records get
    // queued.
    logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    logger.setAuthMessageConf(DiagnosticLogger::getAuthUri(), confDir.wide());
    logger.setFileConf(DiagnosticLogger::getFileUri(), confDir.wide());
    logger.setAppLogConf(NBString(L"rtmp://h/a/i"), confDir.wide());
    logger.setAuthEventConf(confDir.wide());

    logger.enableDiagnostic(false);
    logger.logDiagnostic(NBString(L"x"), 2, 1, 2);
    EXPECT_EQ(0, queued(L"_diagnostic"));
    logger.enableDiagnostic(true);
    logger.logDiagnostic(NBString(L"x"), 2, 1, 2);
    EXPECT_EQ(3, queued(L"_diagnostic"));

    logger.enableAuthMessage(false);
    // Both spellings of the adaptor name are dropped while auth messages are off. The log is
    // checked under the key "AuthAdaptor".
    logger.logApp(NBString(L"authadaptor"), NBString(L"x"), 2, 1, 2);
    logger.logApp(NBString(L"AuthAdaptor"), NBString(L"x"), 2, 1, 2);
    EXPECT_EQ(0, queued(L"AuthAdaptor"));
    logger.enableFile(false);
    logger.logApp(NBString(L"FileAdaptor"), NBString(L"x"), 2, 1, 2);
    EXPECT_EQ(0, queued(L"FileAdaptor"));
    logger.enableAppLog(false);
    logger.logApp(NBString(L"rtmp://h/a/i"), NBString(L"x"), 2, 1, 2);
    EXPECT_EQ(0, queued(L"rtmp://h/a/i"));
    logger.enableAppLog(true);
    logger.logApp(NBString(L"rtmp://h/a/i"), NBString(L"x"), 2, 1, 2);
    EXPECT_EQ(3, queued(L"rtmp://h/a/i"));

    logger.enableAuthEvent(false);
    logger.logAuthEvent(KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(), nullptr);
    EXPECT_EQ(0, queued(L"_authEvent"));
    logger.enableAuthEvent(true);
    logger.logAuthEvent(KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(), nullptr);
    EXPECT_EQ(3, queued(L"_authEvent"));
}

TEST_F(Writer, Settings) {
    // The update interval defaults to 5000 ms. Zero and negative values fall back to that default
    // instead of being stored.
    EXPECT_EQ(5000, logger.getUpdateInterval());
    logger.setUpdateInterval(250);
    EXPECT_EQ(250, logger.getUpdateInterval());
    logger.setUpdateInterval(0);
    EXPECT_EQ(5000, logger.getUpdateInterval());
    logger.setUpdateInterval(-3);
    EXPECT_EQ(5000, logger.getUpdateInterval());
    EXPECT_TRUE(logger.isAccessEnabled());
    EXPECT_FALSE(logger.getUTC());
    EXPECT_EQ(NBString(L"\r\n"), logger.getTerminatingCharacters());
    // Per-vhost scope is off by default.
    EXPECT_NE(1, logger.getScope());
}

TEST_F(Writer, PendingLogsAreWritten) {
    logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    logger.logDiagnostic(NBString(L"hello"), 3, 263, 1007);
    logger.writePending();
    std::string const content = logtest::readFile(logs.file("core.00.log"));
    // The line carries "(e)" followed by the digits of 263 and 1007 run together, then the message
    // and a "-" field, ending in the default "\r\n" terminator.
    EXPECT_NE(std::string::npos, content.find("\t(e)2631007\thello\t-\r\n")) << content;
    EXPECT_EQ(0, queued(L"_diagnostic"));
}

TEST_F(Writer, ThreadWritesAndStops) {
    // A 20 ms cycle lets the thread write the line without any burst to wake it.
    logger.setUpdateInterval(20);
    logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    // stop() on a logger that was never started is expected to be harmless, and start() after it
    // still runs the thread.
    logger.stop();
    logger.start();
    logger.logDiagnostic(NBString(L"threaded"), 2, 1, 1);
    std::string content;
    EXPECT_TRUE(testsupport::eventually([&] {
        content = logtest::readFile(logs.file("core.00.log"));
        return content.find("threaded") != std::string::npos;
    })) << content;
    EXPECT_TRUE(logger.isThreadRunning());
    logger.stop();
    EXPECT_FALSE(logger.isThreadRunning());
}

TEST_F(Writer, BurstWakesTheWriter) {
    logger.setUpdateInterval(60000);
    logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    logger.start();
    // Lines keep coming until the writer has written line 25: woken by the
    // queue, within half of the minute after which it would write unwoken.
    std::string content;
    // Each poll logs one more line and then waits 5 ms, so the queue grows until a burst wakes the
    // writer. eventually gives up after 30000 ms.
    int line = 0;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            logger.logDiagnostic(NBString::formatString(L"line %d", line++), 2, 1, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            content = logtest::readFile(logs.file("core.00.log"));
            return content.find("line 25") != std::string::npos;
        },
        30000));
    logger.stop();
}

// Logs count lines from each of threads threads, each line once.
void logFromThreads(KRSLogger& logger, int threads, int count, int tag) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&logger, t, count, tag] {
            for (int i = 0; i < count; ++i) {
                logger.logDiagnostic(NBString::formatString(L"line %d-%d-%d", tag, t, i), 2, 1, 1);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

size_t countLines(std::string const& content) {
    // Only "\tline " is counted, so any other lines in the file do not affect the totals.
    size_t count = 0;
    for (size_t at = content.find("\tline "); at != std::string::npos; at = content.find("\tline ", at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(Writer, StopWritesEveryLineLoggedBeforeIt) {
    // Long cycles: only bursts and stop wake the writer.
    logger.setUpdateInterval(60000);
    logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    logger.start();
    logFromThreads(logger, 4, 500, 0);
    logger.stop();
    EXPECT_FALSE(logger.isThreadRunning());
    // Four threads of 500 lines each give 2000 lines, all written by stop() although no 60 s cycle
    // has run.
    EXPECT_EQ(2000u, countLines(logtest::readFile(logs.file("core.00.log"))));
}

TEST_F(Writer, ProcessesSharingALogLoseNoLine) {
    int const processes = 3;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t const pid = ::fork();
        // Each child calls ::_exit, so it skips static destructors and the test framework's exit
        // path, and only its status reaches the parent.
        if (pid == 0) {
            // Its own writer over the same files, serialised by the log's
            // cross-process mutex.
            KRSLogger own;
            own.setUpdateInterval(60000);
            own.setDiagnosticConf(NBString(L"core"), confDir.wide());
            own.start();
            logFromThreads(own, 3, 300, p + 1);
            own.stop();
            ::_exit(own.isThreadRunning() ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Three processes, each with three threads of 300 lines, give 2700 lines in the one shared
    // file.
    EXPECT_EQ(static_cast<size_t>(processes * 3 * 300), countLines(logtest::readFile(logs.file("core.00.log"))));
}

}  // namespace

namespace {

TEST(WriterLifetime, StartTwiceAndDestroyWhileRunning) {
    auto logger = std::make_unique<KRSLogger>();
    logger->setUpdateInterval(10);
    logger->start();
    // A second start() leaves one running thread, and destroying the logger while it runs is
    // expected to end that thread without a hang.
    logger->start();
    EXPECT_TRUE(logger->isThreadRunning());
    logger.reset();
    KRSLogger idle;
    idle.stop();
    EXPECT_FALSE(idle.isThreadRunning());
}

}  // namespace
