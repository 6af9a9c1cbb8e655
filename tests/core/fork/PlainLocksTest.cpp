// The fork rule reaches a new lock by itself only when it is one of the
// library's own (NBThreadOnlyMutex, ForkSafeMutex, NBConditionSignal),
// which take themselves over in a forked child. A lock of the standard
// library or of the system would hang a child whose parent's thread held it
// at the fork: none is made outside the few files that put their own under
// the rule by hand. (pthread_once is not one: a child whose parent was
// still inside it runs the making again, as madeOnce does.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

char const* const kLibraryFolders[] = {"core", "files", "net", "config", "logging", "mp4", "engine", "tool"};

// The lock types themselves, and the raw lock a process mutex tries through
// its thread lock; the pool link makes its guard afresh in a child.
std::set<std::string> const kUnderTheRuleByHand = {
    "core/ORXThreadUtils.h", "core/ORXThreadUtils.cpp", "core/NBConditionSignal.h", "core/NBConditionSignal.cpp",
    "core/NBProcessMutex.cpp", "core/NBPool.h",        "core/NBPool.cpp",
};

TEST(PlainLocks, NoLockOutsideTheForkRule) {
    std::regex const plainLock(
        "\\b(std::(recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex|std::condition_variable(_any)?|"
        "std::once_flag|std::call_once|pthread_(mutex|cond|rwlock|spinlock)_t)\\b");
    std::regex const comment("^\\s*//");
    fs::path const root(UNFRAG_SOURCE_DIR);
    std::string found;
    int files = 0;
    for (char const* folder : kLibraryFolders) {
        for (fs::directory_entry const& entry : fs::recursive_directory_iterator(root / folder)) {
            std::string const extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
                continue;
            }
            ++files;
            std::string const name = entry.path().lexically_relative(root).generic_string();
            if (kUnderTheRuleByHand.count(name) != 0) {
                continue;
            }
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                if (std::regex_search(line, plainLock) && !std::regex_search(line, comment)) {
                    found += name + ":" + std::to_string(number) + ": " + line + "\n";
                }
            }
        }
    }
    ASSERT_GT(files, 0) << "no source found under " << root;
    EXPECT_EQ("", found) << "use NBThreadOnlyMutex, or a ForkSafeMutex for state a whole process shares";
}

}  // namespace
