#pragma once

// The server-log writer: owns every server log's configuration, queues
// records and lines from any thread and writes them on its own thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/NBConditionSignal.h"
#include "core/NBString.h"
#include "core/ORXThreadUtils.h"
#include "core/ForkSafeMutex.h"
#include "core/OwningProcess.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogConstants.h"

class KRSLogSource;

class KRSLogger : public KRSLogConstants {
public:
    // Keys are told apart by every character, so that a host or a URI that
    // holds a zero character keeps a log of its own.
    struct KeyOrder {
        bool operator()(NBString const& a, NBString const& b) const {
            return std::lexicographical_compare(a.c_str(), a.c_str() + a.length(), b.c_str(), b.c_str() + b.length());
        }
    };
    typedef std::map<NBString, KRSLogConfigPtr, KeyOrder> ConfigMap;

    struct ConfigOrder {
        bool operator()(KRSLogConfigPtr const& a, KRSLogConfigPtr const& b) const { return a.Ptr() < b.Ptr(); }
    };
    typedef std::set<KRSLogConfigPtr, ConfigOrder> ConfigSet;

    static constexpr int kDefaultUpdateInterval = 5000;
    // Milliseconds between the checks that reopen every log of the writing
    // set, so that idle logs still start new generations and rotate.
    static constexpr int kRotationCheckInterval = 300000;
    // How long stop() waits for the writer to drain and leave.
    static constexpr int kStopWaitSeconds = 60;

    KRSLogger();
    virtual ~KRSLogger();

    virtual void start();
    virtual void stop();

    virtual void enableAuthEvent(bool enable) { m_authEventEnabled = enable; }
    virtual bool isAuthEventEnabled() { return m_authEventEnabled; }
    virtual void enableAuthMessage(bool enable) { m_authMessageEnabled = enable; }
    virtual bool isAuthMessageEnabled() { return m_authMessageEnabled; }
    virtual void enableFile(bool enable) { m_fileEnabled = enable; }
    virtual bool isFileEnabled() { return m_fileEnabled; }
    virtual void enableAccess(bool enable) { m_accessEnabled = enable; }
    virtual bool isAccessEnabled() { return m_accessEnabled; }
    virtual void enableDiagnostic(bool enable) { m_diagnosticEnabled = enable; }
    virtual bool isDiagnosticEnabled() { return m_diagnosticEnabled; }
    virtual void enableAppLog(bool enable) { m_appLogEnabled = enable; }
    virtual bool isAppLogEnabled() { return m_appLogEnabled; }
    virtual void setUTC(bool utc) { m_utc = utc; }
    virtual bool getUTC() { return m_utc; }
    virtual void setTerminatingCharacters(NBString const& terminator);
    virtual NBString getTerminatingCharacters();
    virtual void setScope(Scope scope) { m_scope = scope; }
    virtual Scope getScope() { return m_scope; }

    virtual void setAuthEventConf(NBString const& configDir);
    virtual void setAuthMessageConf(NBString const& key, NBString const& configDir);
    virtual void setFileConf(NBString const& key, NBString const& configDir);
    virtual void setAccessConf(NBString const& configDir);
    virtual void setAccessConf(NBString const& hostName, NBString const& configDir);
    virtual void setDiagnosticConf(NBString const& processName, NBString const& configDir);
    virtual void setAppLogConf(NBString const& uri, NBString const& configDir);

    virtual void logAuthEvent(EventType event, KRSLogSource& source, int context, void const* p1,
                              NBString const& text, void const* p2);
    virtual void logEx(EventType event, KRSLogSource& source, int context);
    virtual void logDiagnostic(NBString const& text, short severity, int facility, int id);
    virtual void logApp(NBString const& uri, NBString const& text, short severity, int facility, int id);

    virtual bool quoteIfNecessary(NBString& value, bool force);
    virtual bool escapeIfNecessary(NBString& value);

    virtual void setUpdateInterval(int const& milliseconds);
    virtual void setRetryNumber(int count) { m_retryNumber = count; }
    virtual void setRetrySleep(int milliseconds) { m_retrySleep = milliseconds; }
    virtual void setRecordsNumber(int count) { m_recordsNumber = count; }
    virtual void allowLeaksHack(bool allow) { m_allowLeaksHack = allow; }

    // --- inspection --------------------------------------------------------
    KRSLogConfigPtr getServerWideConfig() const { return m_serverWideConfig; }
    // Null when no log is registered under the key.
    KRSLogConfigPtr getConfig(NBString const& key);
    int getUpdateInterval() const { return m_updateInterval; }
    bool isThreadRunning() const { return m_threadRunning; }
    // One writer cycle without the thread: writes every pending log.
    void writePending();

    static int writerThread(void* logger);

private:
    friend class KRSLoggerExitWrite;

    KRSLogger(KRSLogger const&) = delete;
    KRSLogger& operator=(KRSLogger const&) = delete;

    void registerKeyedLog(NBString const& key, NBString const& configDir, int kind, NBString const& mutexName,
                          NBString const& processName, NBString const& hostName);
    // One line in the line log of the key, when one is registered and live.
    void queueLine(NBString const& key, NBString const& text, short severity, int facility, int id);
    KRSLogConfigPtr makeConfig();
    // The logger's UTC switch and terminator, for a reading to put in.
    KRSLogConfig::ReadingSteps loggerSettingsStep();
    void addPending(KRSLogConfigPtr const& config, bool wake);
    void wakeWriter();
    void runWriter();
    void swapSets();
    // batchLines: the most lines written to one log in this cycle.
    void writeSet(bool periodicCheck, int batchLines);
    void retryKeptLines();
    // stop() with its own bound; stop() and the exit share it.
    void stopBy(std::chrono::steady_clock::time_point deadline);

    // A forked child whose parent's thread held m_mutex at the fork starts
    // with no logs and nothing queued: the old ones may be half changed.
    static void forgetLogsInForkedChild(void* logger);

    // Last in the lock order of the server logs (logging/KRSLogConfig.h).
    ForkSafeMutex m_mutex;
    // The switches and tuning are read by logging threads and the writer
    // while a configuring thread may change them.
    std::atomic<bool> m_authEventEnabled;
    std::atomic<bool> m_authMessageEnabled;
    std::atomic<bool> m_fileEnabled;
    std::atomic<bool> m_accessEnabled;
    std::atomic<bool> m_diagnosticEnabled;
    std::atomic<bool> m_appLogEnabled;
    std::atomic<bool> m_utc;
    std::atomic<Scope> m_scope;
    std::atomic<bool> m_logging;
    KRSLogConfigPtr m_serverWideConfig;
    ConfigMap m_configs;
    ConfigSet m_setA;
    ConfigSet m_setB;
    ConfigSet* m_pending;
    ConfigSet* m_writing;
    NBConditionSignal m_condition;
    // Set with a signal of m_condition under m_mutex; the writer clears it.
    bool m_wakeRequested = false;
    // Signalled by the writer when it leaves, under m_mutex.
    NBConditionSignal m_stopped;
    std::atomic<bool> m_threadRunning;
    // The writer thread, which cannot wait for itself to stop.
    std::atomic<std::thread::id> m_writerThread{std::thread::id()};
    // The process that started the writer. A forked child gets a copy of the
    // logger, its queues and its locks as they were, but not the thread: the
    // lines are the parent's to write, once, and the child never waits for
    // the thread or takes the locks it may have held. Set by start().
    orx::util::OwningProcess m_writerProcess;
    std::atomic<int> m_updateInterval;
    // Under m_mutex: a string read by a registration while another thread sets it.
    NBString m_terminatingCharacters;
    std::atomic<int> m_retryNumber;
    std::atomic<int> m_retrySleep;
    std::atomic<int> m_recordsNumber;
    std::atomic<bool> m_allowLeaksHack;
};
