#pragma once

#include <cstdint>

#include "core/NBString.h"
#include "engine/BigEndian.h"
#include "files/FilePos.h"

namespace orx {
namespace mp4 {

// One parsed input box header. It is a plain value, copied into every box
// reader, so a reader can never disturb the walk's idea of where its box ends.
struct BoxHeader {
    orx::util::FilePos start;  // the box's first byte (its 32-bit size field)
    orx::util::FilePos size;   // header included
    orx::util::FilePos end;    // start + size
    uint32_t type = 0;         // four-character code, first character in the high byte
    uint32_t parentType = 0;   // the enclosing box's type
    int depth = 0;             // nesting depth: 1 for a top-level box

    NBString getBoxName() const;
    // The enclosing box's name; empty for a box at the top of the walk.
    NBString getParentBoxName() const;
    // Padding boxes that readers pass over.
    bool isFreeBox() const;
};

// The size a box's first bytes state, `got` of them read, as the walk reads
// a header: of 64 bits after a 1, and `room` (what is left to the end) for
// a 0, which a writer leaves until it knows the size. 0 where the bytes
// read do not hold the size.
inline uint64_t statedBoxSize(uint8_t const* head, int64_t got, uint64_t room) {
    if (got < 8) return 0;
    uint64_t size = bigEndian32(head);
    if (size == 1) {
        if (got < 16) return 0;
        size = bigEndian64(head + 8);
    }
    return size == 0 ? room : size;
}

// Whether four bytes can be a box type: every one a printable character, as
// every writer's types are; bytes that are no box seldom are.
inline bool printableType(uint8_t const* type) {
    for (int i = 0; i < 4; ++i) {
        if (type[i] < 0x20 || type[i] > 0x7E) return false;
    }
    return true;
}

// A box type as messages show it: the input's bytes where they are
// printable, the others (a damaged type) as \xNN, so a console never
// receives control bytes from the input; the backslash too, so what is
// shown reads back one way.
NBString nameOf(uint32_t type);

}  // namespace mp4
}  // namespace orx
