/*
 * Tests the Unix diagnostic logger by sending messages through a UnixEventLogger and checking
 * every place they can land. A global environment points the program directory at a scratch
 * directory and builds one message catalog there before any test runs. Each LoggerTest swaps the
 * system-log writer for recordSystemLog, so syslog entries go into an in-memory vector, and then
 * checks those entries, the RecordingSink calls and the stderr that googletest captures. TearDown
 * restores the writer and turns console echo back off, because both are static state shared by all
 * tests. The statics tests check the priority and prefix tables, native error texts and the
 * fallback file written in the current directory.
 */
#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "logging/DiagnosticLogger.h"
#include "logging/UnixEventLogger.h"

namespace {

using logtest::RecordingSink;
using logtest::narrow;

// Runs once before any test; catalogMade records whether the catalog build succeeded, and tests
// that depend on the catalog skip when it is false.
class ProgramDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The program directory is set before the catalog is built, so the logger looks for
        // nbSrvMsg in the scratch directory, which NativeErrors confirms through
        // getLogMessageFileName.
        logtest::useProgramDir(dir.path());
        // One long facility name, to see the identity cut.
        catalogMade = logtest::makeCatalog(dir.file("nbSrvMsg"), "777 " + std::string(200, 'f') + "\n");
    }
    logtest::ScratchDir dir;
    bool catalogMade = false;
};

// googletest owns the registered environment; keeping the cast pointer lets tests read dir and
// catalogMade.
ProgramDirEnvironment* const g_env =
    static_cast<ProgramDirEnvironment*>(::testing::AddGlobalTestEnvironment(new ProgramDirEnvironment));

struct SystemLogEntry {
    std::string identity;
    int option;
    int facility;
    int priority;
    std::string text;
};

// A function-local static exists on first use whatever the order of static initialisation; each
// LoggerTest clears it in SetUp.
std::vector<SystemLogEntry>& systemLog() {
    static std::vector<SystemLogEntry> entries;
    return entries;
}

// Has the SystemLogWriter signature and copies each C string into a std::string, so entries stay
// valid after the logger's buffers are gone.
void recordSystemLog(char const* identity, int option, int facility, int priority, char const* text) {
    systemLog().push_back(SystemLogEntry{identity, option, facility, priority, text});
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        systemLog().clear();
        // setSystemLogWriter returns the writer it replaces, which TearDown puts back.
        m_previousWriter = UnixEventLogger::setSystemLogWriter(&recordSystemLog);
    }
    void TearDown() override {
        UnixEventLogger::setSystemLogWriter(m_previousWriter);
        // Echo is static, so leaving it on would put output into later tests such as
        // EchoIsOffByDefault.
        DiagnosticLogger::logToConsole(false);
    }

    UnixEventLogger logger;

private:
    UnixEventLogger::SystemLogWriter m_previousWriter = nullptr;
};

// Facility 263 has no catalog text, so the identity is the number itself, and the text is the id
// followed by the arguments joined by spaces.
TEST_F(LoggerTest, WarningGoesToTheSystemLogUnderItsFacility) {
    logger.log(WarningMessage(263, 1008, NBString(L"NBCloseSocket"), NBString(L"close failed")));
    ASSERT_EQ(1u, systemLog().size());
    SystemLogEntry const& entry = systemLog()[0];
    EXPECT_EQ("263", entry.identity);
    EXPECT_EQ(LOG_PID, entry.option);
    EXPECT_EQ(LOG_LOCAL0, entry.facility);
    EXPECT_EQ(LOG_LOCAL0, UnixEventLogger::syslogFacility);
    EXPECT_EQ(LOG_WARNING, entry.priority);
    EXPECT_EQ("1008 NBCloseSocket close failed", entry.text);
}

// Facility 777's catalog name is 200 characters long; the identity handed to the system log keeps
// only the first 127.
TEST_F(LoggerTest, SystemLogIdentityIsCut) {
    if (!g_env->catalogMade) {
        GTEST_SKIP() << "gencat could not build a test catalog";
    }
    logger.log(ErrorMessage(777, 1, NBString(L"x")));
    ASSERT_EQ(1u, systemLog().size());
    EXPECT_EQ(std::string(127, 'f'), systemLog()[0].identity);
}

// Severities 0 to 4 map one to one, and out-of-range values such as -1 and 9 get LOG_NOTICE, the
// same as 0.
TEST_F(LoggerTest, SeverityToSystemLogPriority) {
    struct Case {
        int severity;
        int priority;
    } const cases[] = {{0, LOG_NOTICE}, {1, LOG_INFO}, {2, LOG_WARNING}, {3, LOG_ERR}, {4, LOG_DEBUG}, {-1, LOG_NOTICE}, {9, LOG_NOTICE}};
    for (Case const& c : cases) {
        EXPECT_EQ(c.priority, UnixEventLogger::convertEventType(c.severity)) << c.severity;
    }
}

// With system logging off, the recorder stays empty, but the system sink still gets the text with
// an empty uri and severity 2 (Warning), and the echo adds a newline.
TEST_F(LoggerTest, WithoutSystemLoggingOnlySinksAndEchoGetTheMessage) {
    DiagnosticLoggerSinkPtr sink(new RecordingSink);
    logger.registerSystemSink(sink);
    logger.setEnableSystemLogging(false);
    EXPECT_FALSE(logger.isSystemLoggingEnabled());
    DiagnosticLogger::logToConsole(true);
    testing::internal::CaptureStderr();
    logger.log(WarningMessage(263, 1008, NBString(L"a"), NBString(L"b")));
    EXPECT_EQ("1008 a b\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(systemLog().empty());
    std::vector<logtest::SinkCall> const calls = static_cast<RecordingSink*>(sink.Ptr())->calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].uri.isEmpty());
    EXPECT_EQ(NBString(L"1008 a b"), calls[0].text);
    EXPECT_EQ(2, calls[0].severity);
}

// Indexes are handed out in order and never reused: after index 0 is unregistered (which
// deactivates first), third still gets 2. Out-of-range indexes 7 and -1 are ignored, a null sink
// still takes index 3, and trace skips both the null and the removed slot.
TEST_F(LoggerTest, SystemSinksKeepTheirIndexes) {
    DiagnosticLoggerSinkPtr first(new RecordingSink);
    DiagnosticLoggerSinkPtr second(new RecordingSink);
    DiagnosticLoggerSinkPtr third(new RecordingSink);
    EXPECT_EQ(0, logger.registerSystemSink(first));
    EXPECT_EQ(1, logger.registerSystemSink(second));
    EXPECT_TRUE(first->isActive());
    logger.unregisterSystemSink(0);
    logger.unregisterSystemSink(7);
    logger.unregisterSystemSink(-1);
    EXPECT_FALSE(first->isActive());
    EXPECT_EQ(2, logger.registerSystemSink(third));
    EXPECT_EQ(3, logger.registerSystemSink(DiagnosticLoggerSinkPtr()));
    logger.trace(ErrorMessage(1, 2, NBString(L"x")), 3);
    EXPECT_TRUE(static_cast<RecordingSink*>(first.Ptr())->calls().empty());
    EXPECT_EQ(1u, static_cast<RecordingSink*>(second.Ptr())->calls().size());
    EXPECT_EQ(1u, static_cast<RecordingSink*>(third.Ptr())->calls().size());
}

TEST_F(LoggerTest, UriMessagesFindTheirSink) {
    DiagnosticLoggerSinkPtr own(new RecordingSink);
    DiagnosticLoggerSinkPtr app(new RecordingSink);
    NBString const uri(L"rtmp://host/app/inst/stream");
    EXPECT_FALSE(logger.registerSink(uri, own));
    EXPECT_TRUE(own->isActive());
    logger.registerSink(NBString(L"rtmp://host/app/logs/application/?"), app);

    testing::internal::CaptureStderr();
    logger.log(ErrorMessage(1, 2, NBString(L"own")), uri.c_str());
    logger.log(ErrorMessage(1, 2, NBString(L"other")), L"rtmp://host/app/other/stream");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    std::vector<logtest::SinkCall> const ownCalls = static_cast<RecordingSink*>(own.Ptr())->calls();
    ASSERT_EQ(1u, ownCalls.size());
    EXPECT_EQ(uri, ownCalls[0].uri);
    EXPECT_EQ(NBString(L"2 own"), ownCalls[0].text);
    std::vector<logtest::SinkCall> const appCalls = static_cast<RecordingSink*>(app.Ptr())->calls();
    ASSERT_EQ(1u, appCalls.size());
    EXPECT_EQ(NBString(L"rtmp://host/app/other/stream"), appCalls[0].uri);
    // URI messages also reach the system log.
    EXPECT_EQ(2u, systemLog().size());
}

// Each case prints the key it finally looked for: the URI's prefix plus "logs/application/?", or
// the bare key when getUriPrefix gives empty for a URI with fewer than four slashes.
TEST_F(LoggerTest, MissingSinkIsReported) {
    struct Case {
        wchar_t const* uri;
        char const* key;
    } const cases[] = {
        {L"rtmp://host/app/inst/stream", "rtmp://host/app/logs/application/?"},
        {L"rtmp://host/app", "logs/application/?"},
        {L"", "logs/application/?"},
    };
    for (Case const& c : cases) {
        testing::internal::CaptureStderr();
        logger.trace(NBString(c.uri), ErrorMessage(1, 2, NBString(L"x")), 3);
        EXPECT_EQ(std::string("Sink not found : ") + c.key + "\n", testing::internal::GetCapturedStderr());
    }
}

// Registering a null sink unbinds the uri, returns the old sink and deactivates it. After clear,
// first is bound again, so the uri trace finds a sink and prints nothing. second gets no call
// because clear also dropped the system sinks.
TEST_F(LoggerTest, UnbindingAndClearing) {
    DiagnosticLoggerSinkPtr first(new RecordingSink);
    DiagnosticLoggerSinkPtr second(new RecordingSink);
    NBString const uri(L"a/b/c/d/e");
    logger.registerSink(uri, first);
    EXPECT_EQ(first.Ptr(), logger.registerSink(uri, second).Ptr());
    EXPECT_EQ(second.Ptr(), logger.registerSink(uri, DiagnosticLoggerSinkPtr()).Ptr());
    EXPECT_FALSE(second->isActive());
    EXPECT_FALSE(logger.registerSink(uri, DiagnosticLoggerSinkPtr()));

    logger.registerSink(uri, first);
    logger.registerSystemSink(second);
    logger.clear();
    EXPECT_FALSE(logger.registerSink(uri, first));
    testing::internal::CaptureStderr();
    logger.trace(uri, ErrorMessage(1, 2, NBString(L"x")), 3);
    logger.trace(ErrorMessage(1, 2, NBString(L"x")), 3);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(static_cast<RecordingSink*>(second.Ptr())->calls().empty());
}

// Echo of a URI message keeps at most 4096 characters: a text over 5000 is cut to its first 4095,
// while the same message without a uri is echoed whole.
TEST_F(LoggerTest, EchoOfUriMessagesIsCut) {
    NBString const longText(std::wstring(4000, L'y').c_str());
    DiagnosticMessage const message(DiagnosticMessage::Error, 1, 2, longText, longText);
    ASSERT_GT(message.getString().length(), 5000);
    DiagnosticLogger::logToConsole(true);
    EXPECT_TRUE(DiagnosticLogger::isLoggingToConsole());
    logger.registerSink(NBString(L"u"), DiagnosticLoggerSinkPtr(new RecordingSink));
    testing::internal::CaptureStderr();
    logger.trace(NBString(L"u"), message, 3);
    EXPECT_EQ(narrow(message.getString()).substr(0, 4095) + "\n", testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    logger.trace(message, 3);
    EXPECT_EQ(narrow(message.getString()) + "\n", testing::internal::GetCapturedStderr());
    // 4096 characters are still echoed whole.
    DiagnosticMessage const edge(DiagnosticMessage::Error, 1, 2, NBString(std::wstring(4094, L'e').c_str()));
    // Four 4094-character values plus the "2 " prefix make exactly 4096.
    ASSERT_EQ(4096, edge.getString().length());
    testing::internal::CaptureStderr();
    logger.trace(NBString(L"u"), edge, 3);
    EXPECT_EQ(narrow(edge.getString()) + "\n", testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    // Message 258/1217 renders as an empty string, and an empty text is not echoed at all, not
    // even as a newline.
    logger.trace(ErrorMessage(258, 1217), 3);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(LoggerTest, EchoIsOffByDefault) {
    testing::internal::CaptureStderr();
    logger.trace(ErrorMessage(1, 2, NBString(L"quiet")), 3);
    // With echo off by default, debugTrace is silent as well.
    logger.debugTrace(L"value %d", 5);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(LoggerTest, DebugLinesNeedTheEcho) {
    DiagnosticLogger::logToConsole(true);
    testing::internal::CaptureStderr();
    // The format follows wide printf rules, where %S takes a wide string; an empty format prints
    // nothing.
    logger.debugTrace(L"value %d of %S", 5, L"six");
    logger.debugTrace(L"");
    EXPECT_EQ("value 5 of six\n", testing::internal::GetCapturedStderr());
}

// A sink may report through the logger while it is being called.
class ReentrantSink : public DiagnosticLoggerSink {
public:
    explicit ReentrantSink(DiagnosticLogger& logger) : m_logger(logger) {}
    // Only the first call re-enters the logger, registering a null system sink and tracing again;
    // the nested trace calls this sink a second time and the counter stops further recursion.
    void trace(NBString const&, wchar_t const*, short) override {
        if (++m_calls == 1) {
            m_logger.registerSystemSink(DiagnosticLoggerSinkPtr());
            m_logger.trace(ErrorMessage(1, 3), 3);
        }
    }
    int m_calls = 0;

private:
    DiagnosticLogger& m_logger;
};

// Passes only if the logger allows registering and tracing from inside a sink call, and if the
// nested trace reaches this sink.
TEST_F(LoggerTest, SinksMayCallTheLoggerAgain) {
    ReentrantSink* sink = new ReentrantSink(logger);
    DiagnosticLoggerSinkPtr held(sink);
    logger.registerSystemSink(held);
    logger.trace(ErrorMessage(1, 2), 3);
    EXPECT_EQ(2, sink->m_calls);
}

// Levels 1 to 4 have a prefix and all others give an empty string; the default verbose level is 4.
TEST(DiagnosticLoggerStatics, VerbosePrefixes) {
    struct Case {
        int level;
        wchar_t const* prefix;
    } const cases[] = {{0, L""}, {1, L"ERR:"}, {2, L"WRN:"}, {3, L"INF:"}, {4, L"DBG:"}, {5, L""}, {-1, L""}};
    for (Case const& c : cases) {
        EXPECT_EQ(NBString(c.prefix),
                  DiagnosticLogger::getVerboseTypesDesc(static_cast<orx::util::VerboseLevel_>(c.level)))
            << c.level;
    }
    EXPECT_EQ(4, DiagnosticLogger::getVerboseLevel());
}

TEST(DiagnosticLoggerStatics, UriPrefix) {
    struct Case {
        wchar_t const* uri;
        wchar_t const* prefix;
    } const cases[] = {
        {L"rtmp://host/app/inst/stream", L"rtmp://host/app/"},
        {L"rtmp://host/app/", L"rtmp://host/app/"},
        {L"rtmp://host/app", L""},
        {L"", L""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(NBString(c.prefix), DiagnosticLogger::getUriPrefix(NBString(c.uri)));
    }
    EXPECT_EQ(NBString(L"AuthAdaptor"), DiagnosticLogger::getAuthUri());
    EXPECT_EQ(NBString(L"FileAdaptor"), DiagnosticLogger::getFileUri());
}

// A native error text is strerror of the code, a space and the number; the "last" variants read
// errno, and the codes come in the system category for native errors and the generic category for
// errno values.
TEST(DiagnosticLoggerStatics, NativeErrors) {
    DiagnosticLogger& logger = DiagnosticLogger::Instance();
    EXPECT_EQ(&logger, &DiagnosticLogger::Instance());
    EXPECT_EQ(NBString(std::strerror(2)) + L" 2", logger.getNativeErrorText(2));
    errno = 13;
    EXPECT_EQ(NBString(std::strerror(13)) + L" 13", logger.getLastNativeErrorText());
    errno = 2;
    EXPECT_EQ(2, DiagnosticLogger::getLastNativeError());
    EXPECT_EQ(boost::system::system_category(), DiagnosticLogger::getLastNativeErrorCode().category());
    EXPECT_EQ(2, DiagnosticLogger::getLastNativeErrorCode().value());
    EXPECT_EQ(boost::system::generic_category(), DiagnosticLogger::getErrnoErrorCode(5).category());
    EXPECT_EQ(5, DiagnosticLogger::getErrnoErrorCode(5).value());
    EXPECT_EQ(NBString((g_env->dir.path() + "//nbSrvMsg").c_str()), logger.getLogMessageFileName());
}

// Plain text passed to log is echoed raw, with no newline, even though logToConsole is off. It is
// also appended to nimbar.log in the current directory as "pid date ... > text", with an 8-digit,
// zero-padded pid. The working directory is restored before the checks run.
TEST(DiagnosticLoggerStatics, FallbackFileGetsOneLinePerText) {
    logtest::ScratchDir work;
    char previous[4096];
    ASSERT_NE(nullptr, ::getcwd(previous, sizeof previous));
    ASSERT_EQ(0, ::chdir(work.path().c_str()));
    UnixEventLogger logger;
    testing::internal::CaptureStderr();
    logger.log(L"first");
    logger.log(L"second text");
    std::string const echoed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, ::chdir(previous));
    EXPECT_EQ("firstsecond text", echoed);
    std::string const content = logtest::readFile(work.file("nimbar.log"));
    std::regex const line("\\d{8} \\d{4}-\\d\\d-\\d\\d [^>]* > first\\n\\d{8} \\d{4}-\\d\\d-\\d\\d [^>]* > second text\\n");
    EXPECT_TRUE(std::regex_match(content, line)) << content;
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08d ", static_cast<int>(::getpid()));
    EXPECT_EQ(0u, content.find(pid));
}

TEST(DiagnosticLoggerStatics, FallbackFileThatCannotBeOpenedIsSkipped) {
    logtest::ScratchDir work;
    // A directory named nimbar.log makes the file impossible to open, so only the echo remains and
    // log neither fails nor throws.
    ASSERT_EQ(0, ::mkdir(work.file("nimbar.log").c_str(), 0755));
    char previous[4096];
    ASSERT_NE(nullptr, ::getcwd(previous, sizeof previous));
    ASSERT_EQ(0, ::chdir(work.path().c_str()));
    UnixEventLogger logger;
    testing::internal::CaptureStderr();
    logger.log(L"still echoed");
    std::string const echoed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, ::chdir(previous));
    EXPECT_EQ("still echoed", echoed);
}

}  // namespace
