#pragma once

#include <cstdint>

class IOrxFileIo;

namespace Quenda {

struct _VGUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// 1 writes multi-byte values in the host's own order; every other value
// big-endian, which is what media files want.
typedef int32_t QuendByteOrdering;
const QuendByteOrdering kQuendHostOrder = 1;
const QuendByteOrdering kQuendBigEndian = 0;

// Stream statuses.
const int32_t kVWSOk = 0;
const int32_t kVWSOpenFailed = 1;
const int32_t kVWSNotOpen = 7;
const int32_t kVWSCloseFailed = 8;
// A write of the file failed for good (disk full, I/O error); the bytes are lost.
const int32_t kVWSWriteFailed = 9;
const int32_t kVWSNullPointer = static_cast<int32_t>(0xc0080001u);
const int32_t kVWSNoInterface = 0x400d0004;

class IVUnknown {
public:
    virtual int32_t QueryInterface(_VGUID const& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IVUnknown() = default;
};

// Every byte of an output file goes through this interface. Statuses are 0 on
// success. A failed open or write leaves a sticky error: GetError() reports it
// from then on, so the caller can tell a complete file from a truncated one at
// the end without checking every write.
class IVWriteStream : public IVUnknown {
public:
    virtual int32_t open() const = 0;
    virtual int32_t close() const = 0;
    virtual bool isOpen() const = 0;
    virtual int32_t GetPos(uint64_t* pos) const = 0;
    virtual int32_t SetPos(uint64_t pos) = 0;
    virtual int32_t PutBool(uint8_t value) = 0;
    virtual int32_t PutByte(uint8_t value) = 0;
    virtual int32_t PutShort(int16_t value) = 0;
    virtual int32_t PutInt(int32_t value) = 0;
    virtual int32_t PutUInt(uint32_t value) = 0;
    virtual int32_t PutSize_t(uint64_t value) = 0;
    virtual int32_t PutFloat(float value) = 0;
    virtual int32_t PutDouble(double value) = 0;
    virtual int32_t PutZeroPadding(int32_t count) = 0;
    virtual int32_t Write(uint32_t length, uint8_t const* data) = 0;
    virtual int32_t Flush(bool flag) = 0;

    // count zero bytes in one call (reserves, padding of any size). The
    // default goes through Write in blocks; implementations do better.
    virtual int32_t PutZeros(uint64_t count);
    // The first failure that lost data, an open that failed included (0
    // when none). It stays set.
    virtual int32_t GetError() const { return kVWSOk; }
    // The system's error number (errno) behind that failure; 0 when there is
    // none or the failure did not come from a system call.
    virtual int GetSystemError() const { return 0; }

protected:
    ~IVWriteStream() = default;
};

}  // namespace Quenda

// The buffered file stream behind every output file. Writes land in a buffer
// that goes to the file at the buffer's file position when it is full, when
// the position moves, on Flush and on close.
class CWriteStream : public Quenda::IVWriteStream {
public:
    // A buffer size that keeps system calls rare for sample data.
    static constexpr uint32_t kLargeBufferSize = 1u << 20;

    // path: the file's name as the system's bytes (NBSystemPath), by which
    // open() finds it.
    CWriteStream(IOrxFileIo* io, Quenda::QuendByteOrdering order, uint32_t bufferSize,
                 uint32_t startPos, uint8_t closeOnDestroy, char const* path);
    CWriteStream(IOrxFileIo& io, Quenda::QuendByteOrdering order, uint32_t bufferSize,
                 uint32_t startPos, uint8_t closeOnDestroy, char const* path);
    virtual ~CWriteStream();
    CWriteStream(CWriteStream const&) = delete;
    CWriteStream& operator=(CWriteStream const&) = delete;

    int32_t QueryInterface(Quenda::_VGUID const& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    int32_t open() const override;
    int32_t close() const override;
    bool isOpen() const override;
    // Writes through fd, an open descriptor of the file at the stream's
    // path, from now on; a later open by the path (after a close) is refused
    // unless the name still leads to that same file.
    void adopt(int fd);
    int32_t GetPos(uint64_t* pos) const override;
    int32_t SetPos(uint64_t pos) override;
    int32_t PutBool(uint8_t value) override;
    int32_t PutByte(uint8_t value) override;
    int32_t PutShort(int16_t value) override;
    int32_t PutInt(int32_t value) override;
    int32_t PutUInt(uint32_t value) override;
    int32_t PutSize_t(uint64_t value) override;
    int32_t PutFloat(float value) override;
    int32_t PutDouble(double value) override;
    int32_t PutZeroPadding(int32_t count) override;
    int32_t Write(uint32_t length, uint8_t const* data) override;
    int32_t Flush(bool flag) override;
    int32_t PutZeros(uint64_t count) override;
    int32_t GetError() const override;
    int GetSystemError() const override;

    // Appends length bytes of the kernel descriptor fd, from offset on, at
    // the stream position, copied inside the kernel (the bytes never pass
    // through this process). For streams whose file I/O hands out kernel
    // descriptors. Returns the bytes appended: fewer than length when the
    // source ends or the copy fails (an error such as EIO does not say which
    // file failed: the caller copies the rest through a read and a write,
    // which do); -1, with nothing appended, when the kernel cannot copy
    // between the two files (the caller copies then). A failure that only
    // the writing side can have (a full disk) is the stream's sticky error.
    int64_t CopyFromFile(int fd, uint64_t offset, uint32_t length);

    // Reverses length bytes in place.
    static void Flip(uint8_t* data, uint32_t length);

    class CWriteStreamImp;

private:
    CWriteStreamImp* m_imp;
    char* m_path;
};
