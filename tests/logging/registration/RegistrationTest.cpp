/*
 * Checks how `KRSLogger` sets up log configurations from a Logger.xml file: the server-wide access
 * log, per-host logs, and the auth-event, diagnostic, file, auth-message and application logs.
 * Each `Registration` test writes Logger.xml into its own scratch conf folder and points Directory
 * at a folder named after the test inside the shared program directory. It then calls one of the
 * `set*Conf` methods and inspects the config found through `getConfig`. Messages the process-wide
 * `DiagnosticLogger` emits meanwhile reach a `RecordingSink` that `SetUp` registers and `TearDown`
 * removes. `hostFileName` and `fittingFileName` are also checked on their own, since folders and
 * lock files are named with them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "tests/support/CapturedStdout.h"
#include "core/NBProcessMutex.h"
#include "core/NBSystemPath.h"
#include "logging/DiagnosticLogger.h"
#include "logging/HostFileName.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogServer.h"
#include "logging/KRSLogger.h"
#include "logging/FittingFileName.h"
#include "logging/UnixEventLogger.h"

namespace {

using logtest::RecordingSink;
using logtest::fileExists;
using logtest::narrow;

// Shared program-directory environment. Its `dir` holds every test's log folder, and the
// climbing-out test switches the program directory away from it and back.
logtest::ProgramDirEnvironment* const g_env = logtest::addProgramDirEnvironment();

// Copies the field ids in their stored order, so comparing with a vector also checks the order.
std::vector<int> fieldsOf(KRSLogConfig const& config) { return std::vector<int>(config.m_fields.begin(), config.m_fields.end()); }

// Messages the process-wide logger delivers while the fixture lives.
class Registration : public ::testing::Test {
protected:
    // The sink's index is kept so that `TearDown` removes exactly this sink. Naming the log folder
    // after the running test keeps the tests' files apart.
    void SetUp() override {
        m_index = DiagnosticLogger::Instance().registerSystemSink(sink);
        logs = g_env->dir.path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { DiagnosticLogger::Instance().unregisterSystemSink(m_index); }

    void writeLoggerXml(std::string const& sections) {
        logtest::writeFile(confDir.file("Logger.xml"), "<Logger>" + sections + "</Logger>");
    }
    // Texts of every call the sink received, in order. The cast holds because `sink` is always
    // created as a `RecordingSink`.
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
    // Each test has its own `KRSLogger`; the configs it registers are the ones read back through
    // `logger.getConfig`.
    KRSLogger logger;

private:
    // Stays -1 until `SetUp` registers the sink.
    int m_index = -1;
};

// Every child of Access is read. enable="FALSE" turns file output off, Time GMT sets UTC, the
// delimiter is taken from inside its quotes, and "Enable" and "off" are read as booleans.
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
    // The listed fields date and c-ip come out as 2 and 16, and x-comment (43) is appended though
    // it is not listed. The header then joins the names with ',' and ends with the terminator set
    // just before.
    EXPECT_EQ((std::vector<int>{2, 16, 43}), fieldsOf(*config));
    EXPECT_EQ(NBString(L"#Fields: date,c-ip,x-comment\n"), config->m_fieldsHeader);
    EXPECT_EQ(1, config->m_maxQueueSize);
    EXPECT_TRUE(config->m_quoteFields);
    EXPECT_FALSE(config->m_escapeFields);
    // The server-wide log gets queue size 1, state file access.rot and a process mutex whose lock
    // file is made in the temporary directory. A well-formed section reports nothing.
    EXPECT_EQ(NBString(L"access.rot"), config->m_stateFileName);
    EXPECT_NE(nullptr, config->m_processMutex);
    EXPECT_TRUE(fileExists(narrow(orx::util::NBFileUtil::getTmpDir()) + "_server_wide_log_mtx"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(Registration, MissingFileIsReportedForTheServerWideLogOnly) {
    logger.setAccessConf(confDir.wide());
    logger.setAuthEventConf(confDir.wide());
    // With no Logger.xml, only `setAccessConf` reports the missing file; `setAuthEventConf` stays
    // silent.
    EXPECT_EQ((std::vector<std::string>{"1121 Logger.xml"}), messages());
}

TEST_F(Registration, RefusedPatternIsReportedAndReplaced) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory><FileName>x.[Q].log</FileName></Access>");
    logger.setAccessConf(confDir.wide());
    // The unknown token [Q] makes the pattern refused with one message that quotes it. The name
    // then built for the given time and index shows the access default used instead.
    EXPECT_EQ((std::vector<std::string>{"1214 syntax error in x.[Q].log"}), messages());
    NBString name;
    logger.getServerWideConfig()->getLogName(name, NBTime(static_cast<short>(2024), 0, 2, 1, 0, 0), 3);
    EXPECT_EQ(NBString(L"access.2024010203.log"), name);
}

// A host's folder is the server-wide Directory plus the host's name. It is created on
// registration, together with the host's lock file in the temporary directory.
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
    // Registering the same host again rereads the section into the same config object.
    // MaxQueueSize becomes 9, and a Directory marked path="absolute" is used as written, without
    // the host appended.
    logger.setAccessConf(NBString(L"vhost1"), confDir.wide());
    EXPECT_EQ(host.Ptr(), logger.getConfig(NBString(L"vhost1")).Ptr());
    EXPECT_EQ(9, host->m_maxQueueSize);
    EXPECT_EQ(NBString(logs.c_str()), host->m_logDir);

    // An empty conf path drops the host's config.
    logger.setAccessConf(NBString(L"vhost1"), NBString());
    EXPECT_FALSE(logger.getConfig(NBString(L"vhost1")));
}

// Every host name becomes a single folder name below <logs>/access. '/', '\\', control characters
// and a lone ".." are percent-encoded, so none of them can step out of the folder or split into
// subfolders. The lock file in the temporary directory uses the same name.
TEST_F(Registration, HostNamesStayInsideTheLogAndTemporaryDirectories) {
    writeLoggerXml("<Access><Directory>" + logs + "/access</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    std::string const tmp = narrow(orx::util::NBFileUtil::getTmpDir());
    struct Case {
        wchar_t const* host;
        char const* dir;
    } const cases[] = {
        {L"../../escaped", "..%2F..%2Fescaped"},
        {L"..", "%2E%2E"},
        {L"a/b\\c", "a%2Fb%5Cc"},
        {L"ctl\nx\x7f", "ctl%0Ax%7F"},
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
    // Nothing was created above the access folder, either beside it or at the program directory.
    EXPECT_FALSE(fileExists(logs + "/escaped"));
    EXPECT_FALSE(fileExists(g_env->dir.path() + "/escaped"));
}

// Hosts whose names differ only in characters a file name cannot hold as
// they are: each has its own folder and lock, and its records stay there.
TEST_F(Registration, EveryHostHasItsOwnFolderAndLock) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    std::string const tmp = narrow(orx::util::NBFileUtil::getTmpDir());
    struct Case {
        wchar_t const* host;
        char const* name;
    } const cases[] = {
        {L"a:b", "a%3Ab"},
        {L"a/b", "a%2Fb"},
        {L"a_b", "a_b"},
        {L"a%3Ab", "a%253Ab"},
    };
    for (Case const& c : cases) {
        logger.setAccessConf(NBString(c.host), confDir.wide());
    }
    for (Case const& c : cases) {
        KRSLogConfigPtr host = logger.getConfig(NBString(c.host));
        ASSERT_TRUE(host) << c.name;
        EXPECT_EQ(logs + "/" + c.name, narrow(host->m_logDir));
        EXPECT_TRUE(fileExists(tmp + c.name + "_log_mtx")) << c.name;
        // Each host queues one line holding its own name. `writeLog(0, 0, -1)` must write it into
        // a file in that host's folder.
        host->m_incoming->push_back(NBString(c.host) + L"\r\n");
        EXPECT_TRUE(host->writeLog(0, 0, -1)) << c.name;
    }
    for (Case const& c : cases) {
        std::string lines;
        for (std::string const& name : testsupport::namesIn(logs + "/" + c.name)) {
            // Only record files are read: names beginning "access.", except the rotation state
            // file access.rot.
            if (name.compare(0, 7, "access.") == 0 && name != "access.rot") {
                lines += logtest::readFile(logs + "/" + c.name + "/" + name);
            }
        }
        std::string const own = narrow(NBString(c.host)) + "\r\n";
        EXPECT_NE(std::string::npos, lines.find(own)) << c.name;
        for (Case const& other : cases) {
            if (&other != &c) {
                // The leading "\n" anchors the match at a line start, so finding another host's
                // line means that record landed in the wrong folder.
                EXPECT_EQ(std::string::npos, lines.find("\n" + narrow(NBString(other.host)) + "\r\n"))
                    << other.name << " in " << c.name;
            }
        }
    }
}

// Characters a file name can hold stay as they are, including "..." and non-ASCII. ':', `*?"<>|`
// and '%' itself are percent-encoded, so an encoded name reads back to one host only. "." and ".."
// are encoded whole, and the empty host becomes "%", which no other host produces.
TEST(HostFileName, EscapesOnlyWhatAFileNameCannotHold) {
    struct Case {
        wchar_t const* host;
        wchar_t const* name;
    } const cases[] = {
        {L"vhost.example.com", L"vhost.example.com"}, {L"a_b", L"a_b"}, {L"...", L"..."},
        {L"h\u00f4te", L"h\u00f4te"},               {L"a:b", L"a%3Ab"}, {L"a%b", L"a%25b"},
        {L"*?\"<>|", L"%2A%3F%22%3C%3E%7C"},        {L".", L"%2E"},     {L"..", L"%2E%2E"},
        {L"", L"%"},
        // Wide values that no bytes of a name stand for: the bytes of their
        // UTF-8 form, stretched to every 32-bit value.
        {L"a\xD800" L"b", L"a%ED%A0%80b"},         {L"\xDFFF", L"%ED%BF%BF"},
        {L"\x110000", L"%F4%90%80%80"},            {L"\x7FFFFFFF", L"%FD%BF%BF%BF%BF%BF"},
        {L"\xFFFFFFFF", L"%FE%83%BF%BF%BF%BF%BF"}, {L"\xFFFFFF3A", L"%FE%83%BF%BF%BF%BC%BA"},
        // A byte that is not UTF-8 stays that byte, unless the bytes would
        // read back as another host's character.
        {L"h\xDCF4" L"te", L"h\xDCF4" L"te"},     {L"\x00E9", L"\x00E9"},
        {L"\xDCC3\xDCA9", L"%ED%B3%83%ED%B2%A9"},
    };
    std::set<std::string> names;
    for (Case const& c : cases) {
        // Each name must also be a valid `NBSystemPath`. Its byte form goes into a set, so that
        // the size check at the end proves no two hosts share a folder or lock file.
        NBString const name = hostFileName(NBString(c.host));
        std::wstring const shown(name.c_str(), static_cast<size_t>(name.length()));
        EXPECT_EQ(std::wstring(c.name), shown);
        NBSystemPath const inFileSystem(name);
        EXPECT_TRUE(inFileSystem.isValid()) << ::testing::PrintToString(shown);
        names.insert(inFileSystem.bytes());
    }
    EXPECT_EQ(sizeof cases / sizeof cases[0], names.size()) << "distinct hosts, distinct names";
}

// A zero character is a character of the host like any other: it neither
// ends the host nor hides what follows it.
TEST(HostFileName, ZeroCharacterIsEscapedWhereverItStands) {
    using namespace std::string_literals;
    struct Case {
        std::wstring host;
        std::wstring name;
    } const cases[] = {
        {L""s, L"%"s},           {L"\0"s, L"%00"s},           {L"\0\0"s, L"%00%00"s},
        {L"\0a"s, L"%00a"s},     {L"a\0b"s, L"a%00b"s},        {L"."s, L"%2E"s},
        {L".\0"s, L".%00"s},     {L"..\0"s, L"..%00"s},        {L"\0.."s, L"%00.."s},
        {L"..\0."s, L"..%00."s}, {L"\0%"s, L"%00%25"s},
    };
    std::set<std::string> names;
    for (Case const& c : cases) {
        // The explicit length keeps embedded zeros. A zero after dots means the name is no longer
        // "." or "..", so those dots stay literal: "..\0" gives "..%00".
        NBString const name = hostFileName(NBString(c.host.data(), static_cast<long>(c.host.size())));
        std::wstring const shown(name.c_str(), static_cast<size_t>(name.length()));
        EXPECT_EQ(c.name, shown) << ::testing::PrintToString(c.host);
        names.insert(NBSystemPath(name).bytes());
    }
    EXPECT_EQ(sizeof cases / sizeof cases[0], names.size()) << "distinct hosts, distinct names";
}

// A host name may be 253 characters long: its lock file still can be made,
// and its name is the host's and no other's.
TEST_F(Registration, LongHostNameHasALockFile) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    // Three 63-character labels, each with its dot, make 192 characters. Adding 58 'd's gives 250,
    // and the second host differs from the first only in its last character.
    std::string const stem = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
    std::string const hosts[] = {stem + std::string(58, 'd'), stem + std::string(57, 'd') + "e"};
    std::set<std::string> lockFiles;
    for (std::string const& hostName : hosts) {
        ASSERT_EQ(250u, hostName.size());
        NBString const host(hostName.c_str());
        logger.setAccessConf(host, confDir.wide());
        KRSLogConfigPtr config = logger.getConfig(host);
        ASSERT_TRUE(config);
        ASSERT_NE(nullptr, config->m_processMutex);
        EXPECT_TRUE(config->m_processMutex->isValid());
        std::string const lockFile = narrow(config->m_processMutexName);
        // Host plus the "_log_mtx" ending would be 258 bytes, so the lock name is shortened to at
        // most 255 bytes. It keeps the host's first 200 characters, and the two hosts still get
        // different lock files even though they differ only past that point.
        EXPECT_LE(lockFile.size(), 255u);
        EXPECT_EQ(hostName.substr(0, 200), lockFile.substr(0, 200));
        EXPECT_TRUE(fileExists(narrow(orx::util::NBFileUtil::getTmpDir()) + lockFile)) << lockFile;
        lockFiles.insert(lockFile);
        config->m_incoming->push_back(NBString(L"line\r\n"));
        // A record must be writable through each shortened lock, and registration must report
        // nothing.
        EXPECT_TRUE(config->writeLog(0, 0, -1));
    }
    EXPECT_EQ(2u, lockFiles.size());
    EXPECT_TRUE(messages().empty()) << messages()[0];
}

// A host name whose escaped form is too long for one folder name (each ':'
// takes three bytes) gets the short unique form, as its lock file does: its
// own folder, which holds its records.
TEST_F(Registration, HostWhoseEscapedNameIsTooLongHasItsOwnFolder) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    // 120 "a:" pairs plus one character make 241 characters. Escaped, each pair becomes "a%3A", 4
    // bytes, so the name is 481 bytes and must be shortened to fit one folder name.
    std::string colons;
    for (int i = 0; i < 120; ++i) {
        colons += "a:";
    }
    std::string const hosts[] = {colons + "a", colons + "b"};
    std::set<std::string> folders;
    for (std::string const& hostName : hosts) {
        ASSERT_EQ(241u, hostName.size());
        NBString const host(hostName.c_str());
        logger.setAccessConf(host, confDir.wide());
        KRSLogConfigPtr config = logger.getConfig(host);
        ASSERT_TRUE(config);
        std::string const dir = narrow(config->m_logDir);
        ASSERT_EQ(logs + "/", dir.substr(0, logs.size() + 1));
        std::string const folder = dir.substr(logs.size() + 1);
        EXPECT_LE(folder.size(), 255u);
        // The folder begins with the first 200 characters of the escaped name, as the lock file
        // does, and the two hosts get distinct folders.
        EXPECT_EQ(narrow(hostFileName(host)).substr(0, 200), folder.substr(0, 200));
        folders.insert(folder);
        config->m_incoming->push_back(host + L"\r\n");
        EXPECT_TRUE(config->writeLog(0, 0, -1)) << hostName;
        std::string lines;
        for (std::string const& name : testsupport::namesIn(dir)) {
            if (name.compare(0, 7, "access.") == 0 && name != "access.rot") {
                lines += logtest::readFile(dir + "/" + name);
            }
        }
        EXPECT_NE(std::string::npos, lines.find(hostName + "\r\n")) << "no record in " << folder;
    }
    EXPECT_EQ(2u, folders.size());
    std::vector<std::string> const made = testsupport::namesIn(logs);
    // The log folder holds exactly the two host folders, so the server-wide registration made no
    // subfolder of its own.
    EXPECT_EQ(folders, std::set<std::string>(made.begin(), made.end()));
}

// Names of up to 255 units come back unchanged. Longer ones keep their first 200 bytes, then '~'
// and a tail that differs for names differing past the cut and is the same on each call.
TEST(FittingFileName, LongNamesGetAShortUniqueForm) {
    NBString const fits(std::wstring(255, L'x').c_str());
    EXPECT_EQ(fits, fittingFileName(fits));
    NBString const tooLong(std::wstring(256, L'x').c_str());
    NBString const other((std::wstring(255, L'x') + L"y").c_str());
    std::string const shortened = narrow(fittingFileName(tooLong));
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_EQ(std::string(200, 'x') + "~", shortened.substr(0, 201));
    EXPECT_NE(shortened, narrow(fittingFileName(other)));
    EXPECT_EQ(shortened, narrow(fittingFileName(tooLong))) << "the same in every process";
    // Two-byte characters: the start is cut between characters.
    NBString const accented(std::wstring(130, L'\u00e9').c_str());
    std::string const cut = narrow(fittingFileName(accented));
    EXPECT_EQ(narrow(NBString(std::wstring(100, L'\u00e9').c_str())) + "~", cut.substr(0, 201));
}

TEST_F(Registration, HostRegisteredAgainWithoutFileKeepsItsDirectory) {
    writeLoggerXml("<Access><Directory>" + logs + "</Directory></Access>");
    logger.setAccessConf(confDir.wide());
    logger.setAccessConf(NBString(L"h1"), confDir.wide());
    ASSERT_EQ(0, ::unlink(confDir.file("Logger.xml").c_str()));
    // Re-registering h1 after Logger.xml is removed keeps the folder from the first registration.
    // The host is not appended a second time, so no h1/h1 is made.
    logger.setAccessConf(NBString(L"h1"), confDir.wide());
    EXPECT_EQ(NBString((logs + "/h1").c_str()), logger.getConfig(NBString(L"h1"))->m_logDir);
    EXPECT_FALSE(fileExists(logs + "/h1/h1"));
}

// History 10000 is accepted for the access log without a message. The Diagnostic section's 10001
// is refused and reported once with the number, and the diagnostic config keeps the 10000 it
// copied from the server-wide log.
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

// A Directory that climbs out of the program directory, with either
// separator, is refused and leaves the logs in the program directory itself;
// the reading says so and where they go. The program directory is one level
// down a scratch folder, so that a wrong acceptance stays inside it.
TEST_F(Registration, DirectoryClimbingOutIsRefusedAndReported) {
    logtest::ScratchDir scratch;
    std::string const programDir = scratch.file("program");
    ASSERT_EQ(0, ::mkdir(programDir.c_str(), 0755));
    // The destructor puts the shared program directory back even when an ASSERT leaves the test
    // early.
    struct ProgramDirBack {
        ~ProgramDirBack() { logtest::useProgramDir(g_env->dir.path()); }
    } const back;
    logtest::useProgramDir(programDir);
    // Forward slashes, backslashes and a mix of both all count. Each path climbs above the program
    // directory, is refused with one message, and the logs fall back to the program directory
    // followed by '/'.
    for (char const* directory : {"../up", "..\\up", "a\\..\\..\\up", "a/..\\..\\up"}) {
        writeLoggerXml(std::string("<Access><Directory>") + directory + "</Directory></Access>");
        size_t const before = messages().size();
        logger.setAccessConf(confDir.wide());
        EXPECT_EQ(NBString((programDir + "/").c_str()), logger.getServerWideConfig()->m_logDir) << directory;
        EXPECT_FALSE(fileExists(scratch.file("up"))) << directory;
        ASSERT_EQ(before + 1, messages().size()) << directory;
        EXPECT_EQ(std::string("1214 Directory ") + directory +
                      " refused: it climbs out of the program directory; logs go to " + programDir + "/",
                  messages().back());
    }
}

// With Logger.xml gone, the auth-event log copies the server-wide file pattern and delimiter. It
// still gets its own state file, authEvent.rot, and queue size 20.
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
    // The AuthEvent section's MaxQueueSize of 3 is not taken; the size stays 20.
    writeLoggerXml("<AuthEvent><Directory>" + logs + "</Directory><MaxQueueSize>3</MaxQueueSize></AuthEvent>");
    logger.setAuthEventConf(confDir.wide());
    EXPECT_EQ(20, logger.getConfig(NBString(L"_authEvent"))->m_maxQueueSize);
}

// The name passed in, Edge, gives the file pattern and the state file. No events are recorded, and
// the fixed line-log field list is used with tabs and CRLF. Time utc in the section wins over
// `setUTC(false)`. The Edge subsection's enabled LogServer yields a log server on port 9, and a
// lock file is made for this diagnostic log.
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
    // Registering under the name tool in a second logger leaves its diagnostic config without a
    // process mutex.
    other.setDiagnosticConf(NBString(L"tool"), confDir.wide());
    EXPECT_EQ(nullptr, other.getConfig(NBString(L"_diagnostic"))->m_processMutex);
}

TEST_F(Registration, LineLogsWithoutFileStillGetTheirLayout) {
    // Without Logger.xml, the file and auth-message line logs still get their default patterns,
    // state file and the line-log `#Fields` header. They are keyed FileAdaptor and AuthAdaptor.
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
    // The path after the host becomes nested folders, with ':' and '*' replaced by '_': my:app →
    // my_app and inst*1 → inst_1. The config is looked up by the whole URI.
    NBString const uri(L"rtmp://host/my:app/inst*1/extra");
    logger.setAppLogConf(uri, confDir.wide());
    KRSLogConfigPtr app = logger.getConfig(uri);
    ASSERT_TRUE(app);
    EXPECT_EQ(NBString((logs + "/my_app/inst_1/extra/").c_str()), app->m_logDir);
    EXPECT_TRUE(fileExists(logs + "/my_app/inst_1/extra"));
    EXPECT_EQ(NBString(L"application.[NN].log"), app->m_fileNamePattern);

    // Configured once only.
    writeLoggerXml("<Application><Directory>" + logs + "/elsewhere</Directory></Application>");
    // A second registration of the same URI keeps the first config and folder and ignores the new
    // Directory. An empty conf path drops it.
    logger.setAppLogConf(uri, confDir.wide());
    EXPECT_EQ(app.Ptr(), logger.getConfig(uri).Ptr());
    EXPECT_EQ(NBString((logs + "/my_app/inst_1/extra/").c_str()), app->m_logDir);

    logger.setAppLogConf(uri, NBString());
    EXPECT_FALSE(logger.getConfig(uri));
}

// No bytes of a folder's name stand for a lone surrogate, a value above
// U+10FFFF or a negative one: the application's folder has '_' in its place.
TEST_F(Registration, ApplicationLogFolderOfANameWithoutBytes) {
    writeLoggerXml("<Application><Directory>" + logs + "</Directory></Application>");
    // Each name holds one character with no byte form: a lone surrogate, a value above U+10FFFF,
    // or a negative one. All three give the same folder, a_b/inst, and registration succeeds for
    // each.
    wchar_t const* const apps[] = {L"a\xD800" L"b", L"a\x110000" L"b", L"a\xFFFFFFFF" L"b"};
    for (wchar_t const* app : apps) {
        NBString const uri = NBString(L"rtmp://host/") + app + L"/inst";
        logger.setAppLogConf(uri, confDir.wide());
        KRSLogConfigPtr config = logger.getConfig(uri);
        ASSERT_TRUE(config);
        EXPECT_EQ(logs + "/a_b/inst/", narrow(config->m_logDir));
        EXPECT_TRUE(fileExists(logs + "/a_b/inst"));
    }
}

// A zero character in an application's name is one more character that no
// folder name holds: '_' stands for it, and the folder stays the
// application's own, apart from the application whose name ends there.
TEST_F(Registration, ApplicationLogFolderOfANameWithAZeroCharacter) {
    using namespace std::string_literals;
    writeLoggerXml("<Application><Directory>" + logs + "</Directory></Application>");
    struct Case {
        std::wstring uri;
        char const* folder;
    } const cases[] = {
        {L"rtmp://host/a\0b/inst"s, "a_b/inst/"},
        {L"rtmp://host/\0x/inst"s, "_x/inst/"},
        {L"rtmp://host/a/\0"s, "a/_/"},
        {L"rtmp://host/a"s, "a/"},
        {L"rtmp://host/a/inst"s, "a/inst/"},
    };
    std::set<KRSLogConfig*> configs;
    for (Case const& c : cases) {
        // Output printed during registration is captured, and any "Assert failed" in it fails the
        // case for that URI.
        std::string const reports = testsupport::stdoutOf(
            [&] { logger.setAppLogConf(NBString(c.uri.data(), static_cast<long>(c.uri.size())), confDir.wide()); });
        EXPECT_EQ(std::string::npos, reports.find("Assert failed")) << c.folder << ": " << reports;
    }
    for (Case const& c : cases) {
        KRSLogConfigPtr config = logger.getConfig(NBString(c.uri.data(), static_cast<long>(c.uri.size())));
        ASSERT_TRUE(config) << c.folder;
        EXPECT_EQ(logs + "/" + c.folder, narrow(config->m_logDir));
        EXPECT_TRUE(fileExists(logs + "/" + c.folder)) << c.folder;
        configs.insert(config.Ptr());
    }
    // Five distinct configs. "a/\0" gets folder a/_/, apart from a/, so a name ending at a zero
    // does not fall onto the shorter URI's log.
    EXPECT_EQ(sizeof cases / sizeof cases[0], configs.size()) << "each application, a log of its own";
}

TEST_F(Registration, DiagnosticMessagesReachTheDiagnosticLog) {
    writeLoggerXml("<Diagnostic><Directory>" + logs + "</Directory></Diagnostic>");
    UnixEventLogger diagnosticLogger;
    // With system logging off, the warning goes only to the diagnostic queue. It is the third
    // line, after the `#Date` and `#Fields` headers.
    diagnosticLogger.setEnableSystemLogging(false);
    diagnosticLogger.setDiagnosticConf(NBString(L"core"), confDir.wide());
    diagnosticLogger.log(WarningMessage(263, 1008, NBString(L"a"), NBString(L"b")));
    KRSLogConfigPtr diagnostic = diagnosticLogger.getServerLogger().getConfig(NBString(L"_diagnostic"));
    ASSERT_TRUE(diagnostic);
    ASSERT_EQ(3, diagnostic->getIncomingCount());
    std::string const line = narrow(diagnostic->m_incoming->back().text);
    // Status (w) from 263 and 1008, and a comment made of the code followed by the two texts.
    EXPECT_NE(std::string::npos, line.find("\t(w)2631008\t1008 a b\t-\r\n")) << line;

    // A URI message goes to that URI's application log, not the diagnostic one.
    diagnosticLogger.registerSink(NBString(L"logs/application/?"), DiagnosticLoggerSinkPtr(new RecordingSink));
    diagnosticLogger.log(ErrorMessage(1, 2, NBString(L"x")), L"rtmp://h/a/i");
    EXPECT_EQ(3, diagnostic->getIncomingCount());
}

}  // namespace
