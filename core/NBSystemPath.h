#pragma once

// File names are bytes: the system takes any byte but '\0' and '/' in a name,
// whatever the locale says. A path travels inside the system as an NBString
// and reaches the system through this class, which maps it without loss:
// valid UTF-8 becomes the characters it encodes, and every other byte b
// (0x80 to 0xFF) becomes the reserved code point U+DC00 + b, a lone low
// surrogate that no valid UTF-8 decodes to. Encoding restores those bytes, so
// any name read from the system or the command line goes back byte for byte,
// in every locale.
//
// This is the one rule for names. Wherever a name is held as bytes (a byte
// string, a Boost path, a plug-in's path, a child's argument) it holds these
// bytes, never the lenient UTF-8 of the text types (NBString(char const*),
// toMultiByte), which reads ED B3 AD as the escape of the byte ED and would
// give two names one file.
//
// A text holding a character that no byte sequence decodes to (another lone
// surrogate, a value above U+10FFFF) or a zero character (which no name
// holds, and which would end the name early) has no byte form: it is
// invalid, and callers refuse it with EILSEQ instead of using some other name.

#include <cerrno>
#include <cstddef>
#include <string>

#include "core/NBString.h"

class NBSystemPath {
public:
    explicit NBSystemPath(NBString const& path);

    bool isValid() const { return m_valid; }
    // The path's bytes; the empty text when the path is invalid.
    char const* c_str() const { return m_bytes.c_str(); }
    std::string const& bytes() const { return m_bytes; }

    // The path that the system's bytes name.
    static NBString toNBString(char const* bytes);
    static NBString toNBString(char const* bytes, std::size_t length);

    // The byte that `ch` carries when it stands for a byte that is not
    // UTF-8, else -1.
    static int escapedByte(wchar_t ch);

    // Runs `call` with the path's bytes; an invalid path never reaches the
    // system: the result is `failure` with errno EILSEQ.
    template <class Result, class Call>
    static Result apply(NBString const& path, Result failure, Call call) {
        NBSystemPath const system(path);
        if (!system.isValid()) {
            errno = EILSEQ;
            return failure;
        }
        return call(system.c_str());
    }

private:
    std::string m_bytes;
    bool m_valid = true;
};
