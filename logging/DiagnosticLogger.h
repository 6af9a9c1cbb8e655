#pragma once

// The process-wide diagnostic channel: delivers diagnostic messages to the
// system log, registered sinks, the console echo and the server logs, and
// fronts the server-log writer it owns.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <map>
#include <vector>

#include <boost/system/error_code.hpp>

#include "core/NBString.h"
#include "core/ForkSafeMutex.h"
#include "logging/DiagnosticLoggerSink.h"
#include "logging/DiagnosticMessage.h"
#include "logging/KRSLogConstants.h"
#include "logging/KRSLogger.h"
#include "logging/VerboseLevel.h"

class KRSLogSource;

struct DiagnoticLoggerVerboseInfo_ {
    int level;
    NBString texts[5];
};

class DiagnosticLogger {
public:
    typedef std::map<NBString, DiagnosticLoggerSinkPtr> SinkMap;

    // The process-wide logger (a UnixEventLogger), made on first use.
    static DiagnosticLogger& Instance();

    virtual ~DiagnosticLogger();

    // Delivers a message; uri null: a message of the process as a whole.
    virtual void log(DiagnosticMessage const& message, wchar_t const* uri = nullptr) = 0;
    virtual NBString getLogMessageFileName() = 0;
    virtual NBString getLastNativeErrorText() const = 0;
    // The system's text for the error number, a space and the number.
    virtual NBString getNativeErrorText(unsigned int error) const = 0;

    // --- the server-log writer ------------------------------------------
    virtual void start();
    virtual void stop();
    virtual void enableAuthEvent(bool enable);
    virtual bool isAuthEventEnabled();
    virtual void enableAuthMessage(bool enable);
    virtual bool isAuthMessageEnabled();
    virtual void enableFile(bool enable);
    virtual bool isFileEnabled();
    virtual void enableAccess(bool enable);
    virtual bool isAccessEnabled();
    virtual void enableDiagnostic(bool enable);
    virtual bool isDiagnosticEnabled();
    virtual void enableAppLog(bool enable);
    virtual bool isAppLogEnabled();
    virtual void setScope(KRSLogConstants::Scope scope);
    virtual KRSLogConstants::Scope getScope();
    virtual void setUTC(bool utc);
    virtual bool getUTC();
    virtual void setTerminatingCharacters(NBString const& terminator);
    virtual void setAuthEventConf(NBString const& configDir);
    virtual void setAuthMessageConf(NBString const& key, NBString const& configDir);
    virtual void setFileConf(NBString const& key, NBString const& configDir);
    virtual void setAccessConf(NBString const& configDir);
    virtual void setAccessConf(NBString const& hostName, NBString const& configDir);
    virtual void setDiagnosticConf(NBString const& processName, NBString const& configDir);
    virtual void setAppLogConf(NBString const& uri, NBString const& configDir);
    virtual void logAuthEvent(KRSLogConstants::EventType event, KRSLogSource& source, int context, void const* p1,
                              NBString const& text, void const* p2);
    virtual void logEx(KRSLogConstants::EventType event, KRSLogSource& source, int context);
    virtual void logDiagnostic(NBString const& text, short severity, int facility, int id);
    virtual void logApp(NBString const& uri, NBString const& text, short severity, int facility, int id);
    virtual bool quoteIfNecessary(NBString& value, bool force);
    virtual bool escapeIfNecessary(NBString& value);

    void setUpdateInterval(int milliseconds);
    void setRetryNumber(int count);
    void setRetrySleep(int milliseconds);
    void setRecordsNumber(int count);
    void allowLeaksHack(bool allow);

    // --- delivery ---------------------------------------------------------
    // To the system sinks, the echo and the diagnostic log.
    void trace(DiagnosticMessage const& message, short severity);
    // To the URI's sink, the echo and the URI's application log.
    void trace(NBString const& uri, DiagnosticMessage const& message, short severity);

    // A null sink unbinds; returns the sink bound before (null when none).
    DiagnosticLoggerSinkPtr registerSink(NBString const& uri, DiagnosticLoggerSinkPtr const& sink);
    int registerSystemSink(DiagnosticLoggerSinkPtr const& sink);
    void unregisterSystemSink(int index);
    // Ends URI sinks for good and drops every system sink.
    void clear();
    static void clearSinkMap();

    // One debug line to the echo and the diagnostic log, only while the echo
    // (or a trace file) is on.
    void debugTrace(wchar_t const* format, ...);

    static void logToConsole(bool on);
    static bool isLoggingToConsole();
    void setEnableSystemLogging(bool on) { m_systemLogging = on; }
    bool isSystemLoggingEnabled() const { return m_systemLogging; }

    static int getVerboseLevel();
    static NBString getVerboseTypesDesc(orx::util::VerboseLevel_ level);

    // Inline, so that the core library can turn errno into an exception
    // without linking the logging library.
    static int getLastNativeError() { return errno; }
    static boost::system::error_code getLastNativeErrorCode() { return getNativeErrorCode(errno); }
    static boost::system::error_code getNativeErrorCode(int error) {
        return boost::system::error_code(error, boost::system::system_category());
    }
    static boost::system::error_code getErrnoErrorCode(int error) {
        return boost::system::error_code(error, boost::system::generic_category());
    }
    static boost::system::error_code getErrnoErrorCode() { return getErrnoErrorCode(errno); }

    static NBString getAuthUri();
    static NBString getFileUri();
    // The URI up to and including its fourth '/'; empty with fewer.
    static NBString getUriPrefix(NBString const& uri);

    // The server-log writer this logger fronts.
    KRSLogger& getServerLogger() { return m_serverLogger; }

protected:
    DiagnosticLogger();

    // A URI message longer than one character more than this is echoed cut
    // to this length.
    static constexpr int kMaxEchoLength = 4095;

    // Guards the sink map and the system sinks; made on first use so that
    // start-up code of any file may log.
    static ForkSafeMutex& mutex();
    // Read by every logging thread while any thread may switch it.
    static std::atomic<bool> m_boolConsole;
    static NBString m_strFile;

private:
    DiagnosticLogger(DiagnosticLogger const&) = delete;
    DiagnosticLogger& operator=(DiagnosticLogger const&) = delete;

    void echo(NBString const& text, int maxLength);

    // A forked child whose parent's thread was changing the sinks at the
    // fork starts with none.
    static void forgetSinksInForkedChild(void* unused);

    static std::atomic<DiagnosticLogger*> m_instance;
    static DiagnoticLoggerVerboseInfo_ m_verboseInfo;
    static wchar_t const* const m_verboseTypesDesc[5];

    SinkMap* m_sinkMap;
    std::vector<DiagnosticLoggerSinkPtr> m_systemSinks;
    std::atomic<bool> m_systemLogging;
    KRSLogger m_serverLogger;
};
