// The fork rule reaches a new lock by itself only when it is one of the
// library's own (NBThreadOnlyMutex, ForkSafeMutex, NBConditionSignal),
// which take themselves over in a forked child. A lock of the standard
// library, of Boost or of the system would hang a child whose parent's
// thread held it at the fork: none is made outside the few files that put
// their own under the rule by hand, however it is spelt. (pthread_once is
// not one: a child whose parent was still inside it runs the making again,
// as madeOnce does.)

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "PlainLockScan.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> const kLibraryFolders = {"core",    "files", "net",    "config",
                                                  "logging", "mp4",   "engine", "tool"};

plainlocks::Rules const& libraryRules() {
    static plainlocks::Rules const rules = {
        // The lock types themselves, and the raw lock a process mutex tries
        // through its thread lock; the pool link makes its guard afresh in a
        // child.
        {"core/ORXThreadUtils.h", "core/ORXThreadUtils.cpp", "core/NBConditionSignal.h", "core/NBConditionSignal.cpp",
         "core/NBProcessMutex.cpp", "core/NBPool.h", "core/NBPool.cpp"},
        // std::lock_guard over a ForkSafeMutex.
        {"files/TemporaryRegistry.cpp", "logging/KRSLoggerExitWrite.cpp", "logging/UnixEventLogger.cpp"},
    };
    return rules;
}

std::set<std::string> placesOf(plainlocks::Sources const& sources) {
    std::set<std::string> places;
    for (plainlocks::Finding const& finding : plainlocks::scan(sources, libraryRules()).findings) {
        places.insert(finding.file + ":" + std::to_string(finding.line));
    }
    return places;
}

TEST(PlainLocks, NoLockOutsideTheForkRule) {
    plainlocks::Sources const sources = plainlocks::readSources(UNFRAG_SOURCE_DIR, kLibraryFolders);
    ASSERT_GT(sources.size(), 100u) << "no source found under " << UNFRAG_SOURCE_DIR;
    plainlocks::Report const report = plainlocks::scan(sources, libraryRules());
    EXPECT_EQ("", plainlocks::describe(report.findings))
        << "use NBThreadOnlyMutex, or a ForkSafeMutex for state a whole process shares (a file that holds "
           "one with std::lock_guard is listed with the scope-guard files)";
    std::string idle;
    for (std::string const& exception : report.idleExceptions) {
        idle += exception + "\n";
    }
    EXPECT_EQ("", idle) << "an entry of the rules that excuses nothing is to be taken out";
}

// Each form of a lock in a new library file, and what is no plain lock.
TEST(PlainLocks, ScanFindsALockHoweverItIsWritten) {
    struct Case {
        char const* what;
        plainlocks::Sources sources;
        std::set<std::string> places;
    } const cases[] = {
        {"using-directive", {{"net/N.cpp", "using namespace std;\nstatic mutex m;\n"}}, {"net/N.cpp:2"}},
        {"spaced qualification", {{"net/N.cpp", "static std :: mutex m;"}}, {"net/N.cpp:1"}},
        {"qualification over lines and comments",
         {{"net/N.cpp", "static ::std /* the lock */ ::\n  recursive_mutex m;"}},
         {"net/N.cpp:2"}},
        {"name joined by a continuation", {{"net/N.cpp", "static std::mu\\\ntex m;"}}, {"net/N.cpp:1"}},
        {"inline namespace", {{"net/N.cpp", "std::_V2::condition_variable_any c;"}}, {"net/N.cpp:1"}},
        {"namespace alias", {{"net/N.cpp", "namespace s = std;\nnamespace t = s;\nt::shared_mutex m;"}}, {"net/N.cpp:3"}},
        {"using-declaration", {{"net/N.cpp", "using std::timed_mutex;\ntimed_mutex m;"}}, {"net/N.cpp:1", "net/N.cpp:2"}},
        {"semaphore", {{"net/N.cpp", "#include <semaphore.h>\nstatic sem_t s;\n"}}, {"net/N.cpp:1", "net/N.cpp:2"}},
        {"in a .hpp file", {{"net/N.hpp", "inline std::mutex& m() { static std::mutex m; return m; }"}}, {"net/N.hpp:1"}},
        {"system lock types",
         {{"net/N.c",
           "pthread_rwlock_t a;\npthread_spinlock_t b;\npthread_cond_t c = PTHREAD_COND_INITIALIZER;\n"
           "static mtx_t d;\nvoid f() { syscall(SYS_futex, 0); }"}},
         {"net/N.c:1", "net/N.c:2", "net/N.c:3", "net/N.c:4", "net/N.c:5"}},
        {"lock headers alone",
         {{"net/N.cpp",
           "#include <mutex>\n#  include <shared_mutex>\n#include \"condition_variable\"\n"
           "#include <boost/thread/mutex.hpp>\n#include <bits/std_mutex.h>\n"}},
         {"net/N.cpp:1", "net/N.cpp:2", "net/N.cpp:3", "net/N.cpp:4", "net/N.cpp:5"}},
        {"Boost", {{"net/N.cpp", "boost::mutex a;\nboost::detail::spinlock b;"}}, {"net/N.cpp:1", "net/N.cpp:2"}},
        {"typedef handed out by an allowed file",
         {{"core/ORXThreadUtils.h", "typedef pthread_mutex_t RawLock;"},
          {"net/N.cpp", "#include \"core/ORXThreadUtils.h\"\nstatic RawLock m;"}},
         {"net/N.cpp:2"}},
        {"using-alias, its alias and a macro handed out",
         {{"core/NBPool.h", "template <class T> using Guarded = std::lock_guard<std::shared_mutex>;\n"
                            "#define POOL_LOCK std::shared_mutex\nclass Base : public std::mutex {};"},
          {"core/NBPool.cpp", "typedef Guarded<int> Again;"},
          {"net/N.cpp", "Again a;\nPOOL_LOCK b;\nstruct D : Base {};"}},
         {"net/N.cpp:1", "net/N.cpp:2", "net/N.cpp:3"}},
        {"using-directive handed out by a header",
         {{"core/NBConditionSignal.h", "namespace orx { using namespace std; }"},
          {"net/A.h", "#include \"../core/NBConditionSignal.h\""},
          {"net/N.cpp", "#include \"net/A.h\"\nnamespace orx { condition_variable c; }"}},
         {"net/N.cpp:2"}},
        {"a scope-guard file names a lock",
         {{"files/TemporaryRegistry.cpp", "#include <mutex>\nstd::lock_guard<std::mutex> g(m);"}},
         {"files/TemporaryRegistry.cpp:2"}},
        {"no plain lock",
         {{"net/N.cpp",
           "// std::mutex m; sem_t s;\n/* pthread_mutex_t */ char const* t = \"std::mutex\";\n"
           "char const* r = R\"x(std::mutex)x\";\nint n = 1'000; char q = '\\'';\n"
           "bool f(IMutex& mutex) { return mutex.lockMutex() && m_mutex.barrier; }\n"
           "pthread_once_t o = PTHREAD_ONCE_INIT;\npthread_key_t k;\norx::mutex x;\n"
           "#include \"core/ForkSafeMutex.h\"\n"},
          {"core/ForkSafeMutex.h", "class ForkSafeMutex : public IMutex {};"},
          {"logging/UnixEventLogger.cpp", "#include <mutex>\nstd::lock_guard<ForkSafeMutex> g(m);"}},
         {}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.places, placesOf(c.sources)) << c.what;
    }
}

// A lock is found in any file a folder holds, whatever its extension says.
TEST(PlainLocks, EverySourceFileIsRead) {
    char folder[] = "/tmp/plainlocksXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    fs::path const root(folder);
    fs::create_directories(root / "lib" / "deep");
    char const* const names[] = {"a.h", "a.hpp", "a.hh", "a.hxx", "a.cpp", "a.cc", "a.cxx", "a.c", "a.inl", "a.ipp",
                                 "a.tcc", "deep/a.H", "noextension"};
    for (char const* name : names) {
        std::ofstream(root / "lib" / name) << "sem_t s;\n";
    }
    std::ofstream(root / "lib" / "CMakeLists.txt") << "unfrag_library(lib sem_t.cpp)\n";
    std::ofstream(root / "lib" / "notes.md") << "sem_t\n";
    std::set<std::string> read;
    for (auto const& source : plainlocks::readSources(root.string(), {"lib"})) {
        read.insert(source.first);
    }
    fs::remove_all(root);
    std::set<std::string> expected;
    for (char const* name : names) {
        expected.insert(std::string("lib/") + name);
    }
    EXPECT_EQ(expected, read);
}

}  // namespace
