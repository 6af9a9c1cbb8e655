#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/ORXSyncFileIo.h"

namespace testsupport {

// An IOrxFileIo over in-memory files that records every call, for tests of
// the layers above the file I/O. Paths are compared as UTF-8 texts; a file's
// directory exists only when it was created or added. Failures are injected
// per operation: the next n calls of it return a given result with errno set.
class FakeFileIo : public IOrxFileIo {
public:
    enum Op { OPEN, CLOSE, READ, WRITE, FSTAT, STAT, REMOVE, CREATE_DIR, READ_DIR, RENAME, TRUNCATE, OP_COUNT };

    struct Call {
        Op op;
        int fd;
        long offset;
        unsigned int length;
        int result;
        std::string path;
    };

    FakeFileIo() = default;
    virtual ~FakeFileIo() = default;

    int open(NBString const& path, int flags, int mode, struct stat64* st) override;
    int close(int fd, bool wait) override;
    int read(int fd, long offset, void* buffer, unsigned int length) override;
    int write(int fd, long offset, void const* buffer, unsigned int length) override;
    int fstat(int fd, struct stat64* st, Mode mode) override;
    int stat(NBString const& path, struct stat64* st, Mode mode) override;
    int remove(NBString const& path, IOrxFileAdaptor::RemoveFlags flags, bool wait) override;
    int createDir(NBString const& path) override;
    int readDir(NBString const& path, std::vector<NBString>& names) override;
    int rename(NBString const& from, NBString const& to) override;
    int truncate(int fd, unsigned long length) override;

    // Files, by their names' bytes.
    void addFile(std::string const& path, std::vector<uint8_t> bytes);
    void addDir(std::string const& path) { m_dirs.insert(path); }
    bool hasFile(std::string const& path) const { return m_files.count(path) != 0; }
    bool hasDir(std::string const& path) const { return m_dirs.count(path) != 0; }
    std::vector<uint8_t>& file(std::string const& path) { return m_files[path]; }
    // Bytes of the file that the descriptor stands for (empty when none).
    std::vector<uint8_t> const& fileOf(int fd) const;
    // The flags and mode the last open of this path was given.
    int lastOpenFlags() const { return m_lastOpenFlags; }
    int lastOpenMode() const { return m_lastOpenMode; }
    std::size_t openDescriptors() const { return m_open.size(); }

    // Calls.
    std::vector<Call> const& calls() const { return m_calls; }
    int count(Op op) const { return m_counts[op]; }
    void clearCalls();

    // Failure injection.
    void failNext(Op op, int times = 1, int err = 5 /* EIO */, int result = -1);
    // Each read or write moves at most this many bytes (0: no limit).
    void setMaxReadChunk(unsigned int bytes) { m_maxReadChunk = bytes; }
    void setMaxWriteChunk(unsigned int bytes) { m_maxWriteChunk = bytes; }
    // A file never grows beyond this many bytes; a write that would pass it
    // moves what fits, and one that cannot move anything fails with ENOSPC.
    void setCapacity(std::size_t bytes) { m_capacity = bytes; }
    // Reads report this many bytes more than they moved (a broken
    // implementation, to prove the callers clamp).
    void setReadOverreport(unsigned int bytes) { m_readOverreport = bytes; }

private:
    int record(Op op, int fd, long offset, unsigned int length, int result, std::string path = std::string());
    bool injected(Op op, int& result);
    static std::string key(NBString const& path);

    struct Failure {
        int times = 0;
        int err = 0;
        int result = -1;
    };

    std::map<std::string, std::vector<uint8_t>> m_files;
    std::set<std::string> m_dirs;
    std::map<int, std::string> m_open;
    std::vector<Call> m_calls;
    int m_counts[OP_COUNT] = {};
    Failure m_failures[OP_COUNT];
    int m_nextFd = 3;
    int m_lastOpenFlags = 0;
    int m_lastOpenMode = 0;
    unsigned int m_maxReadChunk = 0;
    unsigned int m_maxWriteChunk = 0;
    unsigned int m_readOverreport = 0;
    std::size_t m_capacity = SIZE_MAX;
};

}  // namespace testsupport
