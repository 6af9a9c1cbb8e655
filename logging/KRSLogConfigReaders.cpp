// Reading one section of "Logger.xml" into a log's record.

#include "config/NBConfig.h"
#include "config/NBConfigLookup.h"
#include "core/NBAutoLock.h"
#include "files/NBFileUtil.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"

using orx::util::NBFileUtil;

namespace {

NBConfigNodePtr readLoggerXml(NBString const& configDir) {
    NBString path;
    NBFileUtil::resolvePath(configDir, NBString(L"Logger.xml"), path, false, false);
    return NBConfig::processFile(path, true);
}

bool textEquals(NBConfigNodePtr const& section, wchar_t const* element, wchar_t const* expected) {
    NBString text;
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(element)), text);
    return text.equalsIgnoreCase(NBString(expected));
}

}  // namespace

void KRSLogConfig::applyTime(NBConfigNodePtr const& section) {
    NBString text;
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(L"Time")), text);
    if (text.equalsIgnoreCase(NBString(L"utc")) || text.equalsIgnoreCase(NBString(L"gmt"))) {
        m_utc = true;
    } else if (text.equalsIgnoreCase(NBString(L"local"))) {
        m_utc = false;
    }
}

bool KRSLogConfig::configureEventLog(NBString const& sectionName, bool isAccess, NBString const& configDir,
                                     NBString const& mutexName) {
    NBAutoLock writerLock(m_writerMutex);
    m_stateFileName = isAccess ? NBString(L"access.rot") : NBString(L"authEvent.rot");
    if (!mutexName.isEmpty()) {
        setProcessMutex(mutexName);
    }
    NBConfigNodePtr const root = readLoggerXml(configDir);
    bool patternAccepted = true;
    NBString pattern;
    {
        NBAutoLock lock(m_mutex);
        if (root) {
            m_configRoot = root;
            NBConfigNodePtr const section = NB_CONFIG_FIND_NODE(root, sectionName);
            setLogDir(section);
            NBConfigNodePtr const fileName = NB_CONFIG_FIND_NODE(section, NBString(L"FileName"));
            GET_NODE_DATA_STR(fileName, m_fileNamePattern);
            if (fileName) {
                NBString const enable = fileName->getAttribute(NBString(L"enable"));
                m_fileOutput = enable.isEmpty() || enable.equalsIgnoreCase(NBString(L"true"));
            }
            setRemoteServer(section);
            applyTime(section);
            setRotation(section);
            setEvents(section);
            setFields(section);
            setDelimiter(section);
            if (isAccess) {
                m_maxQueueSize = 1;
                setMaxQueueSize(section);
            }
            if (textEquals(section, L"QuoteFields", L"enable")) {
                m_quoteFields = true;
            }
            if (textEquals(section, L"EscapeFields", L"enable")) {
                m_escapeFields = true;
            }
        }
        // Also without a file: the "#Fields: " line must name this log's fields.
        buildHdrLine();
        patternAccepted = parseLogName();
        if (!patternAccepted) {
            pattern = m_fileNamePattern;
            useDefaultLogName();
        }
    }
    if (!patternAccepted) {
        DiagnosticLogger::Instance().log(
            WarningMessage(258, 1214, NBString::formatString(L"syntax error in %S", pattern.c_str())));
    }
    reportRefusedSettings();
    return root;
}

void KRSLogConfig::reportRefusedSettings() {
    uint32_t refused = 0;
    {
        NBAutoLock lock(m_mutex);
        std::swap(refused, m_refusedHistory);
    }
    if (refused != 0) {
        DiagnosticLogger::Instance().log(WarningMessage(
            258, 1214,
            NBString::formatString(L"History %u above %u refused", refused, static_cast<unsigned int>(kMaxHistory))));
    }
}

bool KRSLogConfig::configureAccess(NBString const& configDir, NBString const& mutexName) {
    return configureEventLog(NBString(L"Access"), true, configDir, mutexName);
}

bool KRSLogConfig::configureAuthEvent(NBString const& configDir, NBString const& mutexName) {
    return configureEventLog(NBString(L"AuthEvent"), false, configDir, mutexName);
}

bool KRSLogConfig::configureLineLog(NBString const& sectionName, NBString const& stateFile, NBString const& pattern,
                                    NBString const& processName, NBString const& configDir,
                                    NBString const& mutexName) {
    NBAutoLock writerLock(m_writerMutex);
    m_stateFileName = stateFile;
    if (!mutexName.isEmpty()) {
        setProcessMutex(mutexName);
    }
    NBConfigNodePtr root;
    {
        NBAutoLock lock(m_mutex);
        m_fileNamePattern = pattern;
        if (!parseLogName()) {
            useDefaultLogName();
        }
        setLineLogLayout();
        buildHdrLine();
        root = readLoggerXml(configDir);
        if (!root) {
            return false;
        }
        m_configRoot = root;
        NBConfigNodePtr const section = NB_CONFIG_FIND_NODE(root, sectionName);
        applyTime(section);
        setLogDir(section);
        setRotation(section);
        setMaxQueueSize(section);
        setRemoteServer(processName.isEmpty() ? section : NB_CONFIG_FIND_NODE(section, processName));
        buildHdrLine();
    }
    reportRefusedSettings();
    return true;
}

bool KRSLogConfig::configureAppLog(NBString const& configDir, NBString const& mutexName) {
    return configureLineLog(NBString(L"Application"), NBString(L"application.rot"),
                            NBString(L"application.[NN].log"), NBString(), configDir, mutexName);
}

bool KRSLogConfig::configureFile(NBString const& configDir, NBString const& mutexName) {
    return configureLineLog(NBString(L"FileIO"), NBString(L"fileio.rot"), NBString(L"fileio.[NN].log"), NBString(),
                            configDir, mutexName);
}

bool KRSLogConfig::configureAuthMessage(NBString const& configDir, NBString const& mutexName) {
    return configureLineLog(NBString(L"AuthMessage"), NBString(L"authMessage.rot"),
                            NBString(L"authMessage.[NN].log"), NBString(), configDir, mutexName);
}

bool KRSLogConfig::configureDiagnostic(NBString const& processName, NBString const& configDir,
                                       NBString const& mutexName) {
    return configureLineLog(NBString(L"Diagnostic"), processName + L".rot", processName + L".[NN].log",
                            processName, configDir, mutexName);
}
