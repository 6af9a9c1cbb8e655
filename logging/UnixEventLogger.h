#pragma once

#include "logging/DiagnosticLogger.h"

// The diagnostic logger of this platform: the system log through
// openlog/syslog, and a fallback log file in the working directory.
class UnixEventLogger : public DiagnosticLogger {
public:
    // LOG_LOCAL0
    static constexpr int syslogFacility = 128;

    // Where system-log entries go; the default opens the system log with the
    // identity and writes the text. Replaceable so that delivery can be
    // observed without a running system logger.
    typedef void (*SystemLogWriter)(char const* identity, int option, int facility, int priority, char const* text);

    UnixEventLogger();
    ~UnixEventLogger() override;

    void log(DiagnosticMessage const& message, wchar_t const* uri = nullptr) override;
    NBString getLogMessageFileName() override;
    NBString getLastNativeErrorText() const override;
    NBString getNativeErrorText(unsigned int error) const override;

    // The fallback file: the text to standard error, then one line appended
    // to "./nimbar.log".
    virtual void log(wchar_t const* text);

    // System-log priority of a message severity.
    static int convertEventType(int severity);

    static SystemLogWriter setSystemLogWriter(SystemLogWriter writer);
    static void writeToSystemLog(char const* identity, int option, int facility, int priority, char const* text);

    // Longest system-log identity in bytes.
    static constexpr int kMaxIdentityLength = 127;
};
