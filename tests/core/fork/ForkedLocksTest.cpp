// A forked child is a copy of its parent with one thread. Each case holds a
// thread of the parent inside an operation that takes one of the library's
// process-wide locks, forks, and has the child do the same operation: it
// must finish, whatever the parent's thread held at the fork.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/NBConfig.h"
#include "core/NBAutoLock.h"
#include "core/NBConditionSignal.h"
#include "core/NBString.h"
#include "core/NBStringPool.h"
#include "core/NBThreads.h"
#include "core/ORXThreadUtils.h"
#include "files/TemporaryRegistry.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogConfig.h"
#include "logging/KRSLogger.h"
#include "logging/KRSLoggerExitWrite.h"
#include "net/NBDNSLookupTable.h"
#include "tests/core/fork/AllocationGate.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ScratchDir.h"

namespace {

using forktest::AllocationGate;
using orx::util::TemporaryRegistry;
using testsupport::exitCodeOfChild;

// A thread held inside an operation at its first allocation, which each
// operation below makes with its lock taken; let go when this goes away.
// The thread does first, unheld, what comes before the operation.
class HeldInside {
public:
    HeldInside(std::function<void()> before, std::function<void()> operation)
        : m_thread([this, before, operation] {
              if (before) {
                  before();
              }
              m_gate.arm();
              operation();
          }) {}
    ~HeldInside() {
        m_gate.open();
        m_thread.join();
    }
    HeldInside(HeldInside const&) = delete;
    HeldInside& operator=(HeldInside const&) = delete;

    bool held() { return m_gate.waitUntilHeld(); }

private:
    AllocationGate m_gate;
    std::thread m_thread;
};

struct LockedOperation {
    char const* name;
    // Done first, unheld: what the operation finds made in a program that
    // ran for a while.
    std::function<void()> prepare;
    std::function<void()> inParent;
    // In the child: true when the operation did what it should.
    std::function<bool()> inChild;
    // Done by the parent's thread before it is held, where its first
    // allocation would otherwise come before the state is changed (the
    // thread's count of held locks is made at its first counted lock).
    std::function<void()> beforeHeld;
};

std::string const kPooledText = "forked";

NBStringPool& internedPool() {
    // Texts up to 64 characters are interned.
    static NBStringPool* const pool = [] {
        ::setenv("ZUL_STRING_POOL", "64", 1);
        return new NBStringPool();
    }();
    return *pool;
}

KRSLogger& logger() {
    static KRSLogger* const instance = new KRSLogger();
    return *instance;
}

// One use of the list of running writers.
void enrollAndWithdraw() {
    KRSLoggerExitWrite::enroll(logger());
    KRSLoggerExitWrite::withdraw(logger());
}

// Made before a thread is held, so that its first allocation is the one
// under the lock.
NBThreadPtr& heldThread() {
    static NBThreadPtr* const thread = new NBThreadPtr();
    return *thread;
}

NBString const& heldText() {
    static NBString const* const text = new NBString(L"held");
    return *text;
}

int g_group;

std::wstring const kLogLine = L"a line";

// A log that no registration reaches, written to a directory of its own.
KRSLogConfig& record() {
    static testsupport::ScratchDir const dir("forked-log");
    static KRSLogConfig* const instance = [] {
        KRSLogConfig* const made = new KRSLogConfig();
        made->m_logDir = NBString(dir.path().c_str());
        made->useDefaultLogName();
        return made;
    }();
    return *instance;
}

// Lines queued by the parent, so that a child that keeps its queues sees them.
void queueParentLines() {
    heldText();
    record().logEvent(NBString(kLogLine.c_str()), 1, 0, 0);
}

NBThreadOnlyMutex& plainMutex() {
    static NBThreadOnlyMutex* const mutex = new NBThreadOnlyMutex(false);
    return *mutex;
}

NBConditionSignal& condition() {
    static NBConditionSignal* const instance = new NBConditionSignal();
    return *instance;
}

std::vector<LockedOperation> const kOperations = {
    {"ThreadSetUp",
     [] {
         heldThread() = NBThreadPtr(new NBThread());
         std::thread([] {
             nbInitThread(NBThreadPtr(new NBThread()));
             nbTermThread();
         }).join();
     },
     [] {
         nbInitThread(heldThread());
         nbTermThread();
     },
     [] {
         NBThreadPtr const thread(new NBThread());
         bool const done = nbInitThread(thread);
         nbTermThread();
         return done;
     },
     nullptr},
    {"ThreadRegistration",
     [] {
         heldThread() = NBThreadPtr(new NBThread());
         nbGetThreadCount();
     },
     [] {
         nbRegisterThread(heldThread(), &g_group);
         nbUnregisterThread(heldThread());
     },
     [] {
         NBThreadPtr const thread(new NBThread());
         nbRegisterThread(thread, &g_group);
         std::set<NBThreadPtr> threads;
         nbGetAllThreads(threads, &g_group);
         nbUnregisterThread(thread);
         return threads.size() == 1 && *threads.begin() == thread;
     },
     nullptr},
    {"TemporaryName", [] { TemporaryRegistry::process(); },
     [] {
         std::string const name = "held.tmp";
         TemporaryRegistry::process().add(name);
         TemporaryRegistry::process().forget(name);
     },
     [] {
         TemporaryRegistry& registry = TemporaryRegistry::process();
         std::size_t const before = registry.size();
         registry.add("child.tmp");
         bool const added = registry.size() == before + 1;
         registry.forget("child.tmp");
         return added && registry.size() == before;
     },
     nullptr},
    {"DiagnosticSink", [] { DiagnosticLogger::Instance(); },
     [] { DiagnosticLogger::Instance().unregisterSystemSink(DiagnosticLogger::Instance().registerSystemSink(DiagnosticLoggerSinkPtr())); },
     [] {
         DiagnosticLogger& diagnostics = DiagnosticLogger::Instance();
         int const index = diagnostics.registerSystemSink(DiagnosticLoggerSinkPtr());
         diagnostics.unregisterSystemSink(index);
         return index >= 0;
     },
     nullptr},
    {"PooledString", [] { internedPool(); },
     [] { internedPool().release(internedPool().get(kPooledText.c_str(), -1)); },
     [] {
         char* const text = internedPool().get(kPooledText.c_str(), -1);
         bool const same = std::strcmp(text, kPooledText.c_str()) == 0 && NBStringPool::type(text) == NBStringPool::TYPE_INTERNED;
         internedPool().release(text);
         return same;
     },
     nullptr},
    {"ConfigurationSymbol",
     [] {
         heldText();
         NBConfig::setSymbol(NBString(L"PARENT"), NBString(L"1"));
     },
     [] { NBConfig::setSymbol(heldText(), heldText()); },
     [] {
         NBConfig::setSymbol(NBString(L"CHILD"), NBString(L"3"));
         return NBConfig::doSubstitution(NBString(L"${CHILD}")) == NBString(L"3");
     },
     nullptr},
    {"ServerLogger",
     [] {
         heldText();
         logger();
     },
     [] { logger().setTerminatingCharacters(heldText()); },
     [] {
         logger().logDiagnostic(NBString(L"from the child"), 1, 0, 0);
         logger().setTerminatingCharacters(NBString(L"\r\n"));
         return logger().getTerminatingCharacters() == NBString(L"\r\n");
     },
     nullptr},
    // The settings and the queues of one log: the child's copy starts with
    // neither the parent's lines nor settings that may be half changed.
    {"ServerLogLines", queueParentLines, [] { record().logEvent(heldText(), 1, 0, 0); },
     [] { return record().getIncomingCount() == 0 && record().getMaxSize() == 0; },
     [] { record().getMaxSize(); }},
    // The writer's hold of a log: the child's copy has no lines going out.
    {"ServerLogWriter", queueParentLines, [] { record().writeLog(0, 0, -1); },
     [] { return record().dropUnwrittenLines() == 0; }, [] { record().getMaxSize(); }},
    // The list of running writers, made by the held thread: the child makes
    // its own.
    {"ExitWriteListMade", [] { logger(); }, enrollAndWithdraw,
     [] {
         enrollAndWithdraw();
         return true;
     },
     nullptr},
    {"ExitWriteList", enrollAndWithdraw, enrollAndWithdraw,
     [] {
         enrollAndWithdraw();
         return true;
     },
     nullptr},
    // Any lock of the library, plain ones included.
    {"ThreadOnlyMutex", [] { plainMutex(); },
     [] {
         NBAutoLock const lock(plainMutex());
         int* volatile const made = new int(0);
         delete made;
     },
     [] {
         NBAutoLock const lock(plainMutex());
         return true;
     },
     nullptr},
    // A signaller held with the condition's inner lock taken (at its
    // thread's first counted lock).
    {"ConditionSignal", [] { condition(); }, [] { condition().signalCondition(); },
     [] {
         condition().signalCondition();
         NBThreadOnlyMutex waited(false);
         NBAutoLock const lock(waited);
         return condition().waitForCondition(waited, 1) == NBConditionSignal::WAIT_TIMEDOUT;
     },
     nullptr},
};

void PrintTo(LockedOperation const& operation, std::ostream* out) { *out << operation.name; }

class ForkedLocks : public ::testing::TestWithParam<LockedOperation> {};

TEST_P(ForkedLocks, ChildDoesWhatAThreadOfItsParentWasDoingAtTheFork) {
    LockedOperation const& operation = GetParam();
    operation.prepare();
    HeldInside inside(operation.beforeHeld, operation.inParent);
    ASSERT_TRUE(inside.held());
    int const code = exitCodeOfChild([&] { return operation.inChild() ? 0 : 1; });
    EXPECT_EQ(0, code) << "-1: the child hung; 1: its operation went wrong";
}

INSTANTIATE_TEST_SUITE_P(, ForkedLocks, ::testing::ValuesIn(kOperations),
                         [](::testing::TestParamInfo<LockedOperation> const& info) { return std::string(info.param.name); });

// Names without a lookup; the one for "held" waits, with the cache's lock
// taken, until it is answered.
class HeldNames : public NBDNSLookupTable {
public:
    std::promise<void> asking;
    std::promise<void> answer;

protected:
    NBString resolve(NBString const& key) override {
        if (key == NBString(L"held")) {
            asking.set_value();
            answer.get_future().wait();
        }
        return key + L".example.org";
    }
};

// The cache's lock is held while it asks: a child forked meanwhile starts
// with an empty cache.
TEST(ForkedNameCache, ChildForkedWhileALookupAsksStartsWithAnEmptyCache) {
    HeldNames names;
    names.lookup(NBString(L"parent"), NBString());
    std::thread asker([&names] { names.lookup(NBString(L"held"), NBString()); });
    names.asking.get_future().wait();
    int const code = exitCodeOfChild([&names] {
        return names.lookup(NBString(L"child"), NBString()) == NBString(L"child.example.org") && names.size() == 1 ? 0 : 1;
    });
    names.answer.set_value();
    asker.join();
    EXPECT_EQ(0, code) << "-1: the child hung; 1: it kept the parent's names or found none";
}

}  // namespace
