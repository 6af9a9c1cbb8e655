// Reading one section of "Logger.xml" into a log's record.

#include <utility>

#include "config/NBConfig.h"
#include "config/NBConfigLookup.h"
#include "core/NBAutoLock.h"
#include "files/NBFileUtil.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"

using orx::util::NBFileUtil;

namespace {

// Resolves the name Logger.xml against configDir and parses that file. A null result means no
// configuration was read: the apply methods then keep the staged values.
NBConfigNodePtr readLoggerXml(NBString const& configDir) {
    NBString path;
    NBFileUtil::resolvePath(configDir, NBString(L"Logger.xml"), path, false, false);
    return NBConfig::processFile(path, true);
}

// Compares the text of the child element of section named element with expected, ignoring case, so
// Enable or ENABLE both match enable.
bool textEquals(NBConfigNodePtr const& section, wchar_t const* element, wchar_t const* expected) {
    NBString text;
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(element)), text);
    return text.equalsIgnoreCase(NBString(expected));
}

}  // namespace

// Sets m_utc for utc or gmt and clears it for local, all ignoring case. Any other text, an empty
// one included, leaves the value the staged copy took from the live configuration.
void KRSLogConfig::applyTime(NBConfigNodePtr const& section) {
    NBString text;
    GET_NODE_DATA_STR(NB_CONFIG_FIND_NODE(section, NBString(L"Time")), text);
    if (text.equalsIgnoreCase(NBString(L"utc")) || text.equalsIgnoreCase(NBString(L"gmt"))) {
        m_utc = true;
    } else if (text.equalsIgnoreCase(NBString(L"local"))) {
        m_utc = false;
    }
}

// The file is read holding only m_readingMutex, which keeps two reconfigurations from staging the
// same state and adopting over each other. The section is applied to a staged copy, so writers
// wait only during stageSettings and adoptSettings. The order is: stage, steps.before,
// applySection, steps.after with its result, adopt, then report what the reading refused.
bool KRSLogConfig::reconfigure(NBString const& configDir, ReadingSteps const& steps,
                               ApplySection const& applySection) {
    NBAutoLock readingLock(m_readingMutex);
    NBConfigNodePtr const root = readLoggerXml(configDir);
    KRSLogConfigPtr const staged = stageSettings();
    if (steps.before) {
        steps.before(*staged);
    }
    bool const read = applySection(*staged, root);
    if (steps.after) {
        steps.after(*staged, read);
    }
    // Adopting swaps the staged directory out of the copy.
    NBString const logDir = staged->m_logDir;
    adoptSettings(*staged);
    // Called on the staged copy after adoption, since the refusal values sit on that copy. logDir
    // is the directory now adopted, so the warning names where the logs go.
    staged->reportRefusedSettings(logDir);
    return read;
}

KRSLogConfigPtr KRSLogConfig::stageSettings() {
    // Takes m_writerMutex before m_mutex, the same order as adoptSettings, dropUnwrittenLines and
    // writeLog, so that none of them can wait on another.
    NBAutoLock writerLock(m_writerMutex);
    NBAutoLock lock(m_mutex);
    KRSLogConfigPtr staged(new KRSLogConfig(*this));
    staged->m_sequenceDashes = m_sequenceDashes;
    staged->m_maxQueueSize = m_maxQueueSize;
    staged->m_fileOutput = m_fileOutput;
    staged->m_displayFieldsHeader = m_displayFieldsHeader;
    staged->m_stateFileName = m_stateFileName;
    return staged;
}

// Swaps rather than copies, so that the old values are freed with the
// staged copy, after the locks.
void KRSLogConfig::adoptSettings(KRSLogConfig& staged) {
    NBAutoLock writerLock(m_writerMutex);
    NBAutoLock lock(m_mutex);
    m_utc = staged.m_utc;
    std::swap(m_logDir, staged.m_logDir);
    std::swap(m_fileNamePattern, staged.m_fileNamePattern);
    m_maxSize = staged.m_maxSize;
    m_duration = staged.m_duration;
    m_dailyTime = staged.m_dailyTime;
    std::swap(m_cronText, staged.m_cronText);
    m_history = staged.m_history;
    m_rename = staged.m_rename;
    m_events.swap(staged.m_events);
    m_fields.swap(staged.m_fields);
    std::swap(m_configRoot, staged.m_configRoot);
    std::swap(m_delimiter, staged.m_delimiter);
    m_rotationType = staged.m_rotationType;
    m_nameParts.swap(staged.m_nameParts);
    std::swap(m_sequenceDashes, staged.m_sequenceDashes);
    m_quoteFields = staged.m_quoteFields;
    m_escapeFields = staged.m_escapeFields;
    m_maxQueueSize = staged.m_maxQueueSize;
    m_fileOutput = staged.m_fileOutput;
    std::swap(m_fieldsHeader, staged.m_fieldsHeader);
    m_displayFieldsHeader = staged.m_displayFieldsHeader;
    std::swap(m_terminator, staged.m_terminator);
    std::swap(m_stateFileName, staged.m_stateFileName);
    // A staged copy without a process mutex or log server leaves the live one in place. A new
    // process mutex brings its name with it and resets m_processLockFailed.
    if (staged.m_processMutex != nullptr) {
        std::swap(m_processMutex, staged.m_processMutex);
        std::swap(m_processMutexName, staged.m_processMutexName);
        m_processLockFailed = false;
    }
    if (staged.m_logServer != nullptr) {
        std::swap(m_logServer, staged.m_logServer);
    }
}

bool KRSLogConfig::applyEventSection(NBConfigNodePtr const& root, NBString const& sectionName, bool isAccess,
                                     NBString const& mutexName) {
    // Each event log keeps its rotation state in its own file: access.rot for the Access section,
    // authEvent.rot otherwise.
    m_stateFileName = isAccess ? NBString(L"access.rot") : NBString(L"authEvent.rot");
    if (!mutexName.isEmpty()) {
        setProcessMutex(mutexName);
    }
    if (root) {
        m_configRoot = root;
        NBConfigNodePtr const section = NB_CONFIG_FIND_NODE(root, sectionName);
        setLogDir(section);
        NBConfigNodePtr const fileName = NB_CONFIG_FIND_NODE(section, NBString(L"FileName"));
        GET_NODE_DATA_STR(fileName, m_fileNamePattern);
        // A FileName element with no enable attribute, or with true in any case, turns file output
        // on; any other value, such as false, turns it off. Without the element, the staged value
        // stays.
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
            // Reset to 1 before the section is read, so the access log does not keep the queue
            // size copied from the live configuration.
            m_maxQueueSize = 1;
            setMaxQueueSize(section);
        }
        // These only turn quoting and escaping on; other text leaves the values already on the
        // staged copy.
        if (textEquals(section, L"QuoteFields", L"enable")) {
            m_quoteFields = true;
        }
        if (textEquals(section, L"EscapeFields", L"enable")) {
            m_escapeFields = true;
        }
    }
    // Also without a file: the "#Fields: " line must name this log's fields.
    buildHdrLine();
    // A pattern that fails to parse is reported and replaced by the default naming: access., then
    // the year, month and day, a two-digit sequence, and .log.
    if (!parseLogName()) {
        DiagnosticLogger::Instance().log(
            WarningMessage(258, 1214, NBString::formatString(L"syntax error in %S", m_fileNamePattern.c_str())));
        useDefaultLogName();
    }
    // The root pointer converted to bool: true only when Logger.xml produced a root.
    return root;
}

// Swaps the refused values out under m_mutex, so each refusal is reported once and then cleared,
// and the warnings are logged outside the lock.
void KRSLogConfig::reportRefusedSettings(NBString const& logDir) {
    uint32_t refused = 0;
    NBString refusedLogDir;
    {
        NBAutoLock lock(m_mutex);
        std::swap(refused, m_refusedHistory);
        std::swap(refusedLogDir, m_refusedLogDir);
    }
    if (!refusedLogDir.isEmpty()) {
        DiagnosticLogger::Instance().log(WarningMessage(
            258, 1214,
            NBString::formatString(L"Directory %S refused: it climbs out of the program directory; logs go to %S",
                                   refusedLogDir.c_str(), logDir.c_str())));
    }
    if (refused != 0) {
        DiagnosticLogger::Instance().log(WarningMessage(
            258, 1214,
            NBString::formatString(L"History %u above %u refused", refused, static_cast<unsigned int>(kMaxHistory))));
    }
}

bool KRSLogConfig::configureAccess(NBString const& configDir, NBString const& mutexName, ReadingSteps const& steps) {
    // The lambda captures mutexName by reference; reconfigure calls it before returning, so the
    // reference stays valid.
    return reconfigure(configDir, steps, [&](KRSLogConfig& staged, NBConfigNodePtr const& root) {
        return staged.applyEventSection(root, NBString(L"Access"), true, mutexName);
    });
}

bool KRSLogConfig::configureAuthEvent(NBString const& configDir, NBString const& mutexName,
                                      ReadingSteps const& steps) {
    return reconfigure(configDir, steps, [&](KRSLogConfig& staged, NBConfigNodePtr const& root) {
        return staged.applyEventSection(root, NBString(L"AuthEvent"), false, mutexName);
    });
}

// Sets up a line log whose file-name pattern and state file come from the caller, not from
// Logger.xml. Names and the header line are prepared before the root is checked, so the log can
// still write when there is no file; in that case the method returns false.
bool KRSLogConfig::applyLineSection(NBConfigNodePtr const& root, NBString const& sectionName,
                                    NBString const& stateFile, NBString const& pattern, NBString const& processName,
                                    NBString const& mutexName) {
    m_stateFileName = stateFile;
    if (!mutexName.isEmpty()) {
        setProcessMutex(mutexName);
    }
    m_fileNamePattern = pattern;
    // Unlike applyEventSection, a pattern that fails to parse falls back to the default without a
    // warning.
    if (!parseLogName()) {
        useDefaultLogName();
    }
    setLineLogLayout();
    buildHdrLine();
    if (!root) {
        return false;
    }
    m_configRoot = root;
    NBConfigNodePtr const section = NB_CONFIG_FIND_NODE(root, sectionName);
    applyTime(section);
    setLogDir(section);
    setRotation(section);
    setMaxQueueSize(section);
    // The diagnostic log reads its remote server from the child element named after its process
    // inside the section; the other line logs read it from the section itself.
    setRemoteServer(processName.isEmpty() ? section : NB_CONFIG_FIND_NODE(section, processName));
    // Built again once the section's settings are in place; the first call covers the return
    // without a file.
    buildHdrLine();
    return true;
}

bool KRSLogConfig::configureAppLog(NBString const& configDir, NBString const& mutexName, ReadingSteps const& steps) {
    return reconfigure(configDir, steps, [&](KRSLogConfig& staged, NBConfigNodePtr const& root) {
        return staged.applyLineSection(root, NBString(L"Application"), NBString(L"application.rot"),
                                       NBString(L"application.[NN].log"), NBString(), mutexName);
    });
}

bool KRSLogConfig::configureFile(NBString const& configDir, NBString const& mutexName, ReadingSteps const& steps) {
    return reconfigure(configDir, steps, [&](KRSLogConfig& staged, NBConfigNodePtr const& root) {
        return staged.applyLineSection(root, NBString(L"FileIO"), NBString(L"fileio.rot"),
                                       NBString(L"fileio.[NN].log"), NBString(), mutexName);
    });
}

bool KRSLogConfig::configureAuthMessage(NBString const& configDir, NBString const& mutexName,
                                        ReadingSteps const& steps) {
    return reconfigure(configDir, steps, [&](KRSLogConfig& staged, NBConfigNodePtr const& root) {
        return staged.applyLineSection(root, NBString(L"AuthMessage"), NBString(L"authMessage.rot"),
                                       NBString(L"authMessage.[NN].log"), NBString(), mutexName);
    });
}

bool KRSLogConfig::configureDiagnostic(NBString const& processName, NBString const& configDir,
                                       NBString const& mutexName, ReadingSteps const& steps) {
    return reconfigure(configDir, steps, [&](KRSLogConfig& staged, NBConfigNodePtr const& root) {
        // For a processName of worker, this gives the state file worker.rot and the pattern
        // worker.[NN].log, and the server settings come from the worker child of Diagnostic.
        return staged.applyLineSection(root, NBString(L"Diagnostic"), processName + L".rot",
                                       processName + L".[NN].log", processName, mutexName);
    });
}
