// The lock on a directory keeps a second holder, in another process, waiting
// (told once, before it waits) until the first lets go, and leaves nothing
// in the directory. The lock is the directory's wherever it was moved: a
// holder that found it through its old name and one that finds it under its
// new name exclude each other.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/DirectoryLock.h"
#include "tests/files/filesystem/TempDir.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Patience.h"

using orx::util::DirectoryLock;

namespace {

// The next byte the child wrote, or 0 once it closed its end.
char nextByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, testsupport::kPatienceMillis) != 1) {
        ADD_FAILURE() << "the child said nothing";
        return 0;
    }
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

}  // namespace

TEST(DirectoryLock, SecondHolderWaitsUntilTheFirstLetsGo) {
    TempDir dir;
    ASSERT_EQ(0, ::mkdir((dir / "out").c_str(), 0700));
    for (bool moved : {false, true}) {
        std::string const before = dir / "out";
        std::string const after = dir / (moved ? "moved" : "out");
        int const found = ::open(before.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(found, 0);
        DirectoryLock held;
        ASSERT_EQ(0, held.lock(found, nullptr));
        ::close(found);
        if (moved) {
            ASSERT_EQ(0, ::rename(before.c_str(), after.c_str()));
        }
        int fds[2];
        ASSERT_EQ(0, ::pipe(fds));
        testsupport::ForkedChild child([&] {
            ::close(fds[0]);
            // Only the parent's copy of the lock holds it from now on.
            held.unlock();
            int const directory = ::open(after.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DirectoryLock second;
            int const rc = second.lock(directory, [&] { (void)!::write(fds[1], "w", 1); });
            (void)!::write(fds[1], rc == 0 ? "l" : "f", 1);
            return 0;
        });
        ASSERT_TRUE(child.started());
        ::close(fds[1]);
        EXPECT_EQ('w', nextByte(fds[0])) << "told before it waits";
        held.unlock();
        EXPECT_EQ('l', nextByte(fds[0])) << "locked once the first let go";
        EXPECT_EQ(0, nextByte(fds[0]));
        ::close(fds[0]);
        EXPECT_EQ(0, child.exitCode());
        EXPECT_TRUE(testsupport::namesIn(after).empty()) << "nothing is made for the lock";
    }
}
