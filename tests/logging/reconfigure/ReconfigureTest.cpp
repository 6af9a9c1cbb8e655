// Logs reconfigured while other threads log to them and the writer writes
// them: run under ThreadSanitizer, every setting read while another thread
// changes it is a reported race.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "../BusySource.h"
#include "../LogTestSupport.h"
#include "logging/DiagnosticLogger.h"
#include "logging/DiagnosticLoggerSink.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSLogger.h"
#include "tests/support/Patience.h"

namespace {

logtest::ProgramDirEnvironment* const g_env = logtest::addProgramDirEnvironment();

// Lets a group of threads start together; a wait that outlasts the
// patience fails instead of hanging.
class Latch {
public:
    explicit Latch(int count) : m_count(count) {}
    void arrive() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_count <= 0) {
            m_cond.notify_all();
        }
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(testsupport::kPatienceMillis),
                               [this] { return m_count <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_count;
};

// The lines that begin with start (an event name and a space, say) of every
// log file below dir.
size_t countRecords(std::string const& dir, std::string const& start) {
    size_t count = 0;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".log") {
            continue;
        }
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, start.size(), start) == 0) {
                ++count;
            }
        }
    }
    return count;
}

class Reconfigure : public ::testing::Test {
protected:
    void SetUp() override {
        std::string const settings = "<Events>*</Events><Fields>x-event;x-sname;c-ip;tz</Fields>"
                                     "<Delimiter>' '</Delimiter><QuoteFields>enable</QuoteFields>"
                                     "<EscapeFields>enable</EscapeFields><Rotation><MaxSize>10240</MaxSize></Rotation>";
        logtest::writeFile(confDir.file("Logger.xml"),
                           "<Logger><Access><Directory>" + logs.path() + "</Directory>" + settings +
                           "<MaxQueueSize>3</MaxQueueSize></Access>"
                           "<AuthEvent><Directory>" + logs.path() + "/auth</Directory>" + settings + "</AuthEvent>"
                           "<Diagnostic><Directory>" + logs.path() + "</Directory></Diagnostic></Logger>");
    }

    logtest::ScratchDir confDir;
    logtest::ScratchDir logs;
};

// Every kind of reading of "Logger.xml" runs over and over while threads
// log access records (server-wide and by virtual host), auth events and
// diagnostic lines, quote and escape values, and the writer writes: nothing
// is read while it changes, and every record reaches a file of its own log,
// never one of a log that is half reconfigured.
TEST_F(Reconfigure, ReadingLoggerXmlWhileThreadsLogAndTheWriterWrites) {
    int const loggers = 3;
    int const rounds = 25;
    KRSLogger logger;
    logger.setUpdateInterval(1);
    logger.setScope(1);
    logger.setAccessConf(confDir.wide());
    logger.setAccessConf(NBString(L"vhost"), confDir.wide());
    logger.setAuthEventConf(confDir.wide());
    logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    logger.start();

    // Each logger goes on until both configuring threads, whose work is
    // fixed, are done, or until it has made this many records: a loaded
    // machine, which slows the configuring threads, does not make the writer's
    // work grow.
    int const mostRecordsEach = 4000;
    Latch started(loggers + 2);
    std::atomic<int> configuring{2};
    auto const reconfigured = [&configuring] { return configuring.load() == 0; };
    std::atomic<int> records{0};
    std::vector<std::thread> threads;
    {
        testsupport::Watchdog watchdog("the logging and reconfiguring threads");
        threads.emplace_back([&] {
            started.arrive();
            EXPECT_TRUE(started.wait());
            for (int round = 0; round < rounds; ++round) {
                logger.setTerminatingCharacters(NBString(L"\n"));
                logger.setAccessConf(confDir.wide());
                logger.setAccessConf(NBString(L"vhost"), confDir.wide());
                // A new host starts as a copy of the server-wide log.
                logger.setAccessConf(NBString::formatString(L"host%d", round), confDir.wide());
                logger.setAuthEventConf(confDir.wide());
                logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
            }
            --configuring;
        });
        // A second configuring thread: the terminator it sets is read by the
        // registrations of the first, and each application log it adds starts
        // as a copy of the server-wide log while the writer writes that.
        threads.emplace_back([&] {
            started.arrive();
            EXPECT_TRUE(started.wait());
            for (int round = 0; round < rounds; ++round) {
                logger.setTerminatingCharacters(NBString(round % 2 == 0 ? L"\r\n" : L"\n"));
                logger.setAppLogConf(NBString::formatString(L"rtmp://host/app/inst%d", round), confDir.wide());
            }
            --configuring;
        });
        for (int t = 0; t < loggers; ++t) {
            // Records of the virtual host and of the server-wide log.
            threads.emplace_back([&, t] {
                logtest::BusySource source(t % 2 == 0 ? L"vhost" : L"");
                started.arrive();
                EXPECT_TRUE(started.wait());
                int made = 0;
                do {
                    logger.logEx(KRSLogConstants::EVENT_PLAY, source, 0);
                    logger.logAuthEvent(KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(), nullptr);
                    logger.logDiagnostic(NBString(L"a line"), 2, 1, 1);
                    NBString value(L"to quote, and escape");
                    logger.escapeIfNecessary(value);
                    logger.quoteIfNecessary(value, false);
                    ++records;
                } while (++made < mostRecordsEach && !reconfigured());
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    logger.stop();
    ASSERT_FALSE(logger.isThreadRunning());
    EXPECT_EQ(static_cast<size_t>(records.load()), countRecords(logs.path(), "play "));
    EXPECT_EQ(static_cast<size_t>(records.load()), countRecords(logs.path(), "auth-play "));
    std::string const hostDir = logs.file("vhost");
    EXPECT_EQ(countRecords(logs.path(), "play vhost "), countRecords(hostDir, "play vhost "));
    EXPECT_LT(0u, countRecords(hostDir, "play vhost "));
    EXPECT_EQ(0u, countRecords(hostDir, "play server-wide "));
}

// Holds the writer in its first report of a log file it cannot open (in
// the middle of a batch) until another thread has registered a log, or for
// kHoldMillis at most, as a writer that excludes the registration waits in
// vain. Tells the other thread by a relaxed flag, which orders nothing for
// ThreadSanitizer: what the writer did before must be ordered by the code
// under test.
class HoldingSink : public DiagnosticLoggerSink {
public:
    static constexpr int kHoldMillis = 250;

    void trace(NBString const&, wchar_t const* text, short) override {
        if (NBString(text).indexOf(L"Failed to open log file") < 0 || m_held.load(std::memory_order_relaxed)) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held.store(true, std::memory_order_relaxed);
        m_cond.wait_for(lock, std::chrono::milliseconds(kHoldMillis), [this] { return m_registered; });
    }
    bool held() const { return m_held.load(std::memory_order_relaxed); }
    void registered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registered = true;
        m_cond.notify_all();
    }

private:
    std::atomic<bool> m_held{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_registered = false;
};

// A new log is a copy of the server-wide one, whose daily rotation time the
// writer moves when it starts a generation: the copy waits for the batch.
TEST_F(Reconfigure, ANewLogIsCopiedOutsideTheServerWideWritersBatch) {
    logtest::writeFile(confDir.file("Logger.xml"), "<Logger><Access><Directory>" + logs.path() +
                                                       "</Directory><FileName>access.[NN].log</FileName>"
                                                       "<Events>*</Events></Access></Logger>");
    // A directory where the log file should be: the batch reports it.
    ASSERT_EQ(0, ::mkdir(logs.file("access.00.log").c_str(), 0755));
    KRSLogger logger;
    logger.setAccessConf(confDir.wide());
    HoldingSink* const holding = new HoldingSink;
    DiagnosticLoggerSinkPtr sink(holding);
    int const index = DiagnosticLogger::Instance().registerSystemSink(sink);

    std::thread registering([&] {
        if (testsupport::eventually([&] { return holding->held(); })) {
            logger.setAccessConf(NBString(L"host"), confDir.wide());
        }
        holding->registered();
    });
    {
        testsupport::Watchdog watchdog("the batch and the registration");
        logtest::BusySource source;
        logger.logEx(KRSLogConstants::EVENT_PLAY, source, 0);
        logger.writePending();
        registering.join();
    }
    DiagnosticLogger::Instance().unregisterSystemSink(index);
    EXPECT_TRUE(holding->held());
    EXPECT_TRUE(logger.getConfig(NBString(L"host")));
}

}  // namespace
