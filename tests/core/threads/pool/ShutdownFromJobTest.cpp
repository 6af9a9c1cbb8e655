#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "core/NBThreadPool.h"
#include "tests/core/threads/ThreadTestSupport.h"

namespace {

// Counts its runs and deletions; runs a given action.
class ActionJob : public NBThreadPoolHandler {
public:
    ActionJob(std::atomic<int>& runs, std::atomic<int>& deleted, std::function<void()> action = {})
        : m_runs(runs), m_deleted(deleted), m_action(std::move(action)) {}
    ~ActionJob() override { ++m_deleted; }
    void run() override {
        ++m_runs;
        if (m_action) {
            m_action();
        }
    }

private:
    std::atomic<int>& m_runs;
    std::atomic<int>& m_deleted;
    std::function<void()> m_action;
};

// A job that shuts down the pool it runs on: its own thread stays in the pool
// until the job returns, so the shutdown can neither wait for that thread to
// leave nor for it to drain the queue.
struct ShutdownCase {
    char const* name;
    bool waitForQueue;
};

class ShutdownFromJobTest : public testing::TestWithParam<ShutdownCase> {};

TEST_P(ShutdownFromJobTest, ReturnsWithoutWaitingForItsOwnThread) {
    std::atomic<int> runs{0}, deleted{0};
    threadtest::Gate queued, started, returned;
    std::atomic<bool> result{true};
    std::chrono::steady_clock::duration took{};
    {
        NBThreadPool pool(1, 1, 0, 0, false, false);
        ASSERT_TRUE(pool.addWork(new ActionJob(runs, deleted, [&] {
            started.open();
            queued.wait();
            auto const begin = std::chrono::steady_clock::now();
            result = pool.destroy(GetParam().waitForQueue, threadtest::kPatienceMillis);
            took = std::chrono::steady_clock::now() - begin;
            returned.open();
        })));
        ASSERT_TRUE(started.wait());
        // Waits behind the running job; only that job's thread could take it.
        ASSERT_TRUE(pool.addWork(new ActionJob(runs, deleted)));
        queued.open();
        testsupport::Watchdog watchdog("destroy called by a job of the pool");
        ASSERT_TRUE(returned.wait());
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), threadtest::kPatienceMillis / 2)
            << "waited for the calling thread itself";
        EXPECT_FALSE(result) << "the calling thread is still a pool thread";
        EXPECT_TRUE(pool.isShutdown());
        EXPECT_TRUE(threadtest::eventually([&] { return pool.getCurrentThreadPoolSize() == 0; }));
    }
    EXPECT_EQ(1, runs) << "the queued job is dropped unrun";
    EXPECT_EQ(2, deleted);
}

INSTANTIATE_TEST_SUITE_P(Modes, ShutdownFromJobTest,
                         testing::Values(ShutdownCase{"DroppingTheQueue", false}, ShutdownCase{"WaitingForTheQueue", true}),
                         [](testing::TestParamInfo<ShutdownCase> const& info) { return info.param.name; });

}  // namespace
