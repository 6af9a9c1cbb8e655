// One value in an event record, under every delimiter the configuration
// takes ("Delimiter" read as a log's section does), quoted or not: a reader
// that splits the line at the delimiter finds the value in its own field and
// its neighbours in theirs. Quoted, the field reads back as the value made
// one line; not quoted, it is that line with a stand-in for each delimiter.
// Apart from the code that makes a field one line, every field that reaches
// the file is checked to be text on one line: a value that is no character
// must not reach the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "config/NBConfigNode.h"
#include "core/NBMBString.h"
#include "core/NBString.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/RecordReader.h"
#include "fuzz/StreamSource.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSRecordField.h"

namespace {

using recordreader::StreamSource;

std::wstring wide(NBString const& text) { return std::wstring(text.c_str(), static_cast<size_t>(text.length())); }

// The bytes that the writer puts in the file for the text.
std::string written(NBString const& text) {
    NBMBString const bytes = text.toMultiByte();
    return std::string(bytes.c_str(), static_cast<size_t>(bytes.size()));
}

// Whether the text is one whole quoted field, which is written as it is.
bool isQuotedField(std::wstring const& text) {
    std::vector<std::wstring> fields;
    return text.size() >= 2 && text[0] == L'"' && recordreader::split(text, L'\0', true, fields) &&
           fields.size() == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string const delimiterText = input.ConsumeRandomLengthString(8);
    bool const quote = input.ConsumeBool();
    std::string const valueText = input.ConsumeRemainingBytesAsString();
    NBString const value(valueText.data(), static_cast<long>(valueText.size()));

    KRSLogConfig config;
    NBConfigNodePtr const section(new NBConfigNode(NBString(L"Access")));
    if (!section->findNode(NBString(L"Delimiter"), true)
             ->setData(NBString(delimiterText.data(), static_cast<long>(delimiterText.size())))) {
        return 0;
    }
    config.setDelimiter(section);
    config.m_quoteFields = quote;
    config.m_fields = {KRSLogConstants::FIELD_X_EVENT, KRSLogConstants::FIELD_X_SNAME, KRSLogConstants::FIELD_C_IP};
    config.m_events.insert(KRSLogConstants::EVENT_PLAY);
    StreamSource source(value);
    config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0);

    std::wstring const delimiter = wide(config.getDelimiter());
    FUZZ_CHECK(delimiter.size() == 1);
    std::wstring line = wide(config.m_incoming->back().text);
    FUZZ_CHECK(recordreader::stripTerminator(line, wide(config.m_terminator)));
    std::vector<std::wstring> fields;
    FUZZ_CHECK(recordreader::split(line, delimiter[0], quote, fields));
    FUZZ_CHECK(fields.size() == 3 && fields[0] == L"play" && fields[2] == recordreader::kClientAddress);

    std::string bytes = written(config.m_incoming->back().text);
    FUZZ_CHECK(recordreader::stripTerminator(bytes, written(config.m_terminator)));
    std::vector<std::string> fieldBytes;
    FUZZ_CHECK(recordreader::split(bytes, static_cast<char>(delimiter[0]), quote, fieldBytes));
    FUZZ_CHECK(fieldBytes.size() == 3);
    for (std::string const& field : fieldBytes) {
        FUZZ_CHECK(recordreader::isOneLineText(field));
    }

    std::wstring const oneLine = wide(KRSRecordField::oneLine(value));
    if (quote) {
        FUZZ_CHECK(isQuotedField(oneLine) || fields[1] == oneLine);
    } else {
        FUZZ_CHECK(fields[1].size() == oneLine.size() && fields[1].find(delimiter) == std::wstring::npos);
    }
    return 0;
}
