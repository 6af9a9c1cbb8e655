/*
 * Starts child processes with posix_spawn, signals and polls them by pid, and removes the mutex
 * and condition files that processes leave in the temporary directory. Creation turns wide texts
 * into system bytes that stay alive until the spawn. Liveness checks probe with signal 0 and
 * collect ended children with a non-blocking wait. Clean-up lists files by pattern, reads the
 * owner pid and the kind from each name, and asks nbIsProcessAlive whether the owner is gone.
 */
#include "core/NBProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/NBAssert.h"
#include "core/NBProcessCondition.h"
#include "core/NBStrUtil.h"
#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/NBFindFile.h"

extern char** environ;

namespace {

char const kSource[] = "util/NBProcess";
int const kSpawnFailedLine = 401;

// Strips one pair of enclosing double quotes, so "abc" gives abc. A lone quote (length 1) is kept
// as it is.
NBString unquoted(NBString const& piece) {
    int const length = piece.length();
    if (length >= 2 && piece.charAt(0) == L'"' && piece.charAt(length - 1) == L'"') {
        return piece.substring(1, length - 2);
    }
    return piece;
}

// kill(pid, 0) fails with EPERM for a live process of another user.
bool exists(int pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The comparison ignores case. isCondition is set on every call, so the caller learns which of the
// two kinds matched.
bool removableKind(NBString const& kind, bool& isCondition) {
    isCondition = kind.equalsIgnoreCase(NBString(L"cnd"));
    return isCondition || kind.equalsIgnoreCase(NBString(L"mtx"));
}

}  // namespace

int nbCreateProcess(wchar_t const* program, wchar_t const* arguments, bool) {
    if (program == nullptr) {
        orx::util::assertFailed(kSource, kSpawnFailedLine);
        return 0;
    }
    std::vector<NBString> pieces;
    if (arguments != nullptr) {
        splitStr(NBString(arguments), pieces, L' ', false);
    }
    // The program and its arguments (which often name files) reach the
    // child as the system's bytes; these own the bytes that argv points into.
    std::vector<NBSystemPath> texts;
    texts.reserve(pieces.size() + 1);
    texts.emplace_back(NBString(program));
    for (NBString const& piece : pieces) {
        texts.emplace_back(unquoted(piece));
    }
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (NBSystemPath const& text : texts) {
        // A text without a byte form fails the whole spawn, with errno set to EILSEQ for the
        // caller.
        if (!text.isValid()) {
            errno = EILSEQ;
            orx::util::assertFailed(kSource, kSpawnFailedLine);
            return 0;
        }
        argv.push_back(const_cast<char*>(text.c_str()));
    }
    // posix_spawn needs argv to end with a null pointer. argv[0] is also the path spawned, used as
    // is without a PATH search.
    argv.push_back(nullptr);

    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        orx::util::assertFailed(kSource, kSpawnFailedLine);
        return 0;
    }
    return child;
}

bool nbKillProcess(int const& pid) {
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

bool nbIsProcessAlive(int const& pid, unsigned* exitCode) {
    if (exitCode != nullptr) {
        *exitCode = 0;
    }
    if (pid < 1 || !exists(pid)) {
        return false;
    }
    int status = 0;
    // A child that has ended stays visible to kill() until it is collected. This wait collects it,
    // so the check below then reports it gone. Example: a child ended by SIGKILL (9) yields 128 +
    // 9 = 137. For a pid that is not a child of this process, waitpid fails and nothing is stored.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (exitCode != nullptr) {
            if (WIFEXITED(status)) {
                *exitCode = static_cast<unsigned>(WEXITSTATUS(status));
            } else if (WIFSIGNALED(status)) {
                *exitCode = 128u + static_cast<unsigned>(WTERMSIG(status));
            }
        }
    }
    return exists(pid);
}

void nbCleanupProcessFiles(int const& pid, bool force) {
    using orx::util::NBFileUtil;
    NBString const dir = NBFileUtil::getTmpDir();
    if (dir.isEmpty() || !NBFileUtil::dirExists(dir)) {
        return;
    }
    NBString pattern = dir + L"__KRS_*.";
    // With pid 1234 and temporary directory /tmp/, the pattern is /tmp/__KRS_*.1234. A pid of 0 or
    // below lists every owner.
    pattern += pid > 0 ? NBString::toString(pid) : NBString(L"*");

    _NB_FIND_DATA found;
    DIR* listing = FindFirstFile(pattern, &found);
    if (listing == nullptr) {
        return;
    }
    do {
        NBString const name(found.cFileName);
        int const dot = name.lastIndexOf(L'.');
        if (dot < 0) {
            continue;
        }
        // For __KRS_queuecnd.1234 the dot is at 14, the owner is 1234, and the kind is the three
        // characters before the dot, cnd.
        int const owner = name.substring(dot + 1, name.length() - dot - 1).atoi();
        NBString const kind = dot >= 3 ? name.substring(dot - 3, 3) : NBString();
        bool isCondition = false;
        if (!removableKind(kind, isCondition)) {
            continue;
        }
        // With pid 0, only files with a positive owner go, and only when force is set or that
        // owner is no longer alive. A negative pid matches nothing.
        bool const remove =
            (pid == 0 && owner > 0 && (force || !nbIsProcessAlive(owner, nullptr))) || (pid > 0 && pid == owner);
        if (!remove) {
            continue;
        }
        NBString const path = dir + name;
        // The semaphore keyed by the file is removed before the file, because ftok needs the file
        // to exist to give the key.
        if (isCondition) {
            NBProcessCondition::removeSemaphore(path);
        }
        NBFileUtil::removeFile(path);
    } while (FindNextFile(listing, &found));
    FindClose(listing);
}
