/*
 * Writes binary values to a file through an IOrxFileIo descriptor, in a buffer that is written out
 * at explicit file offsets. CWriteStream is a reference-counted front that passes every call to
 * CWriteStreamImp, which holds the descriptor, the buffer, the file offset of the buffer's first
 * byte and the first error met. Values go from put or write into the buffer and reach the file in
 * flush through writeAll; a write or zero run too large for the buffer goes to the file directly
 * after a flush. The buffer exists only while the stream is open: close flushes and frees it, and
 * open reopens the stored path. Errors stick: the first is kept and later calls keep returning it.
 */
#include "files/WriteStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/NBAssert.h"
#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "files/ORXSyncFileIo.h"

namespace {

char const kSource[] = "modules/streams/mp4/F4VAdaptor/source/WriteStream";
const int kWriteClosedLine = 478;
const int kFlushClosedLine = 538;

// Zero bytes written straight to the file, for reserves larger than the buffer.
const uint32_t kZeroBlockSize = 64 * 1024;
const uint8_t kZeroBlock[kZeroBlockSize] = {};

// One file write moves at most this much, well inside what a count can report.
const uint32_t kMaxWriteChunk = 1u << 30;

}  // namespace

namespace Quenda {

// Sends the zeros through Write in blocks of at most kZeroBlockSize and stops at the first status
// that is not kVWSOk; e.g. 70000 zeros are one 65536-byte block and one of 4464.
int32_t IVWriteStream::PutZeros(uint64_t count) {
    while (count > 0) {
        uint32_t chunk = count < kZeroBlockSize ? static_cast<uint32_t>(count) : kZeroBlockSize;
        int32_t status = Write(chunk, kZeroBlock);
        if (status != kVWSOk) {
            return status;
        }
        count -= chunk;
    }
    return kVWSOk;
}

}  // namespace Quenda

// Invariant while open: m_buffer <= m_writePtr <= m_bufferEnd, and the buffered bytes belong at
// m_bufferFilePos onward.
class CWriteStream::CWriteStreamImp {
public:
    CWriteStreamImp(IOrxFileIo* io, Quenda::QuendByteOrdering order, uint32_t bufferSize, uint32_t startPos,
                    bool closeOnDestroy)
        : m_order(order),
          m_io(io),
          m_bufferFilePos(startPos),
          m_closeOnDestroy(closeOnDestroy),
          m_bufferSize(bufferSize) {}

    // m_io->close receives true here, as it does in close().
    ~CWriteStreamImp() {
        if ((m_closeOnDestroy || m_owning) && m_fd != -1 && m_io != nullptr) {
            m_io->close(m_fd, true);
        }
    }

    // Reopens the stored path read-write, closing any descriptor still held first; returns the
    // descriptor, or a negative value with errno set.
    int open(char const* path) {
        if (m_fd != -1) {
            m_io->close(m_fd, true);
            m_fd = -1;
        }
        if (m_io == nullptr) {
            return -1;
        }
        NBString const name = NBSystemPath::toNBString(path);
        int fd;
        // Interrupted like a write would be: nothing failed, so it is made again.
        do {
            fd = m_io->open(name, O_RDWR, 0600, nullptr);
        } while (fd < 0 && errno == EINTR);
        struct stat64 st;
        // Only checked after adopt() recorded the device and inode of the descriptor it was given.
        if (fd >= 0 && m_identityKnown) {
            int const looked = m_io->fstat(fd, &st, IOrxFileIo::MODE_ANY);
            // A look that failed says why; a name that no longer leads to
            // the file this stream created leads to nothing of its own.
            int const error = looked != 0 ? errno : ENOENT;
            if (looked != 0 || st.st_dev != m_device || st.st_ino != m_inode) {
                m_io->close(fd, false);
                fd = -1;
                errno = error;
            }
        }
        // m_openFailed makes later calls on the closed stream report kVWSNotOpen without an
        // assertion.
        m_openFailed = fd < 0;
        m_fd = fd < 0 ? -1 : fd;
        if (m_fd != -1) {
            holdBuffer();
        }
        // What the stream was opened to write is lost: the file stays short
        // of it, and the open's reason is the one to report.
        if (m_openFailed) {
            fail(Quenda::kVWSOpenFailed, errno);
        }
        return fd;
    }

    // The descriptor is the file I/O's, and only it can say which file it is.
    void adopt(int fd) {
        m_fd = fd;
        holdBuffer();
        struct stat64 st;
        m_identityKnown = m_io != nullptr && m_io->fstat(fd, &st, IOrxFileIo::MODE_ANY) == 0;
        if (m_identityKnown) {
            m_device = st.st_dev;
            m_inode = st.st_ino;
        }
    }

    bool isOpen() const { return m_fd != -1; }
    // Only an open stream holds its buffer: a run that keeps many files
    // closed between their writes does not keep a buffer for each.
    void holdBuffer() {
        if (!m_buffer) {
            m_buffer.reset(new uint8_t[m_bufferSize]);
            m_bufferEnd = m_buffer.get() + m_bufferSize;
            m_writePtr = m_buffer.get();
        }
    }
    void releaseBuffer() {
        m_buffer.reset();
        m_bufferEnd = nullptr;
        m_writePtr = nullptr;
    }
    // Both pointers are null when no buffer is held, which gives 0, so the count is valid on a
    // closed stream too.
    uint32_t bytesBuffered() const { return static_cast<uint32_t>(m_writePtr - m_buffer.get()); }
    uint32_t room() const { return static_cast<uint32_t>(m_bufferEnd - m_writePtr); }

    // systemError is the errno of the call that failed, 0 when none says why.
    void fail(int32_t status, int systemError = 0) {
        // Only the first failure is kept: later failures are often its consequence and do not
        // replace the reason.
        if (m_error == Quenda::kVWSOk) {
            m_error = status;
            m_systemError = systemError;
        }
    }

    // The status for an operation on a stream that is not open.
    int32_t notOpen(int line, bool losesData) {
        // A stream that was never opened, or was closed, is written to by mistake; one whose open
        // failed is not.
        if (!m_openFailed) {
            orx::util::assertFailed(kSource, line);
        }
        // An empty operation on a closed stream loses nothing, so only its status says
        // kVWSNotOpen.
        if (losesData) {
            fail(Quenda::kVWSNotOpen);
        }
        return Quenda::kVWSNotOpen;
    }

    // Writes all bytes at pos, completing short writes and retrying
    // interrupted ones; a write that moves nothing loses the data for good.
    void writeAll(uint64_t pos, uint8_t const* data, uint64_t length) {
        while (length > 0) {
            uint32_t chunk = length < kMaxWriteChunk ? static_cast<uint32_t>(length) : kMaxWriteChunk;
            // Each chunk goes to an explicit offset, so the descriptor's own position plays no
            // part.
            int written = m_io->write(m_fd, static_cast<long>(pos), data, chunk);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // A write returning 0 counts as failed with system error 0: repeating it would never
            // move anything.
            if (written <= 0) {
                fail(Quenda::kVWSWriteFailed, written < 0 ? errno : 0);
                return;
            }
            // Capped at chunk so that a count above what was asked cannot carry pos and data past
            // the input.
            uint32_t moved = std::min(static_cast<uint32_t>(written), chunk);
            pos += moved;
            data += moved;
            length -= moved;
        }
    }

    int32_t flush() {
        if (!isOpen()) {
            return notOpen(kFlushClosedLine, bytesBuffered() > 0);
        }
        uint32_t n = bytesBuffered();
        if (n > 0) {
            writeAll(m_bufferFilePos, m_buffer.get(), n);
            m_bufferFilePos += n;
            // The buffer is emptied even when writeAll failed: those bytes are lost and m_error
            // says so.
            m_writePtr = m_buffer.get();
        }
        return m_error;
    }

    int32_t write(uint32_t length, uint8_t const* data) {
        if (!isOpen()) {
            return notOpen(kWriteClosedLine, length > 0);
        }
        if (length == 0) {
            return m_error;
        }
        uint32_t free = room();
        if (length <= free) {
            std::memcpy(m_writePtr, data, length);
            m_writePtr += length;
            return m_error;
        }
        // Fills the buffer to its end before flushing, so bytes reach the file in order.
        std::memcpy(m_writePtr, data, free);
        m_writePtr += free;
        data += free;
        length -= free;
        flush();
        // After the flush the buffer is empty, so a rest of at most half its size always fits;
        // e.g. with 4096 bytes, 4000 buffered and 3000 written, 96 fill the buffer, 4096 are
        // flushed, and the other 2904 go straight to the file.
        if (length > m_bufferSize / 2) {
            writeAll(m_bufferFilePos, data, length);
            m_bufferFilePos += length;
        } else {
            std::memcpy(m_writePtr, data, length);
            m_writePtr += length;
        }
        return m_error;
    }

    // Returns the number of bytes copied, which is less than length at the end of the source or on
    // an error, and -1 when the kernel cannot copy between these two descriptors at all.
    int64_t copyFromFile(int fd, uint64_t offset, uint32_t length) {
        if (!isOpen()) {
            notOpen(kWriteClosedLine, length > 0);
            return 0;
        }
        // Buffered bytes go out first so that the copy lands after them.
        flush();
        if (m_error != Quenda::kVWSOk) {
            return 0;
        }
        loff_t from = static_cast<loff_t>(offset);
        loff_t to = static_cast<loff_t>(m_bufferFilePos);
        uint32_t left = length;
        while (left > 0) {
            ssize_t moved = ::copy_file_range(fd, &from, m_fd, &to, left, 0);
            if (moved < 0 && errno == EINTR) {
                continue;
            }
            // Only a first attempt that moved nothing may report -1, so the caller can write the
            // bytes another way without any having been placed already.
            if (moved < 0 && left == length && cannotCopy(errno)) {
                return -1;
            }
            // Only errors of the destination are recorded; a failing source ends the copy with a
            // short count and no error.
            if (moved < 0 && writeSideFailure(errno)) {
                fail(Quenda::kVWSWriteFailed, errno);
            }
            if (moved <= 0) {
                break;
            }
            left -= static_cast<uint32_t>(moved);
        }
        // copy_file_range advanced `to` by each copied byte, so the next buffered byte follows the
        // copied ones.
        m_bufferFilePos = static_cast<uint64_t>(to);
        return length - left;
    }

    // The two files are not ones the kernel copies between (other file
    // systems on older kernels, special files, descriptors of the wrong kind).
    static bool cannotCopy(int error) {
        return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
    }

    static bool writeSideFailure(int error) {
        return error == ENOSPC || error == EFBIG || error == EDQUOT || error == EROFS;
    }

    int32_t putZeros(uint64_t count) {
        if (!isOpen()) {
            return notOpen(kWriteClosedLine, count > 0);
        }
        uint32_t free = room();
        if (count <= free) {
            std::memset(m_writePtr, 0, count);
            m_writePtr += count;
            return m_error;
        }
        std::memset(m_writePtr, 0, free);
        m_writePtr += free;
        count -= free;
        flush();
        // Zeros beyond half the buffer go straight to the file from kZeroBlock; what stays fits
        // the emptied buffer.
        while (count > m_bufferSize / 2) {
            uint32_t chunk = count < kZeroBlockSize ? static_cast<uint32_t>(count) : kZeroBlockSize;
            writeAll(m_bufferFilePos, kZeroBlock, chunk);
            m_bufferFilePos += chunk;
            count -= chunk;
        }
        std::memset(m_writePtr, 0, count);
        m_writePtr += count;
        return m_error;
    }

    // n bytes of value, most significant first unless the host order was asked for.
    template <class T>
    int32_t put(T value) {
        uint8_t bytes[sizeof(T)];
        // Otherwise most significant byte first: PutShort(0x1234) gives 0x12 then 0x34.
        if (m_order == Quenda::kQuendHostOrder) {
            std::memcpy(bytes, &value, sizeof(T));
        } else {
            for (size_t i = 0; i < sizeof(T); ++i) {
                bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
            }
        }
        // Fast path when the whole value fits; otherwise write() handles both the flush and a
        // closed stream.
        if (isOpen() && room() >= sizeof(T)) {
            std::memcpy(m_writePtr, bytes, sizeof(T));
            m_writePtr += sizeof(T);
            return m_error;
        }
        return write(sizeof(T), bytes);
    }

    // Starts at 0: the first AddRef makes it 1, and a Release that brings it to 0 or below deletes
    // the stream.
    int32_t m_refCount = 0;
    std::unique_ptr<uint8_t[]> m_buffer;  // while open
    uint8_t* m_bufferEnd = nullptr;
    uint8_t* m_writePtr = nullptr;
    Quenda::QuendByteOrdering m_order;
    IOrxFileIo* m_io;
    // File offset of the buffer's first byte; GetPos adds the buffered count to it.
    uint64_t m_bufferFilePos;
    bool m_closeOnDestroy;
    bool m_owning = false;
    int m_fd = -1;
    // Set by adopt when fstat succeeded; open() then refuses a path that leads to another inode,
    // with ENOENT.
    bool m_identityKnown = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_openFailed = false;
    uint32_t m_bufferSize;
    int32_t m_error = Quenda::kVWSOk;
    int m_systemError = 0;
};

namespace {
// A null path becomes an empty string, so m_path is never null and the destructor's delete[]
// always has an array.
char* copyPath(char const* path) {
    size_t length = path != nullptr ? std::strlen(path) : 0;
    char* copy = new char[length + 1];
    if (length > 0) {
        std::memcpy(copy, path, length);
    }
    copy[length] = 0;
    return copy;
}
}  // namespace

CWriteStream::CWriteStream(IOrxFileIo* io, Quenda::QuendByteOrdering order, uint32_t bufferSize, uint32_t startPos,
                           uint8_t closeOnDestroy, char const* path)
    : m_imp(new CWriteStreamImp(io, order, bufferSize, startPos, closeOnDestroy != 0)), m_path(copyPath(path)) {}

CWriteStream::CWriteStream(IOrxFileIo& io, Quenda::QuendByteOrdering order, uint32_t bufferSize, uint32_t startPos,
                           uint8_t closeOnDestroy, char const* path)
    : CWriteStream(&io, order, bufferSize, startPos, closeOnDestroy, path) {}

// Buffered bytes are written out before the implementation goes.
CWriteStream::~CWriteStream() {
    if (m_imp->isOpen()) {
        m_imp->flush();
    }
    delete[] m_path;
    delete m_imp;
}

int32_t CWriteStream::QueryInterface(Quenda::_VGUID const&, void**) { return Quenda::kVWSNoInterface; }

uint32_t CWriteStream::AddRef() { return static_cast<uint32_t>(++m_imp->m_refCount); }

uint32_t CWriteStream::Release() {
    int32_t count = --m_imp->m_refCount;
    if (count <= 0) {
        delete this;
    }
    return static_cast<uint32_t>(count);
}

int32_t CWriteStream::open() const {
    if (m_imp->isOpen()) {
        return Quenda::kVWSOk;
    }
    return m_imp->open(m_path) < 0 ? Quenda::kVWSOpenFailed : Quenda::kVWSOk;
}

// The previous descriptor, if any, is closed first, and the new one's device and inode are
// remembered for later reopens.
void CWriteStream::adopt(int fd) {
    if (m_imp->isOpen()) {
        m_imp->m_io->close(m_imp->m_fd, true);
    }
    m_imp->adopt(fd);
}

int32_t CWriteStream::close() const {
    if (!m_imp->isOpen()) {
        return Quenda::kVWSOk;
    }
    // Nothing is flushed or recorded here: the descriptor stays and m_error is unchanged.
    if (m_imp->m_io == nullptr) {
        return Quenda::kVWSCloseFailed;
    }
    m_imp->flush();
    if (m_imp->m_io->close(m_imp->m_fd, true) != 0) {
        m_imp->fail(Quenda::kVWSCloseFailed, errno);
    }
    m_imp->m_fd = -1;
    m_imp->releaseBuffer();
    // The first error met at any point, not only during this close.
    return m_imp->m_error;
}

bool CWriteStream::isOpen() const { return m_imp->isOpen(); }

int32_t CWriteStream::GetPos(uint64_t* pos) const {
    if (pos == nullptr) {
        return Quenda::kVWSNullPointer;
    }
    *pos = m_imp->m_bufferFilePos + m_imp->bytesBuffered();
    return Quenda::kVWSOk;
}

int32_t CWriteStream::SetPos(uint64_t pos) {
    // A move to the current position keeps the buffer as it is.
    if (m_imp->m_bufferFilePos + m_imp->bytesBuffered() == pos) {
        return Quenda::kVWSOk;
    }
    // Buffered bytes are flushed to the old position before the buffer is reset to start at pos;
    // on a closed stream there is nothing to flush.
    int32_t status = m_imp->isOpen() ? m_imp->flush() : Quenda::kVWSOk;
    m_imp->m_writePtr = m_imp->m_buffer.get();
    m_imp->m_bufferFilePos = pos;
    return status;
}

int32_t CWriteStream::PutBool(uint8_t value) { return m_imp->put(value); }

int32_t CWriteStream::PutByte(uint8_t value) { return m_imp->put(value); }

int32_t CWriteStream::PutShort(int16_t value) { return m_imp->put(static_cast<uint16_t>(value)); }

int32_t CWriteStream::PutInt(int32_t value) { return m_imp->put(static_cast<uint32_t>(value)); }

int32_t CWriteStream::PutUInt(uint32_t value) { return m_imp->put(value); }

int32_t CWriteStream::PutSize_t(uint64_t value) { return m_imp->put(value); }

int32_t CWriteStream::PutFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return m_imp->put(bits);
}

int32_t CWriteStream::PutDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return m_imp->put(bits);
}

// A count of zero or below writes nothing.
int32_t CWriteStream::PutZeroPadding(int32_t count) {
    return count < 1 ? Quenda::kVWSOk : m_imp->putZeros(static_cast<uint64_t>(count));
}

int32_t CWriteStream::Write(uint32_t length, uint8_t const* data) { return m_imp->write(length, data); }

int32_t CWriteStream::Flush(bool) { return m_imp->flush(); }

int32_t CWriteStream::PutZeros(uint64_t count) { return m_imp->putZeros(count); }

int32_t CWriteStream::GetError() const { return m_imp->m_error; }

int CWriteStream::GetSystemError() const { return m_imp->m_systemError; }

int64_t CWriteStream::CopyFromFile(int fd, uint64_t offset, uint32_t length) {
    return m_imp->copyFromFile(fd, offset, length);
}

// Reverses the bytes in place, turning one byte order of a value into the other.
void CWriteStream::Flip(uint8_t* data, uint32_t length) {
    if (data != nullptr && length > 0) {
        std::reverse(data, data + length);
    }
}
