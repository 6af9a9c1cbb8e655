#pragma once

#include <utility>

#include "core/NBThreadPool.h"
#include "files/ORXSyncFileIo.h"
#include "files/RequestContext.h"

// Runs one bound file call on a pool thread; with a context, stores the
// call's result in it and wakes the waiting worker. A job that the pool
// deletes unrun (it shut down first) still keeps its word: a waited request
// completes with -1, so the waiting worker is never left parked; a close or
// removal whose caller was already told it would happen (nobody waits for
// it) is done there and then, on the thread that deletes the job.
template <class Call>
class OrxASyncIoHandler : public NBThreadPoolHandler {
public:
    OrxASyncIoHandler(Call call, RequestContext* context)
        : m_call(std::move(call)), m_context(context), m_owed(true) {}
    ~OrxASyncIoHandler() override {
        if (!m_owed) {
            return;
        }
        if (m_context != nullptr) {
            complete(-1);
        } else {
            m_call();
        }
    }

    void run() override {
        m_owed = false;
        complete(m_call());
    }

    // Hands the request back to its caller unanswered and undone (a job the
    // pool refused): the caller still owns the context and reports the
    // refusal itself.
    void forget() {
        m_owed = false;
        m_context = nullptr;
    }

private:
    void complete(int result) {
        RequestContext* const context = m_context;
        m_context = nullptr;
        if (context != nullptr) {
            context->setStatus(static_cast<unsigned>(result));
            context->resume();
        }
    }

    Call m_call;
    RequestContext* m_context;
    // Until it runs, the job owes its caller either an answer or, unwaited,
    // the call itself.
    bool m_owed;
};

// IOrxFileIo that keeps file system calls off the threads and fibers that ask
// for them: each call runs on a thread pool while the caller is parked (a
// fiber gives its thread back, a thread sleeps). A close or removal that is
// told not to wait returns 0 as soon as it is queued; it is done even when
// the pool shuts down before running it, and its result is dropped.
// Every operation gives -1 when the pool refuses the work (it is shutting
// down) or the caller has no worker; else the synchronous call's result.
class SimpleOrxASyncFileIo : public IOrxFileIo {
public:
    // The pool is not owned and must run jobs on threads of its own or, with
    // no threads, inside addWork. Plain-thread jobs of the same pool must not
    // call in: with every pool thread parked, nobody would run the calls.
    SimpleOrxASyncFileIo(NBThreadPool* pool, orx::util::VerboseLevel_ level);
    virtual ~SimpleOrxASyncFileIo() = default;

    int open(NBString const& path, int flags, int mode, struct stat64* st) override;
    int close(int fd, bool wait) override;
    int read(int fd, long offset, void* buffer, unsigned int length) override;
    int write(int fd, long offset, void const* buffer, unsigned int length) override;
    int fstat(int fd, struct stat64* st, Mode mode) override;
    int stat(NBString const& path, struct stat64* st, Mode mode) override;
    int remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool wait) override;
    int createDir(NBString const& path) override;
    int readDir(NBString const& path, std::vector<NBString>& names) override;
    int rename(NBString const& from, NBString const& to) override;
    int truncate(int fd, unsigned long length) override;

private:
    template <class Call>
    int doAsync(Call call, bool wait);

    NBThreadPool* m_pool;
    SimpleOrxSyncFileIo m_io;
    [[maybe_unused]] orx::util::VerboseLevel_ m_level;
};
