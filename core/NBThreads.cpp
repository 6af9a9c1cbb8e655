#include "core/NBThreads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>

#include <boost/thread/once.hpp>

#include "core/IOnce.h"
#include "core/NBAssert.h"
#include "core/NBAutoLock.h"
#include "core/NBStopAssert.h"
#include "core/TLS.h"
#include "core/ORXFiber.h"

namespace {

TLSID_t const kThreadWorkerSlot = 7;
TLSID_t const kLockCountSlot = 8;

// The registry lives for the whole process and is never destroyed: detached
// threads may still register or leave while static destructors run at exit.
struct ThreadRegistry {
    NBInterlockedCounter m_threadCount;
    NBThreadOnlyMutex m_groupMutex{true};
    std::map<NBThreadPtr, void*> m_threadToGroup;
    std::map<void*, std::map<unsigned long, NBThreadPtr>> m_groupToThreads;
};

ThreadRegistry& registry() {
    static ThreadRegistry* const instance = new ThreadRegistry();
    return *instance;
}

// Runs the start function; its result is kept only while the record is
// surely alive. Inside a fiber the work may finish on another thread after
// the starting thread has ended and freed the record, so there it is dropped.
void launchThreadRun(void* data) {
    NBThreadData* record = static_cast<NBThreadData*>(data);
    if (record == nullptr) {
        return;
    }
    record->m_result = 0;
    NBThreadFunc const fn = record->m_fn;
    void* const arg = record->m_arg;
    int const result = fn(arg);
    if (_ORXBaseFiber_::getCurrentFiber() == nullptr) {
        record->m_result = result;
    }
}

// A fiber's work cannot hand an exception back across the switch, so it is
// dropped inside the fiber as the thread entry would drop it.
void launchThreadRunInFiber(void* data) {
    try {
        launchThreadRun(data);
    } catch (NBThrowable const&) {
    }
}

void runStartFunction(NBThreadData* record) {
    if ((record->m_flags & NBThreadData::FLAG_RUN_IN_FIBER) != 0 && NBThread::s_bUseFibers) {
        ORXFiberPtr fiber;
        if (fiber) {
            fiber->run(&launchThreadRunInFiber, record);
            return;
        }
        orx::util::assertFailed("util/NBThreads", 357);
    }
    launchThreadRun(record);
}

// Leaves the registry and tears down the slots also when the start function
// ends the thread itself (nbEndThread unwinds the stack).
class ThreadEntryScope {
public:
    ThreadEntryScope(NBThreadPtr const& thread, void* group) : m_thread(thread) {
        nbInitThread(m_thread);
        nbRegisterThread(m_thread, group);
        registry().m_threadCount.increment();
    }
    ~ThreadEntryScope() {
        registry().m_threadCount.decrement();
        nbUnregisterThread(m_thread);
        nbTermThread();
    }
    ThreadEntryScope(ThreadEntryScope const&) = delete;
    ThreadEntryScope& operator=(ThreadEntryScope const&) = delete;

private:
    NBThreadPtr const& m_thread;
};

void* threadEntry(void* data) {
    std::unique_ptr<NBThreadData> record(static_cast<NBThreadData*>(data));
    {
        NBThreadPtr const thread(new NBThread());
        ThreadEntryScope scope(thread, record->m_arg);
        try {
            runStartFunction(record.get());
        } catch (NBThrowable const&) {
        }
    }
    record.reset();
    nbEndThread(0);
}

}  // namespace

unsigned long nbCreateThread(int, NBThreadFunc fn, void* arg, unsigned flags) {
    NBThreadData* record = new NBThreadData{fn, arg, flags, 0};
    pthread_t handle;
    if (pthread_create(&handle, nullptr, &threadEntry, record) != 0) {
        delete record;
        return 0;
    }
    pthread_detach(handle);
    return static_cast<unsigned long>(handle);
}

bool nbInitThread(NBThreadPtr const& thread) {
    // The guard is made once, by whichever thread comes first, and never
    // destroyed: detached threads may still start while the process exits.
    class LocalOnce : public orx::util::hidden::IOnce {
    public:
        LocalOnce(NBThreadOnlyMutex*& mutex, std::atomic<bool>& done) : m_mutex(mutex), m_done(done) {}
        void operator()() override {
            static NBThreadOnlyMutex* const guard = new NBThreadOnlyMutex(true);
            m_mutex = guard;
            m_done = true;
        }

    private:
        NBThreadOnlyMutex*& m_mutex;
        std::atomic<bool>& m_done;
    };

    static boost::once_flag once = BOOST_ONCE_INIT;
    static NBThreadOnlyMutex* mutex = nullptr;
    static std::atomic<bool> done(false);

    LocalOnce creator(mutex, done);
    boost::call_once(once, [&creator] { creator(); });
    for (int i = 0; !done; ++i) {
        orx::util::schedulerYield();
        NB_STOP_ASSERT(i < orx::util::hidden::kMaxSpinWaits);
    }
    NB_STOP_ASSERT(mutex);

    NBAutoLock lock(*mutex);
    nbInitThreadSpecific();
    nbSetThreadSpecific(kThreadWorkerSlot, static_cast<ORXThreadMutexDelegate*>(thread.Ptr()), nullptr);
    return true;
}

void nbTermThread() {
    _ORXBaseFiber_::defiberizeThread();
    nbTermThreadSpecific();
}

// Inside a fiber the calling thread's own stack is not the one that would
// unwind: the fiber's run ends instead, and the thread leaves by its own exit
// path, which leaves the registry and tears down its slots.
void nbEndThread(int) {
    if (_ORXBaseFiber_::getCurrentFiber() != nullptr) {
        throw ORXFiberRunEnd();
    }
    pthread_exit(nullptr);
}

void nbRegisterThread(NBThreadPtr const& thread, void* group) {
    ThreadRegistry& reg = registry();
    NBAutoLock lock(reg.m_groupMutex);
    reg.m_threadToGroup[thread] = group;
    reg.m_groupToThreads[group][thread->getThreadID()] = thread;
}

void nbUnregisterThread(NBThreadPtr const& thread) {
    ThreadRegistry& reg = registry();
    NBAutoLock lock(reg.m_groupMutex);
    auto const entry = reg.m_threadToGroup.find(thread);
    if (entry == reg.m_threadToGroup.end()) {
        return;
    }
    auto const group = reg.m_groupToThreads.find(entry->second);
    if (group != reg.m_groupToThreads.end()) {
        group->second.erase(thread->getThreadID());
        if (group->second.empty()) {
            reg.m_groupToThreads.erase(group);
        }
    }
    reg.m_threadToGroup.erase(entry);
}

void nbGetAllThreads(std::set<NBThreadPtr>& threads, void* group) {
    ThreadRegistry& reg = registry();
    NBAutoLock lock(reg.m_groupMutex);
    for (auto const& entry : reg.m_groupToThreads) {
        if (group != nullptr && entry.first != group) {
            continue;
        }
        for (auto const& thread : entry.second) {
            threads.insert(thread.second);
        }
    }
}

void nbUpdateThreadCPU(unsigned long threadID, long cpu) {
    ThreadRegistry& reg = registry();
    NBAutoLock lock(reg.m_groupMutex);
    for (auto& entry : reg.m_groupToThreads) {
        auto const thread = entry.second.find(threadID);
        if (thread != entry.second.end()) {
            thread->second->setLastCPU(cpu);
            return;
        }
    }
}

int nbGetThreadCount() {
    return registry().m_threadCount.get();
}

int nbGetThreadLockCount() {
    int const* count = static_cast<int const*>(nbGetThreadSpecific(kLockCountSlot));
    return count == nullptr ? 0 : *count;
}

int nbGetPID() {
    return getpid();
}

unsigned long nbGetThreadID() {
    return static_cast<unsigned long>(pthread_self());
}
