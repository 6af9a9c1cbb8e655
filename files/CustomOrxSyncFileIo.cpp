/*
 * Carries out synchronous file operations through a plug-in adaptor that completes its requests on
 * its own. Each request creates a RequestContext for the current worker, issues the call with it
 * and suspends the worker. Status, descriptor, byte count or stat are then read from that context.
 * A counter under m_suspendLock limits how many workers wait at once; m_maxSuspended of 0 or less
 * means no limit. A path that is not valid is refused with EILSEQ before any request. readDir
 * reads a listing through open and read, one name per line. The second class sends rename and
 * truncate to the plug-in; the first class has NBFileUtil do them.
 */
#include "files/CustomOrxSyncFileIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/NBAssert.h"
#include "core/NBAutoLock.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"

namespace {

// Bytes asked for per read of a directory listing; a longer listing takes several reads (see
// readDir).
unsigned const kDirListRequest = 16384;
int const kDirOpenFlags = 2;
int const kDirOpenMode = 0x100;

// Cuts a reported count to what was asked for, so that no caller reads past
// its buffer.
int boundedCount(unsigned received, unsigned asked) {
    // Asked 4096 and told 5000 gives 4096. The cast cannot go negative because asked is at most
    // INT_MAX (requestLength).
    return static_cast<int>(received > asked ? asked : received);
}

// A path that stands for no bytes never reaches the plug-in, as it never
// reaches the local file system.
int refuseName() {
    // errno carries EILSEQ (an illegal byte sequence); nothing is counted or issued.
    errno = EILSEQ;
    return -1;
}

// As in the local implementation, a request above INT_MAX bytes is cut so
// that its count can never come back negative.
unsigned requestLength(unsigned length) {
    // A request of 0xFFFFFFFF bytes becomes 2147483647.
    return std::min(length, static_cast<unsigned>(INT_MAX));
}

}  // namespace

CustomOrxSyncFileIo::CustomOrxSyncFileIo(IOrxFileAdaptor* adaptor, IORXLog* log,
                                         CustomOrxSyncFileIoConfig const& config)
    : m_log(log), m_adaptor(adaptor), m_suspendLock(true), m_suspended(0), m_config(config) {}

// Does nothing when no log was given.
void CustomOrxSyncFileIo::logText(NBString const& text, int level) const {
    if (m_log != nullptr) {
        m_log->logText(NBString::EMPTY, text, level, 0);
    }
}

// Counts a request in before it is issued. With a limit of 2 and two workers suspended, a third
// request is turned away with a warning, and its caller returns -1. The warning is written after
// the lock has been released.
bool CustomOrxSyncFileIo::admit() {
    {
        NBAutoLock lock(m_suspendLock);
        if (m_config.m_maxSuspended <= 0 || m_suspended < m_config.m_maxSuspended) {
            ++m_suspended;
            return true;
        }
    }
    if (m_log != nullptr) {
        m_log->logCatalog(kLimitFacility, kLimitMessage, NBString::toString(m_config.m_maxSuspended),
                          IORXLog::LEVEL_WARNING);
    }
    return false;
}

// Exactly once for each admit that returned true: after a refused issue, or once the worker has
// been suspended.
void CustomOrxSyncFileIo::leave() {
    NBAutoLock lock(m_suspendLock);
    --m_suspended;
}

int CustomOrxSyncFileIo::getSuspendedCount() const {
    NBAutoLock lock(m_suspendLock);
    return m_suspended;
}

// The count is left only after context.suspend(), so a worker counts against the limit for the
// whole time it waits. The caller reads the results from the context once this returns.
bool CustomOrxSyncFileIo::suspend(RequestContext& context) {
    context.suspend();
    leave();
    return true;
}

template <class Issue>
CustomOrxSyncFileIo::Outcome CustomOrxSyncFileIo::request(std::optional<RequestContext>& context, Issue issue,
                                                          bool anyNonZeroRefuses) {
    // With no adaptor or no current worker there is nothing to suspend: that case is reported
    // through assertFailed and nothing is counted.
    IWorker* const worker = m_adaptor != nullptr ? RequestContext::currentWorker() : nullptr;
    if (worker == nullptr) {
        orx::util::assertFailed(__FILE__, __LINE__);
        return OUTCOME_NO_WORKER;
    }
    if (!admit()) {
        return OUTCOME_LIMIT;
    }
    // The context lives in the caller's optional, so it outlives this call; the caller reads
    // status, length, stat or descriptor from it afterwards.
    context.emplace(worker);
    int const result = issue(&*context);
    // By default, only a negative return refuses. When anyNonZeroRefuses is set (rename and
    // truncate of the second interface), any return other than 0 refuses.
    if (anyNonZeroRefuses ? result != 0 : result < 0) {
        leave();
        return OUTCOME_REFUSED;
    }
    // The plug-in owns the context until it resumes the worker.
    suspend(*context);
    return OUTCOME_COMPLETED;
}

int CustomOrxSyncFileIo::open(NBString const& path, int flags, int mode, struct stat64* st) {
    NBSystemPath const name(path);
    if (!name.isValid()) {
        return refuseName();
    }
    // A zeroed block of kBlockWords words is passed to the plug-in only when a stat is wanted;
    // otherwise it gets null and 0. The stat itself is copied from the context.
    std::uint32_t block[IOrxFileAdaptor::kBlockWords] = {0};
    std::optional<RequestContext> context;
    Outcome const outcome = request(context, [&](RequestContext* ctx) {
        return st != nullptr ? m_adaptor->open(name.c_str(), flags, mode, block, IOrxFileAdaptor::kBlockWords, ctx)
                             : m_adaptor->open(name.c_str(), flags, mode, nullptr, 0, ctx);
    });
    // Only a refusal is logged here: a refused admission was already warned about and a missing
    // worker asserted. All three give -1.
    if (outcome == OUTCOME_REFUSED) {
        logText(NBString::formatString(L"OPEN failed file=%S, flags=%d, mode=%d", path.c_str(), flags, mode),
                IORXLog::LEVEL_ERROR);
    }
    if (outcome != OUTCOME_COMPLETED) {
        return -1;
    }
    if (context->getStatus() != 0) {
        logText(NBString::formatString(L"OPEN failed file=%S, flags=%d, mode=%d, err=%u", path.c_str(), flags, mode,
                                       context->getStatus()),
                IORXLog::LEVEL_ERROR);
        return -1;
    }
    if (st != nullptr) {
        std::memcpy(st, context->getStat(), sizeof *st);
    }
    int const fd = context->getFd();
    // A negative descriptor with a zero status is logged as a warning but still returned
    // unchanged.
    if (fd < 0) {
        logText(NBString::formatString(L"OPEN warning file=%S, flags=%d, mode=%d err=%d", path.c_str(), flags, mode, fd),
                IORXLog::LEVEL_WARNING);
    }
    return fd;
}

int CustomOrxSyncFileIo::close(int fd, bool wait) {
    // Without wait, the close is issued with no context. It is neither counted against the limit
    // nor waited on, and only a negative adaptor return fails it.
    if (!wait) {
        if (m_adaptor == nullptr) {
            orx::util::assertFailed(__FILE__, __LINE__);
            return -1;
        }
        return m_adaptor->close(fd, nullptr) < 0 ? -1 : 0;
    }
    std::optional<RequestContext> context;
    Outcome const outcome = request(context, [&](RequestContext* ctx) { return m_adaptor->close(fd, ctx); });
    // Unlike open, a refused close is not logged; only a nonzero status is.
    if (outcome != OUTCOME_COMPLETED) {
        return -1;
    }
    if (context->getStatus() != 0) {
        logText(NBString::formatString(L"CLOSE failed fd=%d, err=%u", fd, context->getStatus()), IORXLog::LEVEL_ERROR);
        return -1;
    }
    return 0;
}

template <class Issue>
int CustomOrxSyncFileIo::transfer(wchar_t const* operation, int fd, long offset, unsigned length, Issue issue) {
    // Widened for the %lld of the log formats.
    long long const at = offset;
    std::optional<RequestContext> context;
    Outcome const outcome = request(context, issue);
    if (outcome == OUTCOME_REFUSED) {
        logText(NBString::formatString(L"%ls failed fd=%d, len=%u, uOffset=%lld", operation, fd, length, at),
                IORXLog::LEVEL_ERROR);
    }
    if (outcome != OUTCOME_COMPLETED) {
        return -1;
    }
    if (context->getStatus() != 0) {
        logText(NBString::formatString(L"%ls failed fd=%d, len=%u, uOffset=%lld, err=%u", operation, fd, length, at,
                                       context->getStatus()),
                IORXLog::LEVEL_ERROR);
        return -1;
    }
    unsigned const received = context->getLen();
    // A reported count above the request is logged, then cut to the request by boundedCount.
    if (received > length) {
        logText(NBString::formatString(L"%ls warning fd=%d, req=%u rec=%d uOffset=%lld", operation, fd, length,
                                       static_cast<int>(received), at),
                IORXLog::LEVEL_WARNING);
    }
    return boundedCount(received, length);
}

int CustomOrxSyncFileIo::read(int fd, long offset, void* buffer, unsigned int requested) {
    if (buffer == nullptr) {
        orx::util::assertFailed(__FILE__, __LINE__);
        return -1;
    }
    // The cap is applied before issuing, so the plug-in, the logs and the bound on the result all
    // use the same length.
    unsigned const length = requestLength(requested);
    return transfer(L"READ", fd, offset, length,
                    [&](RequestContext* ctx) { return m_adaptor->read(fd, offset, buffer, length, ctx); });
}

int CustomOrxSyncFileIo::write(int fd, long offset, void const* buffer, unsigned int requested) {
    if (buffer == nullptr) {
        orx::util::assertFailed(__FILE__, __LINE__);
        return -1;
    }
    unsigned const length = requestLength(requested);
    return transfer(L"WRITE", fd, offset, length,
                    [&](RequestContext* ctx) { return m_adaptor->write(fd, offset, buffer, length, ctx); });
}

int CustomOrxSyncFileIo::fstat(int fd, struct stat64* st, Mode mode) {
    if (st == nullptr) {
        orx::util::assertFailed(__FILE__, __LINE__);
        return -1;
    }
    std::uint32_t block[IOrxFileAdaptor::kBlockWords] = {0};
    std::optional<RequestContext> context;
    Outcome const outcome = request(context, [&](RequestContext* ctx) {
        return m_adaptor->fstat(fd, block, IOrxFileAdaptor::kBlockWords, ctx);
    });
    if (outcome == OUTCOME_REFUSED) {
        logText(NBString::formatString(L"FSTAT failed fd=%d", fd), IORXLog::LEVEL_ERROR);
    }
    if (outcome != OUTCOME_COMPLETED) {
        return -1;
    }
    if (context->getStatus() != 0) {
        logText(NBString::formatString(L"FSTAT failed fd=%d, err=%u", fd, context->getStatus()), IORXLog::LEVEL_ERROR);
        return -1;
    }
    // The stat is copied before the mode is checked, so on a mismatch st already holds what the
    // plug-in returned while -1 is returned.
    std::memcpy(st, context->getStat(), sizeof *st);
    if (!SimpleOrxSyncFileIo::matchesMode(*st, mode)) {
        logText(NBString::formatString(L"Incorrect st_mode in FSTAT returned: st_mode=%llx fhandle=%d",
                                       static_cast<unsigned long long>(st->st_mode), fd),
                IORXLog::LEVEL_ERROR);
        return -1;
    }
    return 0;
}

int CustomOrxSyncFileIo::stat(NBString const& path, struct stat64* st, Mode mode) {
    if (st == nullptr) {
        orx::util::assertFailed(__FILE__, __LINE__);
        return -1;
    }
    NBSystemPath const name(path);
    if (!name.isValid()) {
        return refuseName();
    }
    std::uint32_t block[IOrxFileAdaptor::kBlockWords] = {0};
    std::optional<RequestContext> context;
    Outcome const outcome = request(context, [&](RequestContext* ctx) {
        return m_adaptor->stat(name.c_str(), block, IOrxFileAdaptor::kBlockWords, ctx);
    });
    // A refused request or a nonzero status gives -1 with no log entry, unlike fstat; only a wrong
    // mode is logged.
    if (outcome != OUTCOME_COMPLETED || context->getStatus() != 0) {
        return -1;
    }
    std::memcpy(st, context->getStat(), sizeof *st);
    if (!SimpleOrxSyncFileIo::matchesMode(*st, mode)) {
        logText(NBString::formatString(L"Incorrect st_mode in STAT returned: st_mode=%llx fname=%S",
                                       static_cast<unsigned long long>(st->st_mode), path.c_str()),
                IORXLog::LEVEL_ERROR);
        return -1;
    }
    return 0;
}

int CustomOrxSyncFileIo::remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool wait) {
    NBSystemPath const name(path);
    if (!name.isValid()) {
        return refuseName();
    }
    // The no-wait path is like close's: no context, nothing counted against the limit, and only a
    // negative adaptor return fails it, here with a log entry.
    if (!wait) {
        if (m_adaptor == nullptr) {
            orx::util::assertFailed(__FILE__, __LINE__);
            return -1;
        }
        if (m_adaptor->remove(name.c_str(), flags, nullptr) < 0) {
            logText(NBString::formatString(L"REMOVE error file=%S", path.c_str()), IORXLog::LEVEL_ERROR);
            return -1;
        }
        return 0;
    }
    std::optional<RequestContext> context;
    Outcome const outcome =
        request(context, [&](RequestContext* ctx) { return m_adaptor->remove(name.c_str(), flags, ctx); });
    if (outcome == OUTCOME_REFUSED) {
        logText(NBString::formatString(L"REMOVE error file=%S", path.c_str()), IORXLog::LEVEL_ERROR);
    }
    if (outcome != OUTCOME_COMPLETED) {
        return -1;
    }
    if (context->getStatus() != 0) {
        logText(NBString::formatString(L"REMOVE error file=%S, err=%u", path.c_str(), context->getStatus()),
                IORXLog::LEVEL_ERROR);
        return -1;
    }
    return 0;
}

int CustomOrxSyncFileIo::createDir(NBString const& path) {
    NBSystemPath const name(path);
    if (!name.isValid()) {
        return refuseName();
    }
    std::optional<RequestContext> context;
    Outcome const outcome = request(context, [&](RequestContext* ctx) { return m_adaptor->createDir(name.c_str(), ctx); });
    if (outcome == OUTCOME_REFUSED) {
        logText(NBString::formatString(L"CREATEDIR failed file=%S", path.c_str()), IORXLog::LEVEL_ERROR);
    }
    if (outcome != OUTCOME_COMPLETED) {
        return -1;
    }
    if (context->getStatus() != 0) {
        logText(NBString::formatString(L"CREATEDIR failed file=%S, err=%u", path.c_str(), context->getStatus()),
                IORXLog::LEVEL_ERROR);
        return -1;
    }
    return 0;
}

int CustomOrxSyncFileIo::readDir(NBString const& path, std::vector<NBString>& names) {
    // An empty path gives -1 before anything is opened or logged.
    if (path.isEmpty()) {
        return -1;
    }
    struct stat64 st;
    std::memset(&st, 0, sizeof st);
    IoAutoFile file(this, path, kDirOpenFlags, kDirOpenMode, &st);
    if (file.get() < 0) {
        return file.get();
    }
    // 0xF000 masks the POSIX file-type bits of st_mode, and 0x4000 is the directory type; anything
    // else is refused.
    if ((st.st_mode & 0xF000) != 0x4000) {
        logText(NBString::formatString(L"Incorrect st_mode in STAT returned: st_mode=%llx fname=%S",
                                       static_cast<unsigned long long>(st.st_mode), path.c_str()),
                IORXLog::LEVEL_ERROR);
        return -1;
    }
    // Lines may continue across reads: bytes after the last line break wait
    // for the next read.
    std::string pending;
    auto takeLine = [&names](std::string const& line) {
        if (!line.empty()) {
            names.push_back(NBSystemPath::toNBString(line.data(), line.size()));
        }
    };
    std::string buffer(kDirListRequest, '\0');
    long offset = 0;
    int result;
    for (;;) {
        // Each read starts where the last one ended. The loop stops on 0 (end of the listing) or
        // -1 (a failure), and that last result is what readDir returns, so names may already hold
        // entries read before a failure.
        result = read(file.get(), offset, &buffer[0], kDirListRequest);
        if (result < 1) {
            break;
        }
        offset += result;
        pending.append(buffer.data(), static_cast<size_t>(result));
        size_t start = 0;
        // Lines break on '\n' only: with reads of "a\nb" and then "c\n", the first read yields "a"
        // and keeps "b", and the second yields "bc".
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            takeLine(pending.substr(start, end - start));
        }
        // Only the unfinished tail stays pending.
        pending.erase(0, start);
    }
    // A last line without a line break is still taken; empty lines are never added.
    takeLine(pending);
    return result;
}

int CustomOrxSyncFileIo::rename(NBString const& from, NBString const& to) {
    // This interface has no rename call: NBFileUtil does the rename, overwriting the target,
    // rather than the plug-in. Any nonzero result becomes -1.
    return orx::util::NBFileUtil::renameAndOverwrite(from, to) != 0 ? -1 : 0;
}

int CustomOrxSyncFileIo::truncate(int fd, unsigned long length) {
    // Likewise done by NBFileUtil on the descriptor rather than the plug-in; any nonzero result
    // becomes -1.
    return orx::util::NBFileUtil::truncate(fd, orx::util::FilePos(length)) != 0 ? -1 : 0;
}

CustomOrxSyncFileIo2::CustomOrxSyncFileIo2(IOrxFileAdaptor2* adaptor, IORXLog* log,
                                           CustomOrxSyncFileIoConfig const& config, unsigned version)
    : CustomOrxSyncFileIo(adaptor, log, config), m_adaptor2(adaptor) {
    // A version below 0x20000 only logs a warning; the second interface is used regardless.
    if (version < 0x20000) {
        logText(NBString(L"File Plugin uses updated interface, version should be upgraded to 2 or later"),
                IORXLog::LEVEL_WARNING);
    }
}

// Both names must be valid before anything is issued. Any nonzero plug-in return refuses, and
// every failure (refused, over the limit or with a nonzero status) gives -1 without a log entry.
int CustomOrxSyncFileIo2::rename(NBString const& from, NBString const& to) {
    NBSystemPath const source(from);
    NBSystemPath const target(to);
    if (!source.isValid() || !target.isValid()) {
        return refuseName();
    }
    std::optional<RequestContext> context;
    Outcome const outcome = request(
        context, [&](RequestContext* ctx) { return m_adaptor2->rename(source.c_str(), target.c_str(), ctx); }, true);
    return outcome == OUTCOME_COMPLETED && context->getStatus() == 0 ? 0 : -1;
}

// Sent to the plug-in rather than NBFileUtil; as with rename, any failure gives -1 without a log
// entry.
int CustomOrxSyncFileIo2::truncate(int fd, unsigned long length) {
    std::optional<RequestContext> context;
    Outcome const outcome =
        request(context, [&](RequestContext* ctx) { return m_adaptor2->truncate(fd, length, ctx); }, true);
    return outcome == OUTCOME_COMPLETED && context->getStatus() == 0 ? 0 : -1;
}
