/*
 * Tests the process helpers: cleanup of process files by owner pid and kind, argument splitting
 * when a child is started, exit-status collection, killing, reporting of a failed start, and the
 * environment-variable helpers. Each fixture test runs against a fresh temporary directory from
 * ProcessFilesTest. Children are made either by fork or through nbCreateProcess, and the argument
 * tests read back what a shell script wrote to the file named in PROCIO_OUT.
 */
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "core/NBEnvironment.h"
#include "core/NBProcess.h"
#include "tests/core/process/ProcessTestSupport.h"

namespace {

using proctest::deadPid;
using proctest::semaphoreExists;
using proctest::stdoutOf;

// Each char becomes one wide character with the same code, so this is only meaningful for ASCII
// text such as the scratch paths.
std::wstring wide(std::string const& text) {
    return std::wstring(text.begin(), text.end());
}

class ProcessControlTest : public proctest::ProcessFilesTest {
protected:
    // Only the file's name and existence matter to cleanup; the byte just makes sure the file is
    // created.
    void touch(std::string const& name) { std::ofstream(path(name)).put('x'); }

    // A condition file whose semaphore outlives its (now dead) owner.
    std::string orphanCondition(char const* stem) {
        // The condition is made in a child so that its file carries the child's pid as owner; once
        // the child has exited and been reaped, file and semaphore remain with an owner that is
        // gone.
        int const child = ::fork();
        if (child == 0) {
            NBProcessCondition condition(NBString(fileName(stem, "cnd", ::getpid()).c_str()));
            ::_exit(condition.isCreator() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The child built its name from getpid(), which equals the pid fork returned here, so both
        // sides name the same file.
        return fileName(stem, "cnd", child);
    }

    // A script that writes its arguments, one a line, to the file named by
    // the environment variable PROCIO_OUT.
    std::string argumentScript() {
        std::string const script = path("args.sh");
        // The variable is read by the child at run time, so it must be in the environment
        // inherited from this process.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$PROCIO_OUT\"\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }

    std::vector<std::string> runAndReadArguments(std::wstring const& arguments) {
        std::string const out = path("args.out");
        EXPECT_TRUE(orx::util::setEnvironmentVariable(NBLocaleString("PROCIO_OUT"), NBLocaleString(out.c_str())));
        int const pid = nbCreateProcess(wide(argumentScript()).c_str(), arguments.c_str(), false);
        EXPECT_GT(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Unset only after waitpid, because the child needs the variable until it has written its
        // output.
        orx::util::unSetEnvironmentVariable(NBLocaleString("PROCIO_OUT"));
        std::vector<std::string> lines;
        std::ifstream in(out);
        // A missing or empty output file yields no lines, which is what the empty-argument case
        // expects.
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(ProcessControlTest, CleanupRemovesFilesOfGoneOwnersWithTheirSemaphores) {
    std::string const orphan = orphanCondition("gone");
    std::string const live = fileName("live", "cnd", ::getpid());
    NBProcessCondition liveCondition(NBString(live.c_str()));
    ASSERT_TRUE(semaphoreExists(path(orphan)));

    // With pid 0 and false, only files whose owner has gone are removed, each together with its
    // semaphore. Passing true in the second call removes the live owner's file as well.
    nbCleanupProcessFiles(0, false);
    EXPECT_FALSE(exists(orphan));
    EXPECT_FALSE(semaphoreExists(path(orphan)));
    EXPECT_TRUE(exists(live));
    EXPECT_TRUE(semaphoreExists(path(live)));

    nbCleanupProcessFiles(0, true);
    EXPECT_FALSE(exists(live));
    EXPECT_FALSE(semaphoreExists(path(live)));
}

TEST_F(ProcessControlTest, CleanupSelectsByOwnerAndKind) {
    int const a = deadPid();
    int const b = deadPid();
    struct Case {
        std::string name;
        bool removedForA;
    };
    // Owner a's mtx files go regardless of case. Every other entry differs by owner, kind, missing
    // pid suffix, missing prefix, or a pid that merely starts with a's digits.
    Case const cases[] = {
        {fileName("one", "mtx", a), true},
        {fileName("two", "MTX", a), true},
        {fileName("three", "mtx", b), false},
        {fileName("four", "log", a), false},          // not a process file kind
        {"__KRS_nodotmtx", false},                    // no owner
        {"other" + std::string("mtx.") + std::to_string(a), false},  // not ours
        {"__KRS_mtx." + std::to_string(a) + "0", false},             // another owner
    };
    for (Case const& c : cases) {
        touch(c.name);
    }
    // The true flag does not widen a negative pid: nothing is removed.
    nbCleanupProcessFiles(-1, true);
    for (Case const& c : cases) {
        EXPECT_TRUE(exists(c.name)) << c.name << ": a negative pid removes nothing";
    }
    nbCleanupProcessFiles(a, false);
    for (Case const& c : cases) {
        EXPECT_EQ(!c.removedForA, exists(c.name)) << c.name;
    }
}

TEST_F(ProcessControlTest, CleanupWithoutDirectoryDoesNothing) {
    // The directory does not exist, and cleanup must not create it while looking.
    orx::util::NBFileUtil::m_strTmpDir = NBString((m_dir + "/missing/").c_str());
    nbCleanupProcessFiles(0, true);
    EXPECT_FALSE(orx::util::NBFileUtil::dirExists(NBString((m_dir + "/missing").c_str())));
}

TEST_F(ProcessControlTest, ArgumentsAreSplitAtBlanksThenUnquoted) {
    struct Case {
        std::wstring arguments;
        std::vector<std::string> expected;
    };
    // Splitting at runs of blanks comes first, so quotes never join words. A token wrapped in
    // quotes then loses them, so `""` becomes an empty argument, while a lone `"` or a half-quoted
    // word keeps its quote.
    Case const cases[] = {
        {L"a \"b\"", {"a", "b"}},
        {L"\"b c\"", {"\"b", "c\""}},
        {L"  x   y ", {"x", "y"}},
        {L"\" \"\"", {"\"", ""}},
        {L"", {}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.expected, runAndReadArguments(c.arguments)) << std::string(c.arguments.begin(), c.arguments.end());
    }
}

TEST_F(ProcessControlTest, EndedChildIsCollectedWithItsExitStatus) {
    std::string const script = path("exit7.sh");
    std::ofstream(script) << "#!/bin/sh\nexit 7\n";
    ::chmod(script.c_str(), 0755);
    int const pid = nbCreateProcess(wide(script).c_str(), nullptr, false);
    ASSERT_GT(pid, 0);
    unsigned code = 99;
    // While the script still runs, the code stays 0. Once it has been collected, the code is its
    // exit value, 7.
    EXPECT_TRUE(testsupport::eventually([&] {
        if (!nbIsProcessAlive(pid, &code)) {
            return true;
        }
        EXPECT_EQ(0u, code);
        return false;
    }));
    EXPECT_EQ(7u, code);
}

TEST_F(ProcessControlTest, KillEndsAChild) {
    int const pid = nbCreateProcess(L"/bin/sleep", L"10", false);
    ASSERT_GT(pid, 0);
    unsigned code = 99;
    EXPECT_TRUE(nbIsProcessAlive(pid, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(nbKillProcess(pid));
    EXPECT_TRUE(testsupport::eventually([&] { return !nbIsProcessAlive(pid, &code); }));
    // A child ended by a signal reports 128 plus the signal number; for SIGKILL (9) that is 137.
    EXPECT_EQ(128u + SIGKILL, code);
    // kill() with 0 or -1 would address a process group or every process, so these pids must be
    // refused.
    EXPECT_FALSE(nbKillProcess(0));
    EXPECT_FALSE(nbKillProcess(-1));
}

TEST_F(ProcessControlTest, FailedStartIsReportedAndGivesZero) {
    std::string const out = stdoutOf([&] {
        EXPECT_EQ(0, nbCreateProcess(wide(path("no-such-program")).c_str(), L"", false));
    });
    // The failure is printed to stdout with a source-location marker, which is what this looks
    // for.
    EXPECT_NE(std::string::npos, out.find("util/NBProcess line 401"));
}

TEST(ProcessAlive, InvalidAndGonePids) {
    unsigned code = 5;
    // An invalid pid also resets the code to 0.
    EXPECT_FALSE(nbIsProcessAlive(0, &code));
    EXPECT_EQ(0u, code);
    EXPECT_FALSE(nbIsProcessAlive(-3, nullptr));
    EXPECT_FALSE(nbIsProcessAlive(deadPid(), nullptr));
    EXPECT_TRUE(nbIsProcessAlive(::getpid(), nullptr));
    // Process 1 belongs to another user in many set-ups: still alive.
    EXPECT_TRUE(nbIsProcessAlive(1, nullptr));
}

TEST(Environment, ValidNamesAndValuesOnly) {
    using orx::util::getEnvironmentVariable;
    using orx::util::setEnvironmentVariable;
    using orx::util::unSetEnvironmentVariable;
    NBLocaleString const name("PROCIO_ENV_TEST");
    ASSERT_TRUE(setEnvironmentVariable(name, NBLocaleString("one")));
    EXPECT_STREQ("one", getEnvironmentVariable(name).c_str());
    EXPECT_TRUE(setEnvironmentVariable(name, NBLocaleString("two")));
    EXPECT_STREQ("two", getEnvironmentVariable(name).c_str());

    // Every refused set leaves the earlier value in place, as the check after these calls shows.
    EXPECT_FALSE(setEnvironmentVariable(name, NBLocaleString("")));
    EXPECT_FALSE(setEnvironmentVariable(NBLocaleString("PROCIO=X"), NBLocaleString("v")));
    EXPECT_FALSE(setEnvironmentVariable(NBLocaleString(""), NBLocaleString("v")));
    EXPECT_STREQ("two", getEnvironmentVariable(name).c_str());
    EXPECT_EQ(nullptr, std::getenv("PROCIO"));
    // A name containing '=' must not match the text of an existing NAME=value entry.
    EXPECT_STREQ("", getEnvironmentVariable(NBLocaleString("PROCIO_ENV_TEST=two")).c_str());
    EXPECT_STREQ("", getEnvironmentVariable(NBLocaleString("")).c_str());

    EXPECT_TRUE(unSetEnvironmentVariable(name));
    EXPECT_STREQ("", getEnvironmentVariable(name).c_str());
    EXPECT_FALSE(unSetEnvironmentVariable(NBLocaleString("A=B")));
    EXPECT_FALSE(unSetEnvironmentVariable(NBLocaleString("")));
}

}  // namespace
