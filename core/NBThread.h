#pragma once

#include <functional>

#include "core/NBObject.h"
#include "core/ORXThreadMutexDelegate.h"

// A thread started by nbCreateThread, as a worker. Copies carry the thread's
// identity (id, process id, last CPU) but each has its own parking part.
class NBThread : public ORXThreadMutexDelegate {
public:
    // Identifies the calling thread.
    NBThread();
    NBThread(NBThread const& other);
    NBThread& operator=(NBThread const& other);

    int getWorkerType() const override { return WORKER_THREAD; }

    unsigned long getThreadID() const { return m_threadID; }
    int getProcessID() const { return m_processID; }
    long getLastCPU() const { return m_lastCPU; }
    void setLastCPU(long cpu) { m_lastCPU = cpu; }

    bool operator==(NBThread const& other) const { return m_threadID == other.m_threadID; }
    bool operator!=(NBThread const& other) const { return m_threadID != other.m_threadID; }

    // Whether threads and pools asked to run work in fibers do so.
    static bool s_bUseFibers;

private:
    unsigned long m_threadID;
    int m_processID;
    long m_lastCPU;
};

bool operator<(NBThread const& a, NBThread const& b);
bool operator>(NBThread const& a, NBThread const& b);

class NBThreadPtr : public NBPtr<NBThread, NBObject> {
public:
    NBThreadPtr() {}
    NBThreadPtr(NBThread* thread) : NBPtr<NBThread, NBObject>(thread) {}
    NBThreadPtr(NBThreadPtr const& other) : NBPtr<NBThread, NBObject>(other) {}
    NBThreadPtr& operator=(NBThreadPtr const& other) {
        NBPtr<NBThread, NBObject>::operator=(other);
        return *this;
    }
};

namespace std {
// Containers of threads are ordered by the address of the thread object.
template <>
struct less<NBThreadPtr> {
    bool operator()(NBThreadPtr const& a, NBThreadPtr const& b) const {
        return std::less<NBThread*>()(a.Ptr(), b.Ptr());
    }
};
}  // namespace std
