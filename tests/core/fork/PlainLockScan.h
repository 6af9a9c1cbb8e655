#pragma once

// Finds the plain locks of a source tree (the standard library's, Boost's and
// the system's) by what the compiler would see, not by the look of a line:
// comments and literals are skipped, line continuations joined, a name is
// taken with any spacing and qualification (std :: mutex, ::std::mutex, a
// namespace alias, a using-directive or -declaration, also one a header hands
// to its includers), an alias of a lock (typedef, using, #define, a class
// derived from one) is a lock wherever it is used, and including a header
// that brings locks is a finding of its own.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace plainlocks {

// Path relative to the tree's root ('/' separated) -> the file's text.
typedef std::map<std::string, std::string> Sources;

struct Rules {
    // Files that put their own locks under the fork rule by hand. Their locks
    // are theirs; an alias or a using-directive they hand out still counts
    // in every other file that uses it.
    std::set<std::string> underTheRuleByHand;
    // Files that hold the library's own locks with the standard scope guards
    // (std::lock_guard<ForkSafeMutex>): they may include <mutex> for them,
    // and name no lock of it.
    std::set<std::string> scopeGuardsOnly;
};

struct Finding {
    std::string file;
    int line;
    std::string what;
};

struct Report {
    std::vector<Finding> findings;
    // Entries of the rules that excuse nothing: a listed file that is gone,
    // holds no plain lock, or includes no <mutex>.
    std::vector<std::string> idleExceptions;
};

Report scan(Sources const& sources, Rules const& rules);

std::string describe(std::vector<Finding> const& findings);

// Every file under the given folders of root, whatever its extension, but
// CMake's own files and documents.
Sources readSources(std::string const& root, std::vector<std::string> const& folders);

}  // namespace plainlocks
