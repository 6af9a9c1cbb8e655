#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

#include <boost/filesystem/path.hpp>

#include "core/NBLocaleString.h"
#include "core/NBMBString.h"
#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "files/FilePos.h"

struct utimbuf;

namespace orx {
namespace util {

// Static file and path utilities over wide paths. Paths reach the system as
// the bytes they stand for (NBSystemPath), in every locale, and names read
// back decode without loss; a path without a byte form fails with EILSEQ.
// '/' is the only separator recognised,
// '\' is only ever converted into it.
class NBFileUtil {
public:
    static constexpr wchar_t DIR_SEP = L'/';
    static constexpr char DIR_SEP_MB = '/';
    static constexpr wchar_t DIR_SEP_LINUX = L'/';
    static constexpr char DIR_SEP_LINUX_MB = '/';
    static constexpr wchar_t DIR_SEP_WIN = L'\\';
    static constexpr char DIR_SEP_WIN_MB = '\\';

    // Process-wide directories an embedding program sets once at start.
    // Never destroyed: threads and exit handlers that still run while the
    // process's static objects go (a log writer's last batch) use them.
    static NBString& m_strProgramDir;
    static NBString& m_strTmpDir;

    // --- paths -------------------------------------------------------------
    static bool isDirSep(wchar_t ch) { return ch == DIR_SEP; }
    static bool isAbsolutePath(NBString const& path) { return path.charAt(0) == DIR_SEP; }
    static void nameToNative(NBString& path);
    static NBString fixPathName(NBString const& path);
    static NBString makeFileNameFriendly(NBString const& text);
    static void splitPath(NBString const& path, NBString& dir, NBString& name);
    // False when the path climbs out of its base with "..".
    static bool isPathAllowed(NBString const& path);
    static bool resolvePath(NBString const& base, NBString const& rel, NBString& out, bool allowAbsolute,
                            bool allowDotDot);
    static NBString absoluteToRelativePath(NBString const& path);
    static NBString getParentDir(NBString const& path);
    static wchar_t const* fullpath(NBString& out, NBString const& path);

    static void setProgramDir(char const* programPath);
    // The program directory (not the working directory of the process).
    static NBString getCurDir();
    static void setTmpDir();
    static NBString getTmpDir();

    // A name held as bytes (NBMBString, NBLocaleString, a Boost path) is the
    // system's bytes of the name, whatever the locale; wide text maps to them
    // through NBSystemPath. The UTF-8 text of a name (toMultiByte) is another
    // name wherever the name is not UTF-8.
    static boost::filesystem::path stringToPath(NBString const& text);
    static boost::filesystem::path stringToPath(NBMBString const& text);
    static boost::filesystem::path stringToPath(NBLocaleString const& text);
    static NBLocaleString pathToLocaleString(boost::filesystem::path const& path);
    static NBString pathToString(boost::filesystem::path const& path);
    static NBMBString pathToMBString(boost::filesystem::path const& path);

    // --- file system -------------------------------------------------------
    // The permission bits are mapped (owner-write: 0666, else owner-read:
    // 0444, else as given) and passed only together with O_CREAT.
    static int open(NBString const& path, int flags, int mode);
    // Opens without waiting for the other end of a FIFO (a blocking open
    // waits for good when none comes), then makes the descriptor blocking,
    // so that an other end that is there is read or written to the end; st
    // gets what was opened. systemPath is the name's own bytes, relative to
    // the directory open as `directory` (AT_FDCWD by default). -1 with errno
    // set.
    static int openWithoutWaiting(char const* systemPath, int flags, struct ::stat* st, int directory = AT_FDCWD);
    static int close(int fd);
    // flock(fd, operation), repeated when a signal interrupts it: 0, or -1
    // with errno set by the failure that was not an interruption.
    static int flock(int fd, int operation);
    static int read(int fd, void* buffer, unsigned int n);
    static int write(int fd, void const* buffer, unsigned int n);
    static int truncate(int fd, FilePos length);
    static FilePos lseek(int fd, FilePos offset, int whence);
    // Repeat until n bytes moved or a call moves nothing; EINTR is retried.
    static long readUntilDone(int fd, void* buffer, unsigned long n);
    static long writeUntilDone(int fd, void const* buffer, unsigned long n);
    static int stat64(int fd, struct ::stat64* st);
    static int stat(int fd, struct ::stat* st);
    // One trailing '/' is dropped ("/" stays "/").
    static int stat64(NBString const& path, struct ::stat64* st);
    static int stat(NBString const& path, struct ::stat* st);
    static bool fileExists(NBString const& path);
    static bool dirExists(NBString const& path);
    static bool isFile(NBString const& path);
    static bool isReadOnly(NBString const& path);
    static FilePos getFileLen(int fd);
    static FilePos getFileLen(NBString const& path);
    static time_t getModifiedTime(int fd);
    static time_t getModifiedTime(NBString const& path);
    static int access(NBString const& path, int mode);
    static int utime(NBString const& path, struct ::utimbuf* times);
    static int futime(int fd);
    static int mkdir(NBString const& path, int mode);
    static int rmdir(NBString const& path);
    static int unlink(NBString const& path);
    static bool remove(NBString const& path);
    static bool removeFile(NBString const& path);
    static bool removeDir(NBString const& path);
    static int renameAndOverwrite(NBString const& from, NBString const& to);
    // Refuses (EACCES) to replace another existing file. Leaves the file
    // under one name: where the old name cannot be removed (a move made as a
    // link and an unlink), the new one is removed again and the rename fails
    // with the reason; only if that fails too does the file keep both.
    static int rename(NBString const& from, NBString const& to);
    static DIR* opendir(NBString const& path);
    static int closedir(DIR* dir);
    static void* dlopen(NBString const& path, int flags);
    static void* catopen(NBString const& path, int flags);
    static bool setSparse(int fd);

    static FILE* fopen(NBString const& path, char const* mode);
    static bool fclose(FILE* file);
    static size_t fread(void* buffer, size_t size, size_t count, FILE* file);
    static size_t fwrite(void const* buffer, size_t size, size_t count, FILE* file);
    static int fgetc(FILE* file);
    static int fputc(int ch, FILE* file);
    static int ungetc(int ch, FILE* file);
    static int fflush(FILE* file);
    static bool _feof(FILE* file);
    static bool fseek(FILE* file, FilePos offset, int whence);
    static FilePos ftell(FILE* file);
    // utf8: one UTF-8 sequence as one character; a byte that starts no valid
    // sequence comes back as a signed 8-bit value.
    static wint_t fgetwc(FILE* file, bool utf8);
    // Skips a UTF-8 byte-order mark at the start of a stream just opened,
    // and otherwise leaves the stream at its start (a pipe's included).
    static void skipUTF8Header(FILE* file);
    static void skipUTF8Header(unsigned char const*& bytes, long& length);
    // Appends one formatted line to a file.
    static bool log(char const* fileName, char const* format, ...) __attribute__((format(printf, 2, 3)));

    // Makes the file at least position + 1 bytes long without touching
    // existing data. The position, or -1.
    static FilePos chsize(int fd, FilePos position);
    // The destination ends up an exact copy, replaced whole once the source
    // has been read; false, with the destination untouched, when the source
    // cannot be read or is the destination's own file.
    static bool copyFile(NBString const& from, NBString const& to, bool failIfExists);
    // Creates the directory and its missing parents; true when it exists afterwards.
    static bool createDir(NBString const& path);
    static bool createParentDir(NBString const& path);
    // Missing entries are not an error; nothing outside the tree is touched
    // (links are removed, not followed).
    static bool removeDirRecursive(NBString const& path);
};

// Owns one descriptor; closes it when replaced or destroyed.
class NBAutoFile {
public:
    explicit NBAutoFile(int fd = -1) : m_fd(fd) {}
    ~NBAutoFile() { reset(-1); }
    NBAutoFile(NBAutoFile const&) = delete;
    NBAutoFile& operator=(NBAutoFile const&) = delete;

    int get() const { return m_fd; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd);
    void reset(NBAutoFile& other);

private:
    int m_fd;
};

}  // namespace util
}  // namespace orx
