#include "tests/support/BoxTimes.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t be(Bytes const& data, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | data[at + size_t(i)];
    return value;
}

bool isType(Bytes const& data, size_t at, char const* type) { return std::memcmp(&data[at + 4], type, 4) == 0; }

// Version 0 keeps both times in 32 bits, version 1 in 64 bits, right after
// the version and flags.
void clearTimes(Bytes& data, size_t box, size_t end) {
    size_t const fields = box + 12;
    size_t const width = data[box + 8] == 1 ? 8 : 4;
    if (fields + 2 * width > end) return;
    std::fill(data.begin() + long(fields), data.begin() + long(fields + 2 * width), 0);
}

void clearWithin(Bytes& data, size_t from, size_t to) {
    for (size_t at = from; at + 8 <= to;) {
        uint64_t size = be(data, at, 4);
        size_t header = 8;
        if (size == 1) {
            if (at + 16 > to) return;
            size = be(data, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || size > to - at) return;
        size_t const end = at + size_t(size);
        if (isType(data, at, "moov") || isType(data, at, "trak") || isType(data, at, "mdia")) {
            clearWithin(data, at + header, end);
        } else if (header == 8 && (isType(data, at, "mvhd") || isType(data, at, "tkhd") || isType(data, at, "mdhd"))) {
            clearTimes(data, at, end);
        }
        at = end;
    }
}

}  // namespace

Bytes withoutBoxTimes(Bytes file) {
    clearWithin(file, 0, file.size());
    return file;
}

}  // namespace testsupport
