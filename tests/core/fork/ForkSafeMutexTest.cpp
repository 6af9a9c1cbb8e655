// The library's rule for a process-wide lock in a forked child, on the lock
// type itself and on the one-time making of a process-wide object.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <thread>

#include "core/ForkSafeMutex.h"
#include "core/OwningProcess.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Sanitizers.h"

namespace {

using orx::util::OwningProcess;
using testsupport::exitCodeOfChild;

void countForget(void* count) { ++*static_cast<int*>(count); }

// A thread that holds the lock until it goes away.
class Holder {
public:
    explicit Holder(ForkSafeMutex& mutex)
        : m_thread([this, &mutex] {
              mutex.lockMutex();
              m_holding.set_value();
              m_release.get_future().wait();
              mutex.unlockMutex();
          }) {
        m_holding.get_future().wait();
    }
    ~Holder() {
        m_release.set_value();
        m_thread.join();
    }
    Holder(Holder const&) = delete;
    Holder& operator=(Holder const&) = delete;

private:
    std::promise<void> m_holding;
    std::promise<void> m_release;
    std::thread m_thread;
};

int lockOnce(ForkSafeMutex& mutex) {
    if (!mutex.lockMutex()) {
        return 2;
    }
    return mutex.unlockMutex() ? 0 : 3;
}

TEST(ForkSafeMutex, HeldAtTheForkIsFreeInTheChildWhichForgetsWhatItGuarded) {
    int forgets = 0;
    ForkSafeMutex mutex(false, &countForget, &forgets);
    Holder const holder(mutex);
    int const code = exitCodeOfChild([&] {
        int const locked = lockOnce(mutex);
        return locked != 0 ? locked : forgets == 1 && lockOnce(mutex) == 0 && forgets == 1 ? 0 : 1;
    });
    EXPECT_EQ(0, code) << "-1: the child waited for its parent's thread; 1: what the lock guarded was not "
                          "forgotten once; 2, 3: the child's lock or unlock failed";
}

TEST(ForkSafeMutex, FreeAtTheForkKeepsWhatItGuarded) {
    int forgets = 0;
    ForkSafeMutex mutex(false, &countForget, &forgets);
    lockOnce(mutex);
    int const code = exitCodeOfChild([&] {
        int const locked = lockOnce(mutex);
        return locked != 0 ? locked : forgets == 0 ? 0 : 1;
    });
    EXPECT_EQ(0, code) << "1: the child forgot what no thread was changing at the fork";
}

// A child that has threads of its own forks again while one of them holds
// the lock: the grandchild takes it over from its parent as that parent took
// it over from its own.
TEST(ForkSafeMutex, GrandchildForkedWhileAThreadOfItsParentHeldTheLock) {
    if (testsupport::kNoThreadInForkedChild != nullptr) {
        GTEST_SKIP() << testsupport::kNoThreadInForkedChild;
    }
    ForkSafeMutex mutex;
    Holder const holder(mutex);
    int const code = exitCodeOfChild([&] {
        if (lockOnce(mutex) != 0) {
            return 1;
        }
        Holder const childsHolder(mutex);
        return exitCodeOfChild([&] { return lockOnce(mutex); }) == 0 ? 0 : 2;
    });
    EXPECT_EQ(0, code) << "-1: the child hung; 1: the child could not lock; 2: the grandchild could not";
}

std::atomic<int*> g_made{nullptr};
OwningProcess g_maker{OwningProcess::Nobody()};

// A thread of the parent was still making the object at the fork: the
// child makes its own instead of waiting for a thread it does not have.
TEST(MadeOnce, ChildMakesWhatItsParentWasStillMaking) {
    std::promise<void> making;
    std::promise<void> finish;
    std::thread maker([&] {
        orx::util::madeOnce(g_made, g_maker, [&] {
            making.set_value();
            finish.get_future().wait();
            return new int(1);
        });
    });
    making.get_future().wait();
    int const code = exitCodeOfChild([] { return orx::util::madeOnce(g_made, g_maker, [] { return new int(2); }) == 2 ? 0 : 1; });
    finish.set_value();
    maker.join();
    EXPECT_EQ(0, code) << "-1: the child waited for its parent's making; 1: it got another object";
    EXPECT_EQ(1, orx::util::madeOnce(g_made, g_maker, [] { return new int(3); }));
}

}  // namespace

namespace {

// A make or a take-over that throws leaves nothing half made: the exception
// reaches the caller and the next call tries again (as std::call_once does),
// rather than waiting for good for a making that has ended. Each runs in a
// child, so that such a wait fails the case instead of hanging the run.
TEST(MadeOnce, AMakeThatThrowsMakesNothingAndTheNextCallMakes) {
    int const code = exitCodeOfChild([] {
        static std::atomic<int*> slot{nullptr};
        static OwningProcess maker{OwningProcess::Nobody()};
        try {
            orx::util::madeOnce(slot, maker, []() -> int* { throw std::bad_alloc(); });
            return 1;
        } catch (std::bad_alloc const&) {
        }
        return orx::util::madeOnce(slot, maker, [] { return new int(7); }) == 7 ? 0 : 2;
    });
    EXPECT_EQ(0, code) << "-1: the second call waited for the first for good; 1: nothing was thrown; 2: the wrong object";
}

TEST(OwningProcess, ATakeOverThatThrowsIsTriedAgain) {
    int const code = exitCodeOfChild([] {
        OwningProcess owner{OwningProcess::Nobody()};
        try {
            owner.takeOver([] { throw std::bad_alloc(); });
            return 1;
        } catch (std::bad_alloc const&) {
        }
        if (owner.isCurrent()) {
            return 2;
        }
        bool remade = false;
        owner.takeOver([&remade] { remade = true; });
        return remade && owner.isCurrent() ? 0 : 3;
    });
    EXPECT_EQ(0, code) << "-1: the second take-over waited for the first for good; 2: a failed take-over "
                          "owned the object; 3: the second did not remake it";
}

// The forget of a lock held at the fork is its take-over's making: one that
// throws is run again by the next lock, which then has the lock.
void forgetOnceFailing(void* count) {
    if (++*static_cast<int*>(count) == 1) {
        throw std::bad_alloc();
    }
}

TEST(ForkSafeMutex, AForgetThatThrowsIsRunAgainByTheNextLock) {
    int forgets = 0;
    ForkSafeMutex mutex(false, &forgetOnceFailing, &forgets);
    Holder const holder(mutex);
    int const code = exitCodeOfChild([&] {
        try {
            mutex.lockMutex();
            return 1;
        } catch (std::bad_alloc const&) {
        }
        int const locked = lockOnce(mutex);
        return locked != 0 ? locked : forgets == 2 ? 0 : 4;
    });
    EXPECT_EQ(0, code) << "-1: the next lock waited for the failed one for good; 1: the forget did not throw; "
                          "2, 3: the lock or unlock failed; 4: the forget was not run again";
}

}  // namespace
