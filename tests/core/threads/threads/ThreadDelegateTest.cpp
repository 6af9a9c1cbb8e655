/*
 * Tests ORXThreadMutexDelegate as a park-and-wake worker. A resume or restore that comes before
 * suspend is kept, so that suspend returns at once, and each kept wake is used up by a single
 * suspend. Further cases check that the resuming thread may drop the last reference, that a plain
 * thread gets one delegate from getCurrentWorker stored in thread-specific slot 7, and that
 * deleting a delegate that still has a wait object ends the process.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/TLS.h"
#include "core/NBThreads.h"
#include "core/ORXThreadMutexDelegate.h"
#include "tests/core/threads/ThreadTestSupport.h"

namespace {

// IMutex whose calls all succeed and do nothing; it only gives setWaitObject an object to hold.
class DummyMutex : public IMutex {
public:
    bool lockMutex() override { return true; }
    bool unlockMutex() override { return true; }
    void SetSpinCount(int) override {}
};

TEST(ThreadDelegateTest, ResumeByOwnerMakesTheNextSuspendReturnAtOnce) {
    NBPtr<ORXThreadMutexDelegate> delegate(new ORXThreadMutexDelegate());
    EXPECT_EQ(IWorker::WORKER_DELEGATE, delegate->getWorkerType());
    EXPECT_TRUE(delegate->resume());
    EXPECT_TRUE(delegate->suspend());

    // The flag was used up: the following suspend waits for a new resume.
    std::atomic<bool> resumed(false);
    std::thread resumer([&] {
        // The 30 ms sleep lets suspend park before the wake comes, so this case covers a real
        // wake-up rather than a kept flag.
        usleep(30000);
        resumed = true;
        delegate->restore();
    });
    EXPECT_TRUE(delegate->suspend());
    EXPECT_TRUE(resumed);
    resumer.join();
}

TEST(ThreadDelegateTest, ResumeFromAnotherThreadBeforeTheOwnerParksIsKept) {
    NBPtr<ORXThreadMutexDelegate> delegate(new ORXThreadMutexDelegate());
    std::thread([&] { delegate->restore(); }).join();
    EXPECT_TRUE(delegate->suspend());
}

TEST(ThreadDelegateTest, ParkedOwnerIsWokenByAnotherThread) {
    // Two hundred rounds vary whether restore lands before or after suspend parks; both orders
    // must wake the owner.
    for (int round = 0; round < 200; ++round) {
        NBPtr<ORXThreadMutexDelegate> delegate(new ORXThreadMutexDelegate());
        std::thread resumer([delegate] { delegate->restore(); });
        EXPECT_TRUE(delegate->suspend());
        resumer.join();
    }
}

// The resumer may hold the last reference, as a completed request does.
TEST(ThreadDelegateTest, LastReferenceMayGoOnTheResumingThread) {
    NBPtr<ORXThreadMutexDelegate> delegate(new ORXThreadMutexDelegate());
    ORXThreadMutexDelegate* raw = delegate.Ptr();
    // Adds a reference that the resumer thread owns, so either thread may end up dropping the last
    // one.
    raw->_use();
    std::thread resumer([raw] {
        raw->resume();
        raw->_release();
    });
    raw->suspend();
    delegate = NBPtr<ORXThreadMutexDelegate>();
    resumer.join();
}

TEST(ThreadDelegateTest, PlainThreadGetsOneDelegateInSlot7) {
    std::thread([] {
        EXPECT_EQ(nullptr, nbGetThreadSpecific(7));
        IWorker* first = ORXThreadMutexDelegate::getCurrentWorker();
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(IWorker::WORKER_DELEGATE, first->getWorkerType());
        // The slot holds the ORXThreadMutexDelegate pointer itself, so the IWorker pointer is cast
        // back before comparing addresses.
        EXPECT_EQ(static_cast<void*>(static_cast<ORXThreadMutexDelegate*>(first)), nbGetThreadSpecific(7));
        EXPECT_EQ(first, ORXThreadMutexDelegate::getCurrentWorker());
        // Two getCurrentWorker calls still leave the count read by _get at 1, so the second call
        // returns the stored delegate without adding a reference.
        EXPECT_EQ(1, first->_get());
    }).join();
}

TEST(ThreadDelegateDeathTest, DestroyingWithAWaitObjectStopsTheProcess) {
    // The threadsafe style re-runs the test binary to reach the statement in a fresh process,
    // which matters because earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            DummyMutex mutex;
            ORXThreadMutexDelegate* delegate = new ORXThreadMutexDelegate();
            delegate->setWaitObject(&mutex);
            delete delegate;
        },
        "m_pWaitObj");
}

}  // namespace
