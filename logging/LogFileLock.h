#pragma once

// An exclusive advisory lock on one open log file, held for a scope.
//
// Logs without a cross-process mutex are still written by several processes
// at once. Their lines stay whole because each is appended in one write; what
// needs the file to itself is what looks at the file's end before it acts: the
// header a new file gets only while it is empty, and the cut that takes a
// line a failed write left half-written back off the end. Every writer takes
// this lock around both, so no other process appends in between.
//
// The lock belongs to the open file (flock), so it follows the file through a
// rotation's rename; it never waits for a process mutex, and a process mutex
// is taken before it whenever both are held.
class LogFileLock {
public:
    // Waits for the lock on fd; fd -1 holds nothing.
    explicit LogFileLock(int fd);
    ~LogFileLock();
    LogFileLock(LogFileLock const&) = delete;
    LogFileLock& operator=(LogFileLock const&) = delete;

    bool held() const { return m_held; }
    // The errno of a lock that could not be taken on a descriptor, else 0.
    int error() const { return m_error; }

private:
    int m_fd;
    bool m_held = false;
    int m_error = 0;
};
