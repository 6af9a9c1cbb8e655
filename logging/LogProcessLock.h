#pragma once

class KRSLogConfig;

// Holds a log's cross-process mutex, when the log has one, from construction
// to release() or the end of the scope. A lock that cannot be taken (its
// file could not be made) is reported, once until a lock succeeds again, and
// the log is written without it: every line is still appended whole under
// the file's own LogFileLock.
class LogProcessLock {
public:
    explicit LogProcessLock(KRSLogConfig& config);
    ~LogProcessLock() { release(); }
    LogProcessLock(LogProcessLock const&) = delete;
    LogProcessLock& operator=(LogProcessLock const&) = delete;

    void release();

private:
    KRSLogConfig& m_config;
    bool m_held = false;
};
