#include "core/ORXThreadMutexDelegate.h"

#include "core/NBAutoLock.h"
#include "core/NBStopAssert.h"
#include "core/TLS.h"
#include "core/ORXFiber.h"

namespace {

TLSID_t const kThreadWorkerSlot = 7;

}  // namespace

// The mutex is taken only around the flag, never for the delegate's whole
// life: the last reference may go on another thread (a completer that resumed
// it, or a holder of a registry entry), and a mutex must be unlocked by the
// thread that locked it.
ORXThreadMutexDelegate::ORXThreadMutexDelegate() : m_mutex(false), m_pWaitObj(nullptr), m_resumed(false) {}

ORXThreadMutexDelegate::~ORXThreadMutexDelegate() {
    NB_STOP_ASSERT(!m_pWaitObj);
}

bool ORXThreadMutexDelegate::suspend() {
    NBAutoLock lock(m_mutex);
    while (!m_resumed) {
        m_cond.waitForCondition(m_mutex);
    }
    m_resumed = false;
    return true;
}

bool ORXThreadMutexDelegate::restore() {
    NBAutoLock lock(m_mutex);
    m_resumed = true;
    m_cond.signalCondition();
    return true;
}

void ORXThreadMutexDelegate::__destroyContext(void* delegate) {
    if (delegate != nullptr) {
        static_cast<ORXThreadMutexDelegate*>(delegate)->_release();
    }
}

IWorker* ORXThreadMutexDelegate::getCurrentWorker() {
    if (ORXFiber* fiber = _ORXBaseFiber_::getCurrentFiber()) {
        return fiber;
    }
    if (void* worker = nbGetThreadSpecific(kThreadWorkerSlot)) {
        return static_cast<ORXThreadMutexDelegate*>(worker);
    }
    nbInitThreadSpecific();
    ORXThreadMutexDelegate* delegate = new ORXThreadMutexDelegate();
    delegate->_use();
    if (!nbSetThreadSpecific(kThreadWorkerSlot, delegate, &ORXThreadMutexDelegate::__destroyContext)) {
        delegate->_release();
        return nullptr;
    }
    return delegate;
}
