/*
 * Parks one worker while its request runs elsewhere, and wakes it once the request is done: the
 * waiter calls suspend and the completer calls resume.
 */
#include "files/RequestContext.h"

#include <cstring>

#include "core/IWorker.h"
#include "core/NBAssert.h"
#include "core/ORXThreadMutexDelegate.h"

namespace {
char const kSource[] = "server/ORXSyncFileIo";
int const kNoWorkerLine = 79;
int const kUnheldWorkerLine = 85;
}  // namespace

RequestContext::RequestContext(IWorker* worker)
    : m_fd(-1), m_reserved(0), m_len(0), m_status(0), m_worker(worker), m_resumed(false) {
    std::memset(&m_stat, 0, sizeof m_stat);
    // Somebody else (the thread's slot, a fiber pool) must hold the worker
    // too, or it would end with this request.
    if (m_worker != nullptr && m_worker->_use() == 1) {
        orx::util::assertFailed(kSource, kUnheldWorkerLine);
    }
}

RequestContext::~RequestContext() {
    // The _use call in the constructor is matched by exactly one _release: in resume, or here when
    // resume never ran (a refused job).
    if (m_worker != nullptr && !m_resumed) {
        m_worker->_release();
    }
}

bool RequestContext::suspend() {
    if (m_worker != nullptr) {
        m_worker->suspend();
    }
    return true;
}

bool RequestContext::resume() {
    // The worker is copied and m_resumed is set before waking it: once woken, the caller may
    // destroy this context, so afterwards only the local copy is touched.
    IWorker* const worker = m_worker;
    m_resumed = true;
    if (worker != nullptr) {
        worker->resume();
        worker->_release();
    }
    return true;
}

IWorker* RequestContext::currentWorker() {
    IWorker* const worker = ORXThreadMutexDelegate::getCurrentWorker();
    if (worker == nullptr) {
        orx::util::assertFailed(kSource, kNoWorkerLine);
    }
    return worker;
}
