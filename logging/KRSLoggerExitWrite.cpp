#include "logging/KRSLoggerExitWrite.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

#include "core/ForkSafeMutex.h"
#include "core/OwningProcess.h"
#include "files/TemporaryRegistry.h"
#include "logging/KRSLogger.h"

using orx::util::OwningProcess;

namespace {

// The running writers of this process. A forked child's copy holds the
// parent's writers, which are the parent's to stop: the child starts with
// none, under the fork rule like every process-wide lock.
class Enrolled {
public:
    // The list, as the calling process's: emptied on its first use in a
    // forked child. Under mutex.
    std::set<KRSLogger*>& writers() {
        if (!m_process.isCurrent()) {
            m_writers.clear();
            m_process.claim();
        }
        return m_writers;
    }

    ForkSafeMutex mutex{true, &forgetWriters, this};

private:
    // A thread of the parent changed the list at the fork: it is left
    // unread and never freed.
    static void forgetWriters(void* list) { new (&static_cast<Enrolled*>(list)->m_writers) std::set<KRSLogger*>(); }

    OwningProcess m_process;
    std::set<KRSLogger*> m_writers;
};

std::atomic<Enrolled*> g_enrolled{nullptr};
OwningProcess g_enrolledMaker{OwningProcess::Nobody()};

// Made once, with exitHandler arranged for the exit, and never destroyed:
// the exit handler uses it while static objects go. A child whose parent was
// still making it makes it again; its exit may then run two handlers, the
// second of which finds an empty list.
Enrolled& enrolled(void (*exitHandler)()) {
    return orx::util::madeOnce(g_enrolled, g_enrolledMaker, [exitHandler] {
        // Exit handlers run in the reverse order of their arrangement: made
        // after the removal of the process's temporary files, the last write
        // comes before it and can still put the rotation state file in place.
        orx::util::TemporaryRegistry::process();
        Enrolled* const list = new Enrolled;
        std::atexit(exitHandler);
        return list;
    });
}

}  // namespace

void KRSLoggerExitWrite::enroll(KRSLogger& logger) {
    Enrolled& list = enrolled(writeAll);
    std::lock_guard<ForkSafeMutex> lock(list.mutex);
    list.writers().insert(&logger);
}

// Nothing was enrolled before the list was made.
void KRSLoggerExitWrite::withdraw(KRSLogger& logger) {
    Enrolled* const list = g_enrolled.load(std::memory_order_acquire);
    if (list == nullptr) {
        return;
    }
    std::lock_guard<ForkSafeMutex> lock(list->mutex);
    list->writers().erase(&logger);
}

// Holds the list while the writers stop, so that a logger that another
// thread stops and destroys meanwhile waits until its writer has left. The
// list is so taken before a logger's own mutex; stop() and start() take it
// alone, and the writer thread never does.
void KRSLoggerExitWrite::writeAll() {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kExitWaitSeconds);
    Enrolled& list = enrolled(writeAll);
    std::lock_guard<ForkSafeMutex> lock(list.mutex);
    for (KRSLogger* const writer : list.writers()) {
        writer->stopBy(deadline);
    }
    list.writers().clear();
}
