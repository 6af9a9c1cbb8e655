// The thread registry of a forked child: the parent's threads are not in the
// child, so it does not list them; the thread that forked goes on there.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "core/NBThreads.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Patience.h"

namespace {

using testsupport::eventually;
using testsupport::exitCodeOfChild;

// A started thread that waits until it is let go.
class WaitingThread {
public:
    WaitingThread() : m_released(m_release.get_future().share()) {
        m_started = nbCreateThread(0, &WaitingThread::run, this, 0) != 0;
        m_running.get_future().wait();
    }
    ~WaitingThread() {
        m_release.set_value();
        eventually([this] { return m_ended.load(); });
    }
    WaitingThread(WaitingThread const&) = delete;
    WaitingThread& operator=(WaitingThread const&) = delete;

    bool started() const { return m_started; }

private:
    static int run(void* self) {
        WaitingThread* const thread = static_cast<WaitingThread*>(self);
        thread->m_running.set_value();
        thread->m_released.wait();
        thread->m_ended = true;
        return 0;
    }

    std::promise<void> m_running;
    std::promise<void> m_release;
    std::shared_future<void> m_released;
    bool m_started = false;
    std::atomic<bool> m_ended{false};
};

// 0 when the registry holds exactly the calling thread (no thread at all,
// with callingThread false) and counts as many.
int registryHoldsOnly(bool callingThread) {
    std::set<NBThreadPtr> threads;
    nbGetAllThreads(threads, nullptr);
    if (!callingThread) {
        return threads.empty() && nbGetThreadCount() == 0 ? 0 : 1;
    }
    return threads.size() == 1 && (*threads.begin())->getThreadID() == nbGetThreadID() && nbGetThreadCount() == 1 ? 0 : 1;
}

TEST(ForkedThreads, ChildForgetsItsParentsThreads) {
    WaitingThread const waiting;
    ASSERT_TRUE(waiting.started());
    EXPECT_EQ(0, exitCodeOfChild([] { return registryHoldsOnly(false); }))
        << "1: the child lists or counts its parent's threads";
}

// Forked from a started thread, the child keeps that thread alone, and so
// does a child the child forks from it.
TEST(ForkedThreads, ChildForkedFromAStartedThreadKeepsThatThreadAlone) {
    WaitingThread const waiting;
    ASSERT_TRUE(waiting.started());
    std::promise<int> result;
    struct Forking {
        std::promise<int>* result;
        static int run(void* self) {
            static_cast<Forking*>(self)->result->set_value(exitCodeOfChild([] {
                int const own = registryHoldsOnly(true);
                return own != 0 ? own : exitCodeOfChild([] { return registryHoldsOnly(true); }) == 0 ? 0 : 2;
            }));
            return 0;
        }
    } forking{&result};
    ASSERT_NE(0u, nbCreateThread(0, &Forking::run, &forking, 0));
    EXPECT_EQ(0, result.get_future().get()) << "-1: the child hung; 1: the child lists or counts another thread "
                                               "than the one that forked; 2: the grandchild does";
    EXPECT_TRUE(eventually([] { return nbGetThreadCount() == 1; }));
}

}  // namespace
