#pragma once

// How one value becomes one field of a record line, so that a reader that
// splits the line at the log's delimiter finds every field in its place.

#include "core/NBString.h"

namespace KRSRecordField {

// The character that stands for the delimiter in a field that is not quoted:
// an underscore, as stored logs and their readers know it, or a full stop
// for a log whose delimiter is the underscore. The configuration never takes
// a full stop for a delimiter, and a field of "-" alone would read as no
// value.
wchar_t delimiterStandIn(NBString const& delimiter);

// The value with every character made a space that may end a line for some
// reader of the log or drive a terminal that shows it: the controls (C0,
// DEL, C1), the Unicode line and paragraph separators, and wide values that
// are no character. One call gives one line; every field of every record
// form passes through it.
NBString oneLine(NBString value);

// One field of an event record. After oneLine, a value that holds the
// delimiter is either quoted (quoting on) or has each delimiter replaced by
// its stand-in (quoting off). With quoting on, a value that begins with
// a double quote is quoted too, as a reader would take it for a quoted
// field. A quoted field is the value between double quotes, with a backslash
// before every double quote and every backslash of the value; a value that
// is already one whole quoted field (as the quoting of a generic provider
// makes it) stays as it is.
NBString eventField(NBString const& value, NBString const& delimiter, bool quote);

}  // namespace KRSRecordField
