// A reading of "Logger.xml" that takes its time (a slow disk, a file that
// is a pipe) keeps neither the threads that log to the log it reconfigures
// nor the writer waiting: the file is read before any of their locks is
// taken.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "../LogTestSupport.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSLogger.h"
#include "tests/support/Patience.h"

namespace {

class HostSource : public KRSLogSource {
public:
    bool getEventData(EventType, Field field, NBString& value, int) override {
        value = field == FIELD_X_VHOST ? NBString(L"vhost") : NBString(L"a value");
        return true;
    }
    bool getEventData(EventType event, Field field, NBString& value, int context, void const*, NBString const&,
                      void const*) override {
        return getEventData(event, field, value, context);
    }
};

// A "Logger.xml" that is a pipe holding the file's first part: a reading
// takes that part and then waits inside the parse for the rest.
class SlowLoggerXml {
public:
    SlowLoggerXml(std::string const& path, std::string const& head) {
        if (::mkfifo(path.c_str(), 0600) == 0) {
            // Read and write, so that the reading finds a writer whenever it opens.
            m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
        if (m_fd != -1 && ::write(m_fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
            finish(std::string());
        }
    }
    ~SlowLoggerXml() { finish(std::string()); }

    bool ready() const { return m_fd != -1; }
    // The reading has taken the first part and waits for the rest.
    bool readingWaits() const {
        return testsupport::eventually([this] {
            int waiting = 0;
            return ::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting == 0;
        });
    }
    // The rest, then the end of the file.
    void finish(std::string const& rest) {
        if (m_fd == -1) {
            return;
        }
        ssize_t const written = ::write(m_fd, rest.data(), rest.size());
        EXPECT_EQ(static_cast<ssize_t>(rest.size()), written);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct SlowReadingCase {
    char const* name;
    // The section the reading reads.
    char const* section;
    std::function<void(KRSLogger&, NBString const& configDir)> reconfigure;
    // A record or line to the log being reconfigured.
    std::function<void(KRSLogger&)> log;
    std::function<KRSLogConfigPtr(KRSLogger&)> config;
    // Below the section's directory.
    char const* subDir;
};

void PrintTo(SlowReadingCase const& c, std::ostream* os) { *os << c.name; }

class SlowReading : public ::testing::TestWithParam<SlowReadingCase> {};

// While a registered log's new file is being read, a record to that log is
// queued and the writer writes it; then the reading ends and puts in place
// what it read.
TEST_P(SlowReading, NeitherLoggersNorTheWriterWaitForTheFile) {
    SlowReadingCase const& c = GetParam();
    logtest::ScratchDir firstConf;
    logtest::ScratchDir slowConf;
    logtest::ScratchDir logs;
    std::string const section = std::string("<") + c.section + "><Directory>";
    std::string const settings = "<Events>*</Events><Rotation><MaxSize>10240</MaxSize></Rotation>";
    logtest::writeFile(firstConf.file("Logger.xml"), "<Logger>" + section + logs.file("first") + "</Directory>" +
                                                         settings + "</" + c.section + "></Logger>");
    KRSLogger logger;
    logger.setScope(KRSLogConstants::SCOPE_VHOST);
    logger.setAccessConf(firstConf.wide());
    c.reconfigure(logger, firstConf.wide());

    SlowLoggerXml slow(slowConf.file("Logger.xml"), "<Logger>");
    ASSERT_TRUE(slow.ready());
    testsupport::Watchdog watchdog("the reading, the logging and the writing", 3 * testsupport::kPatienceMillis);
    std::thread reading([&] { c.reconfigure(logger, slowConf.wide()); });
    bool const waits = slow.readingWaits();
    testsupport::Gate logged;
    std::thread logging([&] {
        c.log(logger);
        logger.writePending();
        logged.open();
    });
    bool const loggedMeanwhile = waits && logged.wait();
    slow.finish(section + logs.file("slow") + "</Directory>" + settings + "</" + c.section + "></Logger>");
    reading.join();
    logging.join();
    EXPECT_TRUE(waits);
    EXPECT_TRUE(loggedMeanwhile) << "a record or the writer waited for the file being read";
    EXPECT_EQ(NBString((logs.file("slow") + c.subDir).c_str()), c.config(logger)->m_logDir);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, SlowReading,
    ::testing::Values(
        SlowReadingCase{"ServerWideAccess", "Access",
                        [](KRSLogger& logger, NBString const& dir) { logger.setAccessConf(dir); },
                        [](KRSLogger& logger) {
                            HostSource source;
                            logger.logEx(KRSLogConstants::EVENT_PLAY, source, 0);
                        },
                        [](KRSLogger& logger) { return logger.getServerWideConfig(); }, ""},
        SlowReadingCase{"HostAccess", "Access",
                        [](KRSLogger& logger, NBString const& dir) { logger.setAccessConf(NBString(L"vhost"), dir); },
                        [](KRSLogger& logger) {
                            HostSource source;
                            logger.logEx(KRSLogConstants::EVENT_PLAY, source, 0);
                        },
                        [](KRSLogger& logger) { return logger.getConfig(NBString(L"vhost")); }, "/vhost"},
        SlowReadingCase{"AuthEvent", "AuthEvent",
                        [](KRSLogger& logger, NBString const& dir) { logger.setAuthEventConf(dir); },
                        [](KRSLogger& logger) {
                            HostSource source;
                            logger.logAuthEvent(KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(),
                                                nullptr);
                        },
                        [](KRSLogger& logger) { return logger.getConfig(NBString(L"_authEvent")); }, ""},
        SlowReadingCase{"Diagnostic", "Diagnostic",
                        [](KRSLogger& logger, NBString const& dir) { logger.setDiagnosticConf(NBString(L"core"), dir); },
                        [](KRSLogger& logger) { logger.logDiagnostic(NBString(L"a line"), 2, 1, 1); },
                        [](KRSLogger& logger) { return logger.getConfig(NBString(L"_diagnostic")); }, ""}),
    [](::testing::TestParamInfo<SlowReadingCase> const& info) { return std::string(info.param.name); });

}  // namespace
