#pragma once

#include <cstdint>
#include <vector>

#include "files/WriteStream.h"

namespace testsupport {

// An IVWriteStream over a byte vector, for tests of the layers that write
// through the interface. Big-endian unless made with the host order; SetPos
// beyond the end and writing there extends the bytes with zeros, SetPos back
// and writing overwrites in place, just as a file would.
class MemoryWriteStream : public Quenda::IVWriteStream {
public:
    explicit MemoryWriteStream(Quenda::QuendByteOrdering order = Quenda::kQuendBigEndian, bool open = true)
        : m_hostOrder(order == Quenda::kQuendHostOrder), m_open(open) {}
    virtual ~MemoryWriteStream() = default;

    int32_t QueryInterface(Quenda::_VGUID const&, void**) override { return Quenda::kVWSNoInterface; }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override { return --m_refs; }

    int32_t open() const override {
        m_open = true;
        return Quenda::kVWSOk;
    }
    int32_t close() const override {
        m_open = false;
        return Quenda::kVWSOk;
    }
    bool isOpen() const override { return m_open; }
    int32_t GetPos(uint64_t* pos) const override;
    int32_t SetPos(uint64_t pos) override;
    int32_t PutBool(uint8_t value) override { return PutByte(value); }
    int32_t PutByte(uint8_t value) override { return Write(1, &value); }
    int32_t PutShort(int16_t value) override { return putValue(static_cast<uint16_t>(value), 2); }
    int32_t PutInt(int32_t value) override { return putValue(static_cast<uint32_t>(value), 4); }
    int32_t PutUInt(uint32_t value) override { return putValue(value, 4); }
    int32_t PutSize_t(uint64_t value) override { return putValue(value, 8); }
    int32_t PutFloat(float value) override;
    int32_t PutDouble(double value) override;
    int32_t PutZeroPadding(int32_t count) override { return count < 1 ? 0 : PutZeros(static_cast<uint64_t>(count)); }
    int32_t Write(uint32_t length, uint8_t const* data) override;
    int32_t Flush(bool) override {
        ++m_flushes;
        return m_open ? Quenda::kVWSOk : Quenda::kVWSNotOpen;
    }
    int32_t PutZeros(uint64_t count) override;
    int32_t GetError() const override { return m_error; }

    std::vector<uint8_t> const& bytes() const { return m_bytes; }
    uint64_t pos() const { return m_pos; }
    int flushCount() const { return m_flushes; }
    // Every later write fails with this status (and sets the sticky error).
    void failWritesWith(int32_t status) { m_failStatus = status; }

private:
    int32_t putValue(uint64_t value, int bytes);
    int32_t checkWritable();

    bool m_hostOrder;
    mutable bool m_open;
    std::vector<uint8_t> m_bytes;
    uint64_t m_pos = 0;
    uint32_t m_refs = 0;
    int m_flushes = 0;
    int32_t m_failStatus = 0;
    int32_t m_error = 0;
};

}  // namespace testsupport
