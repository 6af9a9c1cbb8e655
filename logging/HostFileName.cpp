#include "logging/HostFileName.h"

#include <cstdint>

#include "core/NBSystemPath.h"

namespace {

uint32_t codeOf(wchar_t ch) { return static_cast<uint32_t>(ch); }

// A wide value that no bytes of a name stand for.
bool hasNoBytes(wchar_t ch) { return !NBSystemPath(NBString(ch)).isValid(); }

bool needsEscape(wchar_t ch, bool escapeByteStandIns) {
    switch (ch) {
        case L'%':
        case L'/':
        case L'\\':
        case L':':
        case L'*':
        case L'?':
        case L'"':
        case L'<':
        case L'>':
        case L'|':
        case 0x7f:
            return true;
        default:
            return codeOf(ch) < 0x20 || hasNoBytes(ch) || (escapeByteStandIns && NBSystemPath::escapedByte(ch) >= 0);
    }
}

void appendEscaped(NBString& out, wchar_t ch) {
    char bytes[7];
    int count = 0;
    if (ch >= 0) {
        count = _WideCharToUTF8(ch, bytes, sizeof bytes);
    } else {
        // No UTF-8 form begins with 0xFE, and six bytes of six bits hold
        // every 32-bit value.
        uint32_t bits = codeOf(ch);
        count = sizeof bytes;
        for (int i = count - 1; i > 0; --i) {
            bytes[i] = static_cast<char>(0x80 | (bits & 0x3F));
            bits >>= 6;
        }
        bytes[0] = static_cast<char>(0xFE);
    }
    for (int i = 0; i < count; ++i) {
        out += NBString::formatString(L"%%%02X", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    }
}

NBString escapedName(NBString const& host, bool escapeByteStandIns) {
    NBString name;
    for (int i = 0; i < host.length(); ++i) {
        wchar_t const ch = host.charAt(i);
        if (needsEscape(ch, escapeByteStandIns)) {
            appendEscaped(name, ch);
        } else {
            name += ch;
        }
    }
    return name;
}

// Whether the system reads the name's bytes back as the name: stand-ins for
// bytes next to each other may join into a character, and give two hosts
// one folder.
bool readsBackAsItself(NBString const& name) {
    NBSystemPath const system(name);
    return NBSystemPath::toNBString(system.bytes().data(), system.bytes().size()) == name;
}

// A name of one or two dots, told by every character: a host that holds a
// zero character is no such name, however it starts.
bool isDotName(NBString const& host) {
    int const count = host.length();
    return (count == 1 || count == 2) && host.charAt(0) == L'.' && host.charAt(count - 1) == L'.';
}

}  // namespace

NBString hostFileName(NBString const& host) {
    if (host.length() == 0) {
        return NBString(L"%");
    }
    if (isDotName(host)) {
        NBString name;
        for (int i = 0; i < host.length(); ++i) {
            appendEscaped(name, L'.');
        }
        return name;
    }
    NBString const name = escapedName(host, false);
    return readsBackAsItself(name) ? name : escapedName(host, true);
}
