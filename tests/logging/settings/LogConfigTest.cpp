/*
 * Tests for the log configuration record: its defaults, what its copy constructor carries over,
 * and how each setter reads one child of an Access element parsed from XML text. A global
 * environment points the program directory at a scratch directory before any test runs, so
 * relative log directories resolve under it. Each case builds its section with section() and
 * compares the fields the setter leaves. Table-driven cases check that empty, missing,
 * out-of-range or unknown values leave the default or the value already held.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "config/NBConfig.h"
#include "core/NBProcessMutex.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogServer.h"
#include "net/SockAddrStore.h"

namespace {

using logtest::narrow;

// Registered once for the whole run; gtest calls SetUp before the first test, and the scratch
// directory lives until gtest deletes the environment.
class ProgramDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The program directory is set before the temporary directory, and LogConfigDirectory
        // expects its paths under dir.path().
        logtest::useProgramDir(dir.path());
        orx::util::NBFileUtil::setTmpDir();
    }
    logtest::ScratchDir dir;
};

// gtest owns the environment; the pointer is kept only so tests can read dir.path().
ProgramDirEnvironment* const g_env =
    static_cast<ProgramDirEnvironment*>(::testing::AddGlobalTestEnvironment(new ProgramDirEnvironment));

// The section element of a small "Logger.xml" text.
NBConfigNodePtr section(std::string const& children) {
    // An empty children string gives an Access element with no children, which the tests use to
    // mean that the setting is absent.
    NBConfigNodePtr root = NBConfig::processString(NBString(("<Logger><Access>" + children + "</Access></Logger>").c_str()));
    return NB_CONFIG_FIND_NODE(root, NBString(L"Access"));
}

// Copied in iteration order, so EXPECT_EQ compares whole lists, order included.
std::vector<int> fieldsOf(KRSLogConfig const& config) { return std::vector<int>(config.m_fields.begin(), config.m_fields.end()); }

std::vector<int> eventsOf(KRSLogConfig const& config) { return std::vector<int>(config.m_events.begin(), config.m_events.end()); }

TEST(LogConfigRecord, Defaults) {
    KRSLogConfig config;
    EXPECT_FALSE(config.m_utc);
    EXPECT_EQ(NBString(L"logs"), config.m_logDir);
    EXPECT_EQ(NBString(L"access.[YYYYMMDDNN].log"), config.m_fileNamePattern);
    EXPECT_EQ(10240, config.m_maxSize);
    EXPECT_EQ(1440u, config.m_duration);
    EXPECT_EQ(0, config.m_dailyTime.getHour());
    EXPECT_EQ(0, config.m_dailyTime.getMinute());
    EXPECT_EQ(5u, config.m_history);
    EXPECT_TRUE(config.m_rename);
    // The default event list has 18 ids.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 4, 5, 7, 9, 10, 16, 17, 18, 25, 26, 32, 33, 34, 35, 40}), eventsOf(config));
    // The default field list has 15 ids and is not sorted: it starts 1, 0, and that order is kept.
    EXPECT_EQ((std::vector<int>{1, 0, 2, 3, 15, 16, 25, 26, 27, 28, 35, 36, 39, 40, 41}), fieldsOf(config));
    EXPECT_EQ(NBString(L"\t"), config.m_delimiter);
    EXPECT_EQ(NBString(L"\r\n"), config.m_terminator);
    EXPECT_EQ(20, config.m_maxQueueSize);
    EXPECT_EQ(0u, config.m_rotationType);
    EXPECT_TRUE(config.m_fileOutput);
    EXPECT_EQ(nullptr, config.m_logServer);
    EXPECT_EQ(nullptr, config.m_processMutex);
    // A fresh record's incoming queue is its own m_queueA.
    EXPECT_EQ(&config.m_queueA, config.m_incoming);
}

// The copy takes the parsed settings but not the runtime state. It gets the default queue size,
// sequence 0, no file names, file output on, no process mutex, and an empty incoming queue that
// points at its own m_queueA, not at the original's.
TEST(LogConfigRecord, CopyTakesSettingsOnly) {
    KRSLogConfig original;
    original.m_utc = true;
    original.m_logDir = L"/somewhere";
    original.m_history = 9;
    original.m_delimiter = L",";
    original.m_maxQueueSize = 1;
    original.m_sequence = 4;
    original.m_currentFileName = L"current.log";
    original.m_stateFileName = L"x.rot";
    original.m_fileOutput = false;
    original.m_fieldsHeader = L"#Fields: date\r\n";
    original.setProcessMutex(NBString(L"__KRS_copytest.mtx"));
    original.m_queueA.push_back(NBString(L"line"));
    KRSLogConfig copy(original);
    EXPECT_TRUE(copy.m_utc);
    EXPECT_EQ(NBString(L"/somewhere"), copy.m_logDir);
    EXPECT_EQ(9u, copy.m_history);
    EXPECT_EQ(NBString(L","), copy.m_delimiter);
    EXPECT_EQ(NBString(L"#Fields: date\r\n"), copy.m_fieldsHeader);
    EXPECT_EQ(20, copy.m_maxQueueSize);
    EXPECT_EQ(0u, copy.m_sequence);
    EXPECT_TRUE(copy.m_currentFileName.isEmpty());
    EXPECT_TRUE(copy.m_stateFileName.isEmpty());
    EXPECT_TRUE(copy.m_fileOutput);
    EXPECT_EQ(nullptr, copy.m_processMutex);
    EXPECT_TRUE(copy.m_incoming->empty());
    EXPECT_TRUE(copy.m_writeDateDirective);
    EXPECT_EQ(&copy.m_queueA, copy.m_incoming);
}

// -1 comes back as 4294967295, the value read as an unsigned 32-bit number and widened. An empty
// MaxSize, a missing one, a missing Rotation and a null node all keep 10240.
TEST(LogConfigRotation, MaxSize) {
    struct Case {
        char const* xml;
        int64_t expected;
    } const cases[] = {
        {"<Rotation><MaxSize>0</MaxSize></Rotation>", 0},
        {"<Rotation><MaxSize>512</MaxSize></Rotation>", 512},
        {"<Rotation><MaxSize>-1</MaxSize></Rotation>", 4294967295LL},
        {"<Rotation><MaxSize></MaxSize></Rotation>", 10240},
        {"<Rotation/>", 10240},
        {"", 10240},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.setRotation(section(c.xml));
        EXPECT_EQ(c.expected, config.m_maxSize) << c.xml;
    }
    KRSLogConfig config;
    config.setRotation(NBConfigNodePtr());
    EXPECT_EQ(10240, config.m_maxSize);
}

// The schedule type is matched without regard to case ("dAILY"), and a daily schedule resets the
// rotation type to 0 even after ROTATE_DURATION. Spaces around the text are ignored. "24:00" gives
// 0:00. Text that does not parse into a valid time, such as "07:060", "x" or "", also gives
// midnight.
TEST(LogConfigRotation, DailySchedule) {
    struct Case {
        char const* text;
        int hour;
        int minute;
    } const cases[] = {
        {"7:5", 7, 5},   {"23:59", 23, 59}, {"24:00", 0, 0}, {"00:00", 0, 0}, {"00:30", 0, 30},
        {"07:060", 0, 0}, {" 6:15 ", 6, 15}, {"x", 0, 0},     {"", 0, 0},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.m_rotationType = KRSLogConfig::ROTATE_DURATION;
        config.setRotation(section(std::string("<Rotation><Schedule type=\"dAILY\">") + c.text + "</Schedule></Rotation>"));
        EXPECT_EQ(0u, config.m_rotationType) << c.text;
        EXPECT_EQ(c.hour, config.m_dailyTime.getHour()) << c.text;
        EXPECT_EQ(c.minute, config.m_dailyTime.getMinute()) << c.text;
    }
}

// Settings are read in place: a child that is absent, like History in the later sections, keeps
// its earlier value.
TEST(LogConfigRotation, DurationCronHistoryRename) {
    KRSLogConfig config;
    config.setRotation(section("<Rotation><Schedule type=\"duration\">90</Schedule><History>3</History>"
                               "<Rename>false</Rename></Rotation>"));
    EXPECT_EQ(1u, config.m_rotationType);
    EXPECT_EQ(90u, config.m_duration);
    EXPECT_EQ(3u, config.m_history);
    EXPECT_FALSE(config.m_rename);

    // Cron text that does not parse still gets stored, but the rotation type stays 1 from the call
    // before. An empty Rename element gives true.
    config.setRotation(section("<Rotation><Schedule type=\"Cron\">not a schedule</Schedule><Rename/></Rotation>"));
    EXPECT_EQ(1u, config.m_rotationType);
    EXPECT_EQ(NBString(L"not a schedule"), config.m_cronText);
    EXPECT_TRUE(config.m_rename);
    EXPECT_EQ(3u, config.m_history);

    config.setRotation(section("<Rotation><Schedule type=\"Cron\">0 3 * * *</Schedule></Rotation>"));
    EXPECT_EQ(2u, config.m_rotationType);

    // An unrecognised type such as "Weekly" leaves the type of the previous call, 2.
    config.setRotation(section("<Rotation><Schedule type=\"Weekly\">1</Schedule></Rotation>"));
    EXPECT_EQ(2u, config.m_rotationType);
}

// Names are trimmed and matched without regard to case, and empty items are skipped. One name can
// give more than one id: "play;seek" gives three. A single unknown name sends the whole list back
// to the default.
TEST(LogConfigRecordLayout, Events) {
    struct Case {
        char const* text;
        std::vector<int> expected;
    } const cases[] = {
        {"play;seek", {7, 13, 15}},
        {" play ;; stop;", {7, 16}},
        {"Play;unknown", {0, 1, 2, 4, 5, 7, 9, 10, 16, 17, 18, 25, 26, 32, 33, 34, 35, 40}},
        {"", {0, 1, 2, 4, 5, 7, 9, 10, 16, 17, 18, 25, 26, 32, 33, 34, 35, 40}},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.setEvents(section(std::string("<Events>") + c.text + "</Events>"));
        EXPECT_EQ(c.expected, eventsOf(config)) << c.text;
    }
    KRSLogConfig config;
    // "*" selects all 46 events, even with an unknown name in the list.
    config.setEvents(section("<Events>stop;*;bogus</Events>"));
    EXPECT_EQ(46u, config.m_events.size());
}

// Fields keep their order and duplicates ("time;time"), and unknown names are dropped rather than
// resetting the list. Id 43 is appended unless disable_extra_comment is "TRUE". Only a list whose
// names are all unknown falls back to the default.
TEST(LogConfigRecordLayout, Fields) {
    struct Case {
        char const* xml;
        std::vector<int> expected;
    } const cases[] = {
        {"<Fields>date;time</Fields>", {2, 3, 43}},
        {"<Fields disable_extra_comment=\"TRUE\">date;time</Fields>", {2, 3}},
        {"<Fields>time;time;nope</Fields>", {3, 3, 43}},
        {"<Fields>nothing;known</Fields>", {1, 0, 2, 3, 15, 16, 25, 26, 27, 28, 35, 36, 39, 40, 41}},
        {"", {1, 0, 2, 3, 15, 16, 25, 26, 27, 28, 35, 36, 39, 40, 41}},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.setFields(section(c.xml));
        EXPECT_EQ(c.expected, fieldsOf(config)) << c.xml;
    }
    KRSLogConfig config;
    // "*" gives every id from 0 to 58 in order, with no extra id appended.
    config.setFields(section("<Fields>date;*</Fields>"));
    std::vector<int> all;
    for (int i = 0; i < 59; ++i) {
        all.push_back(i);
    }
    EXPECT_EQ(all, fieldsOf(config));
}

// A quoted character loses its single quotes, and "|x" keeps only its first character. Letters,
// digits, "-", ".", ":", quote characters on their own, the text "\t", non-ASCII text and an empty
// element all give a tab.
TEST(LogConfigRecordLayout, Delimiter) {
    struct Case {
        char const* text;
        wchar_t const* expected;
    } const cases[] = {
        {"','", L","}, {",", L","}, {"' '", L" "}, {"a", L"\t"}, {"-", L"\t"}, {"\\t", L"\t"},
        {"", L"\t"},   {"'", L"\t"}, {"\"", L"\t"}, {".", L"\t"}, {":", L"\t"}, {"7", L"\t"},
        {"|x", L"|"},  {"\xc3\xa9", L"\t"},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.setDelimiter(section(std::string("<Delimiter>") + c.text + "</Delimiter>"));
        // Both sides are narrowed to std::string so a failure prints readable text.
        EXPECT_EQ(narrow(NBString(c.expected)), narrow(config.m_delimiter)) << c.text;
    }
}

// Zero or a negative value gives 20; a missing element keeps the 3 set beforehand.
TEST(LogConfigQueue, MaxQueueSize) {
    struct Case {
        char const* xml;
        int expected;
    } const cases[] = {
        {"<MaxQueueSize>0</MaxQueueSize>", 20},
        {"<MaxQueueSize>-4</MaxQueueSize>", 20},
        {"<MaxQueueSize>7</MaxQueueSize>", 7},
        {"", 3},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.m_maxQueueSize = 3;
        config.setMaxQueueSize(section(c.xml));
        EXPECT_EQ(c.expected, config.m_maxQueueSize) << c.xml;
    }
}

// With no children, the server takes the local host, port 1935 and the first self IP as its id,
// and the fields header setting becomes 100.
TEST(LogConfigServer, EnabledWithoutChildren) {
    KRSLogConfig config;
    config.setRemoteServer(section("<LogServer enable=\"True\"/>"));
    ASSERT_NE(nullptr, config.m_logServer);
    EXPECT_EQ(NBString(SockAddrStore::localHost()).toMultiByte(), config.m_logServer->getHost());
    EXPECT_EQ(1935, config.m_logServer->getPort());
    EXPECT_EQ(SockAddrStore::getSelfIP(0).toMultiByte(), config.m_logServer->getServerId());
    EXPECT_EQ(100u, config.m_displayFieldsHeader);
}

// The enable attribute is matched without regard to case. A HostPort with no port gives 1935. A
// negative DisplayFieldsHeader gives 100, while 0 is kept.
TEST(LogConfigServer, Settings) {
    KRSLogConfig config;
    config.setRemoteServer(section("<LogServer enable=\"false\"><HostPort>127.0.0.1:9</HostPort></LogServer>"));
    EXPECT_EQ(nullptr, config.m_logServer);
    config.setRemoteServer(section("<LogServer enable=\"true\"><HostPort>127.0.0.1:5140</HostPort>"
                                   "<ServerID>edge-1</ServerID><DisplayFieldsHeader>-3</DisplayFieldsHeader>"
                                   "</LogServer>"));
    ASSERT_NE(nullptr, config.m_logServer);
    EXPECT_EQ(NBMBString("127.0.0.1"), config.m_logServer->getHost());
    EXPECT_EQ(5140, config.m_logServer->getPort());
    EXPECT_EQ(NBMBString("edge-1"), config.m_logServer->getServerId());
    EXPECT_TRUE(config.m_logServer->isConnected());
    EXPECT_EQ(100u, config.m_displayFieldsHeader);
    // Read again: the old server is replaced.
    config.setRemoteServer(section("<LogServer enable=\"TRUE\"><HostPort>127.0.0.1</HostPort>"
                                   "<DisplayFieldsHeader>0</DisplayFieldsHeader></LogServer>"));
    ASSERT_NE(nullptr, config.m_logServer);
    EXPECT_EQ(1935, config.m_logServer->getPort());
    EXPECT_EQ(0u, config.m_displayFieldsHeader);
}

// With no Directory element the path is <program dir>/logs, and that directory is created. A host
// name is appended to a relative path as a subdirectory, which is also created, but it is not
// appended to an absolute path.
TEST(LogConfigDirectory, ResolvedCreatedAndPerHost) {
    std::string const programDir = g_env->dir.path() + "/";
    KRSLogConfig config;
    config.setLogDir(section(""));
    EXPECT_EQ(NBString((programDir + "logs").c_str()), config.m_logDir);
    EXPECT_TRUE(logtest::fileExists(programDir + "logs"));

    config.setLogDir(section("<Directory>mine/sub</Directory>"));
    EXPECT_EQ(NBString((programDir + "mine/sub").c_str()), config.m_logDir);
    config.setLogDir(section("<Directory>mine/sub</Directory>"), NBString(L"vhost1"));
    EXPECT_EQ(NBString((programDir + "mine/sub/vhost1").c_str()), config.m_logDir);
    EXPECT_TRUE(logtest::fileExists(programDir + "mine/sub/vhost1"));

    logtest::ScratchDir absolute;
    config.setLogDir(section("<Directory path=\"Absolute\">" + absolute.path() + "</Directory>"));
    EXPECT_EQ(absolute.wide(), config.m_logDir);
    config.setLogDir(section("<Directory path=\"Absolute\">" + absolute.path() + "</Directory>"), NBString(L"vhost1"));
    EXPECT_EQ(absolute.wide(), config.m_logDir);

    // A path that climbs out of the program directory gives the program directory itself, with its
    // trailing slash.
    config.setLogDir(section("<Directory>../outside</Directory>"));
    EXPECT_EQ(NBString(programDir.c_str()), config.m_logDir);
}

// The mutex can be locked and unlocked, and a second call replaces it.
TEST(LogConfigProcessMutex, Replaced) {
    KRSLogConfig config;
    config.setProcessMutex(NBString(L"__KRS_settings_a.mtx"));
    ASSERT_NE(nullptr, config.m_processMutex);
    EXPECT_TRUE(config.m_processMutex->lockMutex());
    EXPECT_TRUE(config.m_processMutex->unlockMutex());
    config.setProcessMutex(NBString(L"__KRS_settings_b.mtx"));
    EXPECT_NE(nullptr, config.m_processMutex);
}

}  // namespace
