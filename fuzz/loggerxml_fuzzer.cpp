// "Logger.xml" read as each log's section is read: rotation, events, fields,
// delimiter, queue size and file-name pattern, then the names, rotation
// times and lines that follow from them. The "#Fields: " line and every
// record, quoted or not, split at the delimiter into as many fields as the
// log records, whatever the values. A relative directory lies inside the
// program directory, or is refused when it climbs out, and a host's folder
// lies inside that; an absolute one is left out, as are log servers: they
// would create whatever directory the file names and open a socket to
// whatever host it names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/NBConfig.h"
#include "config/NBConfigLookup.h"
#include "core/NBString.h"
#include "core/NBTime.h"
#include "fuzz/FuzzCheck.h"
#include "files/NBFileUtil.h"
#include "fuzz/RecordReader.h"
#include "logging/HostFileName.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogSource.h"

namespace {

wchar_t const* const kSections[] = {L"Access", L"AuthEvent", L"Application", L"FileIO", L"AuthMessage", L"Diagnostic"};

// Every field a value that holds each character a reader splits or quotes at.
class AwkwardSource : public KRSLogSource {
public:
    explicit AwkwardSource(NBString const& delimiter)
        : m_value(L"\"a " + delimiter + L" _definst_\\" + delimiter + L"\"b\"") {}
    bool getEventData(EventType, Field, NBString& value, int) override {
        value = m_value;
        return true;
    }
    bool getEventData(EventType event, Field field, NBString& value, int context, void const*, NBString const&,
                      void const*) override {
        return getEventData(event, field, value, context);
    }

private:
    NBString m_value;
};

std::wstring wide(NBString const& text) { return std::wstring(text.c_str(), static_cast<size_t>(text.length())); }

// The line without its terminator, split; the number of fields.
size_t fieldCount(KRSLogConfig const& config, NBString const& text, bool quoting) {
    std::wstring line = wide(text);
    FUZZ_CHECK(recordreader::stripTerminator(line, wide(config.m_terminator)));
    std::vector<std::wstring> fields;
    FUZZ_CHECK(recordreader::split(line, config.m_delimiter.charAt(0), quoting, fields));
    return fields.size();
}

void readSection(NBConfigNodePtr const& root, wchar_t const* name) {
    NBConfigNodePtr const section = NB_CONFIG_FIND_NODE(root, NBString(name));
    KRSLogConfig config;
    config.setRotation(section);
    config.setEvents(section);
    config.setFields(section);
    config.setDelimiter(section);
    config.setMaxQueueSize(section);
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(L"FileName")), config.m_fileNamePattern);
    NBTime const now(1700000000.25);
    if (config.parseLogName()) {
        NBString logName;
        for (int sequence : {-1, 0, 7}) {
            config.getLogName(logName, now, sequence);
        }
    }
    config.setRotationTime(now);
    config.isTimeToRotate(now, 0);
    FUZZ_CHECK(config.getMaxQueueSize() >= 0);

    FUZZ_CHECK(config.m_delimiter.length() == 1);
    config.buildHdrLine();
    size_t const fields = config.m_fields.size();
    std::wstring const header = wide(config.m_fieldsHeader);
    std::wstring const prefix = L"#Fields: ";
    FUZZ_CHECK(header.compare(0, prefix.size(), prefix) == 0);
    if (fields > 0) {
        NBString const names(header.c_str() + prefix.size(), static_cast<long>(header.size() - prefix.size()));
        FUZZ_CHECK(fieldCount(config, names, false) == fields);
    }
    config.m_events.insert(KRSLogConstants::EVENT_PLAY);
    AwkwardSource source(config.m_delimiter);
    for (bool quoting : {false, true}) {
        config.m_quoteFields = quoting;
        config.logEx(0, KRSLogConstants::EVENT_PLAY, source, 0);
        NBString const record = config.m_incoming->back().text;
        FUZZ_CHECK(fields == 0 ? record == config.m_terminator : fieldCount(config, record, quoting) == fields);
    }
}

using orx::util::NBFileUtil;

// A program directory of the harness's own, which every relative log
// directory is made in.
std::string const& programDir() {
    static std::string const dir = [] {
        std::string const made = fuzzcheck::workDir() + "/program";
        FUZZ_CHECK(::mkdir(made.c_str(), 0700) == 0);
        fuzzcheck::writeFile(made + "/unfrag", nullptr, 0);
        NBFileUtil::setProgramDir((made + "/unfrag").c_str());
        return made;
    }();
    return dir;
}

// Whether a component of the path is "..".
bool climbs(std::wstring const& path) {
    for (size_t start = 0;;) {
        size_t const end = std::min(path.find(L'/', start), path.size());
        if (path.compare(start, end - start, L"..") == 0) {
            return true;
        }
        if (end == path.size()) {
            return false;
        }
        start = end + 1;
    }
}

void readDirectory(NBConfigNodePtr const& root, wchar_t const* name) {
    NBConfigNodePtr const section = NB_CONFIG_FIND_NODE(root, NBString(name));
    NBConfigNodePtr const directory = NB_CONFIG_FIND_NODE(section, NBString(L"Directory"));
    NBString text;
    GET_NODE_DATA_STR(directory, text);
    if (NBFileUtil::isAbsolutePath(text)) {
        return;
    }
    std::wstring const base = wide(NBString((programDir() + "/").c_str()));
    FUZZ_CHECK(wide(NBFileUtil::getCurDir()) == base);
    KRSLogConfig config;
    config.setLogDir(section);
    std::wstring asked = text.isEmpty() ? std::wstring(L"logs") : wide(text);
    for (wchar_t& ch : asked) {
        ch = ch == L'\\' ? L'/' : ch;
    }
    std::wstring const dir = wide(config.m_logDir);
    if (climbs(asked)) {
        FUZZ_CHECK(dir == base);
    } else {
        FUZZ_CHECK(dir == base + asked);
    }
    // A host's folder is one component inside the log directory, unless the
    // directory is marked to take no host's folder.
    NBString const hostFolder = hostFileName(text);
    config.setLogDir(section, hostFolder);
    bool const keepsDir =
        directory && directory->getAttribute(NBString(L"path")).equalsIgnoreCase(NBString(L"absolute"));
    FUZZ_CHECK(wide(config.m_logDir) == (keepsDir ? dir : dir + L"/" + wide(hostFolder)));
    FUZZ_CHECK(wide(hostFolder).find(L'/') == std::wstring::npos && !climbs(wide(hostFolder)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const path = fuzzcheck::workDir() + "/Logger.xml";
    fuzzcheck::writeFile(path, data, size);
    NBConfigNodePtr const root = NBConfig::processFile(NBString(path.c_str()));
    if (!root) {
        return 0;
    }
    for (wchar_t const* name : kSections) {
        readSection(root, name);
        readDirectory(root, name);
    }
    // Each input's directories are its own.
    for (std::string const& made : fuzzcheck::namesIn(programDir())) {
        if (made != "unfrag") {
            fuzzcheck::clearTree(programDir() + "/" + made);
            ::rmdir((programDir() + "/" + made).c_str());
        }
    }
    return 0;
}
