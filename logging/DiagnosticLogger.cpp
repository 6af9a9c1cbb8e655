/*
 * Routes diagnostic messages to registered sinks, the stderr echo and the server-log writer, and
 * forwards every server-log setting to that owned writer unchanged. The process-wide instance and
 * the mutex guarding the URI sink map and the system-sink list are each made through madeOnce and
 * never deleted. Both trace overloads copy the sinks they need under the mutex, then call them,
 * echo and log with the mutex released. A forked child gets fresh, empty sink containers through
 * the mutex's callback. Once clear has nulled the map, URI sinks can no longer be bound.
 */
#include "logging/DiagnosticLogger.h"

#include <cerrno>
#include <new>

#include "core/NBAutoLock.h"
#include "core/NBStrUtil.h"
#include "logging/UnixEventLogger.h"

// Read by the fork callback, which does nothing while it is still null.
std::atomic<DiagnosticLogger*> DiagnosticLogger::m_instance{nullptr};
std::atomic<bool> DiagnosticLogger::m_boolConsole{false};
// Only tested for emptiness here: a non-empty value lets debugTrace reach the diagnostic log even
// with the echo off.
NBString DiagnosticLogger::m_strFile;
DiagnoticLoggerVerboseInfo_ DiagnosticLogger::m_verboseInfo = {orx::util::VERBOSE_DEBUG, {}};
// Indexed by verbose level in getVerboseTypesDesc; index 0 gives an empty prefix.
wchar_t const* const DiagnosticLogger::m_verboseTypesDesc[5] = {L"", L"ERR:", L"WRN:", L"INF:", L"DBG:"};

namespace {

// Appended to a URI's prefix to make the key of the fallback sink, used when the URI itself has no
// sink bound.
wchar_t const kAppLogSinkSuffix[] = L"logs/application/?";

}  // namespace

ForkSafeMutex& DiagnosticLogger::mutex() {
    static std::atomic<ForkSafeMutex*> instance{nullptr};
    static orx::util::OwningProcess maker{orx::util::OwningProcess::Nobody()};
    // forgetSinksInForkedChild is handed to the mutex when it is built, together with true.
    return orx::util::madeOnce(instance, maker, [] { return new ForkSafeMutex(true, &forgetSinksInForkedChild); });
}

void DiagnosticLogger::forgetSinksInForkedChild(void*) {
    DiagnosticLogger* const logger = m_instance.load(std::memory_order_acquire);
    if (logger == nullptr) {
        return;
    }
    // The old ones are left unread and never freed: they may be half changed.
    if (logger->m_sinkMap != nullptr) {
        // Replaced only while non-null, so a map that clear has ended stays ended in the child.
        logger->m_sinkMap = new SinkMap();
    }
    // Placement new builds an empty vector over the old one without running its destructor, so the
    // old contents are never touched.
    new (&logger->m_systemSinks) std::vector<DiagnosticLoggerSinkPtr>();
}

DiagnosticLogger& DiagnosticLogger::Instance() {
    static orx::util::OwningProcess maker{orx::util::OwningProcess::Nobody()};
    // The logger lives until the process ends: code running at exit may
    // still report through it.
    return orx::util::madeOnce(m_instance, maker, [] { return new UnixEventLogger(); });
}

// The map starts non-null; only clear sets it to null, after which registerSink binds nothing and
// URI traces find no sink.
DiagnosticLogger::DiagnosticLogger() : m_sinkMap(new SinkMap()), m_systemLogging(true) {}

// After clear the pointer is null, and deleting null does nothing.
DiagnosticLogger::~DiagnosticLogger() { delete m_sinkMap; }

// --- the server-log writer ----------------------------------------------------

void DiagnosticLogger::start() { m_serverLogger.start(); }
// These members forward straight to the owned KRSLogger; the logger keeps no state of its own for
// them.
void DiagnosticLogger::stop() { m_serverLogger.stop(); }
void DiagnosticLogger::enableAuthEvent(bool enable) { m_serverLogger.enableAuthEvent(enable); }
bool DiagnosticLogger::isAuthEventEnabled() { return m_serverLogger.isAuthEventEnabled(); }
void DiagnosticLogger::enableAuthMessage(bool enable) { m_serverLogger.enableAuthMessage(enable); }
bool DiagnosticLogger::isAuthMessageEnabled() { return m_serverLogger.isAuthMessageEnabled(); }
void DiagnosticLogger::enableFile(bool enable) { m_serverLogger.enableFile(enable); }
bool DiagnosticLogger::isFileEnabled() { return m_serverLogger.isFileEnabled(); }
void DiagnosticLogger::enableAccess(bool enable) { m_serverLogger.enableAccess(enable); }
bool DiagnosticLogger::isAccessEnabled() { return m_serverLogger.isAccessEnabled(); }
void DiagnosticLogger::enableDiagnostic(bool enable) { m_serverLogger.enableDiagnostic(enable); }
bool DiagnosticLogger::isDiagnosticEnabled() { return m_serverLogger.isDiagnosticEnabled(); }
void DiagnosticLogger::enableAppLog(bool enable) { m_serverLogger.enableAppLog(enable); }
bool DiagnosticLogger::isAppLogEnabled() { return m_serverLogger.isAppLogEnabled(); }
void DiagnosticLogger::setScope(KRSLogConstants::Scope scope) { m_serverLogger.setScope(scope); }
KRSLogConstants::Scope DiagnosticLogger::getScope() { return m_serverLogger.getScope(); }
void DiagnosticLogger::setUTC(bool utc) { m_serverLogger.setUTC(utc); }
bool DiagnosticLogger::getUTC() { return m_serverLogger.getUTC(); }

void DiagnosticLogger::setTerminatingCharacters(NBString const& terminator) {
    m_serverLogger.setTerminatingCharacters(terminator);
}

void DiagnosticLogger::setAuthEventConf(NBString const& configDir) { m_serverLogger.setAuthEventConf(configDir); }

void DiagnosticLogger::setAuthMessageConf(NBString const& key, NBString const& configDir) {
    m_serverLogger.setAuthMessageConf(key, configDir);
}

void DiagnosticLogger::setFileConf(NBString const& key, NBString const& configDir) {
    m_serverLogger.setFileConf(key, configDir);
}

void DiagnosticLogger::setAccessConf(NBString const& configDir) { m_serverLogger.setAccessConf(configDir); }

void DiagnosticLogger::setAccessConf(NBString const& hostName, NBString const& configDir) {
    m_serverLogger.setAccessConf(hostName, configDir);
}

void DiagnosticLogger::setDiagnosticConf(NBString const& processName, NBString const& configDir) {
    m_serverLogger.setDiagnosticConf(processName, configDir);
}

void DiagnosticLogger::setAppLogConf(NBString const& uri, NBString const& configDir) {
    m_serverLogger.setAppLogConf(uri, configDir);
}

void DiagnosticLogger::logAuthEvent(KRSLogConstants::EventType event, KRSLogSource& source, int context,
                                    void const* p1, NBString const& text, void const* p2) {
    m_serverLogger.logAuthEvent(event, source, context, p1, text, p2);
}

void DiagnosticLogger::logEx(KRSLogConstants::EventType event, KRSLogSource& source, int context) {
    m_serverLogger.logEx(event, source, context);
}

void DiagnosticLogger::logDiagnostic(NBString const& text, short severity, int facility, int id) {
    m_serverLogger.logDiagnostic(text, severity, facility, id);
}

void DiagnosticLogger::logApp(NBString const& uri, NBString const& text, short severity, int facility, int id) {
    m_serverLogger.logApp(uri, text, severity, facility, id);
}

bool DiagnosticLogger::quoteIfNecessary(NBString& value, bool force) {
    return m_serverLogger.quoteIfNecessary(value, force);
}

bool DiagnosticLogger::escapeIfNecessary(NBString& value) { return m_serverLogger.escapeIfNecessary(value); }

void DiagnosticLogger::setUpdateInterval(int milliseconds) { m_serverLogger.setUpdateInterval(milliseconds); }
void DiagnosticLogger::setRetryNumber(int count) { m_serverLogger.setRetryNumber(count); }
void DiagnosticLogger::setRetrySleep(int milliseconds) { m_serverLogger.setRetrySleep(milliseconds); }
void DiagnosticLogger::setRecordsNumber(int count) { m_serverLogger.setRecordsNumber(count); }
void DiagnosticLogger::allowLeaksHack(bool allow) { m_serverLogger.allowLeaksHack(allow); }

// --- delivery -------------------------------------------------------------------

void DiagnosticLogger::echo(NBString const& text, int maxLength) {
    // Silent unless console logging is on, and an empty text prints nothing, not even a newline.
    if (!m_boolConsole || text.isEmpty()) {
        return;
    }
    // A negative maxLength means no limit. With 4095, the condition is length > 4096, so only
    // texts of 4097 or more characters take the substring branch.
    if (maxLength >= 0 && text.length() > maxLength + 1) {
        NBStrUtil::fprintf(stderr, L"%S\n", text.substring(maxLength).c_str());
    } else {
        NBStrUtil::fprintf(stderr, L"%S\n", text.c_str());
    }
}

void DiagnosticLogger::trace(DiagnosticMessage const& message, short severity) {
    std::vector<DiagnosticLoggerSinkPtr> sinks;
    {
        NBAutoLock lock(mutex());
        // Copying under the lock lets the sinks run without the mutex held; a concurrent register
        // or unregister changes only the live list, not this copy.
        sinks = m_systemSinks;
    }
    NBString const& text = message.getString();
    for (DiagnosticLoggerSinkPtr const& sink : sinks) {
        // Unregistered slots hold null pointers, so they are skipped here.
        if (sink) {
            // System sinks always get an empty URI.
            sink->trace(NBString::EMPTY, text.c_str(), severity);
        }
    }
    echo(text, -1);
    // The diagnostic log gets every system message, whether or not any sink or the echo took it.
    logDiagnostic(text, severity, message.getFacility(), message.getID());
}

void DiagnosticLogger::trace(NBString const& uri, DiagnosticMessage const& message, short severity) {
    DiagnosticLoggerSinkPtr sink;
    {
        NBAutoLock lock(mutex());
        // Null after clear: URI messages then reach only the echo and the application log.
        if (m_sinkMap != nullptr) {
            // The exact URI is tried first, then the URI's prefix followed by the app-log suffix.
            // If neither is bound, the missing key is reported on stderr and no sink is called.
            SinkMap::const_iterator found = m_sinkMap->find(uri);
            if (found == m_sinkMap->end()) {
                NBString const key = getUriPrefix(uri) + kAppLogSinkSuffix;
                found = m_sinkMap->find(key);
                if (found == m_sinkMap->end()) {
                    NBStrUtil::fprintf(stderr, L"Sink not found : %S\n", key.c_str());
                }
            }
            if (found != m_sinkMap->end()) {
                sink = found->second;
            }
        }
    }
    NBString const& text = message.getString();
    if (sink) {
        sink->trace(uri, text.c_str(), severity);
    }
    // URI messages echo through the length limit, while system messages pass -1 for none.
    echo(text, kMaxEchoLength);
    logApp(uri, text, severity, message.getFacility(), message.getID());
}

DiagnosticLoggerSinkPtr DiagnosticLogger::registerSink(NBString const& uri, DiagnosticLoggerSinkPtr const& sink) {
    NBAutoLock lock(mutex());
    DiagnosticLoggerSinkPtr previous;
    // After clear nothing can be bound or unbound, and a null previous sink is returned.
    if (m_sinkMap == nullptr) {
        return previous;
    }
    SinkMap::iterator found = m_sinkMap->find(uri);
    if (found != m_sinkMap->end()) {
        previous = found->second;
    }
    // A non-null sink replaces any binding and is marked active; the sink it replaces is only
    // returned, not marked inactive.
    if (sink) {
        (*m_sinkMap)[uri] = sink;
        sink->setActive(true);
    } else if (found != m_sinkMap->end()) {
        // Unbinding marks the old sink inactive before erasing its entry; unbinding a URI with no
        // entry changes nothing.
        if (previous) {
            previous->setActive(false);
        }
        m_sinkMap->erase(found);
    }
    return previous;
}

int DiagnosticLogger::registerSystemSink(DiagnosticLoggerSinkPtr const& sink) {
    NBAutoLock lock(mutex());
    // Null sinks are stored too and still take an index.
    m_systemSinks.push_back(sink);
    if (sink) {
        sink->setActive(true);
    }
    // The index is the new slot's position. Slots are nulled, never erased, so indexes stay valid
    // until clear empties the list.
    return static_cast<int>(m_systemSinks.size()) - 1;
}

void DiagnosticLogger::unregisterSystemSink(int index) {
    NBAutoLock lock(mutex());
    // Out-of-range indexes are ignored.
    if (index < 0 || index >= static_cast<int>(m_systemSinks.size())) {
        return;
    }
    DiagnosticLoggerSinkPtr& entry = m_systemSinks[static_cast<size_t>(index)];
    if (entry) {
        entry->setActive(false);
    }
    // The slot is nulled, not erased, so the indexes of later sinks do not shift.
    entry = DiagnosticLoggerSinkPtr();
}

void DiagnosticLogger::clear() {
    SinkMap* map = nullptr;
    std::vector<DiagnosticLoggerSinkPtr> sinks;
    {
        NBAutoLock lock(mutex());
        map = m_sinkMap;
        // With the map nulled, registerSink and the URI trace both take their null branches from
        // now on.
        m_sinkMap = nullptr;
        // The system sinks move into the local vector and are released when it goes out of scope,
        // after the lock.
        sinks.swap(m_systemSinks);
    }
    // The sinks are released outside the lock: a sink's destructor may log.
    delete map;
}

// Acts on the process-wide instance, making it first if need be.
void DiagnosticLogger::clearSinkMap() { Instance().clear(); }

void DiagnosticLogger::debugTrace(wchar_t const* format, ...) {
    // Checked before formatting, so a disabled trace does no formatting work.
    if (!m_boolConsole && m_strFile.isEmpty()) {
        return;
    }
    va_list args;
    va_start(args, format);
    NBString const text = NBString::formatVString(format, args);
    va_end(args);
    if (text.isEmpty()) {
        return;
    }
    if (m_boolConsole) {
        NBStrUtil::fprintf(stderr, L"%S\n", text.c_str());
    }
    // Facility and id are 0: the text is free-form, not a catalog message.
    logDiagnostic(text, DiagnosticMessage::Debug, 0, 0);
}

// A static atomic flag: the change takes effect for the echo on every thread.
void DiagnosticLogger::logToConsole(bool on) { m_boolConsole = on; }

bool DiagnosticLogger::isLoggingToConsole() { return m_boolConsole; }

int DiagnosticLogger::getVerboseLevel() { return m_verboseInfo.level; }

NBString DiagnosticLogger::getVerboseTypesDesc(orx::util::VerboseLevel_ level) {
    int const index = static_cast<int>(level);
    // Levels outside 0 to VERBOSE_DEBUG give an empty string instead of indexing the table.
    if (index < 0 || index > orx::util::VERBOSE_DEBUG) {
        return NBString();
    }
    return NBString(m_verboseTypesDesc[index]);
}

// --- native errors ----------------------------------------------------------------

// --- URIs ---------------------------------------------------------------------------

NBString DiagnosticLogger::getAuthUri() { return NBString(L"AuthAdaptor"); }

NBString DiagnosticLogger::getFileUri() { return NBString(L"FileAdaptor"); }

// Counts slashes from the start, and the fourth one decides the cut. A URI with fewer than four
// gives an empty string, so trace's fallback key is then the suffix alone.
NBString DiagnosticLogger::getUriPrefix(NBString const& uri) {
    int slashes = 0;
    for (int i = 0; i < uri.length(); ++i) {
        if (uri.charAt(i) == L'/' && ++slashes == 4) {
            return uri.substring(i + 1);
        }
    }
    return NBString();
}
