/*
 * Checks RequestContext's defaults and setters, that a resume made before suspend on the same
 * thread is not lost, and that a context leaves its worker's _get value where it found it. Each
 * body runs in its own std::thread and joins it, so currentWorker is asked from a thread other
 * than the test runner's.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/TLS.h"
#include "core/ORXThreadMutexDelegate.h"
#include "files/RequestContext.h"

namespace {

// A delegate that counts its own destruction.
struct CountedDelegate : ORXThreadMutexDelegate {
    explicit CountedDelegate(int& destroyed) : m_destroyed(destroyed) {}
    ~CountedDelegate() override { ++m_destroyed; }
    int& m_destroyed;
};

TEST(RequestContext, StartsEmptyAndCarriesResults) {
    std::thread([] {
        IWorker* const worker = RequestContext::currentWorker();
        ASSERT_NE(nullptr, worker);
        RequestContext context(worker);
        EXPECT_EQ(-1, context.getFd());
        EXPECT_EQ(0u, context.getLen());
        EXPECT_EQ(0u, context.getStatus());
        EXPECT_EQ(0, context.getStat()->st_size);
        context.setFd(4);
        context.setLen(12);
        // Status is unsigned; -2 goes in through the cast, and the check casts it back to int.
        context.setStatus(static_cast<unsigned>(-2));
        EXPECT_EQ(4, context.getFd());
        EXPECT_EQ(12u, context.getLen());
        EXPECT_EQ(-2, static_cast<int>(context.getStatus()));
    }).join();
}

// Completed on the waiter's own thread before it parks: the wake-up is kept
// and the worker survives for the thread's next request.
TEST(RequestContext, CompletionBeforeTheParkIsNotLost) {
    std::thread([] {
        IWorker* const worker = RequestContext::currentWorker();
        int const before = worker->_get();
        // Three rounds on one worker show that a handled wake-up leaves nothing behind for the
        // next context.
        for (int i = 0; i < 3; ++i) {
            RequestContext context(worker);
            context.setStatus(7);
            // resume comes first, so suspend has to return true at once rather than park the
            // thread.
            context.resume();
            EXPECT_TRUE(context.suspend());
            EXPECT_EQ(7u, context.getStatus());
        }
        EXPECT_EQ(before, worker->_get());
        EXPECT_EQ(worker, RequestContext::currentWorker());
    }).join();
}

TEST(RequestContext, RefusedRequestGivesItsReferenceBack) {
    std::thread([] {
        IWorker* const worker = RequestContext::currentWorker();
        int const before = worker->_get();
        { RequestContext context(worker); }
        // A context made and destroyed with no request in between must give _get back its earlier
        // value.
        EXPECT_EQ(before, worker->_get());
    }).join();
}

TEST(RequestContext, WorkerHeldByNobodyElseIsReported) {
    int destroyed = 0;
    testing::internal::CaptureStdout();
    std::thread([&destroyed] {
        // The request's own reference is the only one: the worker ends with it.
        RequestContext context(new CountedDelegate(destroyed));
    }).join();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("server/ORXSyncFileIo line 85"));
    // The delegate is destroyed exactly once, when the context that alone held it ended.
    EXPECT_EQ(1, destroyed);
}

}  // namespace
