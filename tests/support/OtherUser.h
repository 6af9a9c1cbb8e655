#pragma once
// Runs a piece of a test as a user other than the one running the tests: a
// forked child that gives up root for the given IDs. Only root can do this;
// a test that needs it skips otherwise.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

// IDs that no account of the test machine is expected to use.
uid_t const kOtherUid = 43210;
gid_t const kOtherGid = 43210;
uid_t const kOwnerUid = 43211;
gid_t const kOwnerGid = 43211;

inline bool canRunAsOtherUser() { return ::geteuid() == 0; }

// The child's result: what `body` returned (0..255), or -1 when the child
// could not become the user or did not end normally.
inline int runAsOtherUser(std::function<int()> const& body, uid_t uid = kOtherUid, gid_t gid = kOtherGid) {
    pid_t const child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(255);
        }
        ::_exit(body() & 0xff);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace testsupport
