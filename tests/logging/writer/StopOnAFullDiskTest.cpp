// stop() while the log's file cannot grow: the lines its last cycle could
// not write get one more attempt, and what is still lost is reported.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "../LogTestSupport.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogger.h"
#include "tests/support/Patience.h"

namespace {

using logtest::narrow;
using logtest::setFileSizeLimit;

// Keeps every report, one a line; when room comes back, a report of lines
// kept for the next batch lifts the file-size limit, as a disk that gets
// room again while the writer stops.
class ReportSink : public DiagnosticLoggerSink {
public:
    explicit ReportSink(bool roomComesBack) : m_roomComesBack(roomComesBack) {}
    void trace(NBString const&, wchar_t const* text, short) override {
        std::string const report = narrow(NBString(text));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports += report + "\n";
        }
        if (m_roomComesBack && report.find("kept for the next batch") != std::string::npos) {
            setFileSizeLimit(RLIM_INFINITY);
        }
    }
    std::string reports() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    bool const m_roomComesBack;
    std::mutex m_mutex;
    std::string m_reports;
};

size_t countOf(std::string const& content, std::string const& text) {
    size_t count = 0;
    for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// The number a "Log file ...: N lines lost" report gives, or -1 without one.
int reportedLost(std::string const& reports) {
    size_t const end = reports.find(" lines lost");
    if (end == std::string::npos) {
        return -1;
    }
    size_t const start = reports.rfind(": ", end);
    return std::atoi(reports.substr(start + 2, end - start - 2).c_str());
}

int const kLines = 10;

class StopOnAFullDisk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        logtest::writeFile(confDir.file("Logger.xml"),
                           "<Logger><Diagnostic><Directory>" + logs.path() + "</Directory></Diagnostic></Logger>");
    }

    // In a child: one line written, then room for two and a half more;
    // kLines lines, and stop(). The reports go to a file once the limit is
    // lifted. The child's exit status.
    int logAndStop(bool roomComesBack) {
        pid_t const pid = ::fork();
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            ReportSink* const sink = new ReportSink(roomComesBack);
            DiagnosticLoggerSinkPtr const held(sink);
            DiagnosticLogger::Instance().setEnableSystemLogging(false);
            DiagnosticLogger::Instance().registerSystemSink(held);
            KRSLogger logger;
            logger.setUpdateInterval(60000);
            logger.setRetrySleep(0);
            logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
            logger.logDiagnostic(NBString(L"first"), 2, 1, 1);
            logger.writePending();
            std::string const content = logtest::readFile(file());
            // "line NN" is two characters longer than "first".
            size_t const line = content.size() - (content.rfind("\r\n", content.find("\tfirst\t")) + 2) + 2;
            if (!setFileSizeLimit(static_cast<rlim_t>(content.size() + 2 * line + line / 2))) {
                ::_exit(2);
            }
            logger.start();
            for (int i = 0; i < kLines; ++i) {
                logger.logDiagnostic(NBString::formatString(L"line %02d", i), 2, 1, 1);
            }
            logger.stop();
            bool const stopped = !logger.isThreadRunning();
            setFileSizeLimit(RLIM_INFINITY);
            logtest::writeFile(reports(), sink->reports());
            ::_exit(stopped ? 0 : 1);
        }
        testsupport::Watchdog watchdog("the child's stop");
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string file() const { return logs.file("core.00.log"); }
    std::string reports() const { return logs.file("reports.txt"); }

    logtest::ScratchDir confDir;
    logtest::ScratchDir logs;
};

TEST_P(StopOnAFullDisk, NoLineIsLostUnreported) {
    bool const roomComesBack = GetParam();
    ASSERT_EQ(0, logAndStop(roomComesBack));
    std::string const content = logtest::readFile(file());
    std::string const reported = logtest::readFile(reports());
    int const written = static_cast<int>(countOf(content, "\tline "));
    EXPECT_NE(std::string::npos, reported.find("kept for the next batch")) << reported;
    if (roomComesBack) {
        EXPECT_EQ(kLines, written) << content;
        EXPECT_EQ(-1, reportedLost(reported)) << reported;
    } else {
        EXPECT_EQ(2, written) << content;
        EXPECT_EQ(kLines - written, reportedLost(reported)) << reported;
        EXPECT_NE(std::string::npos, reported.find("Log file " + file() + ": ")) << reported;
    }
    // Each line once, whole and in order.
    size_t at = 0;
    for (int i = 0; i < written; ++i) {
        std::string const line = "\tline " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\t-\r\n";
        at = content.find(line, at);
        ASSERT_NE(std::string::npos, at) << i << "\n" << content;
    }
}

INSTANTIATE_TEST_SUITE_P(, StopOnAFullDisk, ::testing::Values(true, false),
                         [](::testing::TestParamInfo<bool> const& info) {
                             return std::string(info.param ? "RoomComesBack" : "StaysFull");
                         });

}  // namespace
