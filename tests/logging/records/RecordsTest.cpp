/*
 * Checks how log records are built and queued. It covers the event and field name tables, the
 * records `KRSLogConfig::logEx` and `logAuthEvent` queue on `m_incoming`, the line layout of
 * `logEvent`, and the quoting and escaping done by `KRSLogger` and `KRSGenericLogProvider`. Each
 * test makes its own `KRSLogConfig`, queues lines through it and reads them back with `queued()`,
 * so nothing reaches a file. The first call on a fresh config also queues a `#Date` line and a
 * `#Fields` line, which is why most counts start at three. Tests that change the process-wide
 * logger's server-wide flags turn them back off at their end, because later tests share that
 * config.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "core/NBTime.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSLogger.h"

namespace {

using logtest::narrow;

// Copies every queued line, headers included, in queue order and narrowed to `std::string`. Tests
// can then index them: 0 and 1 are the `#Date` and `#Fields` lines whenever a header block was
// opened.
std::vector<std::string> queued(KRSLogConfig& config) {
    std::vector<std::string> lines;
    for (KRSLogConfig::QueuedLine const& line : *config.m_incoming) {
        lines.push_back(narrow(line.text));
    }
    return lines;
}

// Answers for one field only, and remembers the pass-through arguments.
class OneFieldSource : public KRSLogSource {
public:
    OneFieldSource(Field field, wchar_t const* value) : m_field(field), m_value(value) {}
    // Stores the context on every call, even for fields it does not answer, so a test can see the
    // last context `logEx` passed down. Returning false for every other field is what leaves '-'
    // in those columns of the expected records.
    bool getEventData(EventType, Field field, NBString& value, int context) override {
        m_lastContext = context;
        if (field != m_field) {
            return false;
        }
        value = m_value;
        return true;
    }
    // Stores the three pass-through arguments, then answers exactly as the plain form does, so
    // context tracking and the single answered field behave the same for auth records.
    bool getEventData(EventType event, Field field, NBString& value, int context, void const* p1,
                      NBString const& text, void const* p2) override {
        m_p1 = p1;
        m_p2 = p2;
        m_text = text;
        return getEventData(event, field, value, context);
    }
    Field m_field;
    NBString m_value;
    int m_lastContext = -1;
    void const* m_p1 = nullptr;
    void const* m_p2 = nullptr;
    NBString m_text;
};

// Where two ids share a name, `eventMap` holds the later id: "seek" at 13 and 15 maps to 15, and
// the empty name of 30 and 31 maps to 31. So the map has fewer entries than there are ids. Lookups
// are case-sensitive, so "Play" is not found.
TEST(Vocabulary, NamesAndMaps) {
    EXPECT_EQ(NBString(L"connect-pending"), KRSLogConstants::eventNames[0]);
    EXPECT_EQ(NBString(L"app-whitelist"), KRSLogConstants::eventNames[45]);
    EXPECT_EQ(NBString(L"application"), KRSLogConstants::categories[45]);
    EXPECT_EQ(NBString(L"authorization"), KRSLogConstants::categories[32]);
    EXPECT_TRUE(KRSLogConstants::eventNames[30].isEmpty());
    EXPECT_TRUE(KRSLogConstants::categories[31].isEmpty());
    EXPECT_EQ(NBString(L"seek"), KRSLogConstants::eventNames[13]);
    EXPECT_EQ(NBString(L"seek"), KRSLogConstants::eventNames[15]);
    EXPECT_EQ(15, KRSLogConstants::eventMap.at(NBString(L"seek")));
    EXPECT_EQ(31, KRSLogConstants::eventMap.at(NBString()));
    EXPECT_EQ(44u, KRSLogConstants::eventMap.size());
    EXPECT_EQ(KRSLogConstants::eventMap.end(), KRSLogConstants::eventMap.find(NBString(L"Play")));

    struct Case {
        int id;
        wchar_t const* name;
    } const fields[] = {{0, L"x-event"},          {4, L"tz"},          {11, L"x-vhost"},
                        {22, L"c-referrer"},       {43, L"x-comment"},  {55, L"x-smax-rec-size"},
                        {58, L"x-sprotection-ver"}};
    for (Case const& c : fields) {
        EXPECT_EQ(NBString(c.name), KRSLogConstants::fieldNames[c.id]);
    }
    // `fieldMap` must have exactly one entry per field and give each name back its own id, so no
    // two fields share a name.
    ASSERT_EQ(59u, KRSLogConstants::fieldMap.size());
    for (int id = 0; id < KRSLogConstants::FIELD_COUNT; ++id) {
        EXPECT_EQ(id, KRSLogConstants::fieldMap.at(KRSLogConstants::fieldNames[id]));
    }
}

TEST(EventRecords, FirstRecordOpensAHeaderBlockEvenWhenNotRecorded) {
    KRSLogConfig config;
    // Builds the `#Fields` text from the default field list that the second expected line spells
    // out.
    config.buildHdrLine();
    OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"10.0.0.1");
    // "publish-continue" is not among the default events.
    EXPECT_EQ(2, config.logEx(0, KRSLogConstants::EVENT_PUBLISH_CONTINUE, source, 0));
    std::vector<std::string> lines = queued(config);
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("#Date: \\d{4}-\\d\\d-\\d\\d\r\n"))) << lines[0];
    EXPECT_EQ("#Fields: x-category\tx-event\tdate\ttime\tx-status\tc-ip\tcs-bytes\tsc-bytes\tc-connect-type\t"
              "x-sname\tx-file-size\tx-file-length\tcs-stream-bytes\tsc-stream-bytes\tx-service-name\r\n",
              lines[1]);
    // Header lines carry their kind as well as their text, so they can be told apart from records
    // in the queue.
    EXPECT_EQ(KRSLogConfig::QueuedLine::DATE_LINE, config.m_incoming->front().kind);
    EXPECT_EQ(KRSLogConfig::QueuedLine::FIELDS_LINE, config.m_incoming->back().kind);

    // Same day, a recorded event: only the record.
    EXPECT_EQ(3, config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 42));
    lines = queued(config);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("stream\tplay\t\\d{4}-\\d\\d-\\d\\d\t\\d\\d:\\d\\d:\\d\\d\t-\t"
                                                      "10\\.0\\.0\\.1\t-\t-\t-\t-\t-\t-\t-\t-\t-\r\n")))
        << lines[2];
    EXPECT_EQ(42, source.m_lastContext);
}

// Each case logs one play record first, clears the queue, then logs `c.event` (added to `m_events`
// so it is recorded). Server-start at scope 0 and vhost-start at scope 1 reopen the header block
// and give 3 lines: date, fields, record. Vhost-start at scope 0 and play at scope 1 give only the
// record.
TEST(EventRecords, HeaderTriggers) {
    struct Case {
        int scope;
        int event;
        int expectedLines;
    } const cases[] = {
        {0, KRSLogConstants::EVENT_SERVER_START, 3},
        {1, KRSLogConstants::EVENT_VHOST_START, 3},
        {0, KRSLogConstants::EVENT_VHOST_START, 1},
        {1, KRSLogConstants::EVENT_PLAY, 1},
    };
    for (Case const& c : cases) {
        KRSLogConfig config;
        config.m_events.insert(c.event);
        OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"x");
        config.logEx(c.scope, KRSLogConstants::EVENT_PLAY, source, 0);
        config.m_incoming->clear();
        EXPECT_EQ(c.expectedLines, config.logEx(c.scope, c.event, source, 0)) << c.scope << " " << c.event;
    }
}

TEST(EventRecords, NewLocalDayQueuesADateLine) {
    KRSLogConfig config;
    OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"x");
    config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0);
    config.m_incoming->clear();
    // Moves the last record time back two days, so the next record falls on a new local day. Date,
    // fields and record lines are all queued again, giving 3 after the clear.
    config.m_lastRecordTime = NBTime(NBTime::getCurrentTime() - 86400.0 * 2);
    EXPECT_EQ(3, config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0));
}

// With no fields, the record is the terminator alone. It follows the two header lines, at index 2.
TEST(EventRecords, EmptyFieldListGivesABareTerminator) {
    KRSLogConfig config;
    config.m_fields.clear();
    config.m_terminator = L"\n";
    OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"x");
    EXPECT_EQ(3, config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0));
    EXPECT_EQ("\n", queued(config)[2]);
}

// Id 30 has neither a name nor a category, so those columns come out as empty strings, not '-'.
// With ',' as delimiter the record reads ",,ip".
TEST(EventRecords, UnnamedEventsWriteEmptyNames) {
    KRSLogConfig config;
    config.m_events.insert(30);
    config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_X_CATEGORY, KRSLogConstants::FIELD_C_IP};
    config.m_delimiter = L",";
    OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"ip");
    config.logEx(0, 30, source, 0);
    EXPECT_EQ(",,ip\r\n", queued(config).back());
}

// With `m_utc` set, the date column uses the UTC calendar date. The tz column and `getTimeZone`
// both report "UTC".
TEST(EventRecords, UtcDatesAndZone) {
    KRSLogConfig config;
    config.m_utc = true;
    config.m_fields = {KRSLogConstants::FIELD_DATE, KRSLogConstants::FIELD_TIME, KRSLogConstants::FIELD_TZ};
    OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"ip");
    config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0);
    NBTime const now(NBTime::getCurrentTime());
    std::string const line = queued(config).back();
    EXPECT_EQ(0u, line.find(narrow(now.format(L"%Y-%m-%d", true)))) << line;
    // "UTC" plus CRLF is the last 5 characters, because tz is the last configured field.
    EXPECT_EQ("UTC\r\n", line.substr(line.size() - 5));
    NBString zone;
    config.getTimeZone(zone);
    EXPECT_EQ(NBString(L"UTC"), zone);
}

// `logAuthEvent` hands `p1`, text and `p2` to the source's auth form unchanged. The first call
// opens the header block (3 lines) and the second appends only its record (4).
TEST(EventRecords, AuthEventsPassTheirArgumentsThrough) {
    KRSLogConfig config;
    config.m_events.insert(KRSLogConstants::EVENT_AUTH_CONNECT);
    config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_C_IP};
    OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"ip");
    int const a = 1;
    int const b = 2;
    config.logAuthEvent(0, KRSLogConstants::EVENT_AUTH_CONNECT, source, 7, &a, NBString(L"t"), &b);
    std::vector<std::string> lines = queued(config);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("auth-connect\tip\r\n", lines[2]);
    EXPECT_EQ(&a, source.m_p1);
    EXPECT_EQ(&b, source.m_p2);
    EXPECT_EQ(NBString(L"t"), source.m_text);

    config.logAuthEvent(0, KRSLogConstants::EVENT_AUTH_CONNECT, source, 7, &a, NBString(L"t"), &b);
    EXPECT_EQ(4u, queued(config).size());
    // App-start through the same call adds two more lines, 4 → 6.
    config.logAuthEvent(0, KRSLogConstants::EVENT_APP_START, source, 7, &a, NBString(L"t"), &b);
    EXPECT_EQ(6u, queued(config).size());
}

// In both quoting modes each tab, CR and LF in a value becomes one space. The value
// "a\tb\r\nplay..." therefore stays inside one column of one line: "\r\n" turns into the two
// spaces of "b  play". `logEx` adds no quotes of its own, even with `m_quoteFields` set.
TEST(EventRecords, LineBreaksAndTabsInValuesCannotForgeRecords) {
    for (bool quote : {false, true}) {
        KRSLogConfig config;
        config.m_quoteFields = quote;
        config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_C_IP,
                           KRSLogConstants::FIELD_X_SNAME};
        OneFieldSource source(KRSLogConstants::FIELD_C_IP, L"a\tb\r\nplay\tforged\rc\nd");
        config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0);
        std::vector<std::string> const lines = queued(config);
        ASSERT_EQ(3u, lines.size());
        // Three columns: the event name, the flattened c-ip value, and '-' for x-sname, which the
        // source does not answer.
        EXPECT_EQ("play\ta b  play forged c d\t-\r\n", lines[2]) << quote;
    }
}

TEST(LineLogs, LineBreaksAndTabsInTextCannotForgeLines) {
    KRSLogConfig config;
    // Free text of a line log is flattened the same way. CR, LF and tabs become spaces, so text
    // shaped like a whole line layout stays inside the comment column of one line.
    config.logEvent(NBString(L"first\r\n2024-01-01\t00:00:00\t1\t(e)0010001\tforged\t-"), 3, 1, 1);
    std::vector<std::string> const lines = queued(config);
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[2].find("\tfirst  2024-01-01 00:00:00 1 (e)0010001 forged -\t-\r\n"))
        << lines[2];
}

// The provider answers from its own values first and falls back to the further source only for
// fields it does not hold. `set()` ignores ids outside 0..58, so 59 and -1 store nothing. The auth
// form of `getEventData` returns false and leaves the value as it was.
TEST(GenericProvider, OwnValuesThenTheFurtherSource) {
    KRSGenericLogProvider provider;
    OneFieldSource further(KRSLogConstants::FIELD_C_IP, L"further");
    NBString value;
    EXPECT_FALSE(provider.getEventData(0, KRSLogConstants::FIELD_C_IP, value, 0));
    provider.setFurtherSource(&further);
    EXPECT_TRUE(provider.getEventData(0, KRSLogConstants::FIELD_C_IP, value, 0));
    EXPECT_EQ(NBString(L"further"), value);
    provider.set(KRSLogConstants::FIELD_C_IP, NBString(L"own"), false);
    EXPECT_TRUE(provider.getEventData(0, KRSLogConstants::FIELD_C_IP, value, 0));
    EXPECT_EQ(NBString(L"own"), value);
    // Out-of-range fields are ignored.
    provider.set(59, NBString(L"x"), false);
    provider.set(-1, NBString(L"x"), false);
    EXPECT_FALSE(provider.getEventData(0, 59, value, 0));
    // The auth form is not served by the provider.
    value = L"untouched";
    EXPECT_FALSE(provider.getEventData(0, KRSLogConstants::FIELD_C_IP, value, 0, nullptr, NBString(), nullptr));
    EXPECT_EQ(NBString(L"untouched"), value);
}

// The provider does not answer the auth form, so an auth record built from it shows '-' even for
// c-ip, which the provider holds.
TEST(GenericProvider, AuthRecordsGetDashesForSourceFields) {
    KRSLogConfig config;
    config.m_events.insert(KRSLogConstants::EVENT_AUTH_PLAY);
    config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_C_IP, KRSLogConstants::FIELD_X_SNAME};
    KRSGenericLogProvider provider;
    provider.set(KRSLogConstants::FIELD_C_IP, NBString(L"ip"), false);
    config.logAuthEvent(0, KRSLogConstants::EVENT_AUTH_PLAY, provider, 0, nullptr, NBString(), nullptr);
    EXPECT_EQ("auth-play\t-\t-\r\n", queued(config).back());
}

// Layout: date, time, process id, status, the text, then '-'. The status is a severity letter in
// parentheses followed by the two numbers as `%03d%04d`: 263 and 1008 give "2631008". Severities 1
// to 5 give i, w, e, d, s; 0, -2 and 6 all give '_'.
TEST(LineLogs, LineLayoutAndSeverities) {
    struct Case {
        short severity;
        char const* status;
    } const cases[] = {{1, "(i)2631008"}, {2, "(w)2631008"}, {3, "(e)2631008"}, {4, "(d)2631008"},
                       {5, "(s)2631008"}, {0, "(_)2631008"}, {-2, "(_)2631008"}, {6, "(_)2631008"}};
    KRSLogConfig config;
    config.buildHdrLine();
    // Empty text queues nothing, not even the header block, and returns 0. That is why the total
    // at the end is 2 headers plus 8 records = 10.
    EXPECT_EQ(0, config.logEvent(NBString(), 2, 263, 1008));
    std::string const pid = std::to_string(::getpid());
    for (Case const& c : cases) {
        config.logEvent(NBString(L"some \"text\""), c.severity, 263, 1008);
        std::string const line = queued(config).back();
        // Parentheses in the status are backslash-escaped so the regex matches them literally.
        EXPECT_TRUE(std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\d\t\\d\\d:\\d\\d:\\d\\d\t" + pid + "\t" +
                                                      std::regex_replace(c.status, std::regex("[()]"), "\\$&") +
                                                      "\tsome \"text\"\t-\r\n")))
            << line;
    }
    std::vector<std::string> const lines = queued(config);
    ASSERT_EQ(10u, lines.size());
    EXPECT_EQ(0u, lines[0].find("#Date: "));
    EXPECT_EQ(0u, lines[1].find("#Fields: "));
    // Zero padding: 7 and 12 become "007" and "0012".
    EXPECT_EQ("(_)0070012", narrow(NBString::formatString(L"(_)%03d%04d", 7, 12)));
}

TEST(Directives, Lines) {
    KRSLogConfig config;
    config.m_fields = {KRSLogConstants::FIELD_DATE, KRSLogConstants::FIELD_TIME};
    config.m_delimiter = L" ";
    config.m_terminator = L"\n";
    config.buildHdrLine();
    // The `#Fields` line uses the configured delimiter and terminator, here a space and "\n".
    EXPECT_EQ(NBString(L"#Fields: date time\n"), config.m_fieldsHeader);
    std::regex const stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n");
    // "#Start-Date: " is 13 characters and "#End-Date: " is 11. What follows each prefix is the
    // current date and time, then the terminator.
    EXPECT_TRUE(std::regex_match(narrow(config.getStartDateDirective()).substr(13), stamp));
    EXPECT_EQ(0u, narrow(config.getStartDateDirective()).find("#Start-Date: "));
    EXPECT_TRUE(std::regex_match(narrow(config.getEndDateDirective()).substr(11), stamp));
    EXPECT_EQ(0u, narrow(config.getEndDateDirective()).find("#End-Date: "));
}

// `quoteIfNecessary` adds double quotes only when quoting is on and the value holds a space or
// tab, or when force is set. Embedded quotes are backslash-escaped even with quoting off. A value
// already wrapped in quotes is left alone, and an empty value stays empty even when forced. The
// return value tells only whether quotes were added: the escaped but unquoted case returns false.
TEST(Quoting, Table) {
    struct Case {
        wchar_t const* value;
        bool quoting;
        bool force;
        wchar_t const* expected;
        bool result;
    } const cases[] = {
        {L"a b", true, false, L"\"a b\"", true},
        {L"a b", false, false, L"a b", false},
        {L"a\tb", true, false, L"\"a\tb\"", true},
        {L"plain", true, false, L"plain", false},
        {L"plain", true, true, L"\"plain\"", true},
        {L"say \"hi\"", false, false, L"say \\\"hi\\\"", false},
        {L"say \"hi\"", true, false, L"\"say \\\"hi\\\"\"", true},
        {L"\"a b\"", true, false, L"\"a b\"", false},
        {L"", true, true, L"", false},
    };
    for (Case const& c : cases) {
        KRSLogger logger;
        logger.getServerWideConfig()->m_quoteFields = c.quoting;
        NBString value(c.value);
        EXPECT_EQ(c.result, logger.quoteIfNecessary(value, c.force)) << narrow(NBString(c.value));
        EXPECT_EQ(NBString(c.expected), value) << narrow(NBString(c.value));
    }
}

TEST(Quoting, ProviderQuotesThroughTheProcessLogger) {
    // The provider quotes through the process-wide `DiagnosticLogger`'s server-wide config, so the
    // flag is set there. It is cleared at the end because every later test sees the same config.
    KRSLogConfigPtr config = DiagnosticLogger::Instance().getServerLogger().getServerWideConfig();
    config->m_quoteFields = true;
    KRSGenericLogProvider provider;
    provider.set(KRSLogConstants::FIELD_X_SNAME, NBString(L"my stream"), false);
    NBString value;
    provider.getEventData(0, KRSLogConstants::FIELD_X_SNAME, value, 0);
    EXPECT_EQ(NBString(L"\"my stream\""), value);
    config->m_quoteFields = false;
}

}  // namespace

namespace {

// `escapeIfNecessary` changes nothing and returns false until `m_escapeFields` is set. After that,
// space, '%' and '#' become %20, %25 and %23.
TEST(Escaping, PercentEncodesWhenEnabled) {
    KRSLogger logger;
    NBString value(L"a b%#");
    EXPECT_FALSE(logger.escapeIfNecessary(value));
    EXPECT_EQ(NBString(L"a b%#"), value);
    logger.getServerWideConfig()->m_escapeFields = true;
    EXPECT_TRUE(logger.escapeIfNecessary(value));
    EXPECT_EQ(NBString(L"a%20b%25%23"), value);
}

// The third argument of `set()` chooses escaping for that field. x-sname, set with true, is
// percent-encoded first and then has no space left to quote. c-ip, set with false, is only quoted.
// Both flags are cleared at the end for later tests.
TEST(Escaping, ProviderEscapesBeforeQuoting) {
    KRSLogConfigPtr config = DiagnosticLogger::Instance().getServerLogger().getServerWideConfig();
    config->m_quoteFields = true;
    config->m_escapeFields = true;
    KRSGenericLogProvider provider;
    provider.set(KRSLogConstants::FIELD_X_SNAME, NBString(L"my stream"), true);
    provider.set(KRSLogConstants::FIELD_C_IP, NBString(L"my stream"), false);
    NBString value;
    provider.getEventData(0, KRSLogConstants::FIELD_X_SNAME, value, 0);
    EXPECT_EQ(NBString(L"my%20stream"), value);
    provider.getEventData(0, KRSLogConstants::FIELD_C_IP, value, 0);
    EXPECT_EQ(NBString(L"\"my stream\""), value);
    config->m_quoteFields = false;
    config->m_escapeFields = false;
}

}  // namespace
