#include "logging/KRSLoggerExitWrite.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "files/TemporaryRegistry.h"
#include "logging/KRSLogger.h"

namespace {

struct Enrolled {
    std::mutex mutex;
    // Each running writer. A forked child inherits the list, but the
    // writers are its parent's: stopBy leaves them alone there.
    std::set<KRSLogger*> writers;
};

}  // namespace

// Never destroyed: the exit handler uses it while static objects go.
static Enrolled& enrolled() {
    static Enrolled* const made = new Enrolled;
    return *made;
}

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
    // Tried until the deadline: a forked child may have inherited the list
    // locked by a thread it does not have.
    std::unique_lock<std::mutex> lock(list.mutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (KRSLogger* const writer : list.writers) {
        writer->stopBy(deadline);
    }
    list.writers.clear();
}
