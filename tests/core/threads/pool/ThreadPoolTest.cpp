#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "core/NBException.h"
#include "core/NBThreadPool.h"
#include "core/NBThreads.h"
#include "core/ORXFiber.h"
#include "tests/core/threads/ThreadTestSupport.h"
#include "tests/support/OtherUser.h"

namespace {

// What the jobs of one test report.
struct Journal {
    std::atomic<int> runs{0};
    std::atomic<int> deleted{0};
    std::atomic<int> inFiber{0};
    std::mutex mutex;
    std::set<unsigned long> threadIDs;
};

class Job : public NBThreadPoolHandler {
public:
    explicit Job(Journal& journal, threadtest::Gate* gate = nullptr, threadtest::Gate* started = nullptr)
        : m_journal(journal), m_gate(gate), m_started(started) {}
    ~Job() override { ++m_journal.deleted; }
    void run() override {
        {
            std::lock_guard<std::mutex> lock(m_journal.mutex);
            m_journal.threadIDs.insert(nbGetThreadID());
        }
        if (_ORXBaseFiber_::getCurrentFiber() != nullptr) {
            ++m_journal.inFiber;
        }
        if (m_started != nullptr) {
            m_started->open();
        }
        if (m_gate != nullptr) {
            m_gate->wait();
        }
        ++m_journal.runs;
    }

private:
    Journal& m_journal;
    threadtest::Gate* m_gate;
    threadtest::Gate* m_started;
};

class ThrowingJob : public NBThreadPoolHandler {
public:
    void run() override { throw NBException(); }
};

TEST(ThreadPoolTest, PoolWithoutThreadsRunsJobsInsideAddWork) {
    NBThreadPool pool(0, 0, 0, 0, false, false);
    EXPECT_EQ(0, pool.getCurrentThreadPoolSize());
    Journal journal;
    EXPECT_TRUE(pool.addWork(new Job(journal)));
    EXPECT_EQ(1, journal.runs);
    EXPECT_EQ(1, journal.deleted);
    EXPECT_EQ(1u, journal.threadIDs.count(nbGetThreadID()));
    EXPECT_TRUE(pool.destroy(false, 0));
    Job refused(journal);
    EXPECT_FALSE(pool.addWork(&refused));
    EXPECT_EQ(1, journal.runs);
}

TEST(ThreadPoolTest, BusyPoolAddsADynamicThreadThatEndsWhenIdle) {
    NBThreadPool pool(1, 2, 0, 100, false, false);
    EXPECT_EQ(2, pool.getMaxThreads());
    EXPECT_EQ(1, pool.getCurrentThreadPoolSize());
    Journal journal;
    threadtest::Gate first, firstStarted, rest;

    ASSERT_TRUE(pool.addWork(new Job(journal, &first, &firstStarted)));
    ASSERT_TRUE(firstStarted.wait());
    // Queued while the only thread is busy: they wait, no thread is started.
    threadtest::Gate secondStarted, thirdStarted;
    ASSERT_TRUE(pool.addWork(new Job(journal, &rest, &secondStarted)));
    ASSERT_TRUE(pool.addWork(new Job(journal, &rest, &thirdStarted)));
    EXPECT_EQ(1, pool.getCurrentThreadPoolSize());
    EXPECT_EQ(2, pool.getQueueSize());

    // The static thread comes back, takes one, finds the other waiting and
    // every thread working: a dynamic thread takes the other.
    first.open();
    EXPECT_TRUE(secondStarted.wait());
    EXPECT_TRUE(thirdStarted.wait());
    EXPECT_EQ(2, pool.getCurrentThreadPoolSize());
    EXPECT_EQ(2, pool.getNumWorking());
    EXPECT_EQ(2u, journal.threadIDs.size()) << "two different threads ran the jobs";

    rest.open();
    EXPECT_TRUE(threadtest::eventually([&] { return pool.getCurrentThreadPoolSize() == 1; }));
    EXPECT_EQ(3, journal.runs);
    EXPECT_TRUE(pool.destroy(true, threadtest::kPatienceMillis));
}

TEST(ThreadPoolTest, PoolWithoutStaticThreadsStillRunsItsJobs) {
    NBThreadPool pool(0, 2, 0, 50, false, false);
    EXPECT_EQ(0, pool.getCurrentThreadPoolSize());
    Journal journal;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.addWork(new Job(journal)));
    }
    EXPECT_TRUE(threadtest::eventually([&] { return journal.runs == 5; }));
    // Idle threads leave; a later job brings one back.
    EXPECT_TRUE(threadtest::eventually([&] { return pool.getCurrentThreadPoolSize() == 0; }));
    ASSERT_TRUE(pool.addWork(new Job(journal)));
    EXPECT_TRUE(threadtest::eventually([&] { return journal.runs == 6; }));
    EXPECT_TRUE(pool.destroy(true, threadtest::kPatienceMillis));
    EXPECT_EQ(6, journal.deleted);
}

// The only thread of a pool without static threads leaves after 1 ms idle;
// jobs added around that moment must each start a thread or be taken by the
// one still there, never wait in the queue with no thread to take them.
TEST(ThreadPoolTest, JobAddedWhileTheLastIdleThreadLeavesStillRuns) {
    NBThreadPool pool(0, 1, 0, 1, false, false);
    Journal journal;
    for (int i = 1; i <= 300; ++i) {
        ASSERT_TRUE(pool.addWork(new Job(journal)));
        ASSERT_TRUE(threadtest::eventually([&] { return journal.runs == i; })) << "job " << i << " was stranded";
        // Vary the moment of the next job around the idle time-out.
        auto const until = std::chrono::steady_clock::now() + std::chrono::microseconds(900 + (i * 7) % 400);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    EXPECT_TRUE(pool.destroy(true, 2000));
}

// A pool that has no thread and cannot start one (the user may start no more
// processes) refuses a job rather than keep it unrun until the shutdown: the
// caller of an unwaited file call would take it as under way, the caller of
// a waited one would stay parked.
TEST(ThreadPoolTest, PoolThatCannotStartAThreadRefusesWork) {
    if (!testsupport::canRunAsOtherUser()) {
        GTEST_SKIP() << "only root can run a part of the test as a user limited to no new processes";
    }
    // Bits of what went wrong in the child; 0 when all went right.
    int const wrong = testsupport::runAsOtherUser([] {
        rlimit const none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
            return 1;
        }
        int result = 0;
        struct Case {
            int staticThreads;
            int maxThreads;
        };
        for (Case const c : {Case{0, 2}, Case{2, 2}}) {
            NBThreadPool pool(c.staticThreads, c.maxThreads, 0, 0, false, false);
            Journal journal;
            auto* job = new Job(journal);
            bool const taken = pool.addWork(job);
            if (pool.getCurrentThreadPoolSize() != 0) {
                result |= 2;
            }
            if (taken) {
                result |= 4;
            }
            if (pool.getQueueSize() != 0 || journal.runs != 0 || journal.deleted != 0) {
                result |= 8;
            }
            if (!pool.destroy(false, 0)) {
                result |= 16;
            }
            if (journal.runs == 0 && journal.deleted != 0) {
                result |= 32;
            }
            if (!taken) {
                delete job;
            }
        }
        return result;
    });
    EXPECT_EQ(0, wrong) << "1: no limit, 2: a thread started, 4: the job was taken, 8: it was queued, run or "
                           "deleted, 16: a thread is left, 32: the shutdown dropped it unrun";
}

TEST(ThreadPoolTest, DestroyWithoutWaitingDropsQueuedJobsUnrun) {
    Journal journal;
    threadtest::Gate gate, started;
    {
        NBThreadPool pool(1, 1, 0, 0, false, false);
        ASSERT_TRUE(pool.addWork(new Job(journal, &gate, &started)));
        ASSERT_TRUE(started.wait());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(pool.addWork(new Job(journal)));
        }
        EXPECT_FALSE(pool.destroy(false, 0)) << "the busy thread is still alive";
        // Returned while the job still waits at its gate: nothing waited for it.
        EXPECT_EQ(3, journal.deleted);
        EXPECT_EQ(0, journal.runs);
        EXPECT_TRUE(pool.isShutdown());
        EXPECT_FALSE(pool.destroy(false, 0)) << "a second destroy";

        Job refused(journal);
        EXPECT_FALSE(pool.addWork(&refused));
    }
    // The pool object is gone while its thread still runs a job; the thread
    // finishes and leaves without it.
    gate.open();
    EXPECT_TRUE(threadtest::eventually([&] { return journal.deleted == 5; }));
    EXPECT_EQ(1, journal.runs);
}

TEST(ThreadPoolTest, DestroyWaitingForTheQueueRunsEveryJob) {
    NBThreadPool pool(2, 4, 0, 0, false, false);
    Journal journal;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(pool.addWork(new Job(journal)));
    }
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(pool.destroy(true, threadtest::kPatienceMillis));
    // Woken as the last thread left, not at the end of the budget.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(threadtest::kPatienceMillis / 2));
    EXPECT_EQ(50, journal.runs);
    EXPECT_EQ(50, journal.deleted);
    EXPECT_EQ(0, pool.getCurrentThreadPoolSize());
}

TEST(ThreadPoolTest, DestroyWaitsAtMostTheBudgetForABusyThread) {
    Journal journal;
    threadtest::Gate gate, started;
    NBThreadPool pool(1, 1, 0, 0, false, false);
    ASSERT_TRUE(pool.addWork(new Job(journal, &gate, &started)));
    ASSERT_TRUE(started.wait());
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.destroy(false, 1));
    auto const waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << "1 ms is a started second";
    // The job waits at its gate far longer than that.
    EXPECT_LT(waited, std::chrono::milliseconds(threadtest::kPatienceMillis / 2));
    gate.open();
    EXPECT_TRUE(threadtest::eventually([&] { return pool.getCurrentThreadPoolSize() == 0; }));
}

TEST(ThreadPoolTest, DestroyingAPoolNeverShutDownReportsAndShutsItDown) {
    Journal journal;
    testing::internal::CaptureStdout();
    {
        NBThreadPool pool(1, 1, 0, 0, false, false);
        ASSERT_TRUE(pool.addWork(new Job(journal)));
    }
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("util/NBThreadPool line 86")) << out;
    EXPECT_EQ(1, journal.runs);
}

TEST(ThreadPoolTest, ThrowingJobLeavesItsThreadWorking) {
    NBThreadPool pool(1, 1, 0, 0, false, false);
    Journal journal;
    ASSERT_TRUE(pool.addWork(new ThrowingJob()));
    ASSERT_TRUE(pool.addWork(new Job(journal)));
    EXPECT_TRUE(threadtest::eventually([&] { return journal.runs == 1; }));
    EXPECT_EQ(1, pool.getCurrentThreadPoolSize());
    EXPECT_TRUE(pool.destroy(true, threadtest::kPatienceMillis));
}

TEST(ThreadPoolTest, ManyProducersEveryJobRunsOnce) {
    NBThreadPool pool(2, 6, 0, 0, false, false);
    Journal journal;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                pool.addWork(new Job(journal));
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_TRUE(pool.destroy(true, threadtest::kPatienceMillis));
    EXPECT_EQ(1000, journal.runs);
    EXPECT_EQ(1000, journal.deleted);
    EXPECT_LE(journal.threadIDs.size(), 6u);
}

TEST(ThreadPoolTest, PoolThreadsShareOneRegistryGroup) {
    NBThreadPool pool(3, 3, 0, 0, false, false);
    std::set<NBThreadPtr> threads;
    EXPECT_TRUE(threadtest::eventually([&] {
        threads.clear();
        nbGetAllThreads(threads, pool.getThreadGroup());
        return threads.size() == 3;
    }));
    threads.clear();
    EXPECT_TRUE(pool.destroy(false, threadtest::kPatienceMillis));
}

TEST(ThreadPoolTest, FiberizedPoolRunsJobsInFibers) {
    NBThreadPool pool(2, 2, 0, 0, false, true);
    EXPECT_TRUE(pool.getFiberize());
    Journal journal;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.addWork(new Job(journal)));
    }
    EXPECT_TRUE(pool.destroy(true, threadtest::kPatienceMillis));
    EXPECT_EQ(20, journal.runs);
    EXPECT_EQ(20, journal.inFiber);
    EXPECT_TRUE(threadtest::eventually([] { return ORXFiber::getLivingCount() == 0; }));
}

TEST(ThreadPoolTest, QueueFiberWithoutFiberDoesNothing) {
    QueueFiber item(nullptr);
    item.run();
    EXPECT_EQ(nullptr, item.releaseFiber());
}

}  // namespace
