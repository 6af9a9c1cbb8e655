#include "logging/HostFileName.h"

namespace {

bool needsEscape(wchar_t ch) {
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
            return ch < 0x20;
    }
}

void appendEscaped(NBString& out, wchar_t ch) {
    out += NBString::formatString(L"%%%02X", static_cast<unsigned>(ch));
}

}  // namespace

NBString hostFileName(NBString const& host) {
    if (host.isEmpty()) {
        return NBString(L"%");
    }
    NBString name;
    if (host == L"." || host == L"..") {
        for (int i = 0; i < host.length(); ++i) {
            appendEscaped(name, L'.');
        }
        return name;
    }
    for (int i = 0; i < host.length(); ++i) {
        wchar_t const ch = host.charAt(i);
        if (needsEscape(ch)) {
            appendEscaped(name, ch);
        } else {
            name += ch;
        }
    }
    return name;
}
