// Values that hold the delimiter of their log, read back by a field splitter
// written apart from the code that quotes and replaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "fuzz/RecordReader.h"
#include "fuzz/StreamSource.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSRecordField.h"

namespace {

using logtest::narrow;
using recordreader::StreamSource;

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
    {L"_", true, L"_definst_", "_definst_"},
    {L"_", true, L"my_stream", "my_stream"},
    {L"_", false, L"_definst_", ".definst."},
    {L"_", false, L"my_stream", "my.stream"},
    {L"_", false, L"_", "."},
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
    std::string line = narrow(config.m_incoming->back().text);
    EXPECT_EQ("\r\n", line.substr(line.size() - 2));
    return line.substr(0, line.size() - 2);
}

void expectFields(FieldCase const& c, std::string const& record, char const* event) {
    std::vector<std::string> fields;
    ASSERT_TRUE(recordreader::split(record, narrow(NBString(c.delimiter))[0], c.quoting, fields))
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

// Characters that some reader of a log takes for the end of a line (the C0
// controls, NEL, the Unicode line and paragraph separators), that a terminal
// takes for the start of a command (ESC, CSI), or wide values that are no
// character: a negative one is written as its low byte, which may be either;
// a surrogate or one past the last code point is written as bytes that are
// no UTF-8.
wchar_t const kUnsafe[] = {L'\r', L'\n', L'\t', L'\v', L'\f', L'\0', 0x07, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F,
                           0x80, 0x85, 0x9B, 0x9F, 0x2028, 0x2029, static_cast<wchar_t>(-246),
                           static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDBFF),
                           static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xDFFF),
                           static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0x7FFFFFFF)};

// Neither a line end nor a terminal command nor bytes that are no UTF-8.
bool isPlainCharacter(wchar_t ch) {
    long const code = static_cast<long>(ch);
    bool const control = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
    bool const noCharacter = (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
    return !control && !noCharacter;
}

std::string codeOf(wchar_t ch) { return std::to_string(static_cast<long>(ch)); }

enum class Form { Access, AuthEvent, LineLog };

struct FieldForm {
    Form form;
    wchar_t const* delimiter;
    bool quoting;
};

// Every form a value takes in a record: three builders, the tab and space
// formats, quoted or not.
std::vector<FieldForm> everyFieldForm() {
    std::vector<FieldForm> forms;
    for (Form form : {Form::Access, Form::AuthEvent, Form::LineLog}) {
        for (wchar_t const* delimiter : {L"\t", L" "}) {
            for (bool quoting : {false, true}) {
                forms.push_back({form, delimiter, quoting});
            }
        }
    }
    return forms;
}

std::string describe(FieldForm const& f) {
    char const* const names[] = {"access", "auth event", "line log"};
    return std::string(names[static_cast<int>(f.form)]) + (f.delimiter[0] == L'\t' ? ", tab" : ", space") +
           (f.quoting ? ", quoted" : ", not quoted");
}

// The one line a value was logged in, as queued, terminator included.
NBString queuedLine(FieldForm const& f, NBString const& value) {
    KRSLogConfig config;
    config.m_delimiter = f.delimiter;
    config.m_quoteFields = f.quoting;
    config.m_writeDateDirective = false;
    config.m_writeFieldsHeader = false;
    config.m_events.insert(KRSLogConstants::EVENT_AUTH_PLAY);
    config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_X_SNAME, KRSLogConstants::FIELD_C_IP};
    StreamSource source(value);
    switch (f.form) {
    case Form::Access:
        config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0);
        break;
    case Form::AuthEvent:
        config.logAuthEvent(0, KRSLogConstants::EVENT_AUTH_PLAY, source, 0, nullptr, NBString(), nullptr);
        break;
    case Form::LineLog:
        config.logEvent(value, 3, 1, 1);
        break;
    }
    return config.m_incoming->back().text;
}

TEST(RecordFields, LineBreaksAndControlsNeverReachTheLine) {
    for (FieldForm const& f : everyFieldForm()) {
        for (wchar_t const unsafe : kUnsafe) {
            std::wstring value = L"before";
            value += unsafe;
            value += L"after";
            std::string const label = describe(f) + ", character " + codeOf(unsafe);
            NBString const line = queuedLine(f, NBString(value.c_str(), static_cast<long>(value.size())));
            ASSERT_GE(line.length(), 2) << label;
            int const body = line.length() - 2;
            EXPECT_EQ(L"\r\n", std::wstring(line.c_str() + body, 2)) << label;
            for (int i = 0; i < body; ++i) {
                wchar_t const ch = line.c_str()[i];
                EXPECT_TRUE(isPlainCharacter(ch) || ch == f.delimiter[0])
                    << label << ": character " << codeOf(ch) << " at " << i;
            }
            // Made a space, as a carriage return is: in place, in its field.
            std::string const record = narrow(NBString(line.c_str(), body));
            std::string const delimiter = narrow(NBString(f.delimiter));
            bool const standIn = delimiter == " " && !f.quoting && f.form != Form::LineLog;
            std::string const shown = standIn ? "before_after" : "before after";
            if (f.form == Form::LineLog) {
                EXPECT_NE(std::string::npos, record.find(delimiter + shown + delimiter + "-"))
                    << label << " record [" << record << "]";
                continue;
            }
            std::vector<std::string> fields;
            ASSERT_TRUE(recordreader::split(record, delimiter[0], f.quoting, fields)) << label << " record [" << record << "]";
            std::vector<std::string> const expected = {f.form == Form::Access ? "play" : "auth-play", shown,
                                                       "192.0.2.7"};
            EXPECT_EQ(expected, fields) << label << " record [" << record << "]";
        }
    }
}

// A wide text holds code points, not UTF-16 units: two surrogates in a row
// are two values that are no character, not the character they would pair
// to, and each is made a space.
TEST(RecordFields, SurrogatePairIsTwoValuesThatAreNoCharacter) {
    std::wstring const value = {L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), L'b'};
    EXPECT_EQ(L"a  b", KRSRecordField::oneLine(NBString(value.c_str(), static_cast<long>(value.size()))));
}

}  // namespace
