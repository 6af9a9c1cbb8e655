#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace orx {
namespace util {

// The process an object belongs to. An object that holds a process-wide
// resource (a lock file's open description, a semaphore) is copied into every
// forked child, but the resource stays the process's that made it: a child's
// copy may use it and must neither take it over nor remove it.
class OwningProcess {
public:
    OwningProcess() : m_pid(::getpid()) {}

    // True in the process that made (or last claimed) the object. Threads
    // of a child may ask while one of them claims.
    bool isCurrent() const { return m_pid.load() == ::getpid(); }
    // The calling process now owns the object (one that made its own
    // resource anew after a fork).
    void claim() { m_pid.store(::getpid()); }

private:
    std::atomic<pid_t> m_pid;
};

}  // namespace util
}  // namespace orx
