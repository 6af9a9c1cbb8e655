#pragma once

// A reader of server-log records, written apart from the code that makes
// them: splits a line at every delimiter. With quoting, a field that begins
// with a double quote runs to the next double quote that no backslash
// escapes, a backslash stands for the character after it, and the closing
// quote ends the field.

#include <string>
#include <vector>

namespace recordreader {

// The line without its terminator; false when it does not end with it.
bool stripTerminator(std::wstring& line, std::wstring const& terminator);

// False for a line that breaks these rules.
bool split(std::wstring const& line, wchar_t delimiter, bool quoting, std::vector<std::wstring>& fields);

}  // namespace recordreader
