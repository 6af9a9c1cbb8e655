// The file-system half of NBFileUtil: thin wrappers over the system's file
// calls taking wide paths, and a few composite operations.
#include <dlfcn.h>
#include <fcntl.h>
#include <nl_types.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "files/TempFile.h"

namespace orx {
namespace util {

namespace {

// The bytes read and written per round by copyData, from a buffer on its stack.
const unsigned int kCopyBlockSize = 16384;

// The permission bits a created file gets for the mode a caller asks for.
int creationMode(int mode) {
    // Any owner-write bit gives 0666, or else owner-read gives 0444, before the process umask
    // applies. So 0600 gives 0666, 0400 gives 0444, and 0070 stays 0070.
    if ((mode & S_IWUSR) != 0) {
        return 0666;
    }
    if ((mode & S_IRUSR) != 0) {
        return 0444;
    }
    return mode;
}

// The path as the system gets it for a status query: one trailing '/' less.
NBString statPath(NBString const& path) {
    // Only one slash goes: "/tmp/" gives "/tmp", "a//" gives "a/", and "/" stays.
    int length = path.length();
    if (length > 1 && path.charAt(length - 1) == NBFileUtil::DIR_SEP) {
        return path.substring(length - 1);
    }
    return path;
}

bool isDirMode(mode_t mode) { return (mode & S_IFMT) == S_IFDIR; }

// Depth-first removal that treats an entry which is already gone as removed.
void removeAllIgnoreCommonErrors(boost::filesystem::path const& path) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    // symlink_status looks at a link itself, so a link is removed and never followed. ENOENT at
    // any step means another removal got there first and counts as done. Any other error throws
    // filesystem_error, which removeDirRecursive turns into false.
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
        if (ec.value() == ENOENT) {
            return;
        }
        throw fs::filesystem_error("remove", path, ec);
    }
    if (fs::is_directory(status)) {
        fs::directory_iterator it(path, ec);
        // A directory that is gone before it can be listed skips the loop and goes straight to its
        // own removal.
        if (ec && ec.value() != ENOENT) {
            throw fs::filesystem_error("remove", path, ec);
        }
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            removeAllIgnoreCommonErrors(it->path());
        }
        if (ec && ec.value() != ENOENT) {
            throw fs::filesystem_error("remove", path, ec);
        }
    }
    fs::remove(path, ec);
    if (ec && ec.value() != ENOENT) {
        throw fs::filesystem_error("remove", path, ec);
    }
}

}  // namespace

int NBFileUtil::open(NBString const& path, int flags, int mode) {
    return NBSystemPath::apply(path, -1, [&](char const* local) {
        if ((flags & O_CREAT) != 0) {
            return ::open(local, flags, creationMode(mode));
        }
        return ::open(local, flags);
    });
}

int NBFileUtil::openWithoutWaiting(char const* systemPath, int flags, struct ::stat* st, int directory) {
    int const fd = ::openat(directory, systemPath, flags | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    int const status = ::fcntl(fd, F_GETFL);
    // st comes from the descriptor, so it describes what was actually opened. On any failure the
    // descriptor is closed with the first errno kept.
    if (::fstat(fd, st) != 0 || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        int const error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int NBFileUtil::close(int fd) { return ::close(fd); }

int NBFileUtil::flock(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int NBFileUtil::read(int fd, void* buffer, unsigned int n) { return static_cast<int>(::read(fd, buffer, n)); }

int NBFileUtil::write(int fd, void const* buffer, unsigned int n) {
    return static_cast<int>(::write(fd, buffer, n));
}

int NBFileUtil::truncate(int fd, FilePos length) { return ::ftruncate64(fd, length.toINT64()); }

FilePos NBFileUtil::lseek(int fd, FilePos offset, int whence) {
    return FilePos(static_cast<long>(::lseek64(fd, offset.toINT64(), whence)));
}

// Returns fewer than n only at end of input: n of 100, with reads of 60 and then 0, gives 60. A
// failure other than EINTR gives -1, and the count already read is lost.
long NBFileUtil::readUntilDone(int fd, void* buffer, unsigned long n) {
    unsigned long done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, n - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<unsigned long>(got);
    }
    return static_cast<long>(done);
}

// A write that moves nothing ends the loop with the count so far, so callers compare the result
// with n.
long NBFileUtil::writeUntilDone(int fd, void const* buffer, unsigned long n) {
    unsigned long done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, static_cast<char const*>(buffer) + done, n - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (put == 0) {
            break;
        }
        done += static_cast<unsigned long>(put);
    }
    return static_cast<long>(done);
}

int NBFileUtil::stat64(int fd, struct ::stat64* st) { return ::fstat64(fd, st); }

int NBFileUtil::stat(int fd, struct ::stat* st) { return ::fstat(fd, st); }

int NBFileUtil::stat64(NBString const& path, struct ::stat64* st) {
    return NBSystemPath::apply(statPath(path), -1, [&](char const* local) { return ::stat64(local, st); });
}

int NBFileUtil::stat(NBString const& path, struct ::stat* st) {
    return NBSystemPath::apply(statPath(path), -1, [&](char const* local) { return ::stat(local, st); });
}

// True for anything stat can reach, directories included. A dangling link gives false, since stat
// follows links.
bool NBFileUtil::fileExists(NBString const& path) {
    struct ::stat64 st;
    return stat64(path, &st) == 0;
}

bool NBFileUtil::dirExists(NBString const& path) {
    struct ::stat st;
    // fixPathName and then statPath each drop one trailing '/', so "a//" is looked up as "a".
    return stat(fixPathName(path), &st) == 0 && isDirMode(st.st_mode);
}

bool NBFileUtil::isFile(NBString const& path) {
    struct ::stat st;
    return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

bool NBFileUtil::isReadOnly(NBString const& path) {
    struct ::stat st;
    // Judged by the owner bits alone, not by what the calling user may do.
    return stat(path, &st) == 0 && (st.st_mode & S_IRUSR) != 0 && (st.st_mode & S_IWUSR) == 0;
}

FilePos NBFileUtil::getFileLen(int fd) {
    struct ::stat64 st;
    // A failed look gives a default FilePos.
    return stat64(fd, &st) == 0 ? FilePos(static_cast<long>(st.st_size)) : FilePos();
}

FilePos NBFileUtil::getFileLen(NBString const& path) {
    struct ::stat64 st;
    return stat64(path, &st) == 0 ? FilePos(static_cast<long>(st.st_size)) : FilePos();
}

time_t NBFileUtil::getModifiedTime(int fd) {
    struct ::stat64 st;
    // Gives 0 on failure, the same as a file last modified at the epoch.
    return stat64(fd, &st) == 0 ? st.st_mtime : 0;
}

time_t NBFileUtil::getModifiedTime(NBString const& path) {
    struct ::stat64 st;
    return stat64(path, &st) == 0 ? st.st_mtime : 0;
}

int NBFileUtil::access(NBString const& path, int mode) {
    return NBSystemPath::apply(path, -1, [&](char const* local) { return ::access(local, mode); });
}

int NBFileUtil::utime(NBString const& path, struct ::utimbuf* times) {
    return NBSystemPath::apply(path, -1, [&](char const* local) { return ::utime(local, times); });
}

// A null times argument sets both times to now.
int NBFileUtil::futime(int fd) { return ::futimes(fd, nullptr); }

int NBFileUtil::mkdir(NBString const& path, int mode) {
    // Unlike open, this passes the mode as given.
    return NBSystemPath::apply(path, -1, [&](char const* local) { return ::mkdir(local, static_cast<mode_t>(mode)); });
}

int NBFileUtil::rmdir(NBString const& path) { return NBSystemPath::apply(path, -1, ::rmdir); }

int NBFileUtil::unlink(NBString const& path) { return NBSystemPath::apply(path, -1, ::unlink); }

// ::remove takes either a file or an empty directory.
bool NBFileUtil::remove(NBString const& path) { return NBSystemPath::apply(path, -1, ::remove) == 0; }

bool NBFileUtil::removeFile(NBString const& path) { return unlink(path) == 0; }

bool NBFileUtil::removeDir(NBString const& path) { return rmdir(path) == 0; }

int NBFileUtil::renameAndOverwrite(NBString const& from, NBString const& to) {
    // If either path has no byte form, the call fails with -1 before anything is renamed. An
    // existing target is replaced by the rename.
    return NBSystemPath::apply(from, -1, [&](char const* source) {
        return NBSystemPath::apply(to, -1, [&](char const* target) { return ::rename(source, target); });
    });
}

int NBFileUtil::rename(NBString const& from, NBString const& to) {
    // Renaming a name onto itself needs no refusal check.
    if (from == to) {
        return renameAndOverwrite(from, to);
    }
    // Refused in the rename itself: a file that appears after a look would
    // still be replaced.
    bool fromLeft = false;
    if (TempFile::renameNoReplace(from, to, &fromLeft) != 0) {
        // An existing target is reported as EACCES, not EEXIST.
        if (errno == EEXIST) {
            errno = EACCES;
        }
        return -1;
    }
    if (fromLeft) {
        // A rename leaves one name: where the old one cannot go (a move
        // made as a link and an unlink), the new one goes again, and the
        // rename fails with the reason.
        int const error = errno;
        unlink(to);
        errno = error;
        return -1;
    }
    return 0;
}

DIR* NBFileUtil::opendir(NBString const& path) { return NBSystemPath::apply(path, static_cast<DIR*>(nullptr), ::opendir); }

int NBFileUtil::closedir(DIR* dir) { return ::closedir(dir); }

void* NBFileUtil::dlopen(NBString const& path, int flags) {
    return NBSystemPath::apply(path, static_cast<void*>(nullptr),
                               [&](char const* local) { return ::dlopen(local, flags); });
}

void* NBFileUtil::catopen(NBString const& path, int flags) {
    return NBSystemPath::apply(path, static_cast<void*>(nullptr),
                               [&](char const* local) { return static_cast<void*>(::catopen(local, flags)); });
}

// Nothing is done, and success is always reported.
bool NBFileUtil::setSparse(int) { return true; }

FILE* NBFileUtil::fopen(NBString const& path, char const* mode) {
    FILE* file = NBSystemPath::apply(path, static_cast<FILE*>(nullptr),
                                     [&](char const* local) { return ::fopen64(local, mode); });
    // Only the exact mode "r" is checked: a directory opened that way is closed again and reported
    // as EISDIR.
    if (file != nullptr && std::strcmp(mode, "r") == 0) {
        struct ::stat64 st;
        if (::fstat64(::fileno(file), &st) == 0 && isDirMode(st.st_mode)) {
            ::fclose(file);
            errno = EISDIR;
            return nullptr;
        }
    }
    return file;
}

// A null stream fails here and in the stream wrappers up to ftell without reaching the C library;
// _feof counts it as being at the end.
bool NBFileUtil::fclose(FILE* file) { return file != nullptr && ::fclose(file) == 0; }

size_t NBFileUtil::fread(void* buffer, size_t size, size_t count, FILE* file) {
    return file == nullptr ? 0 : ::fread(buffer, size, count, file);
}

size_t NBFileUtil::fwrite(void const* buffer, size_t size, size_t count, FILE* file) {
    return file == nullptr ? 0 : ::fwrite(buffer, size, count, file);
}

int NBFileUtil::fgetc(FILE* file) { return file == nullptr ? -1 : ::fgetc(file); }

int NBFileUtil::fputc(int ch, FILE* file) { return file == nullptr ? -1 : ::fputc(ch, file); }

int NBFileUtil::ungetc(int ch, FILE* file) { return file == nullptr ? -1 : ::ungetc(ch, file); }

int NBFileUtil::fflush(FILE* file) { return file == nullptr ? -1 : ::fflush(file); }

bool NBFileUtil::_feof(FILE* file) { return file == nullptr || ::feof(file) != 0; }

bool NBFileUtil::fseek(FILE* file, FilePos offset, int whence) {
    return file != nullptr && ::fseeko64(file, offset.toINT64(), whence) == 0;
}

FilePos NBFileUtil::ftell(FILE* file) {
    return file == nullptr ? FilePos(-1) : FilePos(static_cast<long>(::ftello64(file)));
}

// Without utf8, the locale's ::fgetwc decides. With it, the lead byte alone comes back as a signed
// 8-bit value in three cases: fewer than two bytes are called for, the following bytes are
// missing, or they do not decode to exactly that length. The stream is then set back to just after
// the lead byte. Example: a lone 0xE9 comes back as (wint_t)-23.
wint_t NBFileUtil::fgetwc(FILE* file, bool utf8) {
    if (!utf8) {
        return ::fgetwc(file);
    }
    int lead = ::fgetc(file);
    char bytes[8] = {static_cast<char>(lead)};
    int length = _UTF8ToWideChar(bytes, 6, nullptr, 0);
    wint_t leadValue = static_cast<wint_t>(static_cast<signed char>(lead));
    if (length < 2) {
        return leadValue;
    }
    // The position just after the lead byte, to return to when the rest does not decode.
    off64_t mark = ::ftello64(file);
    if (::fread(bytes + 1, 1, static_cast<size_t>(length - 1), file) == static_cast<size_t>(length - 1)) {
        wchar_t decoded = 0;
        if (_UTF8ToWideChar(bytes, length, &decoded, 1) == length) {
            return static_cast<wint_t>(decoded);
        }
    }
    ::fseeko64(file, mark, SEEK_SET);
    return leadValue;
}

// Reads up to three bytes. When they are not a byte-order mark, the stream goes back to offset 0,
// which is its start only for a stream just opened.
void NBFileUtil::skipUTF8Header(FILE* file) {
    unsigned char bom[3];
    size_t const count = ::fread(bom, 1, 3, file);
    if (count == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) {
        return;
    }
    // A pipe cannot seek back: the bytes go back into the stream, last first.
    if (::fseeko64(file, 0, SEEK_SET) != 0) {
        for (size_t i = count; i > 0; --i) {
            ::ungetc(bom[i - 1], file);
        }
    }
}

void NBFileUtil::skipUTF8Header(unsigned char const*& bytes, long& length) {
    // Needs at least three bytes; a shorter buffer is left as it is.
    if (bytes != nullptr && length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes += 3;
        length -= 3;
    }
}

// A line cut short (a full disk, a file-size limit) is a failure: the write
// errors show in the formatted write, the line break or the final flush.
bool NBFileUtil::log(char const* fileName, char const* format, ...) {
    // Opened for appending and created if missing; the name reaches the system as given, not
    // through NBSystemPath.
    FILE* file = ::fopen(fileName, "a+");
    if (file == nullptr) {
        return false;
    }
    va_list args;
    va_start(args, format);
    bool written = ::vfprintf(file, format, args) >= 0;
    va_end(args);
    written = written && ::fputs("\n", file) >= 0;
    // The close is always attempted, and a failed close also fails the call.
    return ::fclose(file) == 0 && written;
}

// Grows the file by writing one zero byte at position, so it becomes position + 1 bytes long and
// the gap reads as zeros: size 10 and position 20 give 21 bytes. A file longer than position is
// left alone, but a size equal to position still grows by one. The file offset ends after the
// written byte.
FilePos NBFileUtil::chsize(int fd, FilePos position) {
    if (fd == -1) {
        return FilePos(-1);
    }
    struct ::stat64 st;
    if (::fstat64(fd, &st) != 0) {
        return FilePos(-1);
    }
    if (FilePos(static_cast<long>(st.st_size)) > position) {
        return position;
    }
    if (lseek(fd, position, SEEK_SET) == -1) {
        return FilePos(-1);
    }
    unsigned char const zero = 0;
    if (::write(fd, &zero, 1) != 1) {
        return FilePos(-1);
    }
    return position;
}

namespace {

// Copies everything from the source's position to its end.
bool copyData(int source, int target) {
    char buffer[kCopyBlockSize];
    for (;;) {
        long const got = NBFileUtil::readUntilDone(source, buffer, sizeof buffer);
        // A read of 0 means the end was reached and the copy succeeded. A read of -1 fails the
        // copy, and so does any short write.
        if (got <= 0) {
            return got == 0;
        }
        if (NBFileUtil::writeUntilDone(target, buffer, static_cast<unsigned long>(got)) != got) {
            return false;
        }
    }
}

}  // namespace

// The destination is replaced whole once the source has been read (or, when
// it has further names or sits in a directory the caller may not write,
// rewritten in place once the room is made); a source that cannot be opened,
// a directory, or the destination itself (any name of the same file) leaves
// the destination as it was.
bool NBFileUtil::copyFile(NBString const& from, NBString const& to, bool failIfExists) {
    // A first check only; the placing at the end is also asked to keep an existing target.
    if (failIfExists && fileExists(to)) {
        return false;
    }
    NBAutoFile source(open(from, O_RDONLY, 0));
    struct ::stat64 sourceInfo;
    if (source.get() == -1 || stat64(source.get(), &sourceInfo) != 0) {
        return false;
    }
    if (S_ISDIR(sourceInfo.st_mode)) {
        errno = EISDIR;
        return false;
    }
    TempFile copy;
    TempFile::Options options;
    // Writing into the existing target in place is allowed only when replacing it is.
    options.inPlaceAllowed = !failIfExists;
    int const fd = copy.open(to, options, static_cast<long long>(sourceInfo.st_size));
    if (fd == -1) {
        return false;
    }
    // Nothing is written yet, in place or not.
    struct ::stat64 targetInfo;
    // The same device and inode mean both names are one file, as with a hard link. The copy is
    // then refused with EINVAL before anything is written.
    if (stat64(copy.targetPath(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
        targetInfo.st_ino == sourceInfo.st_ino) {
        errno = EINVAL;
        return false;
    }
    if (!copyData(source.get(), fd)) {
        return false;
    }
    return copy.place(failIfExists ? TempFile::Existing::Keep : TempFile::Existing::Replace) == 0;
}

bool NBFileUtil::createDir(NBString const& path) {
    NBString native(path);
    nameToNative(native);
    // create_directories reports no error for a directory that already exists, so that case gives
    // true. An existing non-directory gives false.
    return NBSystemPath::apply(native, false, [](char const* local) {
        boost::system::error_code ec;
        boost::filesystem::create_directories(boost::filesystem::path(local), ec);
        return !ec;
    });
}

bool NBFileUtil::createParentDir(NBString const& path) {
    // A bare name has an empty parent and succeeds without touching the file system. Backslashes
    // are not converted on this path.
    return NBSystemPath::apply(path, false, [](char const* local) {
        boost::filesystem::path parent = boost::filesystem::path(local).parent_path();
        return parent.empty() || createDir(pathToString(parent));
    });
}

// A path without a byte form must fail here: the removal ignores "not found",
// so handing the system any stand-in name would report success.
bool NBFileUtil::removeDirRecursive(NBString const& path) {
    return NBSystemPath::apply(path, false, [](char const* local) {
        try {
            removeAllIgnoreCommonErrors(boost::filesystem::path(local));
            return true;
        } catch (...) {
            return false;
        }
    });
}

// Resetting to the descriptor already held must not close it, or the object would go on holding a
// closed descriptor.
void NBAutoFile::reset(int fd) {
    if (fd == m_fd) {
        return;
    }
    if (m_fd != -1) {
        ::close(m_fd);
    }
    m_fd = fd;
}

void NBAutoFile::reset(NBAutoFile& other) {
    if (&other == this) {
        return;
    }
    // release empties other before this object closes its own descriptor and takes the new one.
    reset(other.release());
}

}  // namespace util
}  // namespace orx
