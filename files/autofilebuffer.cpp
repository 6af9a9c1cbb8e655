/*
 * Serves positioned reads from one in-memory window of a file. `indexedRead` checks the position
 * and stores the read mode. `seek` then either keeps the window or empties it. `doRead` copies
 * from the window, refills it through `loadBuffer`, or bypasses it with `directRead` when the
 * cache is locked or the request is at least a window long. `directRead` reads either through a
 * parent cache's own `indexedRead` or from the file I/O. Any bytes that cannot be delivered are
 * zeroed and, unless short reads are allowed, reported through `perror`.
 */
#include "files/autofilebuffer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/NBString.h"
#include "core/NBMBString.h"
#include "files/ORXSyncFileIo.h"

namespace orx {
namespace util {

namespace {
char const kSelfFile[] = "util/autofilebuffer";
const unsigned int kParentReadLine = 219;

// Saves `errno` before building the message, because string formatting and conversion may change
// it. Restoring it lets `perror` append the reason for the failed read. The wording tells a
// partial delivery from none at all.
void reportShortRead(unsigned int len, unsigned int delivered, int fd, char const* callerFile,
                     unsigned int callerLine) {
    int savedErrno = errno;
    NBString text(delivered > 0 ? L"FLV file read underrun, wanted " : L"FLV file read failed, wanted ");
    text += NBString::formatString(L"%u bytes, got %u file descriptor %d in file %s line %u", len, delivered, fd,
                                   callerFile != nullptr ? callerFile : "", callerLine);
    NBMBString utf8 = text.toMultiByte();
    errno = savedErrno;
    std::perror(utf8.c_str());
}
}  // namespace

AutoFileBuffer::AutoFileBuffer(unsigned int windowSize, IOrxFileIo* io) : AutoFileBuffer(windowSize, io, nullptr) {}

AutoFileBuffer::AutoFileBuffer(unsigned int windowSize, IOrxFileIo* io, AutoFileBuffer* parent)
    : m_fd(-1),
      m_bytesInWindow(0),
      m_windowOffset(0),
      m_windowSize(windowSize),
      m_locked(false),
      m_readMode(READ_FORWARD),
      m_parent(parent),
      m_io(io) {
    // A `windowSize` of 0 leaves no window, so `sanityCheck` fails and every read delivers 0
    // bytes.
    prepMemory();
}

AutoFileBuffer::~AutoFileBuffer() { flushMemory(); }

void AutoFileBuffer::init() {
    m_fd = -1;
    m_bytesInWindow = 0;
    m_windowOffset = 0;
    m_readPos = FilePos();
    m_locked = false;
}

// Resets `m_locked` too, so a flushed cache is unlocked.
void AutoFileBuffer::flushMemory() {
    init();
    m_window.reset();
}

void AutoFileBuffer::prepMemory() {
    if (!m_window && m_windowSize != 0) {
        m_window.reset(new unsigned char[m_windowSize]);
    }
}

// A zero byte count empties the window, so the next read refills it; the cache is also unlocked.
void AutoFileBuffer::reset(int fd, FilePos pos) {
    m_locked = false;
    m_fd = fd;
    m_bytesInWindow = 0;
    m_windowOffset = 0;
    m_readPos = pos;
}

// Example: window start 1000 with 4096 bytes held, pos 1500 gives offset 500. For pos 6000, a
// locked cache sets the offset to the byte count, so `sequentialRead` yields nothing and `doRead`
// reads directly; an unlocked one empties the window.
void AutoFileBuffer::seek(int fd, FilePos pos) {
    if (pos < m_windowStart || pos >= m_windowStart + FilePos(m_bytesInWindow)) {
        if (m_locked) {
            m_windowOffset = m_bytesInWindow;
        } else {
            reset(fd, pos);
        }
    } else {
        m_windowOffset = static_cast<unsigned int>((pos - m_windowStart).toINT64());
    }
    m_readPos = pos;
    m_fd = fd;
}

bool AutoFileBuffer::sanityCheck() const { return m_fd != -1 && m_window; }

// The guard is needed because a short refill can leave the offset past the bytes held (a centred
// window at the end of the file), which gives 0 here.
unsigned int AutoFileBuffer::sequentialRead(unsigned char* buf, unsigned int len) {
    unsigned int available = m_bytesInWindow > m_windowOffset ? m_bytesInWindow - m_windowOffset : 0;
    unsigned int n = available < len ? available : len;
    if (n > 0) {
        std::memcpy(buf, m_window.get() + m_windowOffset, n);
        m_windowOffset += n;
        m_readPos += FilePos(n);
    }
    return n;
}

// The parent gets this cache's descriptor and mode and reads with `allowShort` and `noThrow`, so a
// shortfall comes back zero-filled and counted. Only 0 bytes raises. From the file I/O, 0 or an
// error raises.
unsigned int AutoFileBuffer::directRead(FilePos pos, unsigned char* buf, unsigned int n) {
    long got;
    if (m_parent != nullptr) {
        got = m_parent->indexedRead(m_fd, pos, buf, n, true, kParentReadLine, kSelfFile, true, m_readMode);
        if (got == 0) {
            throw FileReadException();
        }
    } else {
        if (m_io == nullptr) {
            throw FileReadException();
        }
        got = m_io->read(m_fd, pos.toINT64(), buf, n);
        if (got <= 0) {
            throw FileReadException();
        }
    }
    // A file I/O that reports more than it was asked for must not make the
    // cache believe in bytes it never got.
    return static_cast<unsigned long>(got) > n ? n : static_cast<unsigned int>(got);
}

// Example with s = 4096 and p = 10000: centred starts at 7952 with offset 2048; backward starts at
// 5905 with offset 4095, the last byte. Centred with p = 100 starts at 0 with offset 100.
void AutoFileBuffer::loadBuffer() {
    if (!m_window) {
        throw FileReadException();
    }
    FilePos p = m_readPos;
    long s = m_windowSize;
    long at = p.toINT64();
    long start = at;
    if (m_readMode == READ_CENTERED) {
        start = at <= s / 2 ? 0 : at - s / 2;
    } else if (m_readMode == READ_BACKWARD) {
        start = at < s ? 0 : at - s + 1;
    }
    m_windowStart = FilePos(start);
    m_windowOffset = (p - m_windowStart).toUnsigned();
    // Zeroed first so that, if `directRead` throws, the new window start is paired with an empty
    // window and not the old byte count.
    m_bytesInWindow = 0;
    m_bytesInWindow = directRead(m_windowStart, m_window.get(), m_windowSize);
}

// Each direct read delivers at least one byte or throws, so the loop always advances. A refill
// that leaves nothing at the offset means the file ends before the read position, so the loop
// stops there.
unsigned int AutoFileBuffer::doRead(unsigned char* buf, unsigned int len) {
    if (!sanityCheck()) {
        return 0;
    }
    unsigned int delivered = sequentialRead(buf, len);
    try {
        while (delivered < len) {
            unsigned int remaining = len - delivered;
            if (m_locked || remaining >= m_windowSize) {
                // A locked cache keeps its window; a request at least a window
                // long gains nothing from being copied through it.
                unsigned int got = directRead(m_readPos, buf + delivered, remaining);
                delivered += got;
                m_readPos += FilePos(got);
            } else {
                loadBuffer();
                if (m_windowOffset >= m_bytesInWindow) {
                    break;
                }
                delivered += sequentialRead(buf + delivered, remaining);
            }
        }
    } catch (FileReadException const&) {
        // What was delivered stays delivered; the caller judges the shortfall.
    }
    return delivered;
}

unsigned int AutoFileBuffer::indexedRead(int fd, FilePos pos, unsigned char* buf, unsigned int len,
                                         bool allowShort, unsigned int callerLine, char const* callerFile,
                                         bool noThrow, eReadMode mode) {
    // A null buffer is treated as a zero-length request; the cache is still positioned.
    if (buf == nullptr) {
        len = 0;
    }
    if (pos < FilePos(0)) {
        if (len > 0) {
            std::memset(buf, 0, len);
        }
        if (noThrow) {
            return 0;
        }
        throw FileReadException();
    }
    prepMemory();
    // The mode persists and governs later refills and parent reads.
    setReadMode(mode);
    seek(fd, pos);
    unsigned int delivered = doRead(buf, len);
    // The shortfall is zeroed so the caller never sees stale bytes past the delivered count.
    if (delivered < len) {
        std::memset(buf + delivered, 0, len - delivered);
        if (!allowShort) {
            reportShortRead(len, delivered, fd, callerFile, callerLine);
            if (!noThrow) {
                throw FileReadException();
            }
        }
    }
    return delivered;
}

// A locked cache keeps its window and reports success without reading. An unlocked one refills
// even when `seek` kept the window, and returns false when the refill raises.
bool AutoFileBuffer::positionBuffer(int fd, FilePos pos, eReadMode mode) {
    prepMemory();
    if (pos < FilePos(0)) {
        return false;
    }
    setReadMode(mode);
    seek(fd, pos);
    if (!m_locked) {
        try {
            loadBuffer();
        } catch (FileReadException const&) {
            return false;
        }
    }
    return true;
}

// Example: with the window at 1000 holding 100 bytes, pos 900 and len 100 gives 1. So does pos
// 1050 and len 50, whose end 1100 reaches the window end. Pos 1000 and len 99 gives 2.
int AutoFileBuffer::isInRange(FilePos pos, unsigned int len) const {
    FilePos end = pos + FilePos(len);
    FilePos windowEnd = m_windowStart + FilePos(m_bytesInWindow);
    if (end < m_windowStart || pos >= windowEnd) {
        return 0;
    }
    if (pos < m_windowStart || end >= windowEnd) {
        return 1;
    }
    return 2;
}

}  // namespace util
}  // namespace orx
