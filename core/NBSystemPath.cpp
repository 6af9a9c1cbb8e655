/*
 * Converts between wide path strings and the bytes the system takes, in a form that carries any
 * byte name both ways. A byte that does not start well-formed UTF-8 becomes one of the characters
 * 0xDC80 to 0xDCFF (0xDC00 plus the byte). Turning a path back into bytes makes each such
 * character its byte again, so a name with byte 0xFF reads as the character 0xDCFF and is written
 * as 0xFF. A path holding a zero character, any other surrogate, or a value above 0x10FFFF has no
 * bytes and is marked invalid.
 */
#include "core/NBSystemPath.h"

#include <cstring>

namespace {

// Escapes cover the bytes 0x80 to 0xFF, the only bytes that can fail to start a sequence.
const wchar_t kFirstEscape = 0xDC80;
const wchar_t kLastEscape = 0xDCFF;
const wchar_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the well-formed UTF-8 sequence at `bytes` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the lead byte starts none.
std::size_t wellFormedLength(unsigned char const* bytes, std::size_t available) {
    unsigned char const lead = bytes[0];
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 are left out, since they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Example: E0 80 80 would be an overlong zero and fails the 0xA0 floor.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // U+D800 to U+DFFF are not characters
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Only the second byte has a narrowed range; the bytes after it need only be continuation
    // bytes.
    if (length > available || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(bytes[i])) {
            return 0;
        }
    }
    return length;
}

// Expects a length already checked by wellFormedLength.
wchar_t decodeSequence(unsigned char const* bytes, std::size_t length) {
    static unsigned char const payloadMasks[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned int code = bytes[0] & payloadMasks[length];
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    return static_cast<wchar_t>(code);
}

// Appends the bytes that `ch` stands for; false when it stands for none. The
// zero character stands for none: the system would read the name as ending
// there, and so act on another file.
bool appendBytes(wchar_t ch, std::string& out) {
    unsigned int const code = static_cast<unsigned int>(ch);
    if (code == 0) {
        return false;
    }
    int const escaped = NBSystemPath::escapedByte(ch);
    // Escapes are tested before the surrogate check below, so they turn back into their byte while
    // other surrogates fail.
    if (escaped >= 0) {
        out += static_cast<char>(escaped);
        return true;
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // Example: 0xE9 gives 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        if (code >= 0xD800 && code <= 0xDFFF) {
            return false;
        }
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        return false;
    }
    return true;
}

}  // namespace

NBSystemPath::NBSystemPath(NBString const& path) {
    wchar_t const* text = path.c_str();
    int const length = path.length();
    // Reserves at least one byte per character; longer sequences grow the string as needed.
    m_bytes.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        if (!appendBytes(text[i], m_bytes)) {
            // A path that cannot be written leaves no partial bytes behind.
            m_bytes.clear();
            m_valid = false;
            return;
        }
    }
}

int NBSystemPath::escapedByte(wchar_t ch) {
    return ch >= kFirstEscape && ch <= kLastEscape ? static_cast<int>(ch - kEscapeBase) : -1;
}

NBString NBSystemPath::toNBString(char const* bytes) {
    return bytes != nullptr ? toNBString(bytes, std::strlen(bytes)) : NBString();
}

NBString NBSystemPath::toNBString(char const* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) {
        return NBString();
    }
    std::wstring text;
    text.reserve(length);
    unsigned char const* at = reinterpret_cast<unsigned char const*>(bytes);
    unsigned char const* const end = at + length;
    while (at < end) {
        std::size_t const sequence = wellFormedLength(at, static_cast<std::size_t>(end - at));
        if (sequence == 0) {
            // The byte becomes its escape character and scanning resumes at the next byte, so the
            // bytes a, 0xFF, b become a, 0xDCFF, b.
            text += static_cast<wchar_t>(kEscapeBase + *at);
            ++at;
        } else {
            text += decodeSequence(at, sequence);
            at += sequence;
        }
    }
    // The length is passed on, so a zero byte decoded as a zero character stays in the text.
    return NBString(text.c_str(), static_cast<long>(text.size()));
}
