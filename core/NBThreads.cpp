#include "core/NBThreads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>

#include "core/NBAssert.h"
#include "core/NBAutoLock.h"
#include "core/OwningProcess.h"
#include "core/TLS.h"
#include "core/ORXFiber.h"

namespace {

TLSID_t const kThreadWorkerSlot = 7;
TLSID_t const kLockCountSlot = 8;

// The started thread that runs on the calling thread, and the group it is
// registered in; none on other threads.
struct StartedThread {
    NBThreadPtr const& thread;
    void* group;
};
thread_local StartedThread const* t_started = nullptr;

// The thread that forked, as the child's handler found it: in the child it is
// the only thread, and the only one to stay registered there.
StartedThread const* g_forkingThread = nullptr;

extern "C" void rememberTheForkingThread() { g_forkingThread = t_started; }

int const g_forkHandled = ::pthread_atfork(nullptr, nullptr, &rememberTheForkingThread);

struct ThreadGroups {
    std::map<NBThreadPtr, void*> m_threadToGroup;
    std::map<void*, std::map<unsigned long, NBThreadPtr>> m_groupToThreads;
};

// The registry lives for the whole process and is never destroyed: detached
// threads may still register or leave while static destructors run at exit.
struct ThreadRegistry {
    orx::util::OwningProcess m_owner;
    NBThreadOnlyMutex m_groupMutex{true};
    // Guarded by m_groupMutex, like the groups.
    int m_threadCount = 0;
    ThreadGroups* m_groups = new ThreadGroups();
};

void registerIn(ThreadGroups& groups, NBThreadPtr const& thread, void* group) {
    groups.m_threadToGroup[thread] = group;
    groups.m_groupToThreads[group][thread->getThreadID()] = thread;
}

std::atomic<ThreadRegistry*> g_registry{nullptr};
orx::util::OwningProcess g_registryMaker{orx::util::OwningProcess::Nobody()};

// In a forked child the parent's threads are not there: the child starts
// with new groups that hold only the thread that forked, if it is a started
// one, since it goes on running (and leaves) there. The parent's groups are
// left as they are, unread and never freed: a thread may have been changing
// them at the fork.
ThreadRegistry& registry() {
    (void)g_forkHandled;
    ThreadRegistry& reg = orx::util::madeOnce(g_registry, g_registryMaker, [] { return new ThreadRegistry(); });
    reg.m_owner.takeOver([&reg] {
        reg.m_groups = new ThreadGroups();
        reg.m_threadCount = 0;
        if (StartedThread const* forking = g_forkingThread) {
            registerIn(*reg.m_groups, forking->thread, forking->group);
            reg.m_threadCount = 1;
        }
    });
    return reg;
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
    ThreadEntryScope(NBThreadPtr const& thread, void* group) : m_started{thread, group} {
        nbInitThread(thread);
        ThreadRegistry& reg = registry();
        NBAutoLock lock(reg.m_groupMutex);
        registerIn(*reg.m_groups, thread, group);
        ++reg.m_threadCount;
        t_started = &m_started;
    }
    ~ThreadEntryScope() {
        {
            ThreadRegistry& reg = registry();
            NBAutoLock lock(reg.m_groupMutex);
            t_started = nullptr;
            --reg.m_threadCount;
        }
        nbUnregisterThread(m_started.thread);
        nbTermThread();
    }
    ThreadEntryScope(ThreadEntryScope const&) = delete;
    ThreadEntryScope& operator=(ThreadEntryScope const&) = delete;

private:
    StartedThread const m_started;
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
    registerIn(*reg.m_groups, thread, group);
}

void nbUnregisterThread(NBThreadPtr const& thread) {
    ThreadRegistry& reg = registry();
    NBAutoLock lock(reg.m_groupMutex);
    ThreadGroups& groups = *reg.m_groups;
    auto const entry = groups.m_threadToGroup.find(thread);
    if (entry == groups.m_threadToGroup.end()) {
        return;
    }
    auto const group = groups.m_groupToThreads.find(entry->second);
    if (group != groups.m_groupToThreads.end()) {
        group->second.erase(thread->getThreadID());
        if (group->second.empty()) {
            groups.m_groupToThreads.erase(group);
        }
    }
    groups.m_threadToGroup.erase(entry);
}

void nbGetAllThreads(std::set<NBThreadPtr>& threads, void* group) {
    ThreadRegistry& reg = registry();
    NBAutoLock lock(reg.m_groupMutex);
    for (auto const& entry : reg.m_groups->m_groupToThreads) {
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
    for (auto& entry : reg.m_groups->m_groupToThreads) {
        auto const thread = entry.second.find(threadID);
        if (thread != entry.second.end()) {
            thread->second->setLastCPU(cpu);
            return;
        }
    }
}

int nbGetThreadCount() {
    ThreadRegistry& reg = registry();
    NBAutoLock lock(reg.m_groupMutex);
    return reg.m_threadCount;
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
