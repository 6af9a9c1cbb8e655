// Values that hold the delimiter of their log, read back by a field splitter
// written here, apart from the code that quotes and replaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"

namespace {

using logtest::narrow;

// Gives the stream name and the client address; nothing else.
class StreamSource : public KRSLogSource {
public:
    explicit StreamSource(wchar_t const* stream) : m_stream(stream) {}
    bool getEventData(EventType, Field field, NBString& value, int) override {
        if (field == FIELD_X_SNAME) {
            value = m_stream;
            return true;
        }
        if (field == FIELD_C_IP) {
            value = L"192.0.2.7";
            return true;
        }
        return false;
    }
    bool getEventData(EventType event, Field field, NBString& value, int context, void const*, NBString const&,
                      void const*) override {
        return getEventData(event, field, value, context);
    }

private:
    NBString m_stream;
};

// A reader of the log: splits a record at every delimiter. With quoting, a
// field that begins with a double quote runs to the next double quote that
// no backslash escapes, a backslash stands for the character after it, and
// the closing quote ends the field. False for a line that breaks these rules.
bool splitRecord(std::string const& line, char delimiter, bool quoting, std::vector<std::string>& fields) {
    fields.clear();
    size_t at = 0;
    for (;;) {
        std::string field;
        if (quoting && at < line.size() && line[at] == '"') {
            bool closed = false;
            for (++at; at < line.size() && !closed; ++at) {
                if (line[at] == '\\' && at + 1 < line.size()) {
                    field += line[++at];
                } else if (line[at] == '"') {
                    closed = true;
                } else {
                    field += line[at];
                }
            }
            if (!closed || (at < line.size() && line[at] != delimiter)) {
                return false;
            }
        } else {
            size_t const end = std::min(line.find(delimiter, at), line.size());
            field = line.substr(at, end - at);
            at = end;
        }
        fields.push_back(field);
        if (at == line.size()) {
            return true;
        }
        ++at;
    }
}

struct FieldCase {
    wchar_t const* delimiter;
    bool quoting;
    wchar_t const* value;
    char const* readBack;
};

FieldCase const kFieldCases[] = {
    {L" ", true, L"my stream", "my stream"},
    {L" ", true, L"say \"hi\" now", "say \"hi\" now"},
    {L" ", true, L"C:\\dir name\\", "C:\\dir name\\"},
    {L" ", true, L"\"quoted already\"", "quoted already"},
    {L" ", true, L"\"a\" b \"c\"", "\"a\" b \"c\""},
    {L" ", true, L"\"", "\""},
    {L" ", true, L"tab\tand\r\nbreaks", "tab and  breaks"},
    {L" ", true, L"plain", "plain"},
    {L" ", true, L"", ""},
    {L" ", false, L"my stream", "my_stream"},
    {L" ", false, L"tab\there", "tab_here"},
    {L" ", false, L"say \"hi\"", "say_\"hi\""},
    {L",", true, L"a,b", "a,b"},
    {L",", true, L"a b", "a b"},
    {L",", true, L"\"lead, and \\ back", "\"lead, and \\ back"},
    {L",", true, L"\"lead", "\"lead"},
    {L",", true, L"x,\\", "x,\\"},
    {L",", true, L"caf\u00e9,cr\u00e8me", "caf\xc3\xa9,cr\xc3\xa8me"},
    {L",", false, L"a,b,,c", "a_b__c"},
    {L",", false, L"a b", "a b"},
    {L",", false, L"\"q,\"", "\"q_\""},
    {L"\t", true, L"a\tb", "a b"},
    {L"\t", true, L"\"lead", "\"lead"},
    {L"\t", false, L"a\tb", "a b"},
};

std::string describe(FieldCase const& c) {
    return "delimiter '" + narrow(NBString(c.delimiter)) + "' quoting " + (c.quoting ? "on" : "off") + " value [" +
           narrow(NBString(c.value)) + "]";
}

// The last queued line without its terminator.
std::string lastRecord(KRSLogConfig& config) {
    std::string line = narrow(config.m_incoming->back());
    EXPECT_EQ("\r\n", line.substr(line.size() - 2));
    return line.substr(0, line.size() - 2);
}

void expectFields(FieldCase const& c, std::string const& record, char const* event) {
    std::vector<std::string> fields;
    ASSERT_TRUE(splitRecord(record, narrow(NBString(c.delimiter))[0], c.quoting, fields))
        << describe(c) << " record [" << record << "]";
    std::vector<std::string> const expected = {event, c.readBack, "192.0.2.7"};
    EXPECT_EQ(expected, fields) << describe(c) << " record [" << record << "]";
}

TEST(RecordFields, AccessValuesKeepTheirFieldsForAReader) {
    for (FieldCase const& c : kFieldCases) {
        KRSLogConfig config;
        config.m_delimiter = c.delimiter;
        config.m_quoteFields = c.quoting;
        config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_X_SNAME,
                           KRSLogConstants::FIELD_C_IP};
        StreamSource source(c.value);
        config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0);
        expectFields(c, lastRecord(config), "play");
    }
}

TEST(RecordFields, AuthEventValuesKeepTheirFieldsForAReader) {
    for (FieldCase const& c : kFieldCases) {
        KRSLogConfig config;
        config.m_delimiter = c.delimiter;
        config.m_quoteFields = c.quoting;
        config.m_events.insert(KRSLogConstants::EVENT_AUTH_PLAY);
        config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_X_SNAME,
                           KRSLogConstants::FIELD_C_IP};
        StreamSource source(c.value);
        config.logAuthEvent(0, KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(), nullptr);
        expectFields(c, lastRecord(config), "auth-play");
    }
}

}  // namespace
