#pragma once

// What a configuration file can hold so that the configuration reader takes
// it back unchanged. The writer asks here about every text it emits, so that
// a write-back never leaves a file that the reader refuses or reads as
// another tree.

#include "core/NBString.h"

namespace NBXmlText {

enum class Kind {
    // An element's tag or an attribute's name.
    Name,
    // An element's text or an attribute's value, written escaped.
    Content,
    // The text between "<!--" and "-->".
    Comment,
};

// Whether the reader takes the text, written as that kind, back unchanged;
// apart from the line ends inside an element's text outside a CDATA
// section, which the reader drops on purpose (a text wrapped over lines
// reads as one line).
bool carries(NBString const& text, Kind kind);

}  // namespace NBXmlText
