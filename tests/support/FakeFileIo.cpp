/*
 * Emulates the file I/O interface over an in-memory map of path to bytes and a set of directory
 * paths, so tests can drive the layers above it without a disk. Every operation first consumes any
 * failure injected for it, then acts on the maps, then goes through record, which appends a Call
 * and bumps the per-operation count. Descriptors map to path names, not to file contents, so a
 * file that is removed or renamed while open reads as missing. Chunk limits, a capacity and read
 * over-reporting shape results to exercise partial transfers.
 */
#include "tests/support/FakeFileIo.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/NBSystemPath.h"

namespace testsupport {

namespace {
// A shared empty vector, so fileOf can return a reference even when there is no file.
const std::vector<uint8_t> kNoBytes;

// "a/b/c" gives "a/b"; a name with no slash, or one whose only slash is the first character such
// as "/x", gives an empty parent, which open treats as needing no directory.
std::string parentOf(std::string const& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Only one trailing slash is dropped, and a lone "/" is kept, so "dir/" and "dir" name the same
// entry.
std::string withoutTrailingSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}
}  // namespace

// Every path argument goes through this, so lookups use the path's system bytes with any trailing
// slash removed.
std::string FakeFileIo::key(NBString const& path) { return withoutTrailingSlash(NBSystemPath(path).bytes()); }

// Only the immediate parent is registered as a directory, not its ancestors.
void FakeFileIo::addFile(std::string const& path, std::vector<uint8_t> bytes) {
    m_files[path] = std::move(bytes);
    std::string dir = parentOf(path);
    if (!dir.empty()) {
        m_dirs.insert(dir);
    }
}

// An unknown descriptor, or one whose file has since been removed or renamed, yields the empty
// vector.
std::vector<uint8_t> const& FakeFileIo::fileOf(int fd) const {
    auto it = m_open.find(fd);
    if (it == m_open.end()) {
        return kNoBytes;
    }
    auto file = m_files.find(it->second);
    return file == m_files.end() ? kNoBytes : file->second;
}

// Only the call log and counts are reset; files, open descriptors and pending failures remain.
void FakeFileIo::clearCalls() {
    m_calls.clear();
    std::fill(std::begin(m_counts), std::end(m_counts), 0);
}

// Replaces any pending failure for this operation; times of 0 cancels it.
void FakeFileIo::failNext(Op op, int times, int err, int result) {
    m_failures[op].times = times;
    m_failures[op].err = err;
    m_failures[op].result = result;
}

// Each injected failure is used up once; errno is set here and survives record, which saves and
// restores it.
bool FakeFileIo::injected(Op op, int& result) {
    Failure& failure = m_failures[op];
    if (failure.times <= 0) {
        return false;
    }
    --failure.times;
    errno = failure.err;
    result = failure.result;
    return true;
}

// Restoring errno after logging keeps the error the operation set for the caller; returning result
// lets every operation end with return record(...).
int FakeFileIo::record(Op op, int fd, long offset, unsigned int length, int result, std::string path) {
    int savedErrno = errno;
    m_calls.push_back(Call{op, fd, offset, length, result, std::move(path)});
    ++m_counts[op];
    errno = savedErrno;
    return result;
}

int FakeFileIo::open(NBString const& path, int flags, int mode, struct stat64* st) {
    std::string name = key(path);
    // The flags and mode are kept even when the open then fails.
    m_lastOpenFlags = flags;
    m_lastOpenMode = mode;
    int result;
    if (injected(OPEN, result)) {
        return record(OPEN, -1, 0, 0, result, name);
    }
    if (m_files.count(name) == 0) {
        // A missing file needs O_CREAT, and a parent directory registered through addFile, addDir
        // or createDir unless the name has no parent.
        if ((flags & O_CREAT) == 0 || (!parentOf(name).empty() && m_dirs.count(parentOf(name)) == 0)) {
            errno = ENOENT;
            return record(OPEN, -1, 0, 0, -1, name);
        }
        // Creates the entry as an empty file.
        m_files[name];
    } else if ((flags & O_TRUNC) != 0) {
        m_files[name].clear();
    }
    // Descriptors start at 3 and only grow, so a closed descriptor is never handed out again.
    int fd = m_nextFd++;
    m_open[fd] = name;
    if (st != nullptr) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0644;
        st->st_size = static_cast<off64_t>(m_files[name].size());
    }
    return record(OPEN, fd, 0, 0, fd, name);
}

int FakeFileIo::close(int fd, bool) {
    int result;
    if (!injected(CLOSE, result)) {
        // Closing a descriptor twice fails the second time with EBADF.
        result = m_open.erase(fd) == 1 ? 0 : -1;
        if (result != 0) {
            errno = EBADF;
        }
    }
    return record(CLOSE, fd, 0, 0, result);
}

int FakeFileIo::read(int fd, long offset, void* buffer, unsigned int length) {
    int result;
    if (!injected(READ, result)) {
        auto it = m_open.find(fd);
        if (it == m_open.end()) {
            errno = EBADF;
            result = -1;
        } else {
            std::vector<uint8_t> const& bytes = m_files[it->second];
            unsigned long n = 0;
            // An offset at or past the end, or negative, moves nothing and returns 0.
            if (offset >= 0 && static_cast<unsigned long>(offset) < bytes.size()) {
                // For a 10-byte file, offset 8 and length 100 give 2 bytes.
                n = std::min<unsigned long>(length, bytes.size() - static_cast<unsigned long>(offset));
            }
            if (m_maxReadChunk != 0) {
                n = std::min<unsigned long>(n, m_maxReadChunk);
            }
            if (n > 0) {
                std::memcpy(buffer, bytes.data() + offset, n);
            }
            // The over-report is added only when bytes moved, so end of file still reads as 0; in
            // the example above with an over-report of 5, read returns 7.
            result = static_cast<int>(n) + (n > 0 ? static_cast<int>(m_readOverreport) : 0);
        }
    }
    return record(READ, fd, offset, length, result);
}

int FakeFileIo::write(int fd, long offset, void const* buffer, unsigned int length) {
    int result;
    if (!injected(WRITE, result)) {
        auto it = m_open.find(fd);
        if (it == m_open.end() || offset < 0) {
            errno = it == m_open.end() ? EBADF : EINVAL;
            result = -1;
        } else {
            std::vector<uint8_t>& bytes = m_files[it->second];
            unsigned long end = static_cast<unsigned long>(offset);
            unsigned long n = length;
            if (m_maxWriteChunk != 0) {
                n = std::min<unsigned long>(n, m_maxWriteChunk);
            }
            // With a capacity of 100, a 20-byte write at offset 90 moves 10 bytes, and one at
            // offset 100 moves none.
            if (end + n > m_capacity) {
                n = end < m_capacity ? m_capacity - end : 0;
            }
            // A write of length 0 is not an error and returns 0; only a non-empty write that can
            // move nothing fails with ENOSPC.
            if (n == 0 && length > 0) {
                errno = ENOSPC;
                result = -1;
            } else {
                // Writing past the end grows the file, zero-filling any gap before the offset.
                if (bytes.size() < end + n) {
                    bytes.resize(end + n);
                }
                if (n > 0) {
                    std::memcpy(bytes.data() + end, buffer, n);
                }
                result = static_cast<int>(n);
            }
        }
    }
    return record(WRITE, fd, offset, length, result);
}

int FakeFileIo::fstat(int fd, struct stat64* st, Mode mode) {
    int result;
    if (!injected(FSTAT, result)) {
        auto it = m_open.find(fd);
        if (it == m_open.end() || st == nullptr) {
            errno = EBADF;
            result = -1;
        } else {
            std::memset(st, 0, sizeof *st);
            st->st_mode = S_IFREG | 0644;
            st->st_size = static_cast<off64_t>(m_files[it->second].size());
            // When the file does not match the requested mode the call returns -1 without setting
            // errno.
            result = SimpleOrxSyncFileIo::matchesMode(*st, mode) ? 0 : -1;
        }
    }
    return record(FSTAT, fd, 0, 0, result);
}

int FakeFileIo::stat(NBString const& path, struct stat64* st, Mode mode) {
    std::string name = key(path);
    int result;
    if (!injected(STAT, result)) {
        // A name present as both a file and a directory is reported as a directory, with size 0.
        if (st == nullptr || (m_files.count(name) == 0 && m_dirs.count(name) == 0)) {
            errno = ENOENT;
            result = -1;
        } else {
            std::memset(st, 0, sizeof *st);
            bool dir = m_dirs.count(name) != 0;
            st->st_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
            st->st_size = dir ? 0 : static_cast<off64_t>(m_files[name].size());
            result = SimpleOrxSyncFileIo::matchesMode(*st, mode) ? 0 : -1;
        }
    }
    return record(STAT, -1, 0, 0, result, name);
}

int FakeFileIo::remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool) {
    std::string name = key(path);
    int result;
    if (!injected(REMOVE, result)) {
        // REMOVE_FILE erases only a file; every other flag erases only a directory entry.
        bool removed = flags == IOrxFileAdaptor::REMOVE_FILE ? m_files.erase(name) == 1 : m_dirs.erase(name) == 1;
        if (removed && flags == IOrxFileAdaptor::REMOVE_DIR_RECURSIVE) {
            std::string prefix = name + "/";
            // The recursive form drops only the files whose path starts with the directory name
            // plus a slash.
            for (auto it = m_files.begin(); it != m_files.end();) {
                it = it->first.compare(0, prefix.size(), prefix) == 0 ? m_files.erase(it) : std::next(it);
            }
        }
        result = removed ? 0 : -1;
        if (!removed) {
            errno = ENOENT;
        }
    }
    return record(REMOVE, -1, 0, 0, result, name);
}

int FakeFileIo::createDir(NBString const& path) {
    std::string name = key(path);
    int result;
    if (!injected(CREATE_DIR, result)) {
        // Registers the path and each ancestor, so "a/b/c" adds "a/b/c", "a/b" and "a"; it fails
        // only when a failure is injected.
        for (std::string dir = name; !dir.empty(); dir = parentOf(dir)) {
            m_dirs.insert(dir);
        }
        result = 0;
    }
    return record(CREATE_DIR, -1, 0, 0, result, name);
}

int FakeFileIo::readDir(NBString const& path, std::vector<NBString>& names) {
    std::string name = key(path);
    int result;
    if (!injected(READ_DIR, result)) {
        if (m_dirs.count(name) == 0) {
            errno = ENOENT;
            result = -1;
        } else {
            // Only files directly inside the directory are listed, relative to it and in sorted
            // map order; directories are not listed.
            for (auto const& entry : m_files) {
                if (parentOf(entry.first) == name) {
                    names.push_back(NBSystemPath::toNBString(entry.first.substr(name.size() + 1).c_str()));
                }
            }
            result = 0;
        }
    }
    return record(READ_DIR, -1, 0, 0, result, name);
}

int FakeFileIo::rename(NBString const& from, NBString const& to) {
    std::string source = key(from);
    std::string target = key(to);
    int result;
    if (!injected(RENAME, result)) {
        auto it = m_files.find(source);
        if (it == m_files.end()) {
            errno = ENOENT;
            result = -1;
        } else {
            // Moving the bytes out before erasing and reinserting keeps them when source and
            // target are the same path; an existing target is overwritten, and its directory is
            // not checked.
            std::vector<uint8_t> bytes = std::move(it->second);
            m_files.erase(it);
            m_files[target] = std::move(bytes);
            result = 0;
        }
    }
    return record(RENAME, -1, 0, 0, result, source + " -> " + target);
}

int FakeFileIo::truncate(int fd, unsigned long length) {
    int result;
    if (!injected(TRUNCATE, result)) {
        auto it = m_open.find(fd);
        if (it == m_open.end()) {
            errno = EBADF;
            result = -1;
        } else {
            // Resizing shrinks the file or extends it with zero bytes.
            m_files[it->second].resize(length);
            result = 0;
        }
    }
    // The length is logged narrowed to unsigned int.
    return record(TRUNCATE, fd, 0, static_cast<unsigned int>(length), result);
}

}  // namespace testsupport
