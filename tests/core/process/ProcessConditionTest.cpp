/*
 * Tests NBProcessCondition, a condition named by a file whose semaphore processes share, used
 * together with an NBProcessMutex. The fixture builds names from a stem, a kind and the process
 * id, and waitForChild forks a child that must signal while the parent waits under the mutex.
 * Cases cover signals given before a wait, opening an existing set, removal by the creator and by
 * removeSemaphore, waiters woken by removal, and forked and copied objects. Further cases cover an
 * unusable directory and the logging settings.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/NBProcessCondition.h"
#include "core/NBProcessMutex.h"
#include "tests/core/process/ProcessTestSupport.h"

namespace {

using proctest::semaphoreExists;
using proctest::stdoutOf;

class ProcessConditionTest : public proctest::ProcessFilesTest {
protected:
    // Including the process id keeps names from concurrent runs apart.
    NBString name(char const* stem) const { return NBString(fileName(stem, "cnd", ::getpid()).c_str()); }
    NBString mutexName(char const* stem) const { return NBString(fileName(stem, "mtx", ::getpid()).c_str()); }
    std::string pathOf(NBString const& name) const { return path(std::string(name.toMultiByte().c_str())); }

    // Waits on condition under mutex while a child process runs childSide,
    // which is to signal it; the wait must end signalled and the child report
    // success.
    static void waitForChild(NBProcessCondition& condition, NBProcessMutex& mutex,
                             std::function<bool()> const& childSide) {
        pid_t const child = ::fork();
        if (child == 0) {
            ::_exit(childSide() ? 0 : 1);
        }
        testsupport::Watchdog watchdog("the wait for the child's signal");
        mutex.lockMutex();
        // The wait gives up the mutex while blocked and holds it again on return. Without the
        // release, the child in the release test could never lock it.
        EXPECT_EQ(NBProcessCondition::WAIT_SIGNALLED, condition.waitForCondition(mutex));
        mutex.unlockMutex();
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

TEST_F(ProcessConditionTest, SignalGivenBeforeTheWaitIsNotLost) {
    NBProcessMutex mutex(mutexName("early"));
    NBProcessCondition condition(name("early"));
    ASSERT_TRUE(condition.isValid());
    EXPECT_TRUE(condition.isCreator());
    // Two signals before any wait give two signalled waits, so early signals are kept and counted,
    // not merged.
    EXPECT_TRUE(condition.signalCondition());
    EXPECT_TRUE(condition.signalCondition());
    testsupport::Watchdog watchdog("the waits for the early signals");
    ASSERT_TRUE(mutex.lockMutex());
    EXPECT_EQ(NBProcessCondition::WAIT_SIGNALLED, condition.waitForCondition(mutex));
    EXPECT_EQ(NBProcessCondition::WAIT_SIGNALLED, condition.waitForCondition(mutex));
    // The mutex is held again after each wait.
    EXPECT_TRUE(mutex.unlockMutex());
    // The second unlock fails, so the mutex was held exactly once after the two waits.
    EXPECT_FALSE(mutex.unlockMutex());
}

TEST_F(ProcessConditionTest, SecondObjectOpensTheSetAndOnlyTheCreatorRemovesIt) {
    NBString const key = name("shared");
    NBProcessMutex mutex(mutexName("shared"));
    auto* first = new NBProcessCondition(key);
    {
        NBProcessCondition second(key);
        ASSERT_TRUE(second.isValid());
        // An object opening an existing set is not its creator, and destroying it leaves the file.
        EXPECT_FALSE(second.isCreator());
    }
    EXPECT_TRUE(semaphoreExists(pathOf(key)));
    NBProcessCondition second(key);
    EXPECT_TRUE(first->signalCondition());
    testsupport::Watchdog watchdog("the waits on the shared set");
    mutex.lockMutex();
    EXPECT_EQ(NBProcessCondition::WAIT_SIGNALLED, second.waitForCondition(mutex));
    delete first;
    EXPECT_FALSE(semaphoreExists(pathOf(key)));
    // After the creator removed the set, a wait fails with removed or invalid, not signalled.
    int const result = second.waitForCondition(mutex);
    EXPECT_TRUE(result == NBProcessCondition::WAIT_REMOVED || result == NBProcessCondition::WAIT_INVALID) << result;
    mutex.unlockMutex();
}

TEST_F(ProcessConditionTest, RemovalWakesAWaiterWithRemoved) {
    NBString const key = name("removed");
    auto* creator = new NBProcessCondition(key);
    NBProcessCondition waiter(key);
    std::atomic<int> result{-1};
    std::thread thread([&] {
        NBProcessMutex mutex(mutexName("removed"));
        mutex.lockMutex();
        result = waiter.waitForCondition(mutex);
        mutex.unlockMutex();
    });
    // Gives the thread time to start waiting before the set is removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    testsupport::Watchdog watchdog("the wait on the removed set");
    delete creator;
    thread.join();
    // Removed while waiting, or (on a slow start) already gone when the wait began.
    EXPECT_TRUE(result == NBProcessCondition::WAIT_REMOVED || result == NBProcessCondition::WAIT_INVALID)
        << result.load();
}

TEST_F(ProcessConditionTest, ChildProcessWakesTheParent) {
    NBString const key = name("xproc");
    NBProcessCondition condition(key);
    NBProcessMutex mutex(mutexName("xproc"));
    waitForChild(condition, mutex, [&] {
        // The child waits first so the parent is already waiting. Its own object opens the
        // parent's set, so it must not be creator.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        NBProcessCondition other(key);
        return !other.isCreator() && other.signalCondition();
    });
}

TEST_F(ProcessConditionTest, WaitReleasesTheMutexForOtherProcesses) {
    NBString const key = name("release");
    NBProcessCondition condition(key);
    NBProcessMutex mutex(mutexName("release"));
    waitForChild(condition, mutex, [&] {
        NBProcessMutex own(mutexName("release"));
        NBProcessCondition other(key);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Only possible while the parent waits.
        return own.lockMutex() && other.signalCondition() && own.unlockMutex();
    });
}

// A server makes its conditions before it forks its workers: a child that
// drops its copy (or cleans it up) leaves the parent's semaphore alone, and
// the parent's signals and waits go on working.
TEST_F(ProcessConditionTest, ForkedChildDroppingItsCopyLeavesTheParentsSemaphore) {
    NBString const key = name("forked");
    NBProcessMutex mutex(mutexName("forked"));
    auto* condition = new NBProcessCondition(key);
    ASSERT_TRUE(condition->isCreator());
    // inChild runs the lambda in a forked child and gives its exit status.
    int const childStatus = proctest::inChild([&] {
        // The child's copy is no creator, yet it wakes the parent through
        // the same semaphore.
        bool const ok = !condition->isCreator() && condition->isValid() && condition->signalCondition();
        // The child's copy is no creator, so neither cleanup nor delete may remove the semaphore
        // the parent still uses.
        condition->cleanup();
        delete condition;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(0, childStatus);
    EXPECT_TRUE(semaphoreExists(pathOf(key)));
    EXPECT_TRUE(condition->isCreator());
    testsupport::Watchdog watchdog("the waits after the child left");
    ASSERT_TRUE(mutex.lockMutex());
    // The child's signal was kept for the parent's wait.
    EXPECT_EQ(NBProcessCondition::WAIT_SIGNALLED, condition->waitForCondition(mutex));
    EXPECT_TRUE(condition->signalCondition());
    EXPECT_EQ(NBProcessCondition::WAIT_SIGNALLED, condition->waitForCondition(mutex));
    EXPECT_TRUE(mutex.unlockMutex());
    // The creating process still removes it.
    delete condition;
    EXPECT_FALSE(semaphoreExists(pathOf(key)));
}

TEST_F(ProcessConditionTest, CopyIsReportedAndOwnsNoSemaphore) {
    NBString const key = name("copy");
    NBProcessCondition original(key);
    std::string const out = stdoutOf([&] {
        {
            // Copying prints a report and gives an object that keeps the name but has no
            // semaphore. Signal and wait fail on it and its end leaves the original's file.
            NBProcessCondition copy(original);
            EXPECT_FALSE(copy.isValid());
            EXPECT_FALSE(copy.isCreator());
            EXPECT_EQ(key, copy.getName());
            EXPECT_FALSE(copy.signalCondition());
            NBProcessMutex mutex(mutexName("copy"));
            mutex.lockMutex();
            EXPECT_EQ(NBProcessCondition::WAIT_INVALID, copy.waitForCondition(mutex));
            EXPECT_TRUE(mutex.unlockMutex());
        }
    });
    EXPECT_NE(std::string::npos, out.find("util/NBProcess line 732"));
    EXPECT_NE(std::string::npos, out.find("util/NBProcess line 869"));
    EXPECT_NE(std::string::npos, out.find("util/NBProcess line 821"));
    EXPECT_TRUE(semaphoreExists(pathOf(key)));
}

TEST_F(ProcessConditionTest, CleanupRemovesOnlyWhatTheObjectCreated) {
    NBString const key = name("cleanup");
    NBProcessCondition creator(key);
    NBProcessCondition opener(key);
    // Cleanup on an object that only opened the set neither invalidates it nor removes the file.
    // The creator's cleanup does both, and a second call is harmless.
    opener.cleanup();
    EXPECT_TRUE(opener.isValid());
    EXPECT_TRUE(semaphoreExists(pathOf(key)));
    creator.cleanup();
    EXPECT_FALSE(creator.isValid());
    EXPECT_FALSE(semaphoreExists(pathOf(key)));
    creator.cleanup();
}

TEST_F(ProcessConditionTest, UnusableDirectoryIsReportedNotFatal) {
    // Points the temporary directory at a path that cannot exist, so the semaphore file cannot be
    // made.
    orx::util::NBFileUtil::m_strTmpDir = NBString("/proc/self/no-such-dir/");
    std::string const out = stdoutOf([] {
        NBProcessCondition condition(NBString("__KRS_badcnd.1"));
        EXPECT_FALSE(condition.isValid());
        EXPECT_FALSE(condition.isCreator());
    });
    EXPECT_NE(std::string::npos, out.find("Assert failed"));
}

TEST_F(ProcessConditionTest, RemoveSemaphoreOfNothing) {
    // Both an empty name and a file that does not exist give false.
    EXPECT_FALSE(NBProcessCondition::removeSemaphore(NBString()));
    EXPECT_FALSE(NBProcessCondition::removeSemaphore(NBString(path("missing").c_str())));
    NBString const key = name("remove");
    NBProcessCondition creator(key);
    // Anybody who knows the file removes the set, not only its creator.
    EXPECT_TRUE(NBProcessCondition::removeSemaphore(NBString(pathOf(key).c_str())));
    EXPECT_FALSE(semaphoreExists(pathOf(key)));
}

TEST(ProcessConditionLogging, EnableLoggingStoresLevelAndFile) {
    NBProcessCondition::enableLogging(orx::util::VERBOSE_INFO, NBString("cond.log"));
    EXPECT_EQ(orx::util::VERBOSE_INFO, NBProcessCondition::s_logLevel);
    EXPECT_EQ(NBString("cond.log"), NBProcessCondition::s_logFilename);
    // Without a file name, enableLogging clears the stored one.
    NBProcessCondition::enableLogging(orx::util::VERBOSE_ERROR);
    EXPECT_EQ(orx::util::VERBOSE_ERROR, NBProcessCondition::s_logLevel);
    EXPECT_TRUE(NBProcessCondition::s_logFilename.isEmpty());
}

}  // namespace
