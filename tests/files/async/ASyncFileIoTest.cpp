/*
 * Tests the file I/O that hands each call to a thread pool and parks the caller until the call is
 * done. The same calls must give the results of the synchronous implementation, successes and
 * failures alike. Other tests cover a pool that is shut down, busy, threadless or absent, and a
 * pool copied into a forked child. BusyPool holds a pool's only thread, so requests stay queued
 * while a shutdown decides what happens to them. Callers are a plain thread, many threads at once,
 * and a fiber.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NBThreadPool.h"
#include "core/TLS.h"
#include "core/ORXFiber.h"
#include "files/NBFileUtil.h"
#include "files/ORXASyncFileIo.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Patience.h"
#include "tests/support/Sanitizers.h"

namespace {

using orx::util::NBFileUtil;

// This is the thread-specific slot where the I/O keeps the worker of a calling thread, as read at
// 659.
int const kWorkerSlot = 7;

using testsupport::exitCodeOfChild;

// Captures what the action prints to stdout, using gtest's internal capture.
std::string stdoutOf(std::function<void()> const& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

using testsupport::eventually;

class ASyncFileIoTest : public testing::Test {
protected:
    // Each test gets a fresh directory from mkdtemp, a pool, the asynchronous I/O on that pool,
    // and a synchronous I/O to compare against.
    void SetUp() override {
        char pattern[] = "/tmp/procio-async-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_dir = pattern;
        m_pool.reset(new NBThreadPool(2, 4, 0, 0, false, false));
        m_io.reset(new SimpleOrxASyncFileIo(m_pool.get(), orx::util::VERBOSE_NONE));
    }

    void TearDown() override {
        // Some tests shut the pool down themselves, so it is destroyed here only if it is still
        // running.
        if (!m_pool->isShutdown()) {
            m_pool->destroy(true, testsupport::kPatienceMillis);
        }
        // The I/O goes before the pool it points to.
        m_io.reset();
        m_pool.reset();
        NBFileUtil::removeDirRecursive(NBString(m_dir.c_str()));
    }

    NBString wide(std::string const& name) const { return NBString((m_dir + "/" + name).c_str()); }
    bool exists(std::string const& name) const { return ::access((m_dir + "/" + name).c_str(), F_OK) == 0; }

    std::string m_dir;
    std::unique_ptr<NBThreadPool> m_pool;
    std::unique_ptr<SimpleOrxASyncFileIo> m_io;
    SimpleOrxSyncFileIo m_sync{orx::util::VERBOSE_NONE};
};

TEST_F(ASyncFileIoTest, EveryOperationGivesTheSynchronousResult) {
    struct stat64 st;
    int const fd = m_io->open(wide("a.bin"), O_CREAT | O_RDWR, 0644, &st);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, st.st_size);
    char const text[] = "hello, pool";
    EXPECT_EQ(11, m_io->write(fd, 0, text, 11));
    char back[32] = {0};
    // Reading at offset 7 of an 11-byte file asks for 32 bytes but gets only the remaining 4.
    EXPECT_EQ(4, m_io->read(fd, 7, back, sizeof back));
    EXPECT_STREQ("pool", std::string(back, 4).c_str());
    EXPECT_EQ(0, m_io->fstat(fd, &st, IOrxFileIo::MODE_NOT_DIR));
    EXPECT_EQ(11, st.st_size);
    // fstat with MODE_DIR fails on a regular file.
    EXPECT_EQ(-1, m_io->fstat(fd, &st, IOrxFileIo::MODE_DIR));
    EXPECT_EQ(0, m_io->truncate(fd, 5));
    EXPECT_EQ(0, m_io->stat(wide("a.bin"), &st, IOrxFileIo::MODE_ANY));
    EXPECT_EQ(5, st.st_size);
    EXPECT_EQ(0, m_io->close(fd, true));

    // createDir also makes the missing parent d.
    EXPECT_EQ(0, m_io->createDir(wide("d/e")));
    EXPECT_EQ(0, m_io->stat(wide("d/e"), &st, IOrxFileIo::MODE_DIR));
    EXPECT_EQ(0, m_io->rename(wide("a.bin"), wide("d/b.bin")));
    std::vector<NBString> names;
    std::vector<NBString> syncNames;
    // readDir gives no fixed order, so both lists are sorted before they are compared.
    EXPECT_EQ(m_sync.readDir(wide("d"), syncNames), m_io->readDir(wide("d"), names));
    std::sort(names.begin(), names.end());
    std::sort(syncNames.begin(), syncNames.end());
    EXPECT_EQ(syncNames, names);
    EXPECT_EQ(0, m_io->remove(wide("d/b.bin"), IOrxFileAdaptor::REMOVE_FILE, true));
    EXPECT_FALSE(exists("d/b.bin"));
}

TEST_F(ASyncFileIoTest, FailuresComeBackUnchanged) {
    char buffer[8];
    struct stat64 st;
    struct Case {
        char const* what;
        int async;
        int sync;
    };
    // Every call fails on purpose, through the invalid descriptor -5 or a missing path. The loop
    // checks that the asynchronous result equals the synchronous one and is negative.
    Case const cases[] = {
        {"read", m_io->read(-5, 0, buffer, 8), m_sync.read(-5, 0, buffer, 8)},
        {"write", m_io->write(-5, 0, buffer, 8), m_sync.write(-5, 0, buffer, 8)},
        {"open", m_io->open(wide("missing/x"), O_RDONLY, 0, nullptr), m_sync.open(wide("missing/x"), O_RDONLY, 0, nullptr)},
        {"stat", m_io->stat(wide("missing"), &st, IOrxFileIo::MODE_ANY), m_sync.stat(wide("missing"), &st, IOrxFileIo::MODE_ANY)},
        {"close", m_io->close(-5, true), m_sync.close(-5, true)},
        {"remove", m_io->remove(wide("missing"), IOrxFileAdaptor::REMOVE_FILE, true),
         m_sync.remove(wide("missing"), IOrxFileAdaptor::REMOVE_FILE, true)},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.sync, c.async) << c.what;
        EXPECT_LT(c.async, 0) << c.what;
    }
}

TEST_F(ASyncFileIoTest, UnwaitedCloseAndRemoveReturnAtOnceAndHappenLater) {
    int const fd = m_sync.open(wide("c.bin"), O_CREAT | O_RDWR, 0644, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, m_io->close(fd, false));
    // The unwaited close returned 0 at once. Polling waits until fcntl reports that the descriptor
    // is really gone.
    EXPECT_TRUE(eventually([fd] { return ::fcntl(fd, F_GETFD) == -1; }));
    EXPECT_EQ(0, m_io->remove(wide("c.bin"), IOrxFileAdaptor::REMOVE_FILE, false));
    EXPECT_TRUE(eventually([this] { return !exists("c.bin"); }));
    // A failing unwaited removal still only reports that it was queued.
    EXPECT_EQ(0, m_io->remove(wide("missing"), IOrxFileAdaptor::REMOVE_FILE, false));
}

TEST_F(ASyncFileIoTest, NothingRunsOnceThePoolShutsDown) {
    int const fd = m_sync.open(wide("open.bin"), O_CREAT | O_RDWR, 0644, nullptr);
    ASSERT_TRUE(m_pool->destroy(true, testsupport::kPatienceMillis));
    char buffer[4];
    struct stat64 st;
    std::vector<NBString> names;
    // After shutdown every call returns -1 and does nothing. No file or directory appears,
    // open.bin is neither renamed nor removed, and fd stays open (see 492).
    EXPECT_EQ(-1, m_io->open(wide("new.bin"), O_CREAT | O_RDWR, 0644, nullptr));
    EXPECT_EQ(-1, m_io->createDir(wide("newdir")));
    EXPECT_EQ(-1, m_io->read(fd, 0, buffer, 4));
    EXPECT_EQ(-1, m_io->write(fd, 0, "abcd", 4));
    EXPECT_EQ(-1, m_io->fstat(fd, &st, IOrxFileIo::MODE_ANY));
    EXPECT_EQ(-1, m_io->stat(wide("open.bin"), &st, IOrxFileIo::MODE_ANY));
    EXPECT_EQ(-1, m_io->readDir(wide(""), names));
    EXPECT_EQ(-1, m_io->rename(wide("open.bin"), wide("renamed.bin")));
    EXPECT_EQ(-1, m_io->truncate(fd, 0));
    EXPECT_EQ(-1, m_io->close(fd, false));
    EXPECT_EQ(-1, m_io->remove(wide("open.bin"), IOrxFileAdaptor::REMOVE_FILE, false));
    EXPECT_FALSE(exists("new.bin"));
    EXPECT_FALSE(exists("newdir"));
    EXPECT_TRUE(exists("open.bin"));
    EXPECT_NE(-1, ::fcntl(fd, F_GETFD));
    m_sync.close(fd, true);
}

// A pool of one thread kept busy by a job that waits until release() (or the
// patience ends): whatever is queued meanwhile stays queued, so a shutdown
// that does not drain the queue drops it unrun.
class BusyPool {
public:
    // The blocker signals that it started, then holds the pool's only thread until release() or
    // the patience runs out. m_busy is true only if it started within the patience, which lets
    // tests rely on later work staying queued.
    BusyPool() : m_pool(1, 1, 0, 0, false, false) {
        struct Blocker : NBThreadPoolHandler {
            Blocker(std::promise<void>& started, std::shared_future<void> release)
                : m_started(started), m_release(std::move(release)) {}
            void run() override {
                m_started.set_value();
                m_release.wait_for(std::chrono::milliseconds(testsupport::kPatienceMillis));
            }
            std::promise<void>& m_started;
            std::shared_future<void> m_release;
        };
        std::future<void> running = m_started.get_future();
        if (m_pool.addWork(new Blocker(m_started, m_release.get_future().share()))) {
            m_busy = running.wait_for(std::chrono::milliseconds(testsupport::kPatienceMillis)) ==
                     std::future_status::ready;
        }
    }
    // Lets the busy job end and waits for the pool's thread to leave.
    ~BusyPool() {
        release();
        // Releasing first lets the thread finish. The wait keeps the pool from being torn down
        // under a running job.
        testsupport::eventually([this] { return m_pool.getCurrentThreadPoolSize() == 0; });
    }

    NBThreadPool& pool() { return m_pool; }
    bool isBusy() const { return m_busy; }
    // A promise's value can be set only once, so a second release is skipped.
    void release() {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }

private:
    // These are declared before m_pool, so they are destroyed after it, and the blocker's
    // reference to m_started stays valid while its thread may still run.
    std::promise<void> m_started;
    std::promise<void> m_release;
    NBThreadPool m_pool;
    bool m_busy = false;
    bool m_released = false;
};

// A request still queued when the pool shuts down without draining its queue
// is answered -1; its caller is not left parked for good.
TEST_F(ASyncFileIoTest, RequestDroppedByAShutDownIsAnsweredMinusOne) {
    BusyPool busy;
    ASSERT_TRUE(busy.isBusy());
    SimpleOrxASyncFileIo io(&busy.pool(), orx::util::VERBOSE_NONE);
    // -7 marks that the caller has not been answered yet.
    std::atomic<int> result{-7};
    std::thread caller([&] {
        struct stat64 st;
        result = io.stat(NBString("/"), &st, IOrxFileIo::MODE_DIR);
    });
    // The stat request now sits queued behind the blocker.
    ASSERT_TRUE(eventually([&] { return busy.pool().getQueueSize() == 1; }));
    busy.pool().destroy(false, 0);
    bool const answered = eventually([&] { return result.load() != -7; });
    // The blocker is released only after the check, so the answer must come from the shutdown and
    // not from the thread running the request.
    busy.release();
    if (!answered) {
        // A std::thread still joinable at destruction terminates the process, so a caller that is
        // still parked is detached before the test fails.
        caller.detach();
        FAIL() << "the caller of a dropped request is still parked";
    }
    caller.join();
    EXPECT_EQ(-1, result.load());
}

// A close or removal that was not waited for has already been reported as
// done (0) when the pool shuts down without running it: the shutdown still
// does it, before destroy returns.
TEST_F(ASyncFileIoTest, UnwaitedCloseAndRemoveDroppedByAShutDownAreStillDone) {
    int pipeEnds[2];
    // O_NONBLOCK makes the check's read return -1 instead of blocking while the write end is open.
    // It returns 0 only once that end is closed.
    ASSERT_EQ(0, ::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC));
    int const readEnd = pipeEnds[0];
    int const writeEnd = pipeEnds[1];
    auto const makeFile = [this](char const* name) {
        return m_sync.close(m_sync.open(wide(name), O_CREAT | O_WRONLY, 0644, nullptr), true) == 0;
    };
    ASSERT_TRUE(makeFile("file"));
    ASSERT_EQ(0, m_sync.createDir(wide("empty")));
    ASSERT_EQ(0, m_sync.createDir(wide("tree/inner")));
    ASSERT_TRUE(makeFile("tree/inner/leaf"));

    struct Case {
        char const* what;
        std::function<int(SimpleOrxASyncFileIo&)> queue;
        std::function<bool()> done;
    };
    Case const cases[] = {
        {"close", [&](SimpleOrxASyncFileIo& io) { return io.close(writeEnd, false); },
         // The pipe's only writer is gone: the reader sees the end at once.
         [&] {
             char byte;
             return ::read(readEnd, &byte, 1) == 0;
         }},
        {"remove a file",
         [&](SimpleOrxASyncFileIo& io) { return io.remove(wide("file"), IOrxFileAdaptor::REMOVE_FILE, false); },
         [&] { return !exists("file"); }},
        {"remove an empty directory",
         [&](SimpleOrxASyncFileIo& io) { return io.remove(wide("empty"), IOrxFileAdaptor::REMOVE_DIR, false); },
         [&] { return !exists("empty"); }},
        {"remove a tree",
         [&](SimpleOrxASyncFileIo& io) {
             return io.remove(wide("tree"), IOrxFileAdaptor::REMOVE_DIR_RECURSIVE, false);
         },
         [&] { return !exists("tree"); }},
    };
    for (Case const& c : cases) {
        // Each case gets a fresh busy pool, so its one request is the only queued item.
        BusyPool busy;
        ASSERT_TRUE(busy.isBusy()) << c.what;
        SimpleOrxASyncFileIo io(&busy.pool(), orx::util::VERBOSE_NONE);
        EXPECT_EQ(0, c.queue(io)) << c.what;
        EXPECT_EQ(1, busy.pool().getQueueSize()) << c.what;
        EXPECT_FALSE(c.done()) << c.what << " ran while the pool's only thread was busy";
        // destroy reports false because the blocker still holds the thread. The dropped close or
        // removal has already been done by the time it returns.
        EXPECT_FALSE(busy.pool().destroy(false, 0)) << c.what << ": the busy thread is still there";
        EXPECT_TRUE(c.done()) << c.what << " was dropped by the shutdown";
    }
    ::close(readEnd);
}

// A forked child has its parent's pool object but none of its threads: the
// child's calls still run, and its shutdown does not wait for threads it
// never had.
TEST_F(ASyncFileIoTest, ForkedChildsCallsRun) {
    // A non-null kNoThreadInForkedChild holds the reason this build cannot run the test, and it is
    // passed on as the skip message.
    if (testsupport::kNoThreadInForkedChild != nullptr) {
        GTEST_SKIP() << testsupport::kNoThreadInForkedChild;
    }
    ASSERT_EQ(0, m_io->createDir(wide("before")));
    // The child's calls must run through its copy of the pool. Its shutdown must succeed without
    // the parent's threads.
    int const code = exitCodeOfChild([this] {
        struct stat64 st;
        if (m_io->createDir(wide("child")) != 0 || m_io->stat(wide("child"), &st, IOrxFileIo::MODE_DIR) != 0) {
            return 1;
        }
        return m_pool->destroy(true, testsupport::kPatienceMillis) ? 0 : 2;
    });
    EXPECT_EQ(0, code) << "1: a call of the child never ran; 2: its shutdown waited for its parent's threads";
    EXPECT_TRUE(exists("child"));
    // The parent's pool still works after the child's shutdown.
    EXPECT_EQ(0, m_io->createDir(wide("after")));
}

// Work its parent queued is the parent's: a forked child that shuts its copy
// of the pool down neither does it (a removal done twice can remove a file
// made again meanwhile) nor takes it from the parent.
TEST_F(ASyncFileIoTest, ForkedChildLeavesItsParentsQueuedWorkToTheParent) {
    ASSERT_EQ(0, m_sync.close(m_sync.open(wide("file"), O_CREAT | O_WRONLY, 0644, nullptr), true));
    BusyPool busy;
    ASSERT_TRUE(busy.isBusy());
    SimpleOrxASyncFileIo io(&busy.pool(), orx::util::VERBOSE_NONE);
    // The removal is reported as 0 but stays queued behind the blocker.
    ASSERT_EQ(0, io.remove(wide("file"), IOrxFileAdaptor::REMOVE_FILE, false));
    int const code = exitCodeOfChild([&] {
        // The child shuts its copy of the pool down without running the parent's queued removal.
        busy.pool().destroy(false, 0);
        return exists("file") ? 0 : 1;
    });
    EXPECT_EQ(0, code) << "the child did its parent's queued removal";
    EXPECT_TRUE(exists("file"));
    // The parent still holds the removal, and its own shutdown performs it.
    EXPECT_EQ(1, busy.pool().getQueueSize());
    EXPECT_FALSE(busy.pool().destroy(false, 0));
    EXPECT_FALSE(exists("file")) << "the parent's removal was lost";
}

TEST_F(ASyncFileIoTest, PlainThreadGetsAWorkerOnceAndKeepsIt) {
    std::thread caller([this] {
        // A plain thread has no worker before its first call. That call stores one, and later
        // calls reuse the same worker.
        EXPECT_EQ(nullptr, nbGetThreadSpecific(kWorkerSlot));
        EXPECT_EQ(0, m_io->createDir(wide("x")));
        void* const worker = nbGetThreadSpecific(kWorkerSlot);
        EXPECT_NE(nullptr, worker);
        EXPECT_EQ(0, m_io->createDir(wide("y")));
        EXPECT_EQ(worker, nbGetThreadSpecific(kWorkerSlot));
    });
    caller.join();
    EXPECT_TRUE(exists("x") && exists("y"));
}

TEST_F(ASyncFileIoTest, ManyCallersWaitAtOnce) {
    int const fd = m_sync.open(wide("shared.bin"), O_CREAT | O_RDWR, 0644, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(8, m_sync.write(fd, 0, "01234567", 8));
    std::vector<std::thread> callers;
    // Failures are counted and checked once all threads have joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            // A descriptor has one file offset: each caller reads through its own.
            int const own = m_io->open(wide("shared.bin"), O_RDONLY, 0, nullptr);
            for (int i = 0; i < 40; ++i) {
                struct stat64 st;
                if (m_io->stat(wide("shared.bin"), &st, IOrxFileIo::MODE_NOT_DIR) != 0) {
                    ++wrong;
                }
                char byte = 0;
                // Each thread reads byte t, which must be the digit t of the written text.
                if (m_io->read(own, t, &byte, 1) != 1 || byte != "01234567"[t]) {
                    ++wrong;
                }
            }
            m_io->close(own, true);
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(0, wrong.load());
    m_sync.close(fd, true);
}

TEST(ASyncFileIoInline, PoolWithoutThreadsRunsTheCallBeforeTheCallerParks) {
    NBThreadPool inlinePool(0, 0, 0, 0, false, false);
    SimpleOrxASyncFileIo io(&inlinePool, orx::util::VERBOSE_NONE);
    std::thread caller([&io] {
        struct stat64 st;
        // The job resumes this thread's worker before it parks: the wake-up
        // is kept and the worker stays alive.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0, io.stat(NBString("/"), &st, IOrxFileIo::MODE_DIR));
        }
        // A failing call is still answered with -1.
        EXPECT_EQ(-1, io.stat(NBString("/no/such/path"), &st, IOrxFileIo::MODE_ANY));
    });
    caller.join();
    inlinePool.destroy(false, 0);
}

TEST(ASyncFileIoNoPool, ReportedAndRefused) {
    std::unique_ptr<SimpleOrxASyncFileIo> io;
    // Without a pool, the constructor prints a report to stdout, checked by a fixed fragment of
    // its text.
    std::string const out = stdoutOf([&io] { io.reset(new SimpleOrxASyncFileIo(nullptr, orx::util::VERBOSE_NONE)); });
    EXPECT_NE(std::string::npos, out.find("server/ORXSyncFileIo line 343"));
    EXPECT_EQ(-1, io->createDir(NBString("/tmp")));
    // Every call is refused with -1, even an unwaited close, which returns 0 when a pool exists.
    EXPECT_EQ(-1, io->close(-1, false));
}

// A job running in a fiber parks the fiber, not its thread: the fiber comes
// back on a thread of the file pool when the call is done.
TEST(ASyncFileIoFiber, FiberCallerIsParkedAndResumed) {
    NBThreadPool filePool(1, 1, 0, 0, false, false);
    // This pool runs its jobs in fibers, as the inFiber check confirms.
    NBThreadPool fiberPool(1, 1, 0, 0, false, true);
    SimpleOrxASyncFileIo io(&filePool, orx::util::VERBOSE_NONE);
    struct Job : NBThreadPoolHandler {
        Job(SimpleOrxASyncFileIo& io, std::atomic<int>& result, std::atomic<bool>& inFiber)
            : m_io(io), m_result(result), m_inFiber(inFiber) {}
        void run() override {
            // Records whether run() is executing inside a fiber.
            m_inFiber = _ORXBaseFiber_::getCurrentFiber() != nullptr;
            struct stat64 st;
            m_result = m_io.stat(NBString("/"), &st, IOrxFileIo::MODE_DIR);
        }
        SimpleOrxASyncFileIo& m_io;
        std::atomic<int>& m_result;
        std::atomic<bool>& m_inFiber;
    };
    std::atomic<int> result{-7};
    std::atomic<bool> inFiber{false};
    ASSERT_TRUE(fiberPool.addWork(new Job(io, result, inFiber)));
    // The fiber parks during the stat and resumes on a thread of the file pool to store its
    // result.
    EXPECT_TRUE(eventually([&result] { return result.load() != -7; }));
    EXPECT_EQ(0, result.load());
    EXPECT_TRUE(inFiber.load());
    fiberPool.destroy(true, testsupport::kPatienceMillis);
    filePool.destroy(true, testsupport::kPatienceMillis);
}

}  // namespace
