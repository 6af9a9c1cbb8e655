// The registry of temporary files that a terminating signal removes: what it
// holds, that it never drops a name, that threads and a handler can use it at
// once, and how the process ends on a signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "files/TempFile.h"
#include "files/TemporaryRegistry.h"
#include "tests/support/ScratchDir.h"

using orx::util::TempFile;
using orx::util::TemporaryRegistry;

namespace {

class Scratch : public testsupport::ScratchDir {
public:
    Scratch() : ScratchDir("unfrag-temporaries") {}
    std::string at(std::string const& name) const { return path() + "/" + name; }
    NBString wide(std::string const& name) const { return NBString(at(name).c_str()); }
};

bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void touch(std::string const& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

TEST(TemporaryRegistry, RemovesWhatItHoldsAndNothingItForgot) {
    Scratch dir;
    TemporaryRegistry registry;
    for (char const* name : {"a.tmp", "b.tmp", "c.tmp"}) {
        touch(dir.at(name));
        registry.add(dir.wide(name));
    }
    registry.forget(dir.wide("b.tmp"));
    registry.forget(dir.wide("never-added.tmp"));
    EXPECT_EQ(2u, registry.size());

    registry.removeAll();
    EXPECT_FALSE(exists(dir.at("a.tmp")));
    EXPECT_TRUE(exists(dir.at("b.tmp"))) << "a forgotten name is left alone";
    EXPECT_FALSE(exists(dir.at("c.tmp")));
    EXPECT_EQ(0u, registry.size());
}

// A split into a thousand chunks holds a thousand and one temporary files at
// once; none may be dropped, and the room of forgotten names is used again,
// long names included.
TEST(TemporaryRegistry, HoldsEveryNameOfALargeRun) {
    Scratch dir;
    TemporaryRegistry registry;
    int const count = 2500;
    for (int i = 0; i < count; ++i) {
        std::string const name = "chunk_" + std::to_string(i) + ".mp4.tmp";
        touch(dir.at(name));
        registry.add(dir.wide(name));
    }
    EXPECT_EQ(static_cast<size_t>(count), registry.size());
    for (int i = 0; i < count; i += 2) registry.forget(dir.wide("chunk_" + std::to_string(i) + ".mp4.tmp"));
    EXPECT_EQ(static_cast<size_t>(count / 2), registry.size());

    std::string const longName = std::string(240, 'n') + ".tmp";
    touch(dir.at(longName));
    registry.add(dir.wide(longName));
    EXPECT_EQ(static_cast<size_t>(count / 2 + 1), registry.size());

    registry.removeAll();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(i % 2 == 0, exists(dir.at("chunk_" + std::to_string(i) + ".mp4.tmp"))) << i;
    }
    EXPECT_FALSE(exists(dir.at(longName)));
}

// Threads add and forget names while another thread walks the registry and
// takes what it holds, as a signal handler on any thread would; under
// ThreadSanitizer this shows that the walk races with nothing. What the walk
// took stays taken, and the registry still works afterwards.
TEST(TemporaryRegistry, ThreadsAndAHandlerUseItAtOnce) {
    Scratch dir;
    TemporaryRegistry registry;
    std::atomic<bool> stop{false};
    std::thread handler([&] {
        while (!stop.load()) {
            registry.removeAll();
            (void)registry.size();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                NBString const name = dir.wide("t" + std::to_string(t) + "-" + std::to_string(i % 7));
                registry.add(name);
                registry.forget(name);
            }
        });
    }
    for (auto& w : writers) w.join();
    stop.store(true);
    handler.join();

    for (int t = 0; t < 4; ++t) {
        touch(dir.at("kept" + std::to_string(t)));
        registry.add(dir.wide("kept" + std::to_string(t)));
    }
    EXPECT_EQ(4u, registry.size());
    registry.removeAll();
    for (int t = 0; t < 4; ++t) EXPECT_FALSE(exists(dir.at("kept" + std::to_string(t)))) << t;
}

TEST(TemporaryRegistry, TempFileKeepsItsNamesThereUntilCommittedOrRemoved) {
    Scratch dir;
    TemporaryRegistry& registry = TemporaryRegistry::process();
    size_t const before = registry.size();

    int fd = TempFile::create(dir.wide("a.tmp"), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    fd = TempFile::create(dir.wide("b.tmp"), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(before + 2, registry.size());

    // A name that is taken is not this process's file: not held.
    EXPECT_EQ(-1, TempFile::create(dir.wide("a.tmp"), O_RDWR, 0600));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(before + 2, registry.size());

    EXPECT_EQ(0, TempFile::commit(dir.wide("a.tmp"), dir.wide("a"), false));
    EXPECT_EQ(0, TempFile::remove(dir.wide("b.tmp")));
    EXPECT_EQ(before, registry.size());
    EXPECT_TRUE(exists(dir.at("a")));
    EXPECT_FALSE(exists(dir.at("b.tmp")));
}

namespace {

volatile sig_atomic_t g_hangups = 0;
extern "C" void countHangup(int) { g_hangups = g_hangups + 1; }

}  // namespace

TEST(TemporaryRegistry, HeldSignalsWaitForTheEndOfTheScope) {
    struct sigaction counting {}, previous {};
    counting.sa_handler = countHangup;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGHUP, &counting, &previous));
    g_hangups = 0;
    {
        TemporaryRegistry::SignalsHeld const held;
        ::raise(SIGHUP);
        EXPECT_EQ(0, g_hangups);
    }
    EXPECT_EQ(1, g_hangups);
    ::sigaction(SIGHUP, &previous, nullptr);
}

// In a child process: its temporary file is removed and it ends by the
// signal; a signal that was ignored (a run under nohup) stays ignored.
TEST(TemporaryRegistry, ASignalRemovesTheFilesAndEndsTheProcessByIt) {
    struct Case {
        int signalNumber;
        bool ignoredBefore;
    };
    for (Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
        Scratch dir;
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.ignoredBefore) ::signal(c.signalNumber, SIG_IGN);
            TemporaryRegistry::removeTemporariesOnSignals();
            int fd = TempFile::create(dir.wide("out.tmp"), O_RDWR, 0600);
            if (fd < 0) ::_exit(3);
            ::raise(c.signalNumber);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        std::string const what = std::to_string(c.signalNumber) + (c.ignoredBefore ? " ignored" : "");
        if (c.ignoredBefore) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
            EXPECT_TRUE(exists(dir.at("out.tmp"))) << what;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << what << " status " << status;
            EXPECT_FALSE(exists(dir.at("out.tmp"))) << what;
        }
    }
}
