/*
 * Moves each file call off the calling worker: every method binds the matching SimpleOrxSyncFileIo
 * call into a lambda and hands it to doAsync, which wraps it in an OrxASyncIoHandler and queues it
 * on the pool. A waiting caller gets a RequestContext in doAsync's own frame, parks on it, and
 * reads back the result the handler stored there. An unwaited close or removal returns 0 as soon
 * as it is queued.
 */
#include "files/ORXASyncFileIo.h"

#include <optional>

#include "core/NBAssert.h"

namespace {
char const kSource[] = "server/ORXSyncFileIo";
int const kNoPoolLine = 343;
int const kNoWorkerLine = 98;
}  // namespace

SimpleOrxASyncFileIo::SimpleOrxASyncFileIo(NBThreadPool* pool, orx::util::VerboseLevel_ level)
    : m_pool(pool), m_io(level), m_level(level) {
    // doAsync checks the pool again, so if a null pool gets past this assertion, every call gives
    // -1.
    if (m_pool == nullptr) {
        orx::util::assertFailed(kSource, kNoPoolLine);
    }
}

template <class Call>
int SimpleOrxASyncFileIo::doAsync(Call call, bool wait) {
    if (m_pool == nullptr) {
        return -1;
    }
    // Only a caller that waits needs a context to be parked on.
    std::optional<RequestContext> context;
    if (wait) {
        IWorker* const worker = RequestContext::currentWorker();
        // currentWorker already asserts on null; this check also turns that case into -1 rather
        // than parking on nothing.
        if (worker == nullptr) {
            orx::util::assertFailed(kSource, kNoWorkerLine);
            return -1;
        }
        context.emplace(worker);
    }
    // An unwaited job gets a null context, so its handler runs the call and drops the result.
    auto* handler = new OrxASyncIoHandler<Call>(std::move(call), context ? &*context : nullptr);
    // On refusal, forget comes first so that the handler's destructor neither completes the
    // context nor runs the call; the context's own destructor then gives back the worker it holds.
    if (!m_pool->addWork(handler)) {
        handler->forget();
        delete handler;
        return -1;
    }
    if (!context) {
        return 0;
    }
    // This returns only after the handler has stored the status and resumed the worker. The status
    // travels as unsigned: a result of -1 is stored as 4294967295 and comes back as -1 through the
    // int cast.
    context->suspend();
    return static_cast<int>(context->getStatus());
}

// Each bound call owns a copy of the synchronous implementation and of every
// argument except the caller's buffers, record and vector, which a waiting
// caller keeps alive until the call returns.

int SimpleOrxASyncFileIo::open(NBString const& path, int flags, int mode, struct stat64* st) {
    return doAsync([io = m_io, path = NBString(path), flags, mode, st]() mutable { return io.open(path, flags, mode, st); },
                   true);
}

int SimpleOrxASyncFileIo::close(int fd, bool wait) {
    // The job passes true, but the synchronous close ignores it; here the flag only decides
    // whether doAsync parks the caller.
    return doAsync([io = m_io, fd]() mutable { return io.close(fd, true); }, wait);
}

int SimpleOrxASyncFileIo::read(int fd, long offset, void* buffer, unsigned int length) {
    return doAsync([io = m_io, fd, offset, buffer, length]() mutable { return io.read(fd, offset, buffer, length); },
                   true);
}

int SimpleOrxASyncFileIo::write(int fd, long offset, void const* buffer, unsigned int length) {
    return doAsync([io = m_io, fd, offset, buffer, length]() mutable { return io.write(fd, offset, buffer, length); },
                   true);
}

int SimpleOrxASyncFileIo::fstat(int fd, struct stat64* st, Mode mode) {
    return doAsync([io = m_io, fd, st, mode]() mutable { return io.fstat(fd, st, mode); }, true);
}

int SimpleOrxASyncFileIo::stat(NBString const& path, struct stat64* st, Mode mode) {
    return doAsync([io = m_io, path = NBString(path), st, mode]() mutable { return io.stat(path, st, mode); }, true);
}

int SimpleOrxASyncFileIo::remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool wait) {
    return doAsync([io = m_io, path = NBString(path), flags]() mutable { return io.remove(path, flags, true); }, wait);
}

int SimpleOrxASyncFileIo::createDir(NBString const& path) {
    return doAsync([io = m_io, path = NBString(path)]() mutable { return io.createDir(path); }, true);
}

int SimpleOrxASyncFileIo::readDir(NBString const& path, std::vector<NBString>& names) {
    return doAsync([io = m_io, path = NBString(path), &names]() mutable { return io.readDir(path, names); }, true);
}

int SimpleOrxASyncFileIo::rename(NBString const& from, NBString const& to) {
    return doAsync([io = m_io, from = NBString(from), to = NBString(to)]() mutable { return io.rename(from, to); },
                   true);
}

int SimpleOrxASyncFileIo::truncate(int fd, unsigned long length) {
    return doAsync([io = m_io, fd, length]() mutable { return io.truncate(fd, length); }, true);
}
