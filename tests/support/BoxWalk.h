#pragma once

// Reads the boxes of a file's bytes, for tests that look inside outputs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct ChildBox {
    std::string type;
    std::size_t start;
    std::size_t payload;  // first byte after the plain or 64-bit size header
    std::size_t end;
};

struct ChildBoxes {
    std::vector<ChildBox> boxes;
    // Where the walk stopped: `to`, fewer than 8 bytes before it, or the
    // start of a box that does not fit (then `misfit`).
    std::size_t stoppedAt;
    bool misfit = false;
};

inline uint64_t bigEndianAt(uint8_t const* data, std::size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | data[at + std::size_t(i)];
    return value;
}

// The boxes between from and to, up to the first one whose size does not
// fit what is left (size 0 runs to `to`).
inline ChildBoxes childBoxes(uint8_t const* data, std::size_t from, std::size_t to) {
    ChildBoxes walk{{}, from, false};
    while (walk.stoppedAt + 8 <= to) {
        std::size_t const pos = walk.stoppedAt;
        uint64_t size = bigEndianAt(data, pos, 4);
        std::size_t header = 8;
        if (size == 1 && pos + 16 <= to) {
            size = bigEndianAt(data, pos + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - pos;
        }
        if (size < header || size > to - pos) {
            walk.misfit = true;
            break;
        }
        walk.boxes.push_back({std::string(reinterpret_cast<char const*>(data + pos + 4), 4), pos, pos + header,
                              pos + std::size_t(size)});
        walk.stoppedAt = pos + std::size_t(size);
    }
    return walk;
}

inline ChildBox const* findBox(std::vector<ChildBox> const& boxes, char const* type) {
    for (ChildBox const& box : boxes) {
        if (box.type == type) return &box;
    }
    return nullptr;
}

}  // namespace testsupport
