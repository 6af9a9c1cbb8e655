#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogServer.h"
#include "logging/KRSLogger.h"
#include "logging/UnixEventLogger.h"

namespace {

using logtest::RecordingSink;
using logtest::fileExists;
using logtest::narrow;

logtest::ProgramDirEnvironment* const g_env = logtest::addProgramDirEnvironment();

std::vector<int> fieldsOf(KRSLogConfig const& config) { return std::vector<int>(config.m_fields.begin(), config.m_fields.end()); }

// Messages the process-wide logger delivers while the fixture lives.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        m_index = DiagnosticLogger::Instance().registerSystemSink(sink);
        logs = g_env->dir.path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { DiagnosticLogger::Instance().unregisterSystemSink(m_index); }

    void writeLoggerXml(std::string const& sections) {
        logtest::writeFile(confDir.file("Logger.xml"), "<Logger>" + sections + "</Logger>");
    }
    std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (logtest::SinkCall const& call : static_cast<RecordingSink*>(sink.Ptr())->calls()) {
            texts.push_back(narrow(call.text));
        }
        return texts;
    }

    logtest::ScratchDir confDir;
    std::string logs;
    DiagnosticLoggerSinkPtr sink{new RecordingSink};
    KRSLogger logger;

private:
    int m_index = -1;
};

TEST_F(Registration, ServerWideAccessSection) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory><FileName enable=\"FALSE\">acc.[NN].txt</FileName>"
                   "<Time>GMT</Time><Fields>date;c-ip</Fields><Delimiter>','</Delimiter>"
                   "<QuoteFields>Enable</QuoteFields><EscapeFields>off</EscapeFields>"
                   "<Events>play</Events></Access>");
    logger.setTerminatingCharacters(NBString(L"\n"));
    logger.setAccessConf(confDir.wide());
    KRSLogConfigPtr config = logger.getServerWideConfig();
    EXPECT_EQ(NBString(logs.c_str()), config->m_logDir);
    EXPECT_EQ(NBString(L"acc.[NN].txt"), config->m_fileNamePattern);
    EXPECT_FALSE(config->m_fileOutput);
    EXPECT_TRUE(config->m_utc);
    EXPECT_EQ((std::vector<int>{2, 16, 43}), fieldsOf(*config));
    EXPECT_EQ(NBString(L"#Fields: date,c-ip,x-comment\n"), config->m_fieldsHeader);
    EXPECT_EQ(1, config->m_maxQueueSize);
    EXPECT_TRUE(config->m_quoteFields);
    EXPECT_FALSE(config->m_escapeFields);
    EXPECT_EQ(NBString(L"access.rot"), config->m_stateFileName);
    EXPECT_NE(nullptr, config->m_processMutex);
    EXPECT_TRUE(fileExists(narrow(orx::util::NBFileUtil::getTmpDir()) + "_server_wide_log_mtx"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(Registration, MissingFileIsReportedForTheServerWideLogOnly) {
    logger.setAccessConf(confDir.wide());
    logger.setAuthEventConf(confDir.wide());
    EXPECT_EQ((std::vector<std::string>{"1121 Logger.xml"}), messages());
}

TEST_F(Registration, RefusedPatternIsReportedAndReplaced) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory><FileName>x.[Q].log</FileName></Access>");
    logger.setAccessConf(confDir.wide());
    EXPECT_EQ((std::vector<std::string>{"1214 syntax error in x.[Q].log"}), messages());
    NBString name;
    logger.getServerWideConfig()->getLogName(name, NBTime(static_cast<short>(2024), 0, 2, 1, 0, 0), 3);
    EXPECT_EQ(NBString(L"access.2024010203.log"), name);
}

TEST_F(Registration, VirtualHosts) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    logger.setAccessConf(NBString(L"vhost1"), confDir.wide());
    KRSLogConfigPtr host = logger.getConfig(NBString(L"vhost1"));
    ASSERT_TRUE(host);
    EXPECT_EQ(NBString((logs + "/vhost1").c_str()), host->m_logDir);
    EXPECT_TRUE(fileExists(logs + "/vhost1"));
    EXPECT_TRUE(fileExists(narrow(orx::util::NBFileUtil::getTmpDir()) + "vhost1_log_mtx"));

    // Registered again: the same record reads its section again.
    writeLoggerXml("<Access><Directory path=\"absolute\">" + logs + "</Directory><MaxQueueSize>9</MaxQueueSize>"
                   "</Access>");
    logger.setAccessConf(NBString(L"vhost1"), confDir.wide());
    EXPECT_EQ(host.Ptr(), logger.getConfig(NBString(L"vhost1")).Ptr());
    EXPECT_EQ(9, host->m_maxQueueSize);
    EXPECT_EQ(NBString(logs.c_str()), host->m_logDir);

    logger.setAccessConf(NBString(L"vhost1"), NBString());
    EXPECT_FALSE(logger.getConfig(NBString(L"vhost1")));
}

TEST_F(Registration, HostNamesStayInsideTheLogAndTemporaryDirectories) {
    writeLoggerXml("<Access><Directory>" + logs + "/access</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    std::string const tmp = narrow(orx::util::NBFileUtil::getTmpDir());
    struct Case {
        wchar_t const* host;
        char const* dir;
    } const cases[] = {
        {L"../../escaped", "______escaped"},
        {L"..", "__"},
        {L"a/b\\c", "a_b_c"},
        {L"ctl\nx\x7f", "ctl_x_"},
        {L"vhost.example.com", "vhost.example.com"},
    };
    for (Case const& c : cases) {
        logger.setAccessConf(NBString(c.host), confDir.wide());
        KRSLogConfigPtr host = logger.getConfig(NBString(c.host));
        ASSERT_TRUE(host) << c.dir;
        EXPECT_EQ(logs + "/access/" + c.dir, narrow(host->m_logDir));
        EXPECT_TRUE(fileExists(logs + "/access/" + c.dir)) << c.dir;
        EXPECT_TRUE(fileExists(tmp + c.dir + "_log_mtx")) << c.dir;
    }
    EXPECT_FALSE(fileExists(logs + "/escaped"));
    EXPECT_FALSE(fileExists(g_env->dir.path() + "/escaped"));
}

TEST_F(Registration, HostRegisteredAgainWithoutFileKeepsItsDirectory) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    logger.setAccessConf(NBString(L"h1"), confDir.wide());
    ASSERT_EQ(0, ::unlink(confDir.file("Logger.xml").c_str()));
    logger.setAccessConf(NBString(L"h1"), confDir.wide());
    EXPECT_EQ(NBString((logs + "/h1").c_str()), logger.getConfig(NBString(L"h1"))->m_logDir);
    EXPECT_FALSE(fileExists(logs + "/h1/h1"));
}

TEST_F(Registration, HistoryAboveTheCapIsRefusedAndReported) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory><Rotation><History>10000</History></Rotation></Access>"
                   "<Diagnostic><Directory>" + logs + "</Directory><Rotation><History>10001</History></Rotation>"
                   "</Diagnostic>");
    logger.setAccessConf(confDir.wide());
    EXPECT_EQ(10000u, logger.getServerWideConfig()->m_history);
    EXPECT_TRUE(messages().empty());
    logger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    // The value copied from the server-wide log stays.
    EXPECT_EQ(10000u, logger.getConfig(NBString(L"_diagnostic"))->m_history);
    ASSERT_EQ(1u, messages().size());
    EXPECT_NE(std::string::npos, messages()[0].find("10001")) << messages()[0];
}

TEST_F(Registration, KeyedLogWithoutFileKeepsTheServerWideSettings) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory><FileName>srv.[NN].log</FileName>"
                   "<Delimiter>;</Delimiter></Access>");
    logger.setAccessConf(confDir.wide());
    ASSERT_EQ(0, ::unlink(confDir.file("Logger.xml").c_str()));
    logger.setAuthEventConf(confDir.wide());
    KRSLogConfigPtr auth = logger.getConfig(NBString(L"_authEvent"));
    ASSERT_TRUE(auth);
    EXPECT_EQ(NBString(L"srv.[NN].log"), auth->m_fileNamePattern);
    EXPECT_EQ(NBString(L";"), auth->m_delimiter);
    EXPECT_EQ(NBString(L"authEvent.rot"), auth->m_stateFileName);
    EXPECT_EQ(20, auth->m_maxQueueSize);
}

TEST_F(Registration, AuthEventSectionKeepsItsQueueSize) {
    writeLoggerXml("<AuthEvent><Directory>" + logs + "</Directory><MaxQueueSize>3</MaxQueueSize></AuthEvent>");
    logger.setAuthEventConf(confDir.wide());
    EXPECT_EQ(20, logger.getConfig(NBString(L"_authEvent"))->m_maxQueueSize);
}

TEST_F(Registration, DiagnosticLogs) {
    writeLoggerXml("<Diagnostic><Directory>" + logs + "</Directory><Time>utc</Time>"
                   "<Edge><LogServer enable=\"true\"><HostPort>127.0.0.1:9</HostPort></LogServer></Edge>"
                   "</Diagnostic>");
    logger.setUTC(false);
    logger.setDiagnosticConf(NBString(L"Edge"), confDir.wide());
    KRSLogConfigPtr diagnostic = logger.getConfig(NBString(L"_diagnostic"));
    ASSERT_TRUE(diagnostic);
    EXPECT_EQ(NBString(L"Edge.[NN].log"), diagnostic->m_fileNamePattern);
    EXPECT_EQ(NBString(L"Edge.rot"), diagnostic->m_stateFileName);
    EXPECT_TRUE(diagnostic->m_events.empty());
    EXPECT_EQ((std::vector<int>{2, 3, 7, 15, 5, 43}), fieldsOf(*diagnostic));
    EXPECT_EQ(NBString(L"#Fields: date\ttime\tx-pid\tx-status\tx-ctx\tx-comment\r\n"), diagnostic->m_fieldsHeader);
    EXPECT_TRUE(diagnostic->m_utc);
    ASSERT_NE(nullptr, diagnostic->m_logServer);
    EXPECT_EQ(9, diagnostic->m_logServer->getPort());
    EXPECT_TRUE(fileExists(narrow(orx::util::NBFileUtil::getTmpDir()) + "_Edge_log_mtx"));

    KRSLogger other;
    other.setDiagnosticConf(NBString(L"tool"), confDir.wide());
    EXPECT_EQ(nullptr, other.getConfig(NBString(L"_diagnostic"))->m_processMutex);
}

TEST_F(Registration, LineLogsWithoutFileStillGetTheirLayout) {
    logger.setFileConf(DiagnosticLogger::getFileUri(), confDir.wide());
    KRSLogConfigPtr file = logger.getConfig(NBString(L"FileAdaptor"));
    ASSERT_TRUE(file);
    EXPECT_EQ(NBString(L"fileio.[NN].log"), file->m_fileNamePattern);
    EXPECT_EQ(NBString(L"fileio.rot"), file->m_stateFileName);
    EXPECT_EQ(NBString(L"#Fields: date\ttime\tx-pid\tx-status\tx-ctx\tx-comment\r\n"), file->m_fieldsHeader);
    logger.setAuthMessageConf(DiagnosticLogger::getAuthUri(), confDir.wide());
    EXPECT_EQ(NBString(L"authMessage.[NN].log"), logger.getConfig(NBString(L"AuthAdaptor"))->m_fileNamePattern);
}

TEST_F(Registration, ApplicationLogs) {
    writeLoggerXml("<Application><Directory>" + logs + "</Directory></Application>");
    NBString const uri(L"rtmp://host/my:app/inst*1/extra");
    logger.setAppLogConf(uri, confDir.wide());
    KRSLogConfigPtr app = logger.getConfig(uri);
    ASSERT_TRUE(app);
    EXPECT_EQ(NBString((logs + "/my_app/inst_1/extra/").c_str()), app->m_logDir);
    EXPECT_TRUE(fileExists(logs + "/my_app/inst_1/extra"));
    EXPECT_EQ(NBString(L"application.[NN].log"), app->m_fileNamePattern);

    // Configured once only.
    writeLoggerXml("<Application><Directory>" + logs + "/elsewhere</Directory></Application>");
    logger.setAppLogConf(uri, confDir.wide());
    EXPECT_EQ(app.Ptr(), logger.getConfig(uri).Ptr());
    EXPECT_EQ(NBString((logs + "/my_app/inst_1/extra/").c_str()), app->m_logDir);

    logger.setAppLogConf(uri, NBString());
    EXPECT_FALSE(logger.getConfig(uri));
}

TEST_F(Registration, DiagnosticMessagesReachTheDiagnosticLog) {
    writeLoggerXml("<Diagnostic><Directory>" + logs + "</Directory></Diagnostic>");
    UnixEventLogger diagnosticLogger;
    diagnosticLogger.setEnableSystemLogging(false);
    diagnosticLogger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    diagnosticLogger.log(WarningMessage(263, 1008, NBString(L"a"), NBString(L"b")));
    KRSLogConfigPtr diagnostic = diagnosticLogger.getServerLogger().getConfig(NBString(L"_diagnostic"));
    ASSERT_TRUE(diagnostic);
    ASSERT_EQ(3, diagnostic->getIncomingCount());
    std::string const line = narrow(diagnostic->m_incoming->back());
    EXPECT_NE(std::string::npos, line.find("\t(w)2631008\t1008 a b\t-\r\n")) << line;

    // A URI message goes to that URI's application log, not the diagnostic one.
    diagnosticLogger.registerSink(NBString(L"logs/application/?"), DiagnosticLoggerSinkPtr(new RecordingSink));
    diagnosticLogger.log(ErrorMessage(1, 2, NBString(L"x")), L"rtmp://h/a/i");
    EXPECT_EQ(3, diagnostic->getIncomingCount());
}

}  // namespace
