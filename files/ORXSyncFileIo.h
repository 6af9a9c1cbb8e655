#pragma once

#include <sys/stat.h>

#include <vector>

#include "core/NBString.h"
#include "files/IOrxFileAdaptor.h"
#include "logging/VerboseLevel.h"

// The one interface through which media files are opened, read, written and
// examined. Reads and writes are positioned so that every caller keeps its own
// offsets. Results are ints, negative on failure (errno tells why for the
// local implementation). There is deliberately no virtual destructor: an
// implementation is always deleted through its own type.
class IOrxFileIo {
public:
    // What stat and fstat expect the file to be.
    enum Mode {
        MODE_NOT_DIR = 0,
        MODE_DIR = 1,
        MODE_ANY = -1
    };

    virtual int open(NBString const& path, int flags, int mode, struct stat64* st) = 0;
    virtual int close(int fd, bool wait) = 0;
    virtual int read(int fd, long offset, void* buffer, unsigned int length) = 0;
    virtual int write(int fd, long offset, void const* buffer, unsigned int length) = 0;
    virtual int fstat(int fd, struct stat64* st, Mode mode) = 0;
    virtual int stat(NBString const& path, struct stat64* st, Mode mode) = 0;
    virtual int remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool wait) = 0;
    virtual int createDir(NBString const& path) = 0;
    virtual int readDir(NBString const& path, std::vector<NBString>& names) = 0;
    virtual int rename(NBString const& from, NBString const& to) = 0;
    virtual int truncate(int fd, unsigned long length) = 0;

protected:
    ~IOrxFileIo() = default;
};

// IOrxFileIo on local system calls. Holds no descriptors: every descriptor
// belongs to the caller.
class SimpleOrxSyncFileIo : public IOrxFileIo {
public:
    explicit SimpleOrxSyncFileIo(orx::util::VerboseLevel_ level) : m_verboseLevel(level) {}
    SimpleOrxSyncFileIo(SimpleOrxSyncFileIo const&) = default;
    SimpleOrxSyncFileIo& operator=(SimpleOrxSyncFileIo const&) = default;
    virtual ~SimpleOrxSyncFileIo() = default;

    int open(NBString const& path, int flags, int mode, struct stat64* st) override;
    int close(int fd, bool wait) override;
    // A length above INT_MAX is cut to INT_MAX so that the count can never
    // come back negative; the caller sees a short count as usual.
    int read(int fd, long offset, void* buffer, unsigned int length) override;
    int write(int fd, long offset, void const* buffer, unsigned int length) override;
    int fstat(int fd, struct stat64* st, Mode mode) override;
    int stat(NBString const& path, struct stat64* st, Mode mode) override;
    int remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool wait) override;
    int createDir(NBString const& path) override;
    int readDir(NBString const& path, std::vector<NBString>& names) override;
    int rename(NBString const& from, NBString const& to) override;
    int truncate(int fd, unsigned long length) override;

    orx::util::VerboseLevel_ getVerboseLevel() const { return m_verboseLevel; }

    // True when st_mode is of the kind the mode asks for.
    static bool matchesMode(struct stat64 const& st, Mode mode);

private:
    orx::util::VerboseLevel_ m_verboseLevel;
};

// Opens a file through any IOrxFileIo for the length of a scope.
class IoAutoFile {
public:
    IoAutoFile(IOrxFileIo* io, NBString const& path, int flags, int mode, struct stat64* st)
        : m_fd(io->open(path, flags, mode, st)), m_io(io) {}
    // Only a real descriptor is closed: a failed open may give any negative value.
    ~IoAutoFile() {
        if (m_fd >= 0) {
            m_io->close(m_fd, false);
        }
    }
    IoAutoFile(IoAutoFile const&) = delete;
    IoAutoFile& operator=(IoAutoFile const&) = delete;

    int get() const { return m_fd; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
    IOrxFileIo* m_io;
};
