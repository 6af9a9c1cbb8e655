#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace orx {
namespace util {

// The process an object belongs to. An object that holds a process-wide
// resource (a lock file's open description, a semaphore) is copied into every
// forked child, but the resource stays the process's that made it: a child's
// copy may use it and must neither take it over nor remove it.
class OwningProcess {
public:
    OwningProcess() : m_pid(::getpid()) {}

    // True in the process that made (or last claimed) the object.
    bool isCurrent() const { return m_pid == ::getpid(); }
    // The calling process now owns the object (one that made its own
    // resource anew after a fork).
    void claim() { m_pid = ::getpid(); }

private:
    pid_t m_pid;
};

}  // namespace util
}  // namespace orx
