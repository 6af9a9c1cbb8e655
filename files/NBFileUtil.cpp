// The path half of NBFileUtil: separators, the two process-wide directories
// and the functions that join, check, split and convert path texts.
#include "files/NBFileUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/NBAssert.h"

namespace orx {
namespace util {

namespace {
// The source name and each of the line constants below go to assertFailed together, one constant
// for each check further down.
char const kSource[] = "util/NBFileUtil";
const int kLongProgramPathLine = 331;
const int kTmpDirNotCreatedLine = 379;
const int kTmpDirUnsetLine = 385;
const int kProgramDirUnsetLine = 413;
const size_t kPathBufferSize = 4096;
}  // namespace

NBString& NBFileUtil::m_strProgramDir = *new NBString();
NBString& NBFileUtil::m_strTmpDir = *new NBString();

void NBFileUtil::nameToNative(NBString& path) { path.replace(DIR_SEP_WIN, DIR_SEP); }

// Drops one trailing separator and keeps a lone "/": "a/b/" gives "a/b", and "a//" gives "a/".
// substring(n) keeps the first n characters.
NBString NBFileUtil::fixPathName(NBString const& path) {
    int length = path.length();
    if (length > 1 && isDirSep(path.charAt(length - 1))) {
        return path.substring(length - 1);
    }
    return path;
}

NBString NBFileUtil::makeFileNameFriendly(NBString const& text) {
    static wchar_t const kUnfriendly[] = L"\\/:*?\"<>|";
    NBString result(text);
    for (wchar_t const* ch = kUnfriendly; *ch != 0; ++ch) {
        result.replace(*ch, L'_');
    }
    return result;
}

// Splits at the last '/' only, and the slash goes to neither part: "x/y/f.txt" gives "x/y" and
// "f.txt", and "a/" gives "a" and an empty name. A name without '/' gives an empty dir.
void NBFileUtil::splitPath(NBString const& path, NBString& dir, NBString& name) {
    int slash = path.lastIndexOf(DIR_SEP);
    if (slash < 0) {
        dir = NBString();
        name = path;
        return;
    }
    dir = path.substring(slash);
    name = path.substring(slash + 1, -1);
}

// Checks every occurrence of "..", overlapping ones included, and refuses it only as a whole
// level: "a/../b", "../x", "x/.." and ".." alone fail, while "a..b" and "..." pass.
bool NBFileUtil::isPathAllowed(NBString const& path) {
    int n = path.length();
    if (n == 2 && path.charAt(0) == L'.' && path.charAt(1) == L'.') {
        return false;
    }
    for (int at = path.indexOf(L"..", 0); at >= 0; at = path.indexOf(L"..", at + 1)) {
        bool slashBefore = at > 0 && isDirSep(path.charAt(at - 1));
        bool slashAfter = at + 2 < n && isDirSep(path.charAt(at + 2));
        if (slashBefore && slashAfter) {
            return false;
        }
        if (at == 0 && n > 2 && slashAfter) {
            return false;
        }
        if (at == n - 2 && n > 2 && slashBefore) {
            return false;
        }
    }
    return true;
}

// Joins base and rel with one '/' between them. When rel is absolute and that is allowed, out is
// rel as given. On a false return out already holds base plus a separator. Example: base "/data"
// and rel "x\y" give "/data/x/y".
bool NBFileUtil::resolvePath(NBString const& base, NBString const& rel, NBString& out, bool allowAbsolute,
                             bool allowDotDot) {
    if (allowAbsolute && isAbsolutePath(rel)) {
        out = rel;
        return true;
    }
    out = base;
    if (!out.isEmpty() && !isDirSep(out.charAt(out.length() - 1))) {
        out += DIR_SEP;
    }
    // Judged as the path will be used, with each backslash a separator:
    // "..\x" climbs out as "../x" does.
    NBString native(rel);
    nameToNative(native);
    if (!allowDotDot && !isPathAllowed(native)) {
        return false;
    }
    if (!allowAbsolute && isAbsolutePath(rel)) {
        return false;
    }
    out += native;
    nameToNative(out);
    return true;
}

// Drops one leading '/' and converts backslashes: "/a\b" gives "a/b".
NBString NBFileUtil::absoluteToRelativePath(NBString const& path) {
    NBString result = isDirSep(path.charAt(0)) ? path.substring(1, -1) : path;
    nameToNative(result);
    return result;
}

// Backslashes count as separators before Boost takes the parent, so "a\b\c" gives "a/b".
NBString NBFileUtil::getParentDir(NBString const& path) {
    NBString native(path);
    nameToNative(native);
    return pathToString(stringToPath(native).parent_path());
}

// Returns out's text on success. A path without a byte form fails with EILSEQ. A missing path
// still succeeds, with out taken from whatever realpath left in the buffer, which starts empty.
// Other failures empty out and return null.
wchar_t const* NBFileUtil::fullpath(NBString& out, NBString const& path) {
    char resolved[kPathBufferSize];
    resolved[0] = 0;
    NBSystemPath const local(path);
    if (!local.isValid()) {
        errno = EILSEQ;
    } else if (::realpath(local.c_str(), resolved) != nullptr || errno == ENOENT) {
        out = NBSystemPath::toNBString(resolved);
        return out.c_str();
    }
    out = NBString();
    return nullptr;
}

// Keeps the resolved directory with its trailing '/': "/opt/app/bin/prog" gives "/opt/app/bin/". A
// null or unresolvable path leaves the stored directory as it was.
void NBFileUtil::setProgramDir(char const* programPath) {
    if (programPath == nullptr) {
        return;
    }
    if (std::strlen(programPath) > kPathBufferSize) {
        assertFailed(kSource, kLongProgramPathLine);
    }
    // realpath may write up to PATH_MAX bytes, so the buffer is never smaller than that.
    char resolved[PATH_MAX > kPathBufferSize ? PATH_MAX : kPathBufferSize];
    if (::realpath(programPath, resolved) == nullptr) {
        return;
    }
    NBString text = NBSystemPath::toNBString(resolved);
    int slash = text.lastIndexOf(DIR_SEP);
    if (slash < 0) {
        return;
    }
    m_strProgramDir = text.substring(slash + 1);
}

NBString NBFileUtil::getCurDir() {
    if (m_strProgramDir.isEmpty()) {
        assertFailed(kSource, kProgramDirUnsetLine);
    }
    return m_strProgramDir;
}

// ZUL_TMP_DIR wins over ORX_TMP_DIR. With neither set, "tmp" under the program directory is used,
// so setProgramDir must have run. The result always ends in '/': program dir "/opt/app/bin/" gives
// "/opt/app/bin/tmp/", and an empty variable gives "/".
void NBFileUtil::setTmpDir() {
    char const* env = std::getenv("ZUL_TMP_DIR");
    if (env == nullptr) {
        env = std::getenv("ORX_TMP_DIR");
    }
    NBString dir;
    if (env != nullptr) {
        dir = NBSystemPath::toNBString(env);
    } else {
        resolvePath(getCurDir(), NBString(L"tmp"), dir, false, false);
    }
    if (dir.isEmpty() || !isDirSep(dir.charAt(dir.length() - 1))) {
        dir += DIR_SEP;
    }
    m_strTmpDir = dir;
    if (!createDir(m_strTmpDir)) {
        assertFailed(kSource, kTmpDirNotCreatedLine);
    }
}

NBString NBFileUtil::getTmpDir() {
    if (m_strTmpDir.isEmpty()) {
        assertFailed(kSource, kTmpDirUnsetLine);
    }
    return m_strTmpDir;
}

// Goes through NBSystemPath's bytes, so the Boost path holds the system's bytes of the name.
boost::filesystem::path NBFileUtil::stringToPath(NBString const& text) {
    return boost::filesystem::path(NBSystemPath(text).bytes());
}

// A name in bytes is the system's own bytes: decoding them as text first
// would fold names the lenient codec reads alike (ED B3 AD and ED) into one.
boost::filesystem::path NBFileUtil::stringToPath(NBMBString const& text) {
    return boost::filesystem::path(text.c_str(), text.c_str() + text.size());
}

boost::filesystem::path NBFileUtil::stringToPath(NBLocaleString const& text) {
    return boost::filesystem::path(text.c_str());
}

NBLocaleString NBFileUtil::pathToLocaleString(boost::filesystem::path const& path) {
    return NBLocaleString(path.c_str());
}

// The length is passed explicitly rather than left to the terminating NUL.
NBString NBFileUtil::pathToString(boost::filesystem::path const& path) {
    return NBSystemPath::toNBString(path.c_str(), path.native().size());
}

NBMBString NBFileUtil::pathToMBString(boost::filesystem::path const& path) {
    return NBMBString(path.c_str(), static_cast<long>(path.native().size()));
}

}  // namespace util
}  // namespace orx
