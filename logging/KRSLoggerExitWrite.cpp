#include "logging/KRSLoggerExitWrite.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include "files/TemporaryRegistry.h"
#include "logging/KRSLogger.h"

namespace {

struct Enrolled {
    std::mutex mutex;
    // Each running writer of this process.
    std::set<KRSLogger*> writers;
    // The parent's list, when this process was forked from one that had a
    // list: kept as it was, never used.
    Enrolled* inherited = nullptr;
};

Enrolled*& current() {
    static Enrolled* list = nullptr;
    return list;
}

// A forked child starts with an empty list of its own: the writers in its
// copy of the parent's are the parent's, and a lock another thread of the
// parent held at the fork (an exit under way holds it while the writers
// stop) would stay held in the copy for good.
void childGetsItsOwnList() {
    Enrolled* const own = new Enrolled;
    own->inherited = current();
    current() = own;
}

// Never destroyed: the exit handler uses it while static objects go.
Enrolled& enrolled() {
    static bool const made = [] {
        current() = new Enrolled;
        ::pthread_atfork(nullptr, nullptr, childGetsItsOwnList);
        return true;
    }();
    (void)made;
    return *current();
}

}  // namespace

void KRSLoggerExitWrite::enroll(KRSLogger& logger) {
    static bool const arranged = [] {
        // Exit handlers run in the reverse order of their arrangement: made
        // after the removal of the process's temporary files, the last write
        // comes before it and can still put the rotation state file in place.
        orx::util::TemporaryRegistry::process();
        std::atexit(writeAll);
        return true;
    }();
    (void)arranged;
    Enrolled& list = enrolled();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.writers.insert(&logger);
}

void KRSLoggerExitWrite::withdraw(KRSLogger& logger) {
    Enrolled& list = enrolled();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.writers.erase(&logger);
}

// Holds the list while the writers stop, so that a logger that another
// thread stops and destroys meanwhile waits until its writer has left. The
// list is so taken before a logger's own mutex; stop() and start() take it
// alone, and the writer thread never does.
void KRSLoggerExitWrite::writeAll() {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kExitWaitSeconds);
    Enrolled& list = enrolled();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (KRSLogger* const writer : list.writers) {
        writer->stopBy(deadline);
    }
    list.writers.clear();
}
