// Registering the server logs with the writer, one record per key.

#include <vector>

#include "config/NBConfigLookup.h"
#include "core/NBAssert.h"
#include "core/NBAutoLock.h"
#include "core/NBStrUtil.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "logging/DiagnosticLogger.h"
#include "logging/FittingFileName.h"
#include "logging/HostFileName.h"
#include "logging/KRSLogger.h"

using orx::util::NBFileUtil;

namespace {

enum LogKind { KIND_ACCESS, KIND_AUTH_EVENT, KIND_DIAGNOSTIC, KIND_FILE, KIND_AUTH_MESSAGE };

// The URI without its scheme, host and adaptor: the text after its third '/'.
NBString stripURIAdaptor(NBString const& uri) {
    int slashes = 0;
    for (int i = 0; i < uri.length(); ++i) {
        if (uri.charAt(i) == L'/' && ++slashes == 3) {
            return uri.substring(i + 1, -1);
        }
    }
    return NBString();
}

// A name made fit to be one component of a path: separators and the other
// characters files cannot hold (wide values that no bytes of a name stand
// for among them), control characters and ".." are replaced, so that an
// application name never leads outside the log directory.
NBString fileNameSafe(NBString const& name) {
    NBString safe = NBFileUtil::makeFileNameFriendly(name);
    for (wchar_t ch = 0; ch < 0x20; ++ch) {
        safe.replace(ch, L'_');
    }
    safe.replace(wchar_t(0x7f), L'_');
    if (!NBSystemPath(safe).isValid()) {
        NBString withBytes;
        for (int i = 0; i < safe.length(); ++i) {
            wchar_t const ch = safe.charAt(i);
            withBytes += NBSystemPath(NBString(ch)).isValid() ? ch : L'_';
        }
        safe = withBytes;
    }
    for (int at = safe.indexOf(L".."); at >= 0; at = safe.indexOf(L"..")) {
        safe = safe.substring(at) + L"__" + safe.substring(at + 2, -1);
    }
    if (safe.isEmpty() || safe == L".") {
        return NBString(L"_");
    }
    return safe;
}

}  // namespace

// A copy of the server-wide record with the logger's UTC switch and terminator.
// The copy takes the writer's lock too, as the writer moves the daily
// rotation time that it copies.
KRSLogConfigPtr KRSLogger::makeConfig() {
    NBString const terminator = getTerminatingCharacters();
    KRSLogConfig* config = nullptr;
    {
        NBAutoLock writerLock(m_serverWideConfig->m_writerMutex);
        NBAutoLock lock(m_serverWideConfig->m_mutex);
        config = new KRSLogConfig(*m_serverWideConfig);
    }
    config->m_utc = m_utc;
    config->m_terminator = terminator;
    return KRSLogConfigPtr(config);
}

KRSLogConfig::ReadingSteps KRSLogger::loggerSettingsStep() {
    bool const utc = m_utc;
    NBString const terminator = getTerminatingCharacters();
    KRSLogConfig::ReadingSteps steps;
    steps.before = [utc, terminator](KRSLogConfig& staged) {
        staged.m_utc = utc;
        staged.m_terminator = terminator;
    };
    return steps;
}

void KRSLogger::registerKeyedLog(NBString const& key, NBString const& configDir, int kind, NBString const& mutexName,
                                 NBString const& processName, NBString const& hostName) {
    KRSLogConfigPtr config;
    {
        NBAutoLock lock(m_mutex);
        if (configDir.isEmpty()) {
            m_configs.erase(key);
            return;
        }
        ConfigMap::const_iterator found = m_configs.find(key);
        if (found != m_configs.end()) {
            config = found->second;
        }
    }
    bool const registeredBefore = config;
    if (!config) {
        KRSLogConfigPtr made = makeConfig();
        NBAutoLock lock(m_mutex);
        // Another thread may have registered the key meanwhile; the first stays.
        config = m_configs.insert(ConfigMap::value_type(key, made)).first->second;
    }
    KRSLogConfig::ReadingSteps steps = loggerSettingsStep();
    // The host's directory goes in with the reading, so that the writer never
    // writes a host's log in the directory above the host's own. Without a
    // file the directory read before, host part included, stays.
    if (!hostName.isEmpty()) {
        steps.after = [&hostName, registeredBefore](KRSLogConfig& staged, bool read) {
            if (read || !registeredBefore) {
                staged.setLogDir(NB_CONFIG_FIND_NODE(staged.m_configRoot, NBString(L"Access")), hostName);
            }
        };
    }
    switch (kind) {
        case KIND_ACCESS:
            config->configureAccess(configDir, mutexName, steps);
            break;
        case KIND_AUTH_EVENT:
            config->configureAuthEvent(configDir, mutexName, steps);
            break;
        case KIND_DIAGNOSTIC:
            config->configureDiagnostic(processName, configDir, mutexName, steps);
            break;
        case KIND_FILE:
            config->configureFile(configDir, mutexName, steps);
            break;
        default:
            config->configureAuthMessage(configDir, mutexName, steps);
            break;
    }
}

void KRSLogger::setAccessConf(NBString const& configDir) {
    if (!m_serverWideConfig->configureAccess(configDir, NBString(L"_server_wide_log_mtx"), loggerSettingsStep())) {
        DiagnosticLogger::Instance().log(WarningMessage(258, 1121, NBString(L"Logger.xml")));
    }
}

void KRSLogger::setAccessConf(NBString const& hostName, NBString const& configDir) {
    NBString const hostFile = hostFileName(hostName);
    // The lock's name is made to fit where the lock is made.
    registerKeyedLog(hostName, configDir, KIND_ACCESS, hostFile + L"_log_mtx", NBString(), fittingFileName(hostFile));
}

void KRSLogger::setAuthEventConf(NBString const& configDir) {
    registerKeyedLog(NBString(L"_authEvent"), configDir, KIND_AUTH_EVENT, NBString(L"_auth_log_mtx"), NBString(),
                     NBString());
}

void KRSLogger::setDiagnosticConf(NBString const& processName, NBString const& configDir) {
    NBString mutexName;
    if (processName.equalsIgnoreCase(NBString(L"edge")) || processName.equalsIgnoreCase(NBString(L"core"))) {
        mutexName = NBString(L"_") + processName + L"_log_mtx";
    }
    registerKeyedLog(NBString(L"_diagnostic"), configDir, KIND_DIAGNOSTIC, mutexName, processName, NBString());
}

void KRSLogger::setFileConf(NBString const& key, NBString const& configDir) {
    registerKeyedLog(key, configDir, KIND_FILE, NBString(), NBString(), NBString());
}

void KRSLogger::setAuthMessageConf(NBString const& key, NBString const& configDir) {
    registerKeyedLog(key, configDir, KIND_AUTH_MESSAGE, NBString(), NBString(), NBString());
}

void KRSLogger::setAppLogConf(NBString const& uri, NBString const& configDir) {
    NBString const tail = stripURIAdaptor(uri);
    if (tail.length() == 0) {
        orx::util::assertFailed("util/KRSLogger", 2654);
    }
    {
        NBAutoLock lock(m_mutex);
        if (configDir.isEmpty()) {
            m_configs.erase(uri);
            return;
        }
        if (m_configs.find(uri) != m_configs.end()) {
            return;
        }
    }
    KRSLogConfigPtr config = makeConfig();
    config->configureAppLog(configDir, NBString());
    std::vector<NBString> pieces;
    splitStr(tail, pieces, L'/', false);
    NBString subDir;
    for (NBString const& piece : pieces) {
        subDir += fileNameSafe(piece);
        subDir += NBFileUtil::DIR_SEP;
    }
    NBString resolved;
    NBFileUtil::resolvePath(config->m_logDir, subDir, resolved, false, false);
    config->m_logDir = resolved;
    NBFileUtil::createDir(config->m_logDir);
    NBAutoLock lock(m_mutex);
    m_configs.insert(ConfigMap::value_type(uri, config));
}
