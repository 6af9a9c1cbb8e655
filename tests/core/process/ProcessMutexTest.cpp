#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <future>
#include <cstdio>
#include <chrono>
#include <thread>

#include "core/NBProcessMutex.h"
#include "tests/core/process/ProcessTestSupport.h"
#include "tests/support/ForkedChild.h"

namespace {

using proctest::stdoutOf;
using testsupport::ForkedChild;

// Whether a byte comes through the pipe within the patience.
bool byteWithin(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, testsupport::kPatienceMillis) == 1 && ::read(fd, &byte, 1) == 1;
}

// Finds this process's descriptor of the file and tells whether exec closes it.
bool descriptorClosesOnExec(std::string const& file) {
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t const length = ::readlink(link, target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == file) {
            return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        }
    }
    return false;
}

class ProcessMutexTest : public proctest::ProcessFilesTest {
protected:
    // Whether another open file description can take the lock right now.
    bool fileLockFree(std::string const& name) const {
        int const fd = ::open(path(name).c_str(), O_RDONLY);
        if (fd < 0) {
            return false;
        }
        bool const free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
};

TEST_F(ProcessMutexTest, CreatesSharedLockFileThatOutlivesTheObject) {
    std::string const name = fileName("log", "mtx", ::getpid());
    {
        NBProcessMutex mutex(NBString(name.c_str()), 0);
        EXPECT_TRUE(mutex.isValid());
        struct stat st;
        ASSERT_EQ(0, ::stat(path(name).c_str(), &st));
        EXPECT_EQ(0666u, st.st_mode & 0777u);
        EXPECT_TRUE(descriptorClosesOnExec(path(name)));
        EXPECT_TRUE(mutex.lockMutex());
        EXPECT_TRUE(mutex.unlockMutex());
    }
    EXPECT_TRUE(exists(name));
}

TEST_F(ProcessMutexTest, ExistingLockFileKeepsItsMode) {
    std::string const name = fileName("private", "mtx", ::getpid());
    int const fd = ::open(path(name).c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(0, ::chmod(path(name).c_str(), 0600));
    NBProcessMutex mutex(NBString(name.c_str()));
    EXPECT_TRUE(mutex.isValid());
    struct stat st;
    ASSERT_EQ(0, ::stat(path(name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_TRUE(mutex.lockMutex());
    EXPECT_TRUE(mutex.unlockMutex());
}

TEST_F(ProcessMutexTest, LockExcludesOtherProcessesUntilOutermostUnlock) {
    std::string const name = fileName("nest", "mtx", ::getpid());
    NBProcessMutex mutex(NBString(name.c_str()));
    ASSERT_TRUE(mutex.lockMutex());
    EXPECT_FALSE(fileLockFree(name));
    ASSERT_TRUE(mutex.lockMutex());
    EXPECT_TRUE(mutex.unlockMutex());
    // A nested unlock keeps the file locked: the outer holder still relies on it.
    EXPECT_FALSE(fileLockFree(name));
    EXPECT_TRUE(mutex.unlockMutex());
    EXPECT_TRUE(fileLockFree(name));
    EXPECT_FALSE(mutex.unlockMutex());
}

TEST_F(ProcessMutexTest, ChildProcessWaitsForTheHolder) {
    std::string const name = fileName("xproc", "mtx", ::getpid());
    NBProcessMutex mutex(NBString(name.c_str()));
    ASSERT_TRUE(mutex.lockMutex());
    // The parent writes to the pipe just before it lets go: a child that
    // holds the lock finds the byte there, however late either of them ran.
    int released[2];
    ASSERT_EQ(0, ::pipe(released));
    ForkedChild child([&] {
        ::close(released[1]);
        NBProcessMutex own(NBString(name.c_str()));
        if (!own.lockMutex()) {
            return 2;
        }
        ::fcntl(released[0], F_SETFL, O_NONBLOCK);
        char byte = 0;
        bool const afterRelease = ::read(released[0], &byte, 1) == 1;
        own.unlockMutex();
        return afterRelease ? 0 : 1;
    });
    ::close(released[0]);
    // Time for the child to block on the lock; on a busy machine it may
    // block later or not at all, which the test then does not see.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, ::write(released[1], "r", 1));
    EXPECT_TRUE(mutex.unlockMutex());
    ::close(released[1]);
    EXPECT_EQ(0, child.exitCode()) << "-1: the child never had the lock; 1: it took the lock while the parent held it";
}

// The mutex is made before the fork, as a server makes its log locks before
// it starts workers: the child's lock must still wait for the parent's.
TEST_F(ProcessMutexTest, ForkedChildOfTheSameObjectWaitsForTheParent) {
    std::string const name = fileName("forked", "mtx", ::getpid());
    NBProcessMutex mutex(NBString(name.c_str()));
    ASSERT_TRUE(mutex.lockMutex());
    ASSERT_TRUE(mutex.unlockMutex());
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(0, ::pipe(toChild));
    ASSERT_EQ(0, ::pipe(toParent));
    ForkedChild child([&] {
        if (!byteWithin(toChild[0]) || !mutex.lockMutex()) {
            return 2;
        }
        char const acquired = 'L';
        bool const told = ::write(toParent[1], &acquired, 1) == 1;
        return mutex.unlockMutex() && told ? 0 : 3;
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(mutex.lockMutex());
    char const go = 'G';
    ASSERT_EQ(1, ::write(toChild[1], &go, 1));
    pollfd answer = {toParent[0], POLLIN, 0};
    // While the parent holds the lock the child cannot have it, however long
    // we look; a child that shares the parent's lock answers at once.
    EXPECT_EQ(0, ::poll(&answer, 1, 500)) << "the child locked while the parent held the lock";
    EXPECT_FALSE(fileLockFree(name));
    EXPECT_TRUE(mutex.unlockMutex());
    EXPECT_EQ(1, ::poll(&answer, 1, testsupport::kPatienceMillis));
    EXPECT_EQ(0, child.exitCode());
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
        ::close(fd);
    }
}

// Forked while another thread holds the mutex: that thread is not in the
// child, and its hold must not keep the child out for good. The child waits
// for the parent's lock, as any other process does, and has it once the
// parent lets go.
TEST_F(ProcessMutexTest, ForkedWhileAnotherThreadHoldsItTheChildHasItAfterTheParent) {
    std::string const name = fileName("held", "mtx", ::getpid());
    NBProcessMutex mutex(NBString(name.c_str()));
    int toParent[2];
    ASSERT_EQ(0, ::pipe(toParent));
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        mutex.lockMutex();
        held.set_value();
        release.get_future().wait();
        mutex.unlockMutex();
    });
    held.get_future().wait();
    ForkedChild child([&] {
        bool const locked = mutex.lockMutex();
        char const acquired = 'L';
        bool const told = ::write(toParent[1], &acquired, 1) == 1;
        return locked && told && mutex.unlockMutex() ? 0 : 3;
    });
    release.set_value();
    holder.join();
    EXPECT_TRUE(byteWithin(toParent[0])) << "the child never had the mutex";
    EXPECT_EQ(0, child.exitCode());
    ::close(toParent[0]);
    ::close(toParent[1]);
}

// A holder that is killed never lets go itself: the system does, so the
// next process gets the lock without anybody cleaning up.
TEST_F(ProcessMutexTest, HolderKilledLeavesTheLockToTheNextProcess) {
    std::string const name = fileName("killed", "mtx", ::getpid());
    int held[2];
    ASSERT_EQ(0, ::pipe(held));
    // Held until it is killed, at the latest when the test ends.
    ForkedChild child([&] {
        ::close(held[0]);
        NBProcessMutex own(NBString(name.c_str()));
        if (!own.lockMutex()) {
            return 2;
        }
        (void)!::write(held[1], "h", 1);
        for (;;) {
            ::pause();
        }
    });
    ::close(held[1]);
    bool const childHeld = byteWithin(held[0]);
    ::close(held[0]);
    ASSERT_TRUE(childHeld) << "the child never held the lock";
    EXPECT_FALSE(fileLockFree(name));
    int const status = child.stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    NBProcessMutex mutex(NBString(name.c_str()));
    testsupport::Watchdog watchdog("the lock of a killed holder");
    EXPECT_TRUE(mutex.lockMutex());
    EXPECT_TRUE(mutex.unlockMutex());
}

TEST_F(ProcessMutexTest, ThreadsOfOneProcessTakeTurns) {
    std::string const name = fileName("threads", "mtx", ::getpid());
    NBProcessMutex mutex(NBString(name.c_str()));
    int counter = 0;
    std::atomic<bool> overlap{false};
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(mutex.lockMutex());
                if (++inside != 1) {
                    overlap = true;
                }
                ++counter;
                --inside;
                mutex.unlockMutex();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlap);
    EXPECT_EQ(800, counter);
}

TEST_F(ProcessMutexTest, UnlockByAThreadThatDoesNotHoldItIsRefused) {
    std::string const name = fileName("owner", "mtx", ::getpid());
    NBProcessMutex mutex(NBString(name.c_str()));
    ASSERT_TRUE(mutex.lockMutex());
    bool otherUnlocked = true;
    std::thread other([&] { otherUnlocked = mutex.unlockMutex(); });
    other.join();
    EXPECT_FALSE(otherUnlocked);
    EXPECT_FALSE(fileLockFree(name));
    EXPECT_TRUE(mutex.unlockMutex());
}

TEST_F(ProcessMutexTest, UnopenableFileIsReportedAndLockingFails) {
    orx::util::NBFileUtil::m_strTmpDir = NBString("/proc/self/no-such-dir/");
    std::string const out = stdoutOf([] {
        NBProcessMutex mutex(NBString("__KRS_badmtx.1"));
        EXPECT_FALSE(mutex.isValid());
        EXPECT_FALSE(mutex.lockMutex());
        EXPECT_FALSE(mutex.unlockMutex());
    });
    EXPECT_NE(std::string::npos, out.find("Assert failed"));
}

TEST_F(ProcessMutexTest, UnsetTemporaryDirectoryCreatesNothingElsewhere) {
    orx::util::NBFileUtil::m_strTmpDir = NBString();
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    std::string const name = fileName("nowhere", "mtx", ::getpid());
    std::string const out = stdoutOf([&name] {
        NBProcessMutex mutex(NBString(name.c_str()));
        EXPECT_FALSE(mutex.isValid());
    });
    EXPECT_NE(0, ::access((std::string(cwd) + "/" + name).c_str(), F_OK));
    EXPECT_NE(std::string::npos, out.find("Assert failed"));
}

TEST(ProcessFileLock, FailureOtherThanInterruptIsReportedNotFatal) {
    int bad = -1;
    std::string const out = stdoutOf([&] {
        EXPECT_EQ(-1, LockProcessMutex(&bad));
        EXPECT_EQ(-1, UnlockProcessMutex(&bad));
        EXPECT_EQ(-1, LockProcessMutex(nullptr));
    });
    EXPECT_NE(std::string::npos, out.find("util/NBProcess line 184"));
    EXPECT_NE(std::string::npos, out.find("util/NBProcess line 207"));
}

}  // namespace
