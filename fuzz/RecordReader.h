#pragma once

// A reader of server-log records, written apart from the code that makes
// them: splits a line at every delimiter. With quoting, a field that begins
// with a double quote runs to the next double quote that no backslash
// escapes, a backslash stands for the character after it, and the closing
// quote ends the field.

#include <algorithm>
#include <string>
#include <vector>

namespace recordreader {

// The line without its terminator; false when it does not end with it.
template <class Text>
bool stripTerminator(Text& line, Text const& terminator) {
    size_t const size = line.size();
    if (size < terminator.size() || line.compare(size - terminator.size(), terminator.size(), terminator) != 0) {
        return false;
    }
    line.resize(size - terminator.size());
    return true;
}

// Whether the bytes, as the log file holds them, are text that stays on one
// line for every reader: well-formed UTF-8 (shortest forms, no surrogate,
// nothing above U+10FFFF) without a control character (C0, DEL, C1) or a
// line or paragraph separator.
bool isOneLineText(std::string const& bytes);

// False for a line that breaks these rules. Wide lines as the log builds
// them, or narrow ones as a test reads them back from the file.
template <class Text>
bool split(Text const& line, typename Text::value_type delimiter, bool quoting, std::vector<Text>& fields) {
    using Char = typename Text::value_type;
    fields.clear();
    size_t at = 0;
    for (;;) {
        Text field;
        if (quoting && at < line.size() && line[at] == Char('"')) {
            bool closed = false;
            for (++at; at < line.size() && !closed; ++at) {
                if (line[at] == Char('\\') && at + 1 < line.size()) {
                    field += line[++at];
                } else if (line[at] == Char('"')) {
                    closed = true;
                } else {
                    field += line[at];
                }
            }
            if (!closed || (at < line.size() && line[at] != delimiter)) {
                return false;
            }
        } else {
            size_t const end = std::min(line.find(delimiter, at), line.size());
            field = line.substr(at, end - at);
            at = end;
        }
        fields.push_back(field);
        if (at == line.size()) {
            return true;
        }
        ++at;
    }
}

}  // namespace recordreader
