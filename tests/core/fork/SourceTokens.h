#pragma once

// The tokens of a C or C++ source as the compiler's first phases see them:
// lines joined at a backslash-newline, comments dropped, literals whole, and
// the header name of an #include as one token.

#include <string>
#include <vector>

namespace plainlocks {

enum class Kind { Identifier, Punct, Literal, HeaderName };

struct Token {
    Kind kind;
    std::string text;
    int line;
    bool startsLine;  // first token of a logical line: a directive may start here
};

std::vector<Token> tokenize(std::string const& source);

}  // namespace plainlocks
