#pragma once

#include <sys/stat.h>

#include <cstdint>

class IWorker;

// One pending file request, shared by the worker that waits for it and the
// party that completes it (a thread-pool job or a file plug-in). The
// completer fills what the request yields, sets the status and calls resume()
// exactly once; the waiter parks in suspend() until then and reads the
// results afterwards.
//
// The context holds a reference on the worker from the start, so a request
// completed before its worker has parked (on the worker's own thread, or by a
// fast plug-in) neither wakes a freed worker nor loses the wake-up: the
// worker's next suspend returns at once.
class RequestContext {
public:
    explicit RequestContext(IWorker* worker);
    ~RequestContext();
    RequestContext(RequestContext const&) = delete;
    RequestContext& operator=(RequestContext const&) = delete;

    int getFd() const { return m_fd; }
    unsigned getLen() const { return m_len; }
    struct stat64* getStat() { return &m_stat; }
    unsigned getStatus() const { return m_status; }
    void setStatus(unsigned status) { m_status = status; }
    // For completers: what open and read/write yield.
    void setFd(int fd) { m_fd = fd; }
    void setLen(unsigned length) { m_len = length; }

    // Parks the waiting worker until resume(); true.
    bool suspend();
    // Wakes the waiting worker; the context may be gone as soon as this has
    // woken it. true.
    bool resume();

    // The calling thread's worker: its running fiber, else its thread's
    // worker, else a new thread delegate kept in the thread's slot. Null
    // (reported) when none can be had.
    static IWorker* currentWorker();

private:
    int m_fd;
    [[maybe_unused]] std::uint64_t m_reserved;
    unsigned m_len;
    struct stat64 m_stat;
    unsigned m_status;
    IWorker* m_worker;
    // Set by resume before it wakes the worker: the reference then goes
    // with the wake-up, not with the context.
    bool m_resumed;
};
