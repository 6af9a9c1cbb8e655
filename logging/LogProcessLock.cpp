#include "logging/LogProcessLock.h"

#include "core/NBProcessMutex.h"
#include "logging/KRSLogConfig.h"

LogProcessLock::LogProcessLock(KRSLogConfig& config) : m_config(config) {
    NBProcessMutex* const mutex = config.m_processMutex;
    if (mutex == nullptr) {
        return;
    }
    m_held = mutex->lockMutex();
    if (!m_held && !config.m_processLockFailed) {
        // Once per failing spell: a diagnostic log reporting on itself
        // would otherwise add a line to every one of its own batches.
        KRSLogConfig::reportFileProblem(NBString::formatString(L"Failed to lock log mutex %S, writing without it",
                                                               config.m_processMutexName.c_str()));
    }
    config.m_processLockFailed = !m_held;
}

void LogProcessLock::release() {
    if (m_held) {
        m_config.m_processMutex->unlockMutex();
        m_held = false;
    }
}
