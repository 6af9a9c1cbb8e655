#include "files/TempFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/TemporaryRegistry.h"

namespace orx {
namespace util {

namespace {

std::atomic<unsigned long> g_tempCounter{0};

// Enough for any directory a person fills by hand; a name still taken after
// that many tries points to something else going wrong.
int const kMaxNameTries = 100000;
// As many links as the system follows before it gives up with ELOOP.
int const kMaxLinks = 40;

// The directory part of a path, with its last '/', or "" for a bare name.
std::string directoryOf(std::string const& path) {
    size_t const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a path (relative to the directory open as `base`) leads to through
// its symbolic links, followed one by one as an open follows them. A link
// naming a file in a missing directory gives that file, whose creation then
// fails as an open would.
bool followLinks(int base, std::string& path) {
    for (int links = 0; links < kMaxLinks; ++links) {
        struct stat st;
        if (::fstatat(base, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only a name that is not there is no link; one that cannot be
            // looked at may be one, and the file it names is not to be
            // replaced by a file under the link's own name.
            return errno == ENOENT;
        }
        if (!S_ISLNK(st.st_mode)) {
            return true;
        }
        char target[PATH_MAX];
        ssize_t const length = ::readlinkat(base, path.c_str(), target, sizeof target);
        if (length < 0) {
            return false;
        }
        if (static_cast<size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string const next(target, static_cast<size_t>(length));
        path = next[0] == '/' ? next : directoryOf(path) + next;
    }
    errno = ELOOP;
    return false;
}

int syncDescriptor(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// A directory held through O_PATH is opened again to be synced.
int syncDirectory(int directory) {
    int const fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int const rc = syncDescriptor(fd);
    int const saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

// A FIFO or a socket takes bytes but holds none: neither a new file nor the
// file's own bytes can be put in its place. Refused, not waited on.
bool isStream(struct stat const& st) { return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode); }

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// Lists a name in the directory with the process's TemporaryRegistry, which
// a terminating signal's clean-up walks; 0, or -1 with errno ENOMEM.
int listName(int directory, std::string const& name) {
    try {
        TemporaryRegistry::process().add(directory, name);
    } catch (std::bad_alloc const&) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

// renameat2 with RENAME_NOREPLACE where the file system has it; elsewhere a
// hard link, which also fails when the target exists, then the unlink of the
// old name. An old name that could not be unlinked is a second name of the
// moved file: fromLeft (when given) says so, the move counts all the same.
int renameNoReplaceAt(int fromDirectory, char const* from, int toDirectory, char const* to,
                      bool* fromLeft = nullptr) {
    if (::renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (!unsupported(errno)) {
        return -1;
    }
    if (::linkat(fromDirectory, from, toDirectory, to, 0) != 0) {
        return -1;
    }
    int const saved = errno;
    bool const left = ::unlinkat(fromDirectory, from, 0) != 0 && errno != ENOENT;
    if (fromLeft != nullptr) {
        *fromLeft = left;
    }
    if (!left) {
        errno = saved;
    }
    return 0;
}

// After the system refused `name` (in `directory`) as taken: true when it
// is to be passed over or tried again, which is when a look finds it taken,
// or finds it free no more than TempFile::kContradictionRetries times
// (`contradictions` counts them). Otherwise false with errno set: why the
// look failed, or EEXIST once the tries are spent.
bool takenAfterRefusal(int directory, std::string const& name, int& contradictions) {
    struct stat st;
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    // A look that fails is no answer: it says why.
    if (errno != ENOENT) {
        return false;
    }
    errno = EEXIST;
    return ++contradictions <= TempFile::kContradictionRetries;
}

}  // namespace

TempFile::~TempFile() {
    if (m_holdsReplaced) {
        undo();
    } else {
        discard();
        removeName(m_secondName);
    }
    release();
}

int TempFile::openDirectory(int base, std::string const& directory,
                            std::shared_ptr<HeldDirectory const> const& held) {
    if (held && directory.empty()) {
        m_directory = held;
        return 0;
    }
    m_directory = HeldDirectory::open(base, directory);
    if (!m_directory) {
        return -1;
    }
    if (held && held->identity() == m_directory->identity()) {
        m_directory = held;
    }
    return 0;
}

std::string TempFile::throughDirectory(std::string const& name) const {
    return "/proc/self/fd/" + std::to_string(directoryDescriptor()) + "/" + name;
}

void TempFile::release() {
    int const saved = errno;
    // A name listed for a signal's clean-up is a name in this directory:
    // never left listed once the descriptor may go to another file.
    if (!m_tempName.empty()) {
        unlistTemporary();
    }
    if (m_made >= 0) {
        ::close(m_made);
        m_made = -1;
    }
    m_directory.reset();
    errno = saved;
}

int TempFile::directoryDescriptor() const { return m_directory ? m_directory->descriptor() : -1; }

std::string TempFile::leafBeside(std::string const& path) const {
    std::string const directory = directoryOf(path);
    if (directory != directoryOf(m_targetBytes)) {
        errno = EXDEV;
        return std::string();
    }
    if (directory.size() == path.size()) {
        errno = EISDIR;
        return std::string();
    }
    return path.substr(directory.size());
}

int TempFile::statBeside(NBString const& finalPath, struct stat* st) const {
    NBSystemPath const system(finalPath);
    if (!system.isValid()) {
        errno = EILSEQ;
        return -1;
    }
    std::string const leaf = leafBeside(system.bytes());
    if (leaf.empty()) {
        return -1;
    }
    return ::fstatat(directoryDescriptor(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int TempFile::open(NBString const& finalPath, Options const& options, long long expectedSize) {
    discard();
    removeName(m_secondName);
    release();
    m_options = options;
    m_placed = false;
    m_inPlace = false;
    NBSystemPath const system(finalPath);
    if (!system.isValid()) {
        errno = EILSEQ;
        return -1;
    }
    // A held directory stands for the directory part of the name: the rest
    // is found from it, never through that part again.
    std::string const named = options.directory ? directoryOf(system.bytes()) : std::string();
    int const base = options.directory ? options.directory->descriptor() : AT_FDCWD;
    std::string path = system.bytes().substr(named.size());
    if (options.followLinks && !followLinks(base, path)) {
        return -1;
    }
    m_targetBytes = path[0] == '/' ? path : named + path;
    m_target = NBSystemPath::toNBString(m_targetBytes.c_str(), m_targetBytes.size());
    std::string const directory = directoryOf(m_targetBytes);
    std::string const leaf = m_targetBytes.substr(directory.size());
    m_targetLeaf = leaf;
    if (openDirectory(base, directoryOf(path), options.directory) != 0) {
        return -1;
    }
    struct stat existing;
    bool const exists = ::fstatat(directoryDescriptor(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a name that is not there is free: one that cannot be looked at
    // may hold a file, and says why it cannot.
    if (!exists && errno != ENOENT) {
        return -1;
    }
    // Only a caller that replaces must not meet a directory: for one that
    // moves elsewhere when the name is taken, it is one more taken name.
    if (exists && S_ISDIR(existing.st_mode) && options.mayReplace) {
        errno = EISDIR;
        return -1;
    }
    bool const regular = exists && S_ISREG(existing.st_mode);
    // A device is written into: a rename would replace the node, and every
    // other name of a file would keep the old bytes.
    if (options.inPlaceAllowed && exists && (!regular || existing.st_nlink > 1)) {
        return openInPlace(expectedSize);
    }
    bool const keepsExisting = regular && options.mayReplace;
    int const fd = createTemporary(directory, leaf, keepsExisting ? 0600 : options.mode);
    if (fd < 0) {
        // A writable file in a directory the writer may not write.
        return options.inPlaceAllowed && regular ? openInPlace(expectedSize) : -1;
    }
    m_fd = fd;
    if (keepsExisting && keepOwnerAndMode(existing) != 0) {
        int const saved = errno;
        discard();
        if (options.inPlaceAllowed) {
            return openInPlace(expectedSize);
        }
        errno = saved;
        return -1;
    }
    return fd;
}

int TempFile::createTemporary(std::string const& directory, std::string const& leaf, mode_t mode) {
    int const fd = createUnique(directory, leaf, mode, m_tempName);
    if (fd < 0) {
        return -1;
    }
    m_tempBytes = directory + m_tempName;
    // A descriptor of the object's own: the caller may take the first one
    // away.
    m_made = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_made >= 0) {
        return fd;
    }
    int const error = errno;
    ::close(fd);
    // One that cannot be removed is named in the leftover.
    removeTemporary();
    errno = error;
    return -1;
}

int TempFile::createUnique(std::string const& directory, std::string const& leaf, mode_t mode, std::string& name) {
    long nameMax = ::fpathconf(directoryDescriptor(), _PC_NAME_MAX);
    if (nameMax <= 0) {
        nameMax = NAME_MAX;
    }
    int contradictions = 0;
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld-%lu.tmp", static_cast<long>(::getpid()), ++g_tempCounter);
        // A final name close to the length limit gives up the end of its
        // stem: the temporary name must fit wherever the final one does.
        // The whole path must also fit where the final one does.
        std::string stem = leaf;
        size_t const suffixLength = std::strlen(suffix);
        size_t const pathRoom = directory.size() < PATH_MAX - 1 ? PATH_MAX - 1 - directory.size() : 0;
        size_t const limit = std::min(static_cast<size_t>(nameMax), pathRoom);
        if (suffixLength > limit) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (stem.size() + suffixLength > limit) {
            stem.resize(limit - suffixLength);
        }
        name = stem + suffix;
        // Listed before the file exists: a signal between the two would
        // otherwise leave it behind.
        if (listName(directoryDescriptor(), name) != 0) {
            name.clear();
            return -1;
        }
        int const fd = ::openat(directoryDescriptor(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return fd;
        }
        int const error = errno;
        TemporaryRegistry::process().forget(directoryDescriptor(), name);
        errno = error;
        // Only a name left by an earlier process (perhaps one with the
        // same process id) is passed over: one the look finds taken. Where
        // the look finds it free, the create and the look disagree, and no
        // other name is likely to fare better.
        if (error != EEXIST || !takenAfterRefusal(directoryDescriptor(), name, contradictions)) {
            name.clear();
            return -1;
        }
        name.clear();
    }
    errno = EEXIST;
    return -1;
}

int TempFile::keepOwnerAndMode(struct stat const& existing) {
    struct stat created;
    if (::fstat(m_fd, &created) != 0) {
        return -1;
    }
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
        ::fchown(m_fd, existing.st_uid, existing.st_gid) != 0) {
        return -1;
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(m_fd, existing.st_mode & 07777) != 0) {
        return -1;
    }
    return keepAccessList();
}

// The old file's access control list, or none when it had none (the new file
// may have inherited one from its directory): with a list, the mode's group
// bits are only its mask, so the mode alone could grant the file's group
// what the list denied it.
int TempFile::keepAccessList() {
    char const* const name = "system.posix_acl_access";
    std::vector<char> list(256);
    ssize_t length;
    std::string const target = throughDirectory(m_targetLeaf);
    while ((length = ::getxattr(target.c_str(), name, list.data(), list.size())) < 0 && errno == ERANGE) {
        ssize_t const needed = ::getxattr(target.c_str(), name, nullptr, 0);
        if (needed < 0) {
            return -1;
        }
        list.resize(static_cast<size_t>(needed) + 1);
    }
    if (length >= 0) {
        return ::fsetxattr(m_fd, name, list.data(), static_cast<size_t>(length), 0);
    }
    if (errno != ENODATA && !unsupported(errno)) {
        return -1;
    }
    if (::fremovexattr(m_fd, name) != 0 && errno != ENODATA && !unsupported(errno)) {
        return -1;
    }
    return 0;
}

int TempFile::openInPlace(long long expectedSize) {
    struct stat st;
    if (::fstatat(directoryDescriptor(), m_targetLeaf.c_str(), &st, 0) == 0 && isStream(st)) {
        errno = EINVAL;
        return -1;
    }
    // A FIFO that took the file's place since it was looked at is not
    // waited on for a reader either.
    int const fd = NBFileUtil::openWithoutWaiting(m_targetLeaf.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, &st,
                                                  directoryDescriptor());
    if (fd < 0) {
        return -1;
    }
    if (isStream(st)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    bool const regular = S_ISREG(st.st_mode);
    if (regular) {
        // One in-place writer at a time, threads and processes alike: two
        // at once would leave the shorter text with the longer one's tail.
        // Held until the descriptor is closed.
        NBFileUtil::flock(fd, LOCK_EX);
    }
    if (expectedSize > 0 && regular) {
        // The room first: a full disk or a file-size limit must refuse the
        // write before the first old byte is overwritten, not leave a cut
        // file or one half old, half new.
        rlimit limit;
        int rc = 0;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<unsigned long long>(expectedSize) > limit.rlim_cur) {
            rc = -1;
            errno = EFBIG;
        } else {
            rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expectedSize));
        }
        if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
            rc = ::posix_fallocate(fd, 0, static_cast<off_t>(expectedSize));
            errno = rc;
        }
        if (rc != 0) {
            int const saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
    }
    m_inPlace = true;
    m_fd = fd;
    return fd;
}

int TempFile::releaseDescriptor() {
    int const fd = m_fd;
    m_fd = -1;
    return fd;
}

NBString TempFile::temporaryPath() const {
    return NBSystemPath::toNBString(m_tempBytes.c_str(), m_tempBytes.size());
}

int TempFile::closeDescriptor() {
    if (m_fd < 0) {
        return 0;
    }
    int rc = 0;
    struct stat st;
    if (m_inPlace && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The old bytes past the new end go, and so does unused room.
        off_t const end = ::lseek(m_fd, 0, SEEK_CUR);
        rc = end < 0 ? -1 : ::ftruncate(m_fd, end);
    }
    if (rc == 0 && m_options.sync) {
        rc = syncDescriptor(m_fd);
    }
    int const saved = errno;
    int const closed = ::close(m_fd);
    m_fd = -1;
    if (rc != 0) {
        errno = saved;
        return -1;
    }
    return closed;
}

int TempFile::place(Existing existing) { return placeAs(m_target, existing); }

int TempFile::placeAs(NBString const& finalPath, Existing existing) {
    if (closeDescriptor() != 0) {
        return -1;
    }
    if (m_inPlace) {
        m_placed = true;
        return 0;
    }
    NBSystemPath const to(finalPath);
    if (!to.isValid()) {
        errno = EILSEQ;
        return -1;
    }
    std::string const name = leafBeside(to.bytes());
    if (name.empty() || renameTemporary(name, existing) != 0) {
        return -1;
    }
    m_placed = true;
    m_placedName = name;
    if (m_options.sync) {
        syncDirectory(directoryDescriptor());
    }
    return 0;
}

int TempFile::listTemporary() { return listName(directoryDescriptor(), m_tempName); }

void TempFile::unlistTemporary() { TemporaryRegistry::process().forget(directoryDescriptor(), m_tempName); }

int TempFile::renameTemporary(std::string const& to, Existing existing) {
    // Off the list before the move: from then on the temporary name is no
    // longer a file of this run's to remove on a signal. After an exchange
    // it holds the file it replaced, which must survive whatever comes.
    unlistTemporary();
    if (moveTemporary(to, existing) == 0) {
        return 0;
    }
    int const error = errno;
    // Still only a temporary file. Unlisted, it is still removed by this
    // object, only not by a signal's clean-up.
    listTemporary();
    errno = error;
    return -1;
}

int TempFile::moveTemporary(std::string const& to, Existing existing) {
    int const directory = directoryDescriptor();
    char const* const from = m_tempName.c_str();
    if (existing == Existing::Keep) {
        return moveToFreeName(to);
    }
    if (syncBeforeReplacing(to) != 0) {
        return -1;
    }
    if (existing == Existing::HoldBack) {
        struct stat st;
        if (::fstatat(directory, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? moveToFreeName(to) : -1;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (S_ISREG(st.st_mode)) {
            if (::renameat2(directory, from, directory, to.c_str(), RENAME_EXCHANGE) == 0) {
                m_holdsReplaced = true;
                return 0;
            }
            if (!unsupported(errno)) {
                return -1;
            }
            return holdBackByRenames(to);
        }
    }
    return ::renameat2(directory, from, directory, to.c_str(), 0);
}

int TempFile::moveToFreeName(std::string const& to) {
    bool temporaryLeft = false;
    if (renameNoReplaceAt(directoryDescriptor(), m_tempName.c_str(), directoryDescriptor(), to.c_str(),
                          &temporaryLeft) != 0) {
        return -1;
    }
    if (temporaryLeft) {
        m_secondName = m_tempName;
    }
    return 0;
}

// The replaced file goes to a temporary name of the object's own first, an
// empty file made for it (so the rename replaces nothing of anyone else's),
// and the new file then takes the free name; should that fail, the replaced
// file goes back. As after an exchange, the replaced file then waits under
// the temporary name until finish() or undo().
int TempFile::holdBackByRenames(std::string const& to) {
    int const directory = directoryDescriptor();
    std::string held;
    int const fd = createUnique(directoryOf(m_targetBytes), to, 0600, held);
    if (fd < 0) {
        return -1;
    }
    ::close(fd);
    // Off the list before it holds the replaced file, which no signal may
    // remove. The rename replaces only the empty file made for it.
    TemporaryRegistry::process().forget(directory, held);
    if (::renameat(directory, to.c_str(), directory, held.c_str()) != 0) {
        int const error = errno;
        if (::unlinkat(directory, held.c_str(), 0) != 0 && errno != ENOENT) {
            m_reservedName = held;
        }
        errno = error;
        return -1;
    }
    if (moveToFreeName(to) != 0) {
        int const error = errno;
        bool heldLeft = false;
        if (renameNoReplaceAt(directory, held.c_str(), directory, to.c_str(), &heldLeft) != 0) {
            m_strandedName = held;
            m_strandedHome = to;
        } else if (heldLeft) {
            m_replacedSecondName = held;
        }
        errno = error;
        return -1;
    }
    m_holdsReplaced = true;
    m_tempName = held;
    m_tempBytes = directoryOf(m_targetBytes) + held;
    return 0;
}

int TempFile::syncBeforeReplacing(std::string const& to) {
    if (m_options.sync) {
        return 0;
    }
    struct stat st;
    if (::fstatat(directoryDescriptor(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only a free name needs no sync; one that cannot be looked at may
        // hold someone's file.
        return errno == ENOENT ? 0 : -1;
    }
    if (!S_ISREG(st.st_mode)) {
        return 0;
    }
    // The writing descriptor is closed by now (a stream adopted it); the file
    // made here is still held open, and only while its temporary name holds
    // that file is it the one about to take the name.
    int const held = FileIdentity::heldAt(m_made, directoryDescriptor(), m_tempName.c_str());
    if (held <= 0) {
        // A look that failed says why; a temporary name that holds another
        // file no longer holds this one.
        if (held == 0) {
            errno = ENOENT;
        }
        return -1;
    }
    return syncDescriptor(m_made);
}

int TempFile::removeTemporary() {
    if (m_tempBytes.empty()) {
        return 0;
    }
    int rc = ::unlinkat(directoryDescriptor(), m_tempName.c_str(), 0);
    if (rc != 0 && errno != ENOENT) {
        leaveMadeFile(m_tempName, false);
    } else {
        rc = 0;
    }
    // A file left is named by the caller as left: a signal's clean-up, or
    // the one at exit, that removed it after all would belie that.
    unlistTemporary();
    m_tempBytes.clear();
    m_tempName.clear();
    if (rc != 0) {
        errno = m_leftover.error;
    }
    return rc;
}

void TempFile::noteError(int error) {
    if (m_leftover.error == 0) {
        m_leftover.error = error;
    }
}

void TempFile::leaveMadeFile(std::string const& name, bool placed) {
    noteError(errno);
    std::string const path = directoryOf(m_targetBytes) + name;
    m_leftover.made = NBSystemPath::toNBString(path.c_str(), path.size());
    m_leftover.placed = placed;
}

std::string TempFile::pathOf(std::string const& name) const { return directoryOf(m_targetBytes) + name; }

void TempFile::leaveName(NBString& field, std::string& name) {
    noteError(errno);
    std::string const path = pathOf(name);
    field = NBSystemPath::toNBString(path.c_str(), path.size());
    name.clear();
}

int TempFile::removeName(std::string& name) {
    if (name.empty() || ::unlinkat(directoryDescriptor(), name.c_str(), 0) == 0 || errno == ENOENT) {
        name.clear();
        return 0;
    }
    return -1;
}

int TempFile::removeSecondName(bool underFinal) {
    if (removeName(m_secondName) == 0) {
        return 0;
    }
    if (underFinal) {
        leaveName(m_leftover.secondName, m_secondName);
    } else if (m_leftover.made.isEmpty()) {
        leaveMadeFile(m_secondName, false);
        m_secondName.clear();
    } else {
        leaveName(m_leftover.otherMade, m_secondName);
    }
    return -1;
}

int TempFile::tidyAfterFallbacks() {
    int rc = 0;
    if (!m_strandedName.empty()) {
        // The replaced file goes back only to a free name.
        bool heldLeft = false;
        if (renameNoReplaceAt(directoryDescriptor(), m_strandedName.c_str(), directoryDescriptor(),
                              m_strandedHome.c_str(), &heldLeft) != 0) {
            leaveName(m_leftover.replaced, m_strandedName);
            rc = -1;
        } else if (heldLeft) {
            leaveName(m_leftover.secondName, m_strandedName);
            rc = -1;
        }
        m_strandedName.clear();
    }
    if (removeName(m_replacedSecondName) != 0) {
        leaveName(m_leftover.secondName, m_replacedSecondName);
        rc = -1;
    }
    if (removeName(m_reservedName) != 0) {
        leaveName(m_leftover.otherMade, m_reservedName);
        rc = -1;
    }
    return rc;
}

int TempFile::finish() {
    m_leftover = Leftover();
    int rc = removeSecondName(true);
    if (!m_holdsReplaced) {
        return rc;
    }
    m_holdsReplaced = false;
    if (::unlinkat(directoryDescriptor(), m_tempName.c_str(), 0) != 0) {
        // The replaced file stays where it is: the caller names it.
        noteError(errno);
        m_leftover.replaced = temporaryPath();
        return -1;
    }
    m_tempBytes.clear();
    m_tempName.clear();
    if (rc != 0) {
        errno = m_leftover.error;
    }
    return rc;
}

int TempFile::undo() {
    int const saved = errno;
    m_leftover = Leftover();
    int const fallbacks = tidyAfterFallbacks();
    if (undoKeepingErrno() != 0 || fallbacks != 0) {
        errno = m_leftover.error;
        return -1;
    }
    errno = saved;
    return 0;
}

int TempFile::undoKeepingErrno() {
    if (m_holdsReplaced) {
        m_holdsReplaced = false;
        m_placed = false;
        // The new file goes back under the temporary name, which is then
        // removed; where the file system cannot exchange two names, the
        // replaced file takes its name back from the new one in one rename.
        // A name that another file took meanwhile is not this object's to
        // give back: the replaced file goes back only to a name that is
        // free. A look that failed is no answer: the name may hold either
        // file, and neither is moved.
        int const directory = directoryDescriptor();
        int const held = FileIdentity::heldAt(m_made, directory, m_placedName.c_str());
        bool const ours = held == 1;
        std::string const temporary = m_tempName;
        char const* const placed = m_placedName.c_str();
        bool exchanged = false;
        bool temporaryLeft = false;
        int rc = -1;
        if (held < 0) {
            // errno says why the look failed.
        } else if (ours) {
            rc = ::renameat2(directory, temporary.c_str(), directory, placed, RENAME_EXCHANGE);
            exchanged = rc == 0;
            if (rc != 0 && unsupported(errno)) {
                rc = ::renameat(directory, temporary.c_str(), directory, placed);
            }
        } else {
            rc = renameNoReplaceAt(directory, temporary.c_str(), directory, placed, &temporaryLeft);
        }
        if (rc != 0) {
            // The replaced file stays under the temporary name, and the new
            // one, where it was this object's or may be, under the placed
            // name: as after a placement, nothing there is this object's to
            // remove any more.
            noteError(errno);
            m_leftover.replaced = temporaryPath();
            bool const maybeOurs = held != 0;
            if (maybeOurs) {
                leaveMadeFile(m_placedName, true);
            }
            if (!m_secondName.empty()) {
                leaveName(maybeOurs ? m_leftover.secondName : m_leftover.otherMade, m_secondName);
            }
            m_placed = true;
            errno = m_leftover.error;
            return -1;
        }
        if (!exchanged) {
            // The temporary name is gone with the new file, or is a second
            // name of the file given back.
            m_tempBytes.clear();
            m_tempName.clear();
            int result = 0;
            if (temporaryLeft) {
                std::string name = temporary;
                leaveName(m_leftover.secondName, name);
                result = -1;
            }
            return removeSecondName(false) != 0 ? -1 : result;
        }
    } else if (m_placed && !m_inPlace) {
        // A name that cannot be looked at may still hold the file: it is
        // named as left, with the reason.
        int const held = FileIdentity::heldAt(m_made, directoryDescriptor(), m_placedName.c_str());
        int rc = 0;
        if (held != 0 && (held < 0 || ::unlinkat(directoryDescriptor(), m_placedName.c_str(), 0) != 0) &&
            errno != ENOENT) {
            leaveMadeFile(m_placedName, true);
            rc = -1;
        }
        m_placed = false;
        m_tempBytes.clear();
        m_tempName.clear();
        return removeSecondName(rc != 0) != 0 ? -1 : rc;
    }
    int const rc = removeUnplaced();
    return removeSecondName(false) != 0 ? -1 : rc;
}

int TempFile::removeUnplaced() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_placed && !m_inPlace && removeTemporary() != 0) {
        return -1;
    }
    return 0;
}

int TempFile::discard() {
    int const saved = errno;
    m_leftover = Leftover();
    int const fallbacks = tidyAfterFallbacks();
    if (removeUnplaced() != 0 || fallbacks != 0) {
        errno = m_leftover.error;
        return -1;
    }
    errno = saved;
    return 0;
}

int TempFile::replaceWith(NBString const& finalPath, void const* data, size_t length, Options const& options,
                          Existing existing) {
    TempFile file;
    int const fd = file.open(finalPath, options, static_cast<long long>(length));
    if (fd < 0) {
        return -1;
    }
    long const written = NBFileUtil::writeUntilDone(fd, data, static_cast<unsigned long>(length));
    if (written != static_cast<long>(length)) {
        if (written >= 0) {
            errno = ENOSPC;
        }
        return -1;
    }
    return file.place(existing);
}

int TempFile::renameNoReplace(NBString const& from, NBString const& to, bool* fromLeft) {
    bool left = false;
    int const rc = NBSystemPath::apply(from, -1, [&](char const* source) {
        return NBSystemPath::apply(
            to, -1, [&](char const* target) { return renameNoReplaceAt(AT_FDCWD, source, AT_FDCWD, target, &left); });
    });
    if (fromLeft != nullptr) {
        *fromLeft = rc == 0 && left;
    }
    return rc;
}

}  // namespace util
}  // namespace orx
