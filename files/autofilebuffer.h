#pragma once

#include <memory>

#include "core/NBException.h"
#include "files/FilePos.h"

class IOrxFileIo;
class NBString;

namespace orx {
namespace util {

// Raised by the read cache; carries no reason.
class FileReadException : public NBException {
public:
    FileReadException() = default;
    explicit FileReadException(NBString const& reason) : NBException(reason) {}
};

// A read cache for positioned reads: requests are served from one window of
// the file kept in memory, refilled with one large read when a request leaves
// it. The window is matched by file position alone, so a cache serves one
// file at a time and is flushed before it is used for another.
class AutoFileBuffer {
public:
    // Where a refill places the window around the read position p (s = window size).
    enum eReadMode {
        READ_FORWARD = 0,   // starts at p
        READ_CENTERED = 1,  // starts at p - s/2 (0 when p <= s/2)
        READ_BACKWARD = 2   // ends with the byte at p (starts at 0 when p < s)
    };

    AutoFileBuffer(unsigned int windowSize, IOrxFileIo* io);
    AutoFileBuffer(unsigned int windowSize, IOrxFileIo* io, AutoFileBuffer* parent);
    ~AutoFileBuffer();
    AutoFileBuffer(AutoFileBuffer const&) = delete;
    AutoFileBuffer& operator=(AutoFileBuffer const&) = delete;

    // Delivers up to len bytes of file fd at pos into buf; the bytes it cannot
    // deliver are zeroed. A short delivery is reported on standard error
    // (naming the caller's file and line) unless allowShort, and then raises
    // FileReadException unless noThrow. A negative pos raises it too (noThrow:
    // 0 without a message).
    unsigned int indexedRead(int fd, FilePos pos, unsigned char* buf, unsigned int len, bool allowShort,
                             unsigned int callerLine, char const* callerFile, bool noThrow,
                             eReadMode mode = READ_FORWARD);
    // Loads the window for reads at pos without delivering anything.
    bool positionBuffer(int fd, FilePos pos, eReadMode mode = READ_FORWARD);
    // 0 outside the window, 1 partly inside, 2 wholly inside. The range's end
    // point pos + len counts as part of it.
    int isInRange(FilePos pos, unsigned int len) const;

    FilePos getFilePos() const { return m_readPos; }
    // Drops the window and the file; the window is allocated again on the next read.
    void flushMemory();

    // A locked cache keeps its window: reads outside it go straight to the file.
    void lock() { m_locked = true; }
    void unlock() { m_locked = false; }
    bool isLocked() const { return m_locked; }

    // For tests and diagnostics: the window as it stands.
    FilePos getWindowStart() const { return m_windowStart; }
    unsigned int getBytesInWindow() const { return m_bytesInWindow; }

private:
    void init();
    void reset(int fd, FilePos pos);
    void seek(int fd, FilePos pos);
    bool sanityCheck() const;
    void prepMemory();
    void setReadMode(eReadMode mode) { m_readMode = mode; }
    void loadBuffer();
    unsigned int directRead(FilePos pos, unsigned char* buf, unsigned int n);
    unsigned int doRead(unsigned char* buf, unsigned int len);
    unsigned int sequentialRead(unsigned char* buf, unsigned int len);

    int m_fd;
    unsigned int m_bytesInWindow;
    unsigned int m_windowOffset;
    FilePos m_readPos;
    FilePos m_windowStart;
    unsigned int m_windowSize;
    std::unique_ptr<unsigned char[]> m_window;
    bool m_locked;
    eReadMode m_readMode;
    AutoFileBuffer* m_parent;
    IOrxFileIo* m_io;
};

// Keeps a cache locked for a scope.
class AutoBufferLock {
public:
    explicit AutoBufferLock(AutoFileBuffer& buffer) : m_buffer(buffer) { m_buffer.lock(); }
    ~AutoBufferLock() { m_buffer.unlock(); }
    AutoBufferLock(AutoBufferLock const&) = delete;
    AutoBufferLock& operator=(AutoBufferLock const&) = delete;

private:
    AutoFileBuffer& m_buffer;
};

}  // namespace util
}  // namespace orx
