#include "files/NBFindFile.h"

#include <locale.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/NBAssert.h"
#include "core/NBSystemPath.h"
#include "core/OwningProcess.h"
#include "files/NBFileUtil.h"

namespace {

char const kSource[] = "util/NBFileUtil";
const int kLongPatternLine = 1504;
const size_t kMaxPatternBytes = 256;

using orx::util::NBFileUtil;

// Patterns are compiled and run over the names' bytes in the C locale: in a
// UTF-8 locale a pattern matches no name that is not UTF-8, and a listing
// would pass over such files. The locale is the calling thread's alone.
class ByteMatching {
public:
    ByteMatching() : m_previous(::uselocale(bytesLocale())) {}
    ~ByteMatching() { ::uselocale(m_previous); }
    ByteMatching(ByteMatching const&) = delete;
    ByteMatching& operator=(ByteMatching const&) = delete;

private:
    // Null when it could not be made (a null locale changes nothing).
    struct BytesLocale {
        locale_t c;
    };

    // Made once in any process (the fork rule, core/OwningProcess.h).
    static locale_t bytesLocale() {
        static std::atomic<BytesLocale*> made{nullptr};
        static orx::util::OwningProcess maker{orx::util::OwningProcess::Nobody()};
        return orx::util::madeOnce(made, maker, [] {
                   return new BytesLocale{::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))};
               }).c;
    }

    locale_t m_previous;
};

// The compiled pattern, or null when it does not compile.
regex_t* compile(std::string const& regex) {
    ByteMatching const bytes;
    regex_t* compiled = new regex_t;
    if (::regcomp(compiled, regex.c_str(), REG_NOSUB) != 0) {
        delete compiled;
        return nullptr;
    }
    return compiled;
}

bool matches(regex_t const* pattern, char const* name) {
    ByteMatching const bytes;
    return ::regexec(pattern, name, 0, nullptr, 0) == 0;
}

bool copyName(NBString const& text, wchar_t* out) {
    if (text.length() >= _NB_FIND_DATA::kNameChars) {
        return false;
    }
    std::wmemcpy(out, text.c_str(), static_cast<size_t>(text.length()) + 1);
    return true;
}

void fillRecord(struct ::stat const& st, _NB_FIND_DATA* data) {
    switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
        data->dwFileAttributes = NB_FILE_ATTRIBUTE_DIRECTORY;
        break;
    case S_IFREG:
        data->dwFileAttributes = NB_FILE_ATTRIBUTE_NORMAL;
        break;
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
        data->dwFileAttributes = NB_FILE_ATTRIBUTE_DEVICE;
        break;
    default:
        data->dwFileAttributes = 0;
        break;
    }
    data->ftCreationTime = {static_cast<uint32_t>(st.st_ctime), 0};
    data->ftLastAccessTime = {static_cast<uint32_t>(st.st_atime), 0};
    data->ftLastWriteTime = {static_cast<uint32_t>(st.st_mtime), 0};
    uint64_t const size = static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    data->nFileSizeLow = static_cast<uint32_t>(size);
    data->dwReserved0 = 0;
    data->dwReserved1 = 0;
    data->cAlternateFileName[0] = 0;
}

// Reads entries until one matches and its status can be read; fills the
// record with it. False when the directory has no such entry left. The status
// is looked up by the entry's own bytes in the listed directory: a path made
// of the name would read a backslash in it as a separator and tell of another
// entry, or of none.
bool nextMatch(DIR* dir, _NB_FIND_DATA* data) {
    while (struct dirent* entry = ::readdir(dir)) {
        if (!matches(data->pattern, entry->d_name)) {
            continue;
        }
        struct ::stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
            continue;
        }
        NBString name = NBSystemPath::toNBString(entry->d_name);
        if (!copyName(name, data->cFileName)) {
            return false;
        }
        fillRecord(st, data);
        return true;
    }
    return false;
}

}  // namespace

_NB_FIND_DATA::~_NB_FIND_DATA() {
    if (pattern != nullptr) {
        ::regfree(pattern);
        delete pattern;
    }
}

void strToRegEx(char const* pattern, std::string& regex) {
    regex = "^";
    for (char const* ch = pattern; *ch != 0; ++ch) {
        switch (*ch) {
        case '*':
            regex += ".*";
            break;
        case '?':
            regex += '.';
            break;
        // The bytes a basic regular expression gives a meaning of its own;
        // every other one, ']' '(' '{' '|' '+' among them, is itself there.
        case '.':
        case '[':
        case '\\':
        case '^':
        case '$':
            regex += '\\';
            regex += *ch;
            break;
        default:
            regex += *ch;
            break;
        }
    }
    regex += '$';
}

DIR* FindFirstFile(NBString const& pattern, _NB_FIND_DATA* data) {
    if (data == nullptr) {
        return nullptr;
    }
    NBString text(pattern);
    NBFileUtil::nameToNative(text);
    int slash = text.lastIndexOf(NBFileUtil::DIR_SEP);
    NBString directory;
    if (text == NBString(L"/*")) {
        directory = NBString(L"/");
    } else if (slash == 0) {
        directory = NBString(L"/");
    } else if (slash > 0) {
        directory = text.substring(slash);
    } else {
        directory = NBString(L".");
    }
    NBString namePattern = text.substring(slash + 1, -1);

    DIR* dir = NBFileUtil::opendir(directory);
    if (dir == nullptr) {
        return nullptr;
    }
    if (!copyName(directory, data->cDirectory)) {
        ::closedir(dir);
        return nullptr;
    }

    NBSystemPath const localPattern(namePattern);
    if (!localPattern.isValid()) {
        ::closedir(dir);
        errno = EILSEQ;
        return nullptr;
    }
    if (localPattern.bytes().size() > kMaxPatternBytes) {
        orx::util::assertFailed(kSource, kLongPatternLine);
    }
    char cut[kMaxPatternBytes + 1];
    std::strncpy(cut, localPattern.c_str(), kMaxPatternBytes);
    cut[kMaxPatternBytes] = 0;

    std::string regex;
    strToRegEx(cut, regex);
    regex_t* compiled = compile(regex);
    if (compiled == nullptr) {
        ::closedir(dir);
        return nullptr;
    }
    if (data->pattern != nullptr) {
        ::regfree(data->pattern);
        delete data->pattern;
    }
    data->pattern = compiled;

    if (!nextMatch(dir, data)) {
        ::closedir(dir);
        return nullptr;
    }
    return dir;
}

bool FindNextFile(DIR* dir, _NB_FIND_DATA* data) {
    if (dir == nullptr || data == nullptr || data->pattern == nullptr) {
        return false;
    }
    return nextMatch(dir, data);
}

bool FindClose(DIR* dir) { return dir != nullptr && ::closedir(dir) == 0; }
