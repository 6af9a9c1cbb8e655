#pragma once

#include <optional>

#include "core/ORXThreadUtils.h"
#include "files/IORXLog.h"
#include "files/IOrxFileAdaptor.h"
#include "files/ORXSyncFileIo.h"
#include "files/RequestContext.h"

struct CustomOrxSyncFileIoConfig {
    // Requests that may be parked on one object at once; 0 or less: no limit.
    int m_maxSuspended = 0;
    // Kept for the host; not read here.
    int m_reserved = 0;
};

// IOrxFileIo that hands every request to a file plug-in and parks the calling
// worker until the plug-in completes it. Failures are logged through the
// host's log and returned as -1. Paths reach the plug-in as the system's bytes
// of the name (NBSystemPath); a path without a byte form fails with EILSEQ
// before the plug-in sees it.
//
// The limit on parked requests is applied before the plug-in sees a request:
// one refused at the limit is never handed out, so the plug-in never
// completes a context that is gone.
class CustomOrxSyncFileIo : public IOrxFileIo {
public:
    enum { kLimitFacility = 263, kLimitMessage = 1406 };

    // Neither the adaptor nor the log is owned; a null log logs nothing.
    CustomOrxSyncFileIo(IOrxFileAdaptor* adaptor, IORXLog* log, CustomOrxSyncFileIoConfig const& config);
    virtual ~CustomOrxSyncFileIo() = default;
    CustomOrxSyncFileIo(CustomOrxSyncFileIo const&) = delete;
    CustomOrxSyncFileIo& operator=(CustomOrxSyncFileIo const&) = delete;

    int open(NBString const& path, int flags, int mode, struct stat64* st) override;
    int close(int fd, bool wait) override;
    // A plug-in that reports more bytes than were asked for is logged, and
    // the count is cut to the length asked for: no caller reads past its
    // buffer. A length above INT_MAX is cut to INT_MAX.
    int read(int fd, long offset, void* buffer, unsigned int length) override;
    int write(int fd, long offset, void const* buffer, unsigned int length) override;
    int fstat(int fd, struct stat64* st, Mode mode) override;
    int stat(NBString const& path, struct stat64* st, Mode mode) override;
    int remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool wait) override;
    int createDir(NBString const& path) override;
    // The plug-in lists a directory as the content of the directory opened
    // for reading: names separated by '\n', each as the system's bytes.
    int readDir(NBString const& path, std::vector<NBString>& names) override;
    // On the local file system: a plain adaptor cannot rename or truncate.
    int rename(NBString const& from, NBString const& to) override;
    int truncate(int fd, unsigned long length) override;

    // Parks the worker of an admitted request until the plug-in completes
    // it, then gives its place back; true.
    bool suspend(RequestContext& context);

    int getSuspendedCount() const;

protected:
    // How an operation's request went; the status of a completed request is
    // in the context.
    enum Outcome { OUTCOME_NO_WORKER, OUTCOME_LIMIT, OUTCOME_REFUSED, OUTCOME_COMPLETED };

    // Finds the worker, takes a place under the limit, hands the request to
    // the plug-in (issue returns the adaptor's result; negative is refused
    // unless anyNonZeroRefuses) and parks until it completes.
    template <class Issue>
    Outcome request(std::optional<RequestContext>& context, Issue issue, bool anyNonZeroRefuses = false);

    // A read or write of length bytes through issue: failures and an
    // over-long count are logged under the operation's name; the count comes
    // back cut to length, or -1.
    template <class Issue>
    int transfer(wchar_t const* operation, int fd, long offset, unsigned length, Issue issue);

    void logText(NBString const& text, int level) const;

    IORXLog* m_log;
    IOrxFileAdaptor* m_adaptor;

private:
    // Takes a place for one more parked request, or logs the limit message.
    bool admit();
    void leave();

    mutable NBThreadOnlyMutex m_suspendLock;
    int m_suspended;
    CustomOrxSyncFileIoConfig m_config;
};

// The same for a version-2 adaptor, which renames and truncates itself.
class CustomOrxSyncFileIo2 : public CustomOrxSyncFileIo {
public:
    // A version below 0x20000 is told to upgrade, through the log.
    CustomOrxSyncFileIo2(IOrxFileAdaptor2* adaptor, IORXLog* log, CustomOrxSyncFileIoConfig const& config,
                         unsigned version);

    int rename(NBString const& from, NBString const& to) override;
    int truncate(int fd, unsigned long length) override;

private:
    IOrxFileAdaptor2* m_adaptor2;
};
