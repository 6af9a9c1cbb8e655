/*
 * Reads an input media file by position, through a descriptor opened with an IOrxFileIo, and keeps
 * a read position and a looked-up size. Open must come first. Seek fills the size through Size,
 * while Read and ReadMessage compare against the stored size directly. Each read goes through one
 * of three AutoFileBuffer caches picked by chooseBuffer: a cache that already covers the range
 * wins, and otherwise the hint decides. Read advances the position and throws parse errors on a
 * bad length or a short read, while ReadMessage reads at a given offset and leaves the position
 * alone.
 */
#include "engine/mp4fileio.h"

#include <fcntl.h>

#include <cstring>

#include "core/NBAssert.h"
#include "core/NBSystemPath.h"
#include "engine/StreamParseError.h"
#include "files/ORXSyncFileIo.h"

namespace orx {
namespace mp4 {

namespace {
// Source tag passed, together with the line constants below, to indexedRead and assertFailed.
char const kSource[] = "modules/streams/mp4/mp4fileio";
const unsigned int kReadLine = 191;
const unsigned int kReadMessageLine = 166;
const int kReadIntTooLongLine = 207;
// Hint values that chooseBuffer compares against when no cache already covers the range.
const uint8_t kHintSecondCache = 8;
const uint8_t kHintFirstCache = 9;
}  // namespace

// This is 2^31. Read throws only on lengths above it, so a length of exactly this value still
// passes the check.
const orx::util::FilePos Mp4FileIO::kMaxRead(2147483648L);

// The descriptor stays -1 until Open succeeds. Each cache takes its size from config and reads
// through the same io.
Mp4FileIO::Mp4FileIO(NBString const& fileName, IOrxFileIo* io, uint32_t value, Mp4Config const& config)
    : m_fileName(fileName),
      m_io(io),
      m_value(value),
      m_fd(-1),
      m_cache1(config.m_cache1Size, io),
      m_cache2(config.m_cache2Size, io),
      m_cache3(config.m_cache3Size, io) {}

NBMBString Mp4FileIO::GetFileName() const { return NBMBString(NBSystemPath(m_fileName).c_str()); }

int Mp4FileIO::Open() {
    // Without O_NONBLOCK a FIFO with no writer would block the open for
    // ever; reads of a regular file are not affected by it, and anything
    // else is refused as an input once open.
    int fd = m_io != nullptr ? m_io->open(m_fileName, O_RDONLY | O_NONBLOCK, 0400, nullptr) : -1;
    // Any negative result from io becomes -1, so the other methods only need to test m_fd == -1.
    m_fd = fd < 0 ? -1 : fd;
    return m_fd;
}

int Mp4FileIO::Close() {
    // Closing twice, or closing something never opened, returns 0 without touching io.
    if (m_fd == -1) {
        return 0;
    }
    // The caches are emptied before the descriptor goes, so a later Open starts with none of their
    // contents.
    FlushMemory();
    int result = m_io->close(m_fd, false);
    // The descriptor is reset even when close failed, so the reader always counts as closed
    // afterwards.
    m_fd = -1;
    return result;
}

void Mp4FileIO::FlushMemory() {
    m_cache1.flushMemory();
    m_cache2.flushMemory();
    m_cache3.flushMemory();
}

int64_t Mp4FileIO::Size(bool force) {
    // A size of 0 counts as not looked up yet, so for an empty file the lookup runs on every call.
    if ((!m_size || force) && m_fd != -1) {
        lookUpSize();
    }
    return m_size.toINT64();
}

int Mp4FileIO::lookUpSize() {
    struct stat64 st;
    if (m_fd == -1) {
        errno = EBADF;
        return -1;
    }
    if (m_io->fstat(m_fd, &st, IOrxFileIo::MODE_NOT_DIR) != 0) {
        return -1;
    }
    // The stat size is narrowed to long before it is stored.
    m_size = orx::util::FilePos(static_cast<long>(st.st_size));
    return 0;
}

int64_t Mp4FileIO::Seek(int64_t offset, ESwoopFileSeek origin) {
    // An empty file refuses any seek, even when it is open.
    if (m_fd == -1 || Size(false) == 0) {
        return -1;
    }
    orx::util::FilePos position;
    switch (origin) {
    case SWOOP_SEEK_SET:
        position = orx::util::FilePos(static_cast<long>(offset));
        break;
    case SWOOP_SEEK_END:
        position = m_size + orx::util::FilePos(static_cast<long>(offset));
        break;
    case SWOOP_SEEK_CUR:
        position = m_position + orx::util::FilePos(static_cast<long>(offset));
        break;
    default:
        return -1;
    }
    // Example: with a size of 100, SEEK_END with offset 20 gives 120, clamped to 100. SEEK_CUR
    // with -50 from position 10 gives -40, clamped to 0.
    if (position < orx::util::FilePos(0)) {
        position = orx::util::FilePos(0);
    } else if (position > m_size) {
        position = m_size;
    }
    m_position = position;
    return m_position.toINT64();
}

uint32_t Mp4FileIO::Read(uint8_t* buf, int64_t length) {
    // Example: a length of 2147483649 throws, and so does -1. A length of 2147483648 fits in
    // uint32_t after the cast below.
    if (length < 0 || orx::util::FilePos(static_cast<long>(length)) > kMaxRead) {
        throw orx::streams::StreamParseError(orx::streams::PARSE_BOX_TOO_LARGE);
    }
    uint32_t wanted = static_cast<uint32_t>(length);
    if (m_fd == -1 || m_position >= m_size || m_position < orx::util::FilePos(0)) {
        if (buf != nullptr && wanted > 0) {
            std::memset(buf, 0, wanted);
        }
        return 0;
    }
    // Hint 0 matches neither hint value, so a read with no covering cache goes to m_cache3.
    orx::util::AutoFileBuffer& cache = chooseBuffer(m_position.toINT64(), wanted, 0);
    uint32_t delivered = cache.indexedRead(m_fd, m_position, buf, wanted, false, kReadLine, kSource, true,
                                           orx::util::AutoFileBuffer::READ_FORWARD);
    // The position advances by what was actually delivered before the short-read throw, so Tell
    // afterwards reflects only the bytes received.
    m_position += orx::util::FilePos(delivered);
    if (delivered < wanted) {
        throw orx::streams::StreamParseError(orx::streams::PARSE_FILE_READ_ERROR);
    }
    return delivered;
}

uint64_t Mp4FileIO::readInt(uint64_t n) {
    if (n > 8) {
        orx::util::assertFailed(kSource, kReadIntTooLongLine);
    }
    // More than 8 bytes still consume what was asked for; the value keeps the
    // last 8 of them.
    uint64_t result = 0;
    while (n > 0) {
        uint8_t bytes[8];
        uint32_t chunk = n < 8 ? static_cast<uint32_t>(n) : 8;
        Read(bytes, chunk);
        for (uint32_t i = 0; i < chunk; ++i) {
            // Big-endian accumulation: the bytes 0x01 0x02 give (1 << 8) + 2 = 258.
            result = (result << 8) + bytes[i];
        }
        n -= chunk;
    }
    return result;
}

uint32_t Mp4FileIO::ReadMessage(uint8_t* buf, uint32_t length, int64_t offset, uint8_t hint) {
    orx::util::FilePos at(static_cast<long>(offset));
    // A negative offset or one at or beyond the end zeroes buf and returns 0, the same as Read
    // does.
    if (m_fd == -1 || at >= m_size || offset < 0) {
        if (buf != nullptr && length > 0) {
            std::memset(buf, 0, length);
        }
        return 0;
    }
    return chooseBuffer(offset, length, hint)
        .indexedRead(m_fd, at, buf, length, false, kReadMessageLine, kSource, true,
                     orx::util::AutoFileBuffer::READ_FORWARD);
}

orx::util::AutoFileBuffer& Mp4FileIO::chooseBuffer(int64_t position, uint32_t length, uint8_t hint) {
    orx::util::FilePos at(static_cast<long>(position));
    // Only a result of 2 from isInRange selects a cache. The order of the tests gives m_cache1
    // priority, then m_cache2, then m_cache3.
    if (m_cache1.isInRange(at, length) == 2) {
        return m_cache1;
    }
    if (m_cache2.isInRange(at, length) == 2) {
        return m_cache2;
    }
    if (m_cache3.isInRange(at, length) == 2) {
        return m_cache3;
    }
    if (hint == kHintSecondCache) {
        return m_cache2;
    }
    if (hint == kHintFirstCache) {
        return m_cache1;
    }
    // Any other hint, including 0 from Read, falls back to m_cache3.
    return m_cache3;
}

time_t Mp4FileIO::GetModifiedTime() {
    struct stat64 st;
    // Stats by name, so this works even when the reader is not open. Any failure yields 0.
    if (m_io == nullptr || m_io->stat(m_fileName, &st, IOrxFileIo::MODE_NOT_DIR) != 0) {
        return 0;
    }
    return st.st_mtime;
}

int Mp4FileIO::Unlink() {
    if (m_io == nullptr) {
        return -1;
    }
    // Removes the file by name through io, whether or not it is open.
    return m_io->remove(m_fileName, IOrxFileAdaptor::REMOVE_FILE, false);
}

}  // namespace mp4
}  // namespace orx
