#pragma once

#include <cstdint>

#include "core/NBString.h"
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

// A box type as messages show it: the input's bytes where they are
// printable, the others (a damaged type) as \xNN, so a console never
// receives control bytes from the input; the backslash too, so what is
// shown reads back one way.
NBString nameOf(uint32_t type);

}  // namespace mp4
}  // namespace orx
