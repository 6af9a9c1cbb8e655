#include "logging/KRSLogger.h"

#include <chrono>
#include <new>
#include <vector>

#include "core/NBAutoLock.h"
#include "core/NBStrUtil.h"
#include "core/NBThreads.h"
#include "core/NBTime.h"
#include "core/time_cast.h"
#include "files/NBFileUtil.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogSource.h"
#include "logging/KRSLoggerExitWrite.h"
#include "logging/LogProcessLock.h"
#include "net/URL.h"

KRSLogger::KRSLogger()
    : m_mutex(true, &forgetLogsInForkedChild, this),
      m_authEventEnabled(true),
      m_authMessageEnabled(true),
      m_fileEnabled(true),
      m_accessEnabled(true),
      m_diagnosticEnabled(true),
      m_appLogEnabled(true),
      m_utc(false),
      m_scope(0),
      m_logging(false),
      m_serverWideConfig(new KRSLogConfig()),
      m_pending(&m_setA),
      m_writing(&m_setB),
      m_threadRunning(false),
      m_updateInterval(kDefaultUpdateInterval),
      m_terminatingCharacters(L"\r\n"),
      m_retryNumber(0),
      m_retrySleep(100),
      m_recordsNumber(-1),
      m_allowLeaksHack(false) {}

// The old map and sets are left unread and never freed.
void KRSLogger::forgetLogsInForkedChild(void* logger) {
    KRSLogger* const self = static_cast<KRSLogger*>(logger);
    new (&self->m_configs) ConfigMap();
    new (&self->m_setA) ConfigSet();
    new (&self->m_setB) ConfigSet();
    self->m_pending = &self->m_setA;
    self->m_writing = &self->m_setB;
    self->m_wakeRequested = false;
    new (&self->m_terminatingCharacters) NBString(L"\r\n");
}

// A running writer would outlive the logger it writes for. Off the exit's
// list first: an exit under way is done with this logger before it goes.
KRSLogger::~KRSLogger() {
    KRSLoggerExitWrite::withdraw(*this);
    if (m_logging || m_threadRunning) {
        stop();
    }
}

void KRSLogger::setUpdateInterval(int const& milliseconds) {
    m_updateInterval = milliseconds <= 0 ? kDefaultUpdateInterval : milliseconds;
}

void KRSLogger::setTerminatingCharacters(NBString const& terminator) {
    NBAutoLock lock(m_mutex);
    m_terminatingCharacters = terminator;
}

NBString KRSLogger::getTerminatingCharacters() {
    NBAutoLock lock(m_mutex);
    return m_terminatingCharacters;
}

KRSLogConfigPtr KRSLogger::getConfig(NBString const& key) {
    NBAutoLock lock(m_mutex);
    ConfigMap::const_iterator found = m_configs.find(key);
    return found == m_configs.end() ? KRSLogConfigPtr() : found->second;
}

void KRSLogger::addPending(KRSLogConfigPtr const& config, bool wake) {
    NBAutoLock lock(m_mutex);
    m_pending->insert(config);
    if (wake) {
        wakeWriter();
    }
}

// Under m_mutex. The request outlives a signal that finds the writer busy.
void KRSLogger::wakeWriter() {
    m_wakeRequested = true;
    m_condition.signalCondition();
}

// --- log operations -------------------------------------------------------------

// Each record takes its log's settings in one hold of the log's lock, the
// switch of MaxSize 0 and the length that wakes the writer included.
void KRSLogger::logEx(EventType event, KRSLogSource& source, int context) {
    if (!m_accessEnabled) {
        return;
    }
    KRSLogConfigPtr config = m_serverWideConfig;
    if (m_scope == SCOPE_VHOST) {
        NBString host;
        if (source.getEventData(event, FIELD_X_VHOST, host, context) && !host.isEmpty()) {
            KRSLogConfigPtr hostConfig = getConfig(host);
            if (hostConfig) {
                // The server-wide log's MaxSize of 0 switches every access log off.
                if (m_serverWideConfig->getMaxSize() == 0) {
                    return;
                }
                config = hostConfig;
            }
        }
    }
    KRSLogConfig::Queued const queued = config->queueRecord(m_scope, event, source, context);
    if (queued.live) {
        addPending(config, queued.overMaxQueueSize);
    }
}

void KRSLogger::logAuthEvent(EventType event, KRSLogSource& source, int context, void const* p1,
                             NBString const& text, void const* p2) {
    if (!m_authEventEnabled) {
        return;
    }
    KRSLogConfigPtr config = getConfig(NBString(L"_authEvent"));
    if (config && config->queueAuthEvent(m_scope, event, source, context, p1, text, p2).live) {
        addPending(config, true);
    }
}

void KRSLogger::logDiagnostic(NBString const& text, short severity, int facility, int id) {
    if (m_diagnosticEnabled) {
        queueLine(NBString(L"_diagnostic"), text, severity, facility, id);
    }
}

void KRSLogger::logApp(NBString const& uri, NBString const& text, short severity, int facility, int id) {
    bool enabled = m_appLogEnabled;
    if (uri.equalsIgnoreCase(DiagnosticLogger::getAuthUri())) {
        enabled = m_authMessageEnabled;
    } else if (uri.equalsIgnoreCase(DiagnosticLogger::getFileUri())) {
        enabled = m_fileEnabled;
    }
    if (enabled) {
        queueLine(uri, text, severity, facility, id);
    }
}

void KRSLogger::queueLine(NBString const& key, NBString const& text, short severity, int facility, int id) {
    KRSLogConfigPtr config = getConfig(key);
    if (!config) {
        return;
    }
    KRSLogConfig::Queued const queued = config->queueLine(text, severity, facility, id);
    if (queued.live) {
        addPending(config, queued.overMaxQueueSize);
    }
}

// --- values -----------------------------------------------------------------------

bool KRSLogger::quoteIfNecessary(NBString& value, bool force) {
    KRSLogConfig::Quoting const quoting = m_serverWideConfig->getQuoting();
    NBString specials(L' ');
    specials += quoting.delimiter;
    if (NBStrUtil::isStringNeedQuote(value, specials, force) && quoting.quote) {
        NBString quoted(L'"');
        quoted += value;
        quoted += L'"';
        value = quoted;
        return true;
    }
    return false;
}

bool KRSLogger::escapeIfNecessary(NBString& value) {
    if (!m_serverWideConfig->needEscape()) {
        return false;
    }
    // A value too long to escape stays as it was, and says so.
    return orx::util::URL::escapeURI(value);
}

// --- the writer thread ------------------------------------------------------------

void KRSLogger::start() {
    // One writer per logger: two would share the writing set.
    if (m_threadRunning) {
        return;
    }
    m_logging = true;
    // Set before the thread exists, so that a stop() right after start()
    // waits for the thread instead of returning before it ran.
    m_threadRunning = true;
    m_writerProcess.claim();
    // A program that exits without stop() still has its lines written.
    KRSLoggerExitWrite::enroll(*this);
    if (nbCreateThread(0, &KRSLogger::writerThread, this, 0) == 0) {
        KRSLoggerExitWrite::withdraw(*this);
        m_logging = false;
        m_threadRunning = false;
        DiagnosticLogger::Instance().log(ErrorMessage(263, 1007, NBString(L"KRSLogger::start")));
    }
}

void KRSLogger::stop() {
    KRSLoggerExitWrite::withdraw(*this);
    stopBy(std::chrono::steady_clock::now() + std::chrono::seconds(kStopWaitSeconds));
}

// The writer drains every line queued before this call, then leaves; this
// returns as soon as it has, or at the deadline. Called on the writer thread
// (from a sink, or an exit there), it cannot wait: the writer leaves after
// the cycle it is in. In a forked child there is no writer to wait for.
void KRSLogger::stopBy(std::chrono::steady_clock::time_point deadline) {
    if (!m_writerProcess.isCurrent()) {
        return;
    }
    NBAutoLock lock(m_mutex);
    m_logging = false;
    wakeWriter();
    if (m_writerThread.load() == std::this_thread::get_id()) {
        return;
    }
    m_stopped.waitWhile(m_mutex, deadline, [this] { return m_threadRunning.load(); });
}

int KRSLogger::writerThread(void* logger) {
    static_cast<KRSLogger*>(logger)->runWriter();
    return 0;
}

// Under m_mutex.
void KRSLogger::swapSets() {
    if (!m_allowLeaksHack || m_writing->empty()) {
        std::swap(m_pending, m_writing);
    } else {
        m_writing->insert(m_pending->begin(), m_pending->end());
        m_pending->clear();
    }
}

void KRSLogger::writeSet(bool periodicCheck, int batchLines) {
    for (KRSLogConfigPtr const& config : *m_writing) {
        bool const written = config->writeLog(m_retryNumber, m_retrySleep, m_recordsNumber, batchLines);
        // Lines a failed write kept are tried again in the next cycle; the
        // rest of a batch cut short at its bound goes on at once.
        if (config->hasUnwrittenLines()) {
            NBAutoLock lock(m_mutex);
            m_pending->insert(config);
            if (written) {
                wakeWriter();
            }
        }
    }
    if (periodicCheck) {
        for (KRSLogConfigPtr const& config : *m_writing) {
            NBAutoLock writerLock(config->m_writerMutex);
            LogProcessLock const processLock(*config);
            int const fd = config->openLog(m_retryNumber, m_retrySleep);
            if (fd != -1) {
                orx::util::NBFileUtil::close(fd);
            } else {
                config->errorLog(m_recordsNumber);
            }
        }
    }
    if (!m_allowLeaksHack) {
        m_writing->clear();
    }
}

// After the last cycle no later batch comes for the lines that a failed
// write kept: they get one more attempt, after the pause between retries,
// and what is still not written is dropped and reported lost.
void KRSLogger::retryKeptLines() {
    std::vector<KRSLogConfigPtr> pending;
    {
        NBAutoLock lock(m_mutex);
        pending.assign(m_pending->begin(), m_pending->end());
    }
    std::vector<KRSLogConfigPtr> kept;
    for (KRSLogConfigPtr const& config : pending) {
        if (config->hasUnwrittenLines()) {
            kept.push_back(config);
        }
    }
    if (kept.empty()) {
        return;
    }
    orx::util::msleep(m_retrySleep);
    for (KRSLogConfigPtr const& config : kept) {
        config->writeLog(m_retryNumber, m_retrySleep, m_recordsNumber);
        config->dropUnwrittenLines();
    }
}

void KRSLogger::writePending() {
    {
        NBAutoLock lock(m_mutex);
        swapSets();
    }
    writeSet(false, KRSLogConfig::kAllLines);
}

// The waits use m_mutex and the wake request, so no wake-up is lost between
// two cycles; after stop the writer does one more cycle, which writes every
// line queued before stop was called, and one more attempt at what that
// cycle could not write.
void KRSLogger::runWriter() {
    m_writerThread = std::this_thread::get_id();
    int64_t lastCheck = NBTime::GetTime64();
    m_mutex.lockMutex();
    for (bool last = false; !last;) {
        if (m_logging && !m_wakeRequested) {
            m_condition.waitForCondition(m_mutex, m_updateInterval);
        }
        m_wakeRequested = false;
        last = !m_logging;
        swapSets();
        m_mutex.unlockMutex();
        int64_t const now = NBTime::GetTime64();
        bool const periodicCheck = !last && now - lastCheck > kRotationCheckInterval;
        if (periodicCheck) {
            lastCheck = now;
        }
        // The last cycle writes every line queued before stop, whole.
        writeSet(periodicCheck, last ? KRSLogConfig::kAllLines : KRSLogConfig::kMaxBatchLines);
        if (last) {
            retryKeptLines();
        }
        m_mutex.lockMutex();
    }
    m_writerThread = std::thread::id();
    m_threadRunning = false;
    m_stopped.broadcastCondition();
    // The last touch of this logger: stop() may destroy it once it has the mutex.
    m_mutex.unlockMutex();
}
