#pragma once

#include <cstdint>

namespace orx {
namespace util {

// Writes big-endian integers of 1, 2, 4 or 8 bytes through one block write
// that the implementer supplies.
class ISerialize {
public:
    // Writes count bytes; the result is handed back by every writer.
    virtual int writeBytes(unsigned char const* bytes, unsigned long count) = 0;

    // size is at most 8 (a larger one is reported, and nothing is written:
    // the result is then -1). Most significant byte first.
    int writeInt(unsigned long size, unsigned long value);
    int writeI64(std::int64_t value) { return writeInt(8, static_cast<unsigned long>(value)); }
    int writeU64(std::uint64_t value) { return writeInt(8, value); }
    int writeI32(std::int32_t value) { return writeInt(4, static_cast<std::uint32_t>(value)); }
    int writeU32(std::uint32_t value) { return writeInt(4, value); }
    int writeU16(std::uint16_t value) { return writeInt(2, value); }
    int writeU8(std::uint8_t value) { return writeInt(1, value); }

protected:
    ~ISerialize() = default;
};

// Reads what ISerialize writes, through one block read that the implementer
// supplies.
class IDeserialize {
public:
    // Fills up to count bytes; bytes it leaves unfilled read as 0.
    virtual void readBytes(unsigned char* bytes, unsigned long count) = 0;

    // size is at most 8 (a larger one is reported, nothing is read, 0).
    std::uint64_t readInt(unsigned long size);
    std::int64_t readI64() { return static_cast<std::int64_t>(readInt(8)); }
    std::uint64_t readU64() { return readInt(8); }
    std::int32_t readI32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(readInt(4))); }
    std::uint32_t readU32() { return static_cast<std::uint32_t>(readInt(4)); }
    std::uint16_t readU16() { return static_cast<std::uint16_t>(readInt(2) & 0xFFFF); }
    std::uint8_t readU8() { return static_cast<std::uint8_t>(readInt(1) & 0xFF); }

protected:
    ~IDeserialize() = default;
};

}  // namespace util
}  // namespace orx
