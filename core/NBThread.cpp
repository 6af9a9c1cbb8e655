/*
 * Records which thread and process made each NBThread, copies that identity without the delegate
 * base part, and orders threads by thread id.
 */
#include "core/NBThread.h"

#include "core/NBThreads.h"

bool NBThread::s_bUseFibers = true;

NBThread::NBThread() : m_threadID(nbGetThreadID()), m_processID(nbGetPID()), m_lastCPU(0) {}

NBThread::NBThread(NBThread const& other)
    : ORXThreadMutexDelegate(), m_threadID(other.m_threadID), m_processID(other.m_processID), m_lastCPU(other.m_lastCPU) {}

// Leaves the ORXThreadMutexDelegate base untouched, so the target keeps its own parking state.
NBThread& NBThread::operator=(NBThread const& other) {
    m_threadID = other.m_threadID;
    m_processID = other.m_processID;
    m_lastCPU = other.m_lastCPU;
    return *this;
}

// Orders by thread id, whereas std::less<NBThreadPtr> orders by object address.
bool operator<(NBThread const& a, NBThread const& b) {
    return a.getThreadID() < b.getThreadID();
}

bool operator>(NBThread const& a, NBThread const& b) {
    return a.getThreadID() > b.getThreadID();
}
