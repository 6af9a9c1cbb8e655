// A forked child is a copy of its parent with one thread. Each case holds a
// thread of the parent inside an operation that takes one of the library's
// process-wide locks, forks, and has the child do the same operation: it
// must finish, whatever the parent's thread held at the fork.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/NBConfig.h"
#include "core/NBString.h"
#include "core/NBStringPool.h"
#include "core/NBThreads.h"
#include "files/TemporaryRegistry.h"
#include "logging/DiagnosticLogger.h"
#include "logging/KRSLogger.h"
#include "tests/core/fork/AllocationGate.h"
#include "tests/support/ForkedChild.h"

namespace {

using forktest::AllocationGate;
using orx::util::TemporaryRegistry;
using testsupport::exitCodeOfChild;

// A thread held inside an operation at its first allocation, which each
// operation below makes with its lock taken; let go when this goes away.
class HeldInside {
public:
    explicit HeldInside(std::function<void()> operation)
        : m_thread([this, operation] {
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
     }},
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
     }},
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
     }},
    {"DiagnosticSink", [] { DiagnosticLogger::Instance(); },
     [] { DiagnosticLogger::Instance().unregisterSystemSink(DiagnosticLogger::Instance().registerSystemSink(DiagnosticLoggerSinkPtr())); },
     [] {
         DiagnosticLogger& diagnostics = DiagnosticLogger::Instance();
         int const index = diagnostics.registerSystemSink(DiagnosticLoggerSinkPtr());
         diagnostics.unregisterSystemSink(index);
         return index >= 0;
     }},
    {"PooledString", [] { internedPool(); },
     [] { internedPool().release(internedPool().get(kPooledText.c_str(), -1)); },
     [] {
         char* const text = internedPool().get(kPooledText.c_str(), -1);
         bool const same = std::strcmp(text, kPooledText.c_str()) == 0 && NBStringPool::type(text) == NBStringPool::TYPE_INTERNED;
         internedPool().release(text);
         return same;
     }},
    {"ConfigurationSymbol",
     [] {
         heldText();
         NBConfig::setSymbol(NBString(L"PARENT"), NBString(L"1"));
     },
     [] { NBConfig::setSymbol(heldText(), heldText()); },
     [] {
         NBConfig::setSymbol(NBString(L"CHILD"), NBString(L"3"));
         return NBConfig::doSubstitution(NBString(L"${CHILD}")) == NBString(L"3");
     }},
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
     }},
};

void PrintTo(LockedOperation const& operation, std::ostream* out) { *out << operation.name; }

class ForkedLocks : public ::testing::TestWithParam<LockedOperation> {};

TEST_P(ForkedLocks, ChildDoesWhatAThreadOfItsParentWasDoingAtTheFork) {
    LockedOperation const& operation = GetParam();
    operation.prepare();
    HeldInside inside(operation.inParent);
    ASSERT_TRUE(inside.held());
    int const code = exitCodeOfChild([&] { return operation.inChild() ? 0 : 1; });
    EXPECT_EQ(0, code) << "-1: the child hung; 1: its operation went wrong";
}

INSTANTIATE_TEST_SUITE_P(, ForkedLocks, ::testing::ValuesIn(kOperations),
                         [](::testing::TestParamInfo<LockedOperation> const& info) { return std::string(info.param.name); });

}  // namespace
