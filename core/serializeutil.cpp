/*
 * Packs and unpacks unsigned integers of up to eight bytes in big-endian order, using the
 * implementer's block write and block read.
 */
#include "core/serializeutil.h"

#include "core/NBAssert.h"

namespace orx {
namespace util {

namespace {
unsigned long const kMaxBytes = 8;
}

int ISerialize::writeInt(unsigned long size, unsigned long value) {
    if (size > kMaxBytes) {
        assertFailed("util/serializeutil", 83);
        return -1;
    }
    unsigned char buffer[kMaxBytes];
    // Fills from the last byte backwards, so value 0x1234 with size 2 gives bytes 0x12, 0x34; bits
    // above size bytes are dropped.
    for (unsigned long i = size; i > 0; --i) {
        buffer[i - 1] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
    return writeBytes(buffer, size);
}

std::uint64_t IDeserialize::readInt(unsigned long size) {
    if (size > kMaxBytes) {
        assertFailed("util/serializeutil", 131);
        return 0;
    }
    unsigned char buffer[kMaxBytes] = {0};
    readBytes(buffer, size);
    std::uint64_t result = 0;
    for (unsigned long i = 0; i < size; ++i) {
        result = result * 256 + buffer[i];
    }
    return result;
}

}  // namespace util
}  // namespace orx
