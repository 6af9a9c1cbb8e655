/*
 * Turns C or C++ source text into tokens. The Lexer constructor first joins backslash-newline
 * continuations into m_text, and m_lines keeps the original line of each kept character. tokens()
 * then walks m_text with the cursor m_at, skipping whitespace and comments, and calls next() for
 * each token. next() moves m_at past one header name, literal, identifier or punctuator and
 * returns its kind; tokens() takes the text between the old and new cursor. startsLine marks the
 * first token after a newline, which afterInclude uses to spot the header name of a directive.
 */
#include "SourceTokens.h"

#include <cctype>
#include <cstring>
#include <set>

namespace plainlocks {
namespace {

// A dollar sign is accepted as well as letters and underscore, so a$b is one identifier.
bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

bool isIdentifierChar(char c) {
    return isIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0;
}

class Lexer {
public:
    // Example: the four characters a, backslash, newline, b give m_text "ab" and m_lines {1, 2},
    // since the joined newline still counts a line.
    explicit Lexer(std::string const& raw) {
        // Backslash-newline joins lines before anything else reads the text.
        int line = 1;
        m_text.reserve(raw.size());
        m_lines.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Only a backslash directly followed by LF or CRLF joins lines. A backslash as the
            // last character compares past the end and fails both tests, so it is kept.
            if (raw[i] == '\\' && (raw.compare(i + 1, 1, "\n") == 0 || raw.compare(i + 1, 2, "\r\n") == 0)) {
                // Moves past the newline, 1 or 2 characters, so the loop's ++i lands on the first
                // character of the next physical line.
                i += raw[i + 1] == '\r' ? 2 : 1;
                ++line;
                continue;
            }
            m_text += raw[i];
            // m_lines stays index for index with m_text, so a token's line is read at its start
            // offset.
            m_lines.push_back(line);
            if (raw[i] == '\n') {
                ++line;
            }
        }
    }

    std::vector<Token> tokens() {
        std::vector<Token> out;
        out.reserve(m_text.size() / 4);
        // True at the start so a directive on the first line of the file is recognised.
        bool startsLine = true;
        while (m_at < m_text.size()) {
            char const c = m_text[m_at];
            if (c == '\n') {
                startsLine = true;
                ++m_at;
            } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
                ++m_at;
            } else if (startsWith("//")) {
                // Stops on the newline instead of past it, so the newline branch still runs and
                // marks the next token as starting a line.
                skipTo("\n", false);
            } else if (startsWith("/*")) {
                // An unclosed block comment swallows the rest of the text.
                skipTo("*/", true);
            } else {
                std::size_t const start = m_at;
                Kind const kind = next(out);
                // The token's line is the line of its first character, even when a raw literal or
                // joined line spans several.
                out.push_back(Token{kind, m_text.substr(start, m_at - start), m_lines[start], startsLine});
                startsLine = false;
            }
        }
        return out;
    }

private:
    bool startsWith(char const* text) const { return m_text.compare(m_at, std::strlen(text), text) == 0; }

    void skipTo(char const* end, bool past) {
        std::size_t const found = m_text.find(end, m_at + 2);
        m_at = found == std::string::npos ? m_text.size() : found + (past ? std::strlen(end) : 0);
    }

    // Needs the previous two tokens to be a line-starting "#" and include, include_next or import;
    // only then is a following '<' read as a header name.
    bool afterInclude(std::vector<Token> const& out) const {
        std::size_t const n = out.size();
        return n >= 2 && out[n - 2].text == "#" && out[n - 2].startsLine &&
               (out[n - 1].text == "include" || out[n - 1].text == "include_next" || out[n - 1].text == "import");
    }

    void quoted(char quote) {
        // A backslash skips the character after it, so \" inside a string does not close it.
        for (++m_at; m_at < m_text.size() && m_text[m_at] != quote && m_text[m_at] != '\n'; ++m_at) {
            if (m_text[m_at] == '\\') {
                ++m_at;
            }
        }
        // An unclosed literal ends with its line, which still ends there.
        if (m_at < m_text.size() && m_text[m_at] == quote) {
            ++m_at;
        }
    }

    void raw() {
        std::size_t const open = m_text.find('(', m_at);
        if (open == std::string::npos) {
            m_at = m_text.size();
            return;
        }
        // The closing sequence is ')' plus the delimiter between the quote and '(' plus a quote.
        // Example: R"x(a)")x" closes only at )x", so the )" inside is text.
        std::string const close = ")" + m_text.substr(m_at + 1, open - m_at - 1) + "\"";
        std::size_t const end = m_text.find(close, open);
        m_at = end == std::string::npos ? m_text.size() : end + close.size();
    }

    Kind next(std::vector<Token> const& out) {
        char const c = m_text[m_at];
        // Ends just after the first '>' or newline, so <vector> is one HeaderName token. Elsewhere
        // '<' falls through to punctuation.
        if (c == '<' && afterInclude(out)) {
            std::size_t const end = m_text.find_first_of(">\n", m_at);
            m_at = end == std::string::npos ? m_text.size() : end + 1;
            return Kind::HeaderName;
        }
        if (c == '"' || c == '\'') {
            quoted(c);
            return Kind::Literal;
        }
        // A leading '.' counts as a number only when a digit follows, so .5 is a literal and a.b
        // is three tokens.
        if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
            (c == '.' && std::isdigit(static_cast<unsigned char>(m_text[m_at + 1])) != 0)) {
            // Digit separators and exponent signs belong to the number.
            for (++m_at; m_at < m_text.size(); ++m_at) {
                char const d = m_text[m_at];
                // A sign belongs to the number only right after e, E, p or P. So 1e+5 and 0x1p-3
                // are single literals, but 1+5 is three tokens.
                bool const sign = (d == '+' || d == '-') && std::strchr("eEpP", m_text[m_at - 1]) != nullptr;
                // Identifier characters, dots and quotes continue the number, so 1'000'000, 0xFFu
                // and 1.5f are each one token.
                if (!isIdentifierChar(d) && d != '.' && d != '\'' && !sign) {
                    break;
                }
            }
            return Kind::Literal;
        }
        if (isIdentifierStart(c)) {
            std::size_t const start = m_at;
            while (m_at < m_text.size() && isIdentifierChar(m_text[m_at])) {
                ++m_at;
            }
            std::string const word = m_text.substr(start, m_at - start);
            // A prefix counts only when the quote follows at once, e.g. u8"x" or LR"(y)". Any
            // other word before a quote stays an identifier, and the string is lexed as the next
            // token.
            if (m_at < m_text.size() && m_text[m_at] == '"') {
                static std::set<std::string> const rawPrefixes = {"R", "u8R", "uR", "UR", "LR"};
                static std::set<std::string> const prefixes = {"u8", "u", "U", "L"};
                if (rawPrefixes.count(word) != 0) {
                    raw();
                    return Kind::Literal;
                }
                if (prefixes.count(word) != 0) {
                    quoted('"');
                    return Kind::Literal;
                }
            }
            return Kind::Identifier;
        }
        // Only these three pairs are joined. Every other punctuator is one character, so << or +=
        // comes out as two Punct tokens.
        for (char const* pair : {"::", "->", "##"}) {
            if (startsWith(pair)) {
                m_at += 2;
                return Kind::Punct;
            }
        }
        ++m_at;
        return Kind::Punct;
    }

    std::string m_text;
    std::vector<int> m_lines;
    std::size_t m_at = 0;
};

}  // namespace

// A fresh Lexer per call, so no cursor or text is shared between calls.
std::vector<Token> tokenize(std::string const& source) {
    return Lexer(source).tokens();
}

}  // namespace plainlocks
