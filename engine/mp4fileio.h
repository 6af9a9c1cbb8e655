#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "core/NBString.h"
#include "core/NBMBString.h"
#include "engine/Mp4Config.h"
#include "files/FilePos.h"
#include "files/autofilebuffer.h"

class IOrxFileIo;

namespace orx {
namespace mp4 {

enum ESwoopFileSeek {
    SWOOP_SEEK_CUR = 0,
    SWOOP_SEEK_SET = 1,
    SWOOP_SEEK_END = 2
};

// Random-access reader of the input media file: a descriptor, a read position
// and the file's size, reading through three read caches over one file I/O.
class Mp4FileIO {
public:
    // The longest length one read may ask for.
    static const orx::util::FilePos kMaxRead;

    Mp4FileIO(NBString const& fileName, IOrxFileIo* io, uint32_t value, Mp4Config const& config);
    Mp4FileIO(Mp4FileIO const&) = delete;
    Mp4FileIO& operator=(Mp4FileIO const&) = delete;

    // The descriptor, or -1.
    int Open();
    int Close();
    void FlushMemory();
    int GetFileDesc() const { return m_fd; }
    // The name as the system's bytes.
    NBMBString GetFileName() const;
    int64_t Tell() const { return m_position.toINT64(); }
    // The size as last looked up; looked up again when 0 or forced. A look
    // that fails leaves the size as it was.
    int64_t Size(bool force = false);
    // Looks the size up again: 0, or -1 with errno set (the size is then
    // left as it was).
    int lookUpSize();
    // The new position, clamped to [0, size]; -1 when closed, empty or the
    // origin is unknown.
    int64_t Seek(int64_t offset, ESwoopFileSeek origin);
    // Reads length bytes at the position and moves past them. Nothing is
    // read (and buf is zeroed) at or beyond the end. A length above kMaxRead,
    // or below 0, raises parse status 17; a short read parse status 5.
    uint32_t Read(uint8_t* buf, int64_t length);
    // n bytes at the position as a big-endian number (0 past the end).
    uint64_t readInt(uint64_t n);
    // A positioned read that leaves the position alone; a short count is
    // returned as it is.
    uint32_t ReadMessage(uint8_t* buf, uint32_t length, int64_t offset, uint8_t hint);
    orx::util::AutoFileBuffer& chooseBuffer(int64_t position, uint32_t length, uint8_t hint);
    time_t GetModifiedTime();
    int Unlink();
    int reportMemorySize() const { return 0; }

private:
    NBString m_fileName;
    IOrxFileIo* m_io;
    [[maybe_unused]] uint32_t m_value;
    int m_fd;
    orx::util::FilePos m_position;
    orx::util::FilePos m_size;
    orx::util::AutoFileBuffer m_cache1;
    orx::util::AutoFileBuffer m_cache2;
    orx::util::AutoFileBuffer m_cache3;
};

// Opens the reader for the length of a scope.
class AutoMp4Open {
public:
    explicit AutoMp4Open(Mp4FileIO* reader) : m_reader(reader) {
        m_openError = m_reader->Open() == -1 ? errno : 0;
    }
    ~AutoMp4Open() { m_reader->Close(); }
    AutoMp4Open(AutoMp4Open const&) = delete;
    AutoMp4Open& operator=(AutoMp4Open const&) = delete;

    bool isOpen() const { return m_reader->GetFileDesc() != -1; }
    // Why the open failed (its errno); 0 when it did not.
    int openError() const { return m_openError; }

private:
    Mp4FileIO* m_reader;
    int m_openError = 0;
};

}  // namespace mp4
}  // namespace orx
