#pragma once
// Whether every other thread of this process sleeps in the kernel, on a
// futex (a lock or condition wait) or in a sleep (a sanitizer's own
// background thread). A test that forks while another thread
// still starts up or allocates may hand the child a lock of the sanitizer's
// allocator that no thread of the child ever releases; forking once the
// other threads wait keeps the child's allocations free of that.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testsupport {

inline bool otherThreadsSleep() {
    DIR* const tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    std::string const self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    auto const sleeping = [](std::string const& call) {
        for (long const wait : {long(SYS_futex), long(SYS_nanosleep), long(SYS_clock_nanosleep)}) {
            if (call == std::to_string(wait)) {
                return true;
            }
        }
        return false;
    };
    bool asleep = true;
    while (dirent const* const entry = ::readdir(tasks)) {
        std::string const tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) {
            continue;
        }
        // The number of the system call the thread is blocked in, or
        // "running".
        std::ifstream syscallFile("/proc/self/task/" + tid + "/syscall");
        std::string call;
        syscallFile >> call;
        if (syscallFile && !sleeping(call)) {
            asleep = false;
            break;
        }
    }
    ::closedir(tasks);
    return asleep;
}

}  // namespace testsupport
