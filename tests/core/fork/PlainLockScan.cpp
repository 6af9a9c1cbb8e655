/*
 * Scans a map of source texts for plain locks, working on tokens rather than raw lines. The
 * Scanner constructor prepares each file in a fixed order: it tokenizes, reads and resolves
 * includes, settles namespace aliases, reads using-directives, and gathers the namespaces each
 * file sees through the tree files it includes. Only then does it settle lock aliases, because
 * that step calls isLock, which reads those visible sets. report() then checks each file's
 * unresolved lock headers and every token through isLock, and applies the Rules to decide which
 * findings count and which rule entries are idle. Two mutable caches let isLock stay const.
 */
#include "PlainLockScan.h"

#include "SourceTokens.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unordered_map>

namespace plainlocks {
namespace {

namespace fs = std::filesystem;

// --- what counts as a lock --------------------------------------------------------

// The system's names: the POSIX thread locks, semaphores, the C11 locks,
// the compiler runtime's locks and the futex a lock is made of.
std::regex const& systemLockName() {
    // Built once and matched with regex_match, so a name must match one alternative in full:
    // "pthread_mutex_t" and "PTHREAD_COND_INITIALIZER" match, while "pthread_once_t",
    // "pthread_key_t" and "PTHREAD_ONCE_INIT" match none.
    static std::regex const expression(
        "pthread_(mutex|rwlock|spin|cond|barrier)\\w*|PTHREAD_(MUTEX|RWLOCK|COND|BARRIER)_\\w+|"
        "PTHREAD_\\w*INITIALIZER\\w*|"
        "sem_(t|init|open|wait|timedwait|clockwait|trywait|post|destroy|close|unlink|getvalue)|"
        "(mtx|cnd)_\\w+|__gthread_\\w*(mutex|cond)\\w*|SYS_futex|__NR_futex|FUTEX_\\w+");
    return expression;
}

// The exact names count whether written qualified or not; the pieces are substrings that make any
// name a lock, but only when the name is written with a qualifier.
struct NamespaceLocks {
    std::set<std::string> names;       // taken unqualified too, where the namespace is visible
    std::vector<std::string> pieces;   // a qualified name holding one of these is a lock as well
};

std::map<std::string, NamespaceLocks> const& namespaceLocks() {
    static std::map<std::string, NamespaceLocks> const locks = {
        {"std",
         {{"mutex", "recursive_mutex", "timed_mutex", "recursive_timed_mutex", "shared_mutex", "shared_timed_mutex",
           "condition_variable", "condition_variable_any", "once_flag", "call_once", "counting_semaphore",
           "binary_semaphore", "latch", "barrier"},
          {"mutex", "condition_variable", "semaphore"}}},
        {"boost",
         {{"mutex", "recursive_mutex", "timed_mutex", "recursive_timed_mutex", "shared_mutex", "upgrade_mutex",
           "condition_variable", "condition_variable_any", "condition", "once_flag", "call_once", "barrier", "latch",
           "spinlock", "interprocess_condition", "named_condition"},
          {"mutex", "condition_variable", "semaphore", "spinlock"}}},
    };
    return locks;
}

// Takes the namespace as already resolved through aliases. An unknown root such as "orx" gives
// false at once, so orx::mutex is no lock. With root "std", the name "shared_mutex" matches
// exactly, while a name containing "mutex" that is not in the exact set counts only when qualified
// is true.
bool isLockOf(std::string const& root, std::string const& name, bool qualified) {
    auto const found = namespaceLocks().find(root);
    if (found == namespaceLocks().end()) {
        return false;
    }
    if (found->second.names.count(name) != 0) {
        return true;
    }
    if (!qualified) {
        return false;
    }
    for (std::string const& piece : found->second.pieces) {
        if (name.find(piece) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A header of the system or a library that brings lock types with it.
bool isLockHeader(std::string const& name) {
    // Called only for includes that name no tree file. Past the exact names and the Boost
    // prefixes, a substring is enough: "bits/std_mutex.h" contains "mutex" and counts.
    static std::set<std::string> const headers = {"mutex",     "shared_mutex", "condition_variable", "semaphore",
                                                  "latch",     "barrier",      "semaphore.h",        "threads.h"};
    if (headers.count(name) != 0) {
        return true;
    }
    for (char const* start : {"boost/thread", "boost/interprocess/sync", "boost/fiber"}) {
        if (name.compare(0, std::strlen(start), start) == 0) {
            return true;
        }
    }
    for (char const* piece : {"mutex", "spinlock", "semaphore", "condition_variable", "rwlock"}) {
        if (name.find(piece) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// --- one file --------------------------------------------------------------------

struct Include {
    std::string name;
    int line;
    std::string resolved;  // the file of the tree it names, empty for a system header
};

struct File {
    std::vector<Token> tokens;
    std::vector<Include> includes;
    std::set<std::string> directives;  // namespaces its using-directives make visible
    std::set<std::string> visible;     // the same with those of everything it includes
};

// Out-of-range positions give false, so callers can probe at+1 or at+2 near the end without
// checking bounds first.
bool is(std::vector<Token> const& tokens, std::size_t at, char const* text) {
    return at < tokens.size() && tokens[at].text == text;
}

bool isIdentifier(std::vector<Token> const& tokens, std::size_t at) {
    return at < tokens.size() && tokens[at].kind == Kind::Identifier;
}

// Words that can stand right before a "::" that starts a name.
bool isKeyword(std::string const& word) {
    // Without these words, "static ::std::mutex" would walk one step further back and take
    // "static" as the root, hiding std.
    static std::set<std::string> const keywords = {
        "static",   "extern", "const",    "volatile", "return",  "typedef",  "using",     "inline",
        "mutable",  "new",    "delete",   "throw",    "case",    "friend",   "typename",  "template",
        "virtual",  "else",   "do",       "register", "auto",    "explicit", "constexpr", "thread_local",
        "co_return", "sizeof", "alignof", "noexcept", "unsigned", "signed",  "struct",    "class"};
    return keywords.count(word) != 0;
}

// The outermost name of the qualification in front of tokens[at], or empty.
std::string qualifierRoot(std::vector<Token> const& tokens, std::size_t at) {
    // Walks back over "identifier ::" pairs and keeps the leftmost one: boost::detail::spinlock
    // gives "boost", and ::std::mutex gives "std" because a leading "::" has no identifier before
    // it.
    std::string root;
    while (at >= 2 && tokens[at - 1].text == "::" && isIdentifier(tokens, at - 2) && !isKeyword(tokens[at - 2].text)) {
        at -= 2;
        root = tokens[at].text;
    }
    return root;
}

class Scanner {
public:
    // The order of these steps matters. Directives go through rootOf, so namespace aliases must be
    // known first. findAliases runs isLock, which reads each file's visible set, so every visible
    // set must be complete before it starts.
    Scanner(Sources const& sources, Rules const& rules) : m_sources(sources), m_rules(rules) {
        for (auto const& source : sources) {
            m_files[source.first].tokens = tokenize(source.second);
        }
        for (auto& file : m_files) {
            readIncludes(file.first, file.second);
        }
        findNamespaceAliases();
        for (auto& file : m_files) {
            readDirectives(file.second);
        }
        for (auto& file : m_files) {
            std::set<std::string> seen;
            collectVisible(file.first, file.second.visible, seen);
        }
        findAliases();
    }

    // Each file is judged on its own. Its findings are lock headers it includes directly, plus
    // every token isLock accepts, including aliases defined in other files.
    Report report() const {
        Report out;
        for (auto const& entry : m_files) {
            std::string const& name = entry.first;
            File const& file = entry.second;
            // Findings of a by-hand file are still gathered, so that a listed file which makes no
            // lock can be reported as idle.
            bool const byHand = m_rules.underTheRuleByHand.count(name) != 0;
            bool const guards = m_rules.scopeGuardsOnly.count(name) != 0;
            std::vector<Finding> found;
            bool guardHeader = false;
            for (Include const& include : file.includes) {
                // A resolved include names a file of the tree and is scanned in its own right.
                // Only system or library headers count here, and a quoted "condition_variable"
                // that names no tree file counts too.
                if (!include.resolved.empty() || !isLockHeader(include.name)) {
                    continue;
                }
                // Every <mutex> include of a scope-guard file is excused. Any lock name the file
                // writes is still a finding.
                if (guards && include.name == "mutex") {
                    guardHeader = true;
                    continue;
                }
                found.push_back(Finding{name, include.line, "#include <" + include.name + ">"});
            }
            for (std::size_t at = 0; at < file.tokens.size(); ++at) {
                if (isLock(file, at)) {
                    found.push_back(Finding{name, file.tokens[at].line, file.tokens[at].text});
                }
            }
            if (byHand && found.empty()) {
                out.idleExceptions.push_back(name + " makes no plain lock");
            }
            if (guards && !guardHeader) {
                out.idleExceptions.push_back(name + " includes no <mutex>");
            }
            if (!byHand) {
                out.findings.insert(out.findings.end(), found.begin(), found.end());
            }
        }
        // A rule entry naming a path the sources lack excuses nothing, whichever list it is in.
        for (std::set<std::string> const* listed : {&m_rules.underTheRuleByHand, &m_rules.scopeGuardsOnly}) {
            for (std::string const& name : *listed) {
                if (m_files.count(name) == 0) {
                    out.idleExceptions.push_back(name + " is not in the tree");
                }
            }
        }
        return out;
    }

private:
    // Tries the includer's folder first, then the tree root. For example,
    // "../core/NBConditionSignal.h" included from "net/A.h" normalizes to
    // "core/NBConditionSignal.h". Returns empty when neither path is in the sources, which is how
    // a system header is told apart.
    std::string resolve(std::string const& from, std::string const& name) const {
        for (fs::path const& candidate : {fs::path(from).parent_path() / name, fs::path(name)}) {
            std::string const normal = candidate.lexically_normal().generic_string();
            if (m_sources.count(normal) != 0) {
                return normal;
            }
        }
        return std::string();
    }

    // An include is a header-name or double-quoted literal two tokens after a "#" that starts a
    // line. Because tokens ignore spacing, "#  include <shared_mutex>" is read as well.
    void readIncludes(std::string const& name, File& file) {
        std::vector<Token> const& tokens = file.tokens;
        for (std::size_t at = 0; at < tokens.size(); ++at) {
            Kind const kind = tokens[at].kind;
            bool const quoted = kind == Kind::Literal && tokens[at].text.size() >= 2 && tokens[at].text[0] == '"';
            if ((kind != Kind::HeaderName && !quoted) || at < 2 || !tokens[at - 2].startsLine ||
                tokens[at - 2].text != "#") {
                continue;
            }
            std::string const& text = tokens[at].text;
            // Drops the delimiters, then any blanks inside them.
            std::string header = text.substr(1, text.size() - 2);
            header.erase(0, header.find_first_not_of(" \t"));
            header.erase(header.find_last_not_of(" \t") + 1);
            file.includes.push_back(Include{header, tokens[at].line, resolve(name, header)});
        }
    }

    // The namespace a qualified name starting with this identifier is in.
    std::string rootOf(std::string const& name) const {
        auto const alias = m_namespaceAliases.find(name);
        return alias != m_namespaceAliases.end() ? alias->second : name;
    }

    // namespace A = std;  namespace B = A;  namespace C = ::boost::interprocess;
    void findNamespaceAliases() {
        // Repeats until a pass adds nothing, since an alias can be read before the alias it points
        // to; files are visited in path order. Only aliases that end at std or boost are kept.
        // emplace keeps the first target an alias name was given. For "::boost::interprocess" only
        // the first identifier, boost, is taken.
        for (bool grew = true; grew;) {
            grew = false;
            for (auto const& entry : m_files) {
                std::vector<Token> const& tokens = entry.second.tokens;
                for (std::size_t at = 0; at + 3 < tokens.size(); ++at) {
                    if (!is(tokens, at, "namespace") || !isIdentifier(tokens, at + 1) || !is(tokens, at + 2, "=")) {
                        continue;
                    }
                    std::size_t target = at + 3;
                    if (is(tokens, target, "::")) {
                        ++target;
                    }
                    if (!isIdentifier(tokens, target)) {
                        continue;
                    }
                    std::string const root = rootOf(tokens[target].text);
                    if (namespaceLocks().count(root) != 0 &&
                        m_namespaceAliases.emplace(tokens[at + 1].text, root).second) {
                        grew = true;
                    }
                }
            }
        }
    }

    // using namespace std;  using namespace ::boost::interprocess;
    void readDirectives(File& file) {
        // Records only std or boost, after alias resolution. A directive inside a namespace block
        // counts for the whole file.
        std::vector<Token> const& tokens = file.tokens;
        for (std::size_t at = 0; at + 2 < tokens.size(); ++at) {
            if (!is(tokens, at, "using") || !is(tokens, at + 1, "namespace")) {
                continue;
            }
            std::size_t target = at + 2;
            if (is(tokens, target, "::")) {
                ++target;
            }
            if (isIdentifier(tokens, target)) {
                std::string const root = rootOf(tokens[target].text);
                if (namespaceLocks().count(root) != 0) {
                    file.directives.insert(root);
                }
            }
        }
    }

    // seen stops include cycles and repeated visits. For example, N.cpp includes net/A.h, which
    // includes core/NBConditionSignal.h with "using namespace std"; std then becomes visible in
    // both N.cpp and A.h.
    void collectVisible(std::string const& name, std::set<std::string>& visible, std::set<std::string>& seen) const {
        if (!seen.insert(name).second) {
            return;
        }
        File const& file = m_files.at(name);
        visible.insert(file.directives.begin(), file.directives.end());
        for (Include const& include : file.includes) {
            if (!include.resolved.empty()) {
                collectVisible(include.resolved, visible, seen);
            }
        }
    }

    // The cheap cached filter runs first. A name after "." or "->" is a member and is skipped, as
    // in m_mutex.barrier. A qualified name is decided by its root alone, with substring pieces
    // allowed. An unqualified name must exactly match a lock name of some namespace the file sees.
    bool isLock(File const& file, std::size_t at) const {
        std::vector<Token> const& tokens = file.tokens;
        if (!isIdentifier(tokens, at)) {
            return false;
        }
        std::string const& name = tokens[at].text;
        if (!mayBeLock(name) || (at > 0 && (tokens[at - 1].text == "." || tokens[at - 1].text == "->"))) {
            return false;
        }
        if (isSystemLock(name) || m_aliases.count(name) != 0) {
            return true;
        }
        std::string const root = qualifierRoot(tokens, at);
        if (!root.empty()) {
            return isLockOf(rootOf(root), name, true);
        }
        for (std::string const& visible : file.visible) {
            if (isLockOf(visible, name, false)) {
                return true;
            }
        }
        return false;
    }

    // Whether the name is a lock in some place at all; most are in none.
    bool mayBeLock(std::string const& name) const {
        auto known = m_mayBeLocks.find(name);
        if (known == m_mayBeLocks.end()) {
            bool may = isSystemLock(name) || m_aliases.count(name) != 0;
            for (auto const& locks : namespaceLocks()) {
                may = may || isLockOf(locks.first, name, true);
            }
            known = m_mayBeLocks.emplace(name, may).first;
        }
        return known->second;
    }

    // The prefix test covers every alternative of the regex, so skipping the regex for other names
    // loses no match.
    bool isSystemLock(std::string const& name) const {
        // Few names start like the system's: only those are matched in full,
        // which keeps a scan quick in the sanitizers' builds too.
        static char const* const starts[] = {"pthread_", "PTHREAD_", "sem_",       "mtx_",      "cnd_",
                                             "__gthread_", "SYS_futex", "__NR_futex", "FUTEX_"};
        bool likely = false;
        for (char const* start : starts) {
            likely = likely || name.compare(0, std::strlen(start), start) == 0;
        }
        if (!likely) {
            return false;
        }
        auto known = m_systemNames.find(name);
        if (known == m_systemNames.end()) {
            known = m_systemNames.emplace(name, std::regex_match(name, systemLockName())).first;
        }
        return known->second;
    }

    // Also stops at the token count, so callers may pass tokens.size() or an end one past it.
    bool holdsLock(File const& file, std::size_t from, std::size_t to) const {
        for (std::size_t at = from; at < to && at < file.tokens.size(); ++at) {
            if (isLock(file, at)) {
                return true;
            }
        }
        return false;
    }

    // The end of the statement starting at 'from': its ';' outside brackets.
    static std::size_t statementEnd(std::vector<Token> const& tokens, std::size_t from) {
        int depth = 0;
        for (std::size_t at = from; at < tokens.size(); ++at) {
            std::string const& text = tokens[at].text;
            if (text == "(" || text == "[" || text == "{") {
                ++depth;
            } else if (text == ")" || text == "]" || text == "}") {
                --depth;
            } else if (text == ";" && depth <= 0) {
                return at;
            }
        }
        return tokens.size();
    }

    // The last name of a declaration outside brackets: what a typedef names.
    static std::string declaredName(std::vector<Token> const& tokens, std::size_t from, std::size_t end) {
        int depth = 0;
        std::string last;
        for (std::size_t at = from; at < end; ++at) {
            std::string const& text = tokens[at].text;
            if (text == "(" || text == "[" || text == "{" || text == "<") {
                ++depth;
            } else if (text == ")" || text == "]" || text == "}" || text == ">") {
                --depth;
            } else if (depth == 0 && tokens[at].kind == Kind::Identifier) {
                last = text;
            }
        }
        return last;
    }

    // A name given to a lock is a lock: typedef, using-alias, using-declaration,
    // #define, or a class derived from one. Aliases of aliases follow.
    void findAliases() {
        for (bool grew = true; grew;) {
            grew = false;
            for (auto const& entry : m_files) {
                File const& file = entry.second;
                for (std::string const& alias : aliasesIn(file)) {
                    if (m_aliases.insert(alias).second) {
                        m_mayBeLocks.erase(alias);
                        grew = true;
                    }
                }
            }
        }
    }

    // Collects names defined by a #define, a typedef, a using-alias, a using-declaration, or a
    // class or struct whose base list holds a lock.
    std::vector<std::string> aliasesIn(File const& file) const {
        std::vector<Token> const& tokens = file.tokens;
        std::vector<std::string> found;
        for (std::size_t at = 0; at < tokens.size(); ++at) {
            std::string const& text = tokens[at].text;
            if (tokens[at].kind != Kind::Identifier) {
                continue;
            }
            // A macro's body runs to the next token that starts a line. Continuation lines are
            // already joined into one by the tokenizer.
            if (text == "define" && at > 0 && tokens[at - 1].text == "#" && tokens[at - 1].startsLine &&
                isIdentifier(tokens, at + 1)) {
                std::size_t end = at + 2;
                while (end < tokens.size() && !tokens[end].startsLine) {
                    ++end;
                }
                if (holdsLock(file, at + 2, end)) {
                    found.push_back(tokens[at + 1].text);
                }
            } else if (text == "typedef") {
                std::size_t const end = statementEnd(tokens, at);
                if (holdsLock(file, at + 1, end)) {
                    found.push_back(declaredName(tokens, at + 1, end));
                }
            } else if (text == "using" && !is(tokens, at + 1, "namespace")) {
                std::size_t const end = statementEnd(tokens, at);
                if (isIdentifier(tokens, at + 1) && is(tokens, at + 2, "=")) {
                    if (holdsLock(file, at + 3, end)) {
                        found.push_back(tokens[at + 1].text);
                    }
                } else if (end > at + 1 && end < tokens.size() && isLock(file, end - 1)) {
                    found.push_back(tokens[end - 1].text);
                }
            } else if ((text == "class" || text == "struct") && isIdentifier(tokens, at + 1)) {
                std::size_t colon = at + 2;
                if (is(tokens, colon, "final")) {
                    ++colon;
                }
                if (!is(tokens, colon, ":")) {
                    continue;
                }
                std::size_t body = colon;
                while (body < tokens.size() && tokens[body].text != "{" && tokens[body].text != ";") {
                    ++body;
                }
                if (holdsLock(file, colon + 1, body)) {
                    found.push_back(tokens[at + 1].text);
                }
            }
        }
        return found;
    }

    // Held by reference, so the sources and rules must outlive the Scanner, as they do within
    // scan's single expression.
    Sources const& m_sources;
    Rules const& m_rules;
    std::map<std::string, File> m_files;
    std::map<std::string, std::string> m_namespaceAliases;
    // Alias names apply in every file, whether or not that file includes the one defining them.
    std::set<std::string> m_aliases;
    // Identifiers repeat: each is matched against the system's names once.
    mutable std::unordered_map<std::string, bool> m_systemNames;
    // Both caches are mutable so that const isLock can fill them.
    mutable std::unordered_map<std::string, bool> m_mayBeLocks;
};

}  // namespace

// The Scanner lives only for this full expression; the Report is returned by value.
Report scan(Sources const& sources, Rules const& rules) {
    return Scanner(sources, rules).report();
}

// Writes one "file:line: what" line per finding. The result is empty when there are no findings,
// which the test compares against "".
std::string describe(std::vector<Finding> const& findings) {
    std::string text;
    for (Finding const& finding : findings) {
        text += finding.file + ":" + std::to_string(finding.line) + ": " + finding.what + "\n";
    }
    return text;
}

// Keys are paths relative to root with '/' separators, such as "net/N.cpp", matching the paths
// resolve() builds. A folder that does not exist makes the filesystem iterator throw.
Sources readSources(std::string const& root, std::vector<std::string> const& folders) {
    Sources sources;
    for (std::string const& folder : folders) {
        for (fs::directory_entry const& entry : fs::recursive_directory_iterator(fs::path(root) / folder)) {
            std::string const extension = entry.path().extension().string();
            if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt" || extension == ".cmake" ||
                extension == ".md") {
                continue;
            }
            // Sized from file_size and read in binary mode, so the text is the file's bytes with
            // no newline translation.
            std::string text(static_cast<std::size_t>(entry.file_size()), '\0');
            std::ifstream(entry.path(), std::ios::binary).read(&text[0], static_cast<std::streamsize>(text.size()));
            sources[entry.path().lexically_relative(root).generic_string()] = text;
        }
    }
    return sources;
}

}  // namespace plainlocks
