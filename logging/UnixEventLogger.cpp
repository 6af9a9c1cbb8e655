/*
 * Sends each diagnostic message to the system log when that is enabled, then always to trace.
 * System-log delivery goes through a writer pointer that can be swapped at run time; the default
 * writer opens the log under the message's facility name and writes the text. convertEventType
 * maps severities to syslog priorities. getNativeErrorText turns errno values into text. The
 * text-only log writes to standard error and appends a line to a file in the working directory.
 */
#include "logging/UnixEventLogger.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>

#include "core/ForkSafeMutex.h"
#include "core/NBLocaleString.h"
#include "core/NBStrUtil.h"
#include "files/NBFileUtil.h"
#include "logging/ResourceMap.h"

namespace {

// Atomic, so one thread can swap the writer while another is calling log.
std::atomic<UnixEventLogger::SystemLogWriter> s_systemLogWriter{&UnixEventLogger::writeToSystemLog};

}  // namespace

UnixEventLogger::UnixEventLogger() {}

UnixEventLogger::~UnixEventLogger() {}

void UnixEventLogger::writeToSystemLog(char const* identity, int option, int facility, int priority,
                                       char const* text) {
    // openlog keeps the identity pointer for later messages, so the identity
    // lives in one process-wide buffer; the lock keeps one thread from
    // rewriting it while another writes under it. Each message writes it
    // afresh, so a forked child needs nothing of what the lock guarded.
    static std::atomic<ForkSafeMutex*> s_mutex{nullptr};
    static orx::util::OwningProcess s_mutexMaker{orx::util::OwningProcess::Nobody()};
    static char s_identity[kMaxIdentityLength + 1];
    // The mutex is created on first use and then shared by every call in the process.
    std::lock_guard<ForkSafeMutex> lock(orx::util::madeOnce(s_mutex, s_mutexMaker, [] { return new ForkSafeMutex(false); }));
    // strncpy leaves no terminator when the identity is 127 bytes or longer, so the next line
    // always sets one; longer identities are cut to 127 bytes.
    std::strncpy(s_identity, identity, kMaxIdentityLength);
    s_identity[kMaxIdentityLength] = '\0';
    ::openlog(s_identity, option, facility);
    ::syslog(priority | facility, "%s", text);
}

UnixEventLogger::SystemLogWriter UnixEventLogger::setSystemLogWriter(SystemLogWriter writer) {
    // A null writer restores the default. The previous writer is returned so the caller can put it
    // back afterwards.
    return s_systemLogWriter.exchange(writer != nullptr ? writer : &UnixEventLogger::writeToSystemLog);
}

// Severities 0 and 1 map to LOG_NOTICE and LOG_INFO, for example. Any value that matches no case
// also gets LOG_NOTICE.
int UnixEventLogger::convertEventType(int severity) {
    switch (severity) {
        case 0:
            return LOG_NOTICE;
        case 1:
            return LOG_INFO;
        case DiagnosticMessage::Warning:
            return LOG_WARNING;
        case DiagnosticMessage::Error:
            return LOG_ERR;
        case DiagnosticMessage::Debug:
            return LOG_DEBUG;
        default:
            // An unknown severity must not page an operator as an emergency.
            return LOG_NOTICE;
    }
}

void UnixEventLogger::log(DiagnosticMessage const& message, wchar_t const* uri) {
    if (isSystemLoggingEnabled()) {
        NBLocaleString const name(message.getFacilityName());
        char identity[kMaxIdentityLength + 1];
        std::strncpy(identity, name.c_str(), kMaxIdentityLength);
        // The facility name in locale bytes is cut to kMaxIdentityLength here; the default writer
        // cuts it again into its shared buffer.
        identity[kMaxIdentityLength] = '\0';
        NBLocaleString const text(message.getString());
        s_systemLogWriter.load()(identity, LOG_PID, syslogFacility, convertEventType(message.getSeverity()),
                                 text.c_str());
    }
    // Tracing happens whether or not the system log is enabled. A non-null uri selects the trace
    // overload that takes it.
    if (uri != nullptr) {
        trace(NBString(uri), message, static_cast<short>(message.getSeverity()));
    } else {
        trace(message, static_cast<short>(message.getSeverity()));
    }
}

NBString UnixEventLogger::getLogMessageFileName() { return ResourceMap::getDefaultMessageModulePath(); }

NBString UnixEventLogger::getLastNativeErrorText() const { return getNativeErrorText(errno); }

NBString UnixEventLogger::getNativeErrorText(unsigned int error) const {
    int const number = static_cast<int>(error);
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    char const* text = strerror_r(number, buffer, sizeof buffer);
    // The result is the error text, a space, then the decimal number, for example "<text> 13" for
    // errno 13.
    return NBLocaleString(text).toNBString() + L' ' + NBString::toString(number);
}

void UnixEventLogger::log(wchar_t const* text) {
    if (text == nullptr) {
        return;
    }
    // Standard error gets the text even when the file below cannot be opened.
    NBStrUtil::fprintf(stderr, L"%S", text);
    // The path is relative to the current working directory. Mode "a+" creates the file if needed
    // and adds every write at the end.
    FILE* file = orx::util::NBFileUtil::fopen(NBString(L"./nimbar.log"), "a+");
    if (file == nullptr) {
        return;
    }
    wchar_t stamp[128];
    time_t const now = std::time(nullptr);
    tm fields;
    localtime_r(&now, &fields);
    // wcsftime returns 0 when the stamp does not fit, and the buffer's contents are then
    // undefined, so the stamp is cleared instead.
    if (std::wcsftime(stamp, sizeof stamp / sizeof stamp[0], L"%Y-%m-%d %X >", &fields) == 0) {
        stamp[0] = L'\0';
    }
    // %8.8d pads the pid with zeros to at least eight digits, so pid 4242 is written as
    // "00004242".
    NBStrUtil::fprintf(file, L"%8.8d %S %S\n", static_cast<int>(::getpid()), stamp, text);
    // The file is opened and closed on every call, so no handle stays open between calls.
    orx::util::NBFileUtil::fclose(file);
}
