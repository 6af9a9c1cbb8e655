#pragma once

// Big-endian field output for the box writers. Every helper does nothing
// with a null stream, so a writer can run the same code to measure.

#include <cstdint>

namespace Quenda {
class IVWriteStream;
}

namespace orx {
namespace mp4 {
namespace out {

void put8(Quenda::IVWriteStream* ws, uint8_t value);
void put16(Quenda::IVWriteStream* ws, uint16_t value);
void put32(Quenda::IVWriteStream* ws, uint32_t value);
// High 32 bits, then low 32 bits.
void put64(Quenda::IVWriteStream* ws, uint64_t value);
// A version 1 field is 64 bits, a version 0 field its low 32 bits.
void putVersioned(Quenda::IVWriteStream* ws, uint8_t version, uint64_t value);
void putBytes(Quenda::IVWriteStream* ws, uint8_t const* data, uint64_t length);
// Reserves can be megabytes long: written in blocks, never byte by byte.
void putZeros(Quenda::IVWriteStream* ws, uint64_t count);

// Moves the stream to `position` for an in-place rewrite and returns it to
// where it was when the scope ends.
class WriteAt {
public:
    WriteAt(Quenda::IVWriteStream* ws, uint64_t position);
    WriteAt(WriteAt const&) = delete;
    WriteAt& operator=(WriteAt const&) = delete;
    ~WriteAt();

private:
    Quenda::IVWriteStream* m_ws;
    uint64_t m_saved = 0;
};

// Collects big-endian values in a block and hands the stream whole blocks;
// for tables of many entries. Flushes what is left when destroyed.
class BlockWriter {
public:
    explicit BlockWriter(Quenda::IVWriteStream* ws) : m_ws(ws) {}
    BlockWriter(BlockWriter const&) = delete;
    BlockWriter& operator=(BlockWriter const&) = delete;
    ~BlockWriter() { flush(); }

    void add32(uint32_t value) {
        if (m_used + 4 > kBlockSize) flush();
        m_block[m_used++] = uint8_t(value >> 24);
        m_block[m_used++] = uint8_t(value >> 16);
        m_block[m_used++] = uint8_t(value >> 8);
        m_block[m_used++] = uint8_t(value);
    }
    void add64(uint64_t value) {
        add32(uint32_t(value >> 32));
        add32(uint32_t(value));
    }
    void flush();

private:
    static constexpr uint32_t kBlockSize = 16384;
    Quenda::IVWriteStream* m_ws;
    uint32_t m_used = 0;
    uint8_t m_block[kBlockSize];
};

}  // namespace out
}  // namespace mp4
}  // namespace orx
