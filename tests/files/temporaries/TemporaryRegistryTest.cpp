// The registry of temporary files that a terminating signal removes: what it
// holds, that it never drops a name, that threads and a handler can use it at
// once, and how the process ends on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/TempFile.h"
#include "files/TemporaryRegistry.h"
#include "tests/files/filesystem/TempDir.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/StopSignals.h"

using orx::util::TempFile;
using orx::util::TemporaryRegistry;

namespace {

using testsupport::kThreadSanitizer;
using testsupport::restoreStopSignals;

bool exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void touch(std::string const& path) { writeFile(path, ""); }

}  // namespace

TEST(TemporaryRegistry, RemovesWhatItHoldsAndNothingItForgot) {
    TempDir dir;
    TemporaryRegistry registry;
    for (char const* name : {"a.tmp", "b.tmp", "c.tmp"}) {
        touch(dir / name);
        registry.add(dir / name);
    }
    registry.forget(dir / "b.tmp");
    registry.forget(dir / "never-added.tmp");
    EXPECT_EQ(2u, registry.size());

    registry.removeAll();
    EXPECT_FALSE(exists(dir / "a.tmp"));
    EXPECT_TRUE(exists(dir / "b.tmp")) << "a forgotten name is left alone";
    EXPECT_FALSE(exists(dir / "c.tmp"));
    EXPECT_EQ(0u, registry.size());
}

// A split into a thousand chunks holds a thousand and one temporary files at
// once; none may be dropped, and the room of forgotten names is used again,
// long names included.
TEST(TemporaryRegistry, HoldsEveryNameOfALargeRun) {
    TempDir dir;
    TemporaryRegistry registry;
    int const count = 2500;
    for (int i = 0; i < count; ++i) {
        std::string const name = "chunk_" + std::to_string(i) + ".mp4.tmp";
        touch(dir / name);
        registry.add(dir / name);
    }
    EXPECT_EQ(static_cast<size_t>(count), registry.size());
    for (int i = 0; i < count; i += 2) registry.forget(dir / ("chunk_" + std::to_string(i) + ".mp4.tmp"));
    EXPECT_EQ(static_cast<size_t>(count / 2), registry.size());

    std::string const longName = std::string(240, 'n') + ".tmp";
    touch(dir / longName);
    registry.add(dir / longName);
    EXPECT_EQ(static_cast<size_t>(count / 2 + 1), registry.size());

    registry.removeAll();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(i % 2 == 0, exists(dir / ("chunk_" + std::to_string(i) + ".mp4.tmp"))) << i;
    }
    EXPECT_FALSE(exists(dir / longName));
}

// The same name held twice (a file made again under it) is forgotten once
// for each add; a name the handler took is never forgotten into room that
// is given out again, and the same name added after it is held anew.
TEST(TemporaryRegistry, EachAddOfANameIsForgottenOnceAndATakenNameStaysTaken) {
    TempDir dir;
    TemporaryRegistry registry;
    registry.add(dir / "same.tmp");
    registry.add(dir / "same.tmp");
    registry.forget(dir / "same.tmp");
    EXPECT_EQ(1u, registry.size());
    touch(dir / "same.tmp");
    registry.removeAll();
    EXPECT_FALSE(exists(dir / "same.tmp")) << "the second add still holds it";
    EXPECT_EQ(0u, registry.size());

    registry.forget(dir / "same.tmp");
    registry.add(dir / "same.tmp");
    EXPECT_EQ(1u, registry.size());
    registry.add(dir / "other.tmp");
    EXPECT_EQ(2u, registry.size());
    registry.forget(dir / "same.tmp");
    registry.forget(dir / "other.tmp");
    EXPECT_EQ(0u, registry.size());
    touch(dir / "same.tmp");
    registry.removeAll();
    EXPECT_TRUE(exists(dir / "same.tmp"));
}

// Threads add and forget names while another thread walks the registry and
// takes what it holds, as a signal handler on any thread would; under
// ThreadSanitizer this shows that the walk races with nothing. What the walk
// took stays taken, and the registry still works afterwards.
TEST(TemporaryRegistry, ThreadsAndAHandlerUseItAtOnce) {
    TempDir dir;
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
                std::string const name = dir / ("t" + std::to_string(t) + "-" + std::to_string(i % 7));
                registry.add(name);
                registry.forget(name);
            }
        });
    }
    for (auto& w : writers) w.join();
    stop.store(true);
    handler.join();

    for (int t = 0; t < 4; ++t) {
        touch(dir / ("kept" + std::to_string(t)));
        registry.add(dir / ("kept" + std::to_string(t)));
    }
    EXPECT_EQ(4u, registry.size());
    registry.removeAll();
    for (int t = 0; t < 4; ++t) EXPECT_FALSE(exists(dir / ("kept" + std::to_string(t)))) << t;
}

TEST(TemporaryRegistry, TempFileListsItsTemporaryUntilMovedOrRemoved) {
    TempDir dir;
    TemporaryRegistry& registry = TemporaryRegistry::process();
    size_t const before = registry.size();

    TempFile a, b;
    ASSERT_GE(a.open(dir.wide("a"), TempFile::Options{}), 0);
    ASSERT_GE(b.open(dir.wide("b"), TempFile::Options{}), 0);
    EXPECT_EQ(before + 2, registry.size());

    // A file that could not be made is not held.
    TempFile missing;
    EXPECT_EQ(-1, missing.open(dir.wide("no-such-dir/c"), TempFile::Options{}));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(before + 2, registry.size());

    std::string const bTemporary = b.temporaryPath().toMultiByte().c_str();
    EXPECT_EQ(0, a.place(TempFile::Existing::Keep));
    b.discard();
    EXPECT_EQ(before, registry.size());
    EXPECT_TRUE(exists(dir / "a"));
    EXPECT_FALSE(exists(bTemporary));
}

TEST(TemporaryRegistry, AHeldBackFileIsNeverListed) {
    TempDir dir;
    TemporaryRegistry& registry = TemporaryRegistry::process();
    size_t const before = registry.size();
    std::string const old = "the user's file";
    ASSERT_EQ(0, TempFile::replaceWith(dir.wide("c"), old.data(), old.size(), TempFile::Options{},
                                       TempFile::Existing::Keep));

    TempFile c;
    ASSERT_GE(c.open(dir.wide("c"), TempFile::Options{}), 0);
    std::string const heldUnder = c.temporaryPath().toMultiByte().c_str();
    ASSERT_EQ(0, c.place(TempFile::Existing::HoldBack));
    // The temporary name now holds the old file: not this process's to remove.
    EXPECT_EQ(before, registry.size());
    EXPECT_TRUE(exists(heldUnder));
    c.undo();
    EXPECT_EQ(before, registry.size());
    EXPECT_FALSE(exists(heldUnder));
    EXPECT_EQ(old, readFile(dir / "c"));
}

namespace {

volatile sig_atomic_t g_hangups = 0;
extern "C" void countHangup(int) { g_hangups = g_hangups + 1; }

}  // namespace

TEST(TemporaryRegistry, HeldSignalsWaitForTheEndOfTheScope) {
    restoreStopSignals();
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
        TempDir dir;
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            restoreStopSignals();
            if (c.ignoredBefore) ::signal(c.signalNumber, SIG_IGN);
            TemporaryRegistry::removeTemporariesOnSignals();
            TempFile out;
            if (out.open(dir.wide("out"), TempFile::Options{}) < 0) ::_exit(3);
            ::raise(c.signalNumber);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        std::string const what = std::to_string(c.signalNumber) + (c.ignoredBefore ? " ignored" : "");
        if (c.ignoredBefore) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
            EXPECT_EQ(1u, dir.names().size()) << what;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << what << " status " << status;
            EXPECT_TRUE(dir.names().empty()) << what;
        }
    }
}

// A signal that comes while a replaced file is held back leaves it, under the
// temporary name, for whoever finds the run interrupted.
TEST(TemporaryRegistry, ASignalNeverRemovesAHeldBackFile) {
    TempDir dir;
    std::string const old = "the user's file";
    ASSERT_EQ(0, TempFile::replaceWith(dir.wide("c"), old.data(), old.size(), TempFile::Options{},
                                       TempFile::Existing::Keep));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        restoreStopSignals();
        TemporaryRegistry::removeTemporariesOnSignals();
        TempFile c, other;
        if (c.open(dir.wide("c"), TempFile::Options{}) < 0 || ::write(c.descriptor(), "new", 3) != 3) ::_exit(3);
        if (c.place(TempFile::Existing::HoldBack) != 0) ::_exit(4);
        if (other.open(dir.wide("d"), TempFile::Options{}) < 0) ::_exit(5);
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ("new", readFile(dir / "c"));
    // The other output's temporary file is gone; the held-back file stays.
    std::vector<std::string> const names = dir.names();
    ASSERT_EQ(2u, names.size());
    std::string const held = names[0] == "c" ? names[1] : names[0];
    EXPECT_EQ(old, readFile(dir / held)) << held;
}

// A forked process inherits the list but not the files: its signal or its exit
// removes only the temporary files it made itself.
TEST(TemporaryRegistry, AForkedProcessRemovesOnlyItsOwnFiles) {
    for (bool bySignal : {true, false}) {
        TempDir dir;
        TempFile parents;
        ASSERT_GE(parents.open(dir.wide("parent"), TempFile::Options{}), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Never destroyed: std::exit ends the process from this frame.
            TempFile childs;
            if (childs.open(dir.wide("child"), TempFile::Options{}) < 0) ::_exit(3);
            if (bySignal) {
                restoreStopSignals();
                TemporaryRegistry::removeTemporariesOnSignals();
                ::raise(SIGTERM);
            }
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(bySignal ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(std::vector<std::string>{parents.temporaryPath().toMultiByte().c_str() + dir.path().size() + 1},
                  dir.names())
            << (bySignal ? "signal" : "exit");
        EXPECT_EQ(0, parents.place(TempFile::Existing::Keep));
    }
}

// The process ends while another thread has a file half made and another
// half placed: the exit neither crashes nor leaves the unfinished temporary
// file behind, and the user's file held back stays.
TEST(TemporaryRegistry, AnExitWhileAnotherThreadWritesLeavesNoTemporaryFile) {
    TempDir dir;
    std::string const old = "the user's file";
    ASSERT_EQ(0, TempFile::replaceWith(dir.wide("held"), old.data(), old.size(), TempFile::Options{},
                                       TempFile::Existing::Keep));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::promise<void> ready;
        std::promise<void> never;
        std::thread([&] {
            TempFile open, held;
            if (open.open(dir.wide("open"), TempFile::Options{}) < 0) ::_exit(3);
            if (held.open(dir.wide("held"), TempFile::Options{}) < 0 || ::write(held.descriptor(), "new", 3) != 3 ||
                held.place(TempFile::Existing::HoldBack) != 0) {
                ::_exit(4);
            }
            ready.set_value();
            never.get_future().wait();
        }).detach();
        ready.get_future().wait();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> const names = dir.names();
    ASSERT_EQ(2u, names.size()) << "the open file's temporary is gone";
    EXPECT_EQ("new", readFile(dir / "held"));
    std::string const kept = names[0] == "held" ? names[1] : names[0];
    EXPECT_EQ(old, readFile(dir / kept)) << kept;
}

// A signal delivered to another thread while one thread holds the signals
// back waits for the end of that scope, then removes the files and ends the
// process by it.
TEST(TemporaryRegistry, HeldSignalsWaitWhicheverThreadTheyComeTo) {
    TempDir dir;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        restoreStopSignals();
        TemporaryRegistry::removeTemporariesOnSignals();
        TempFile out;
        if (out.open(dir.wide("out"), TempFile::Options{}) < 0) ::_exit(3);
        std::promise<void> holding;
        std::promise<void> go;
        std::thread mover([&] {
            TemporaryRegistry::SignalsHeld const held;
            holding.set_value();
            go.get_future().wait();
            touch(dir / "done-while-held");
        });
        holding.get_future().wait();
        // To this thread, which holds nothing back.
        ::pthread_kill(::pthread_self(), SIGTERM);
        go.set_value();
        mover.join();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(std::vector<std::string>{"done-while-held"}, dir.names());
}

// A process forked while another thread holds the signals back has only the
// forking thread: its signals are not held for a scope that never ends there.
TEST(TemporaryRegistry, AForkedProcessIsNotHeldByAnotherThreadsScope) {
    if (kThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer delivers no signal in a process forked from several threads";
    }
    TempDir dir;
    std::promise<void> holding;
    std::promise<void> forked;
    std::thread holder([&] {
        TemporaryRegistry::SignalsHeld const held;
        holding.set_value();
        forked.get_future().wait();
    });
    holding.get_future().wait();
    pid_t pid = ::fork();
    if (pid == 0) {
        restoreStopSignals();
        TemporaryRegistry::removeTemporariesOnSignals();
        TempFile out;
        if (out.open(dir.wide("out"), TempFile::Options{}) < 0) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(0);
    }
    forked.set_value();
    holder.join();
    ASSERT_GE(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(dir.names().empty());
}

// A signal that came to a process while a scope held it back is that
// process's: a child forked meanwhile starts with none pending, and ends
// its own scope without ending by its parent's signal.
TEST(TemporaryRegistry, AForkedProcessDoesNotActOnItsParentsHeldSignal) {
    int const code = testsupport::exitCodeOfChild([]() -> int {
        TemporaryRegistry::removeTemporariesOnSignals();
        std::promise<void> go;
        // Made before the scope, so that its signals are not held back.
        std::thread signalled([&] {
            go.get_future().wait();
            ::raise(SIGTERM);
        });
        std::optional<TemporaryRegistry::SignalsHeld> held;
        held.emplace();
        go.set_value();
        signalled.join();
        int const childCode = testsupport::exitCodeOfChild([&] {
            held.reset();
            return 0;
        });
        // Never leaves the scope: this process would end by the signal.
        ::_exit(childCode);
    });
    EXPECT_EQ(0, code) << "-1: the child ended by the signal its parent held back";
}
