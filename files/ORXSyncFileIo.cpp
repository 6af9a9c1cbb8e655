/*
 * Carries out IOrxFileIo directly on system calls and NBFileUtil helpers, returning ints that are
 * negative on failure. Reads and writes share transferAt, which checks the buffer, passes a
 * negative descriptor through, seeks to the absolute offset and then moves the bytes. stat and
 * fstat fill the caller's record and then test it against the requested Mode through matchesMode.
 * The wait flags of close and remove are ignored, because every call is finished before it
 * returns.
 */
#include "files/ORXSyncFileIo.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/NBAssert.h"
#include "files/NBFileUtil.h"
#include "files/NBFindFile.h"

namespace {

char const kSource[] = "server/ORXSyncFileIo";
const int kReadNullBufferLine = 172;
const int kWriteNullBufferLine = 201;
const int kFstatNullRecordLine = 225;
const int kStatNullRecordLine = 246;
const int kRemoveFlagsLine = 285;

// Counts come back as int: a longer request is served in part.
unsigned int clampLength(unsigned int length) {
    // For example, a length of 3,000,000,000 becomes 2,147,483,647, so at most that many bytes
    // move and the count still fits in an int.
    return length > static_cast<unsigned int>(INT_MAX) ? static_cast<unsigned int>(INT_MAX) : length;
}

// The read and write share their checks and the seek; `transfer` moves the
// bytes once the descriptor stands at `offset`.
template <class Transfer>
int transferAt(int fd, long offset, void const* buffer, int nullBufferLine, Transfer transfer) {
    if (buffer == nullptr) {
        orx::util::assertFailed(kSource, nullBufferLine);
        return -1;
    }
    // A negative descriptor, such as a failed open's result, is returned as it is and errno is
    // left untouched. The buffer is checked first, so a null buffer asserts even when the
    // descriptor is bad.
    if (fd < 0) {
        return fd;
    }
    // The offset is absolute (SEEK_SET). A negative offset makes lseek64 fail, and -1 is returned.
    off64_t at = ::lseek64(fd, offset, SEEK_SET);
    if (at < 0) {
        return static_cast<int>(at);
    }
    // The cast cannot overflow, because the length was clamped to INT_MAX; an error of -1 stays
    // -1.
    return static_cast<int>(transfer());
}

using orx::util::NBFileUtil;

}  // namespace

bool SimpleOrxSyncFileIo::matchesMode(struct stat64 const& st, Mode mode) {
    bool isDir = (st.st_mode & S_IFMT) == S_IFDIR;
    switch (mode) {
    case MODE_NOT_DIR:
        return !isDir;
    case MODE_DIR:
        return isDir;
    case MODE_ANY:
        return true;
    // Any value other than the three modes never matches.
    default:
        return false;
    }
}

int SimpleOrxSyncFileIo::open(NBString const& path, int flags, int mode, struct stat64* st) {
    int fd = NBFileUtil::open(path, flags, mode);
    // When the record cannot be filled, the descriptor is closed so that the caller is never left
    // holding one. errno is saved because close may change it.
    if (fd >= 0 && st != nullptr && ::fstat64(fd, st) != 0) {
        int savedErrno = errno;
        close(fd, false);
        errno = savedErrno;
        return -1;
    }
    return fd;
}

int SimpleOrxSyncFileIo::close(int fd, bool) { return ::close(fd); }

int SimpleOrxSyncFileIo::read(int fd, long offset, void* buffer, unsigned int length) {
    return transferAt(fd, offset, buffer, kReadNullBufferLine,
                      [&] { return ::read(fd, buffer, clampLength(length)); });
}

int SimpleOrxSyncFileIo::write(int fd, long offset, void const* buffer, unsigned int length) {
    return transferAt(fd, offset, buffer, kWriteNullBufferLine,
                      [&] { return ::write(fd, buffer, clampLength(length)); });
}

int SimpleOrxSyncFileIo::fstat(int fd, struct stat64* st, Mode mode) {
    if (fd < 0) {
        return fd;
    }
    if (st == nullptr) {
        orx::util::assertFailed(kSource, kFstatNullRecordLine);
        return -1;
    }
    if (::fstat64(fd, st) != 0) {
        return -1;
    }
    // On a mismatch, the record has already been filled, and -1 comes back with no errno set by
    // this code.
    return matchesMode(*st, mode) ? 0 : -1;
}

int SimpleOrxSyncFileIo::stat(NBString const& path, struct stat64* st, Mode mode) {
    if (st == nullptr) {
        orx::util::assertFailed(kSource, kStatNullRecordLine);
        return -1;
    }
    if (NBFileUtil::stat64(path, st) != 0) {
        return -1;
    }
    return matchesMode(*st, mode) ? 0 : -1;
}

int SimpleOrxSyncFileIo::remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool) {
    bool removed;
    switch (flags) {
    case IOrxFileAdaptor::REMOVE_FILE:
        removed = NBFileUtil::removeFile(path);
        break;
    case IOrxFileAdaptor::REMOVE_DIR:
        removed = NBFileUtil::removeDir(path);
        break;
    case IOrxFileAdaptor::REMOVE_DIR_RECURSIVE:
        removed = NBFileUtil::removeDirRecursive(path);
        break;
    default:
        orx::util::assertFailed(kSource, kRemoveFlagsLine);
        return -1;
    }
    return removed ? 0 : -1;
}

int SimpleOrxSyncFileIo::createDir(NBString const& path) { return NBFileUtil::createDir(path) ? 0 : -1; }

int SimpleOrxSyncFileIo::readDir(NBString const& path, std::vector<NBString>& names) {
    NBString pattern;
    // The pattern "*" matches every name, "." and ".." among them, and those two and empty names
    // are dropped. names is appended to, never cleared: entries ".", ".." and "a.txt" add only
    // "a.txt".
    NBFileUtil::resolvePath(path, NBString(L"*"), pattern, false, false);
    _NB_FIND_DATA data;
    DIR* dir = FindFirstFile(pattern, &data);
    if (dir == nullptr) {
        return -1;
    }
    do {
        NBString name(data.cFileName);
        if (!name.isEmpty() && name != NBString(L".") && name != NBString(L"..")) {
            names.push_back(name);
        }
    } while (FindNextFile(dir, &data));
    FindClose(dir);
    return 0;
}

int SimpleOrxSyncFileIo::rename(NBString const& from, NBString const& to) {
    // Any nonzero result from the helper becomes -1.
    return NBFileUtil::renameAndOverwrite(from, to) == 0 ? 0 : -1;
}

int SimpleOrxSyncFileIo::truncate(int fd, unsigned long length) {
    // The result of ftruncate64 is returned as it is. The descriptor is not checked here, so a
    // negative one fails with EBADF.
    return ::ftruncate64(fd, static_cast<off64_t>(length));
}
