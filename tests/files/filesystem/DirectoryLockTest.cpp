// The lock on a directory keeps a second holder, in another process, waiting
// (told once, before it waits) until the first lets go, and leaves nothing
// in the directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/DirectoryLock.h"
#include "tests/files/filesystem/TempDir.h"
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
    // Any name in the directory stands for it, taken or not.
    for (std::string const& first : {std::string("out.mp4"), std::string("")}) {
        DirectoryLock held;
        ASSERT_EQ(0, held.lock(dir.wide(first), nullptr));
        int fds[2];
        ASSERT_EQ(0, ::pipe(fds));
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // Only the parent's copy of the lock holds it from now on.
            held.unlock();
            DirectoryLock second;
            int const rc = second.lock(dir.wide("other.smil"), [&] { (void)!::write(fds[1], "w", 1); });
            (void)!::write(fds[1], rc == 0 ? "l" : "f", 1);
            ::_exit(0);
        }
        ::close(fds[1]);
        EXPECT_EQ('w', nextByte(fds[0])) << "told before it waits";
        held.unlock();
        EXPECT_EQ('l', nextByte(fds[0])) << "locked once the first let go";
        EXPECT_EQ(0, nextByte(fds[0]));
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
    }
    EXPECT_TRUE(dir.names().empty()) << "nothing is made for the lock";
}
