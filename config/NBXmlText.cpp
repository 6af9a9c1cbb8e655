#include "config/NBXmlText.h"

#include <expat.h>

#include <string>

namespace {

// The characters of XML 1.0; no reference can stand for any other either.
bool isXmlChar(wchar_t ch) {
    long const code = static_cast<long>(ch);
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

bool onlyXmlChars(NBString const& text) {
    wchar_t const* chars = text.c_str();
    for (int i = 0; i < text.length(); ++i) {
        if (!isXmlChar(chars[i])) {
            return false;
        }
    }
    return true;
}

// The parser keeps carriage returns in a comment as line ends, and "--"
// would end it; no reference can stand for either there.
bool isCommentText(NBString const& text) {
    std::wstring const chars(text.c_str(), static_cast<size_t>(text.length()));
    return onlyXmlChars(text) && chars.find(L'\r') == std::wstring::npos &&
           chars.find(L"--") == std::wstring::npos && (chars.empty() || chars.back() != L'-');
}

struct NameProbe {
    std::string name;
    int elements = 0;
    bool attributes = false;
};

void XMLCALL onProbeStart(void* userData, XML_Char const* name, XML_Char const** attributes) {
    NameProbe& probe = *static_cast<NameProbe*>(userData);
    probe.name = name;
    ++probe.elements;
    probe.attributes = attributes != nullptr && attributes[0] != nullptr;
}

// Which characters a name may hold, and where, is the reader's parser's
// own rule: it is asked to read an empty element of that name, which it
// must take as exactly one element of that name, without attributes.
bool isName(NBString const& text) {
    if (text.isEmpty() || !onlyXmlChars(text)) {
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return false;
    }
    NameProbe probe;
    XML_SetUserData(parser, &probe);
    XML_SetStartElementHandler(parser, onProbeStart);
    NBMBString const utf8 = text.toMultiByte();
    std::string const name(utf8.c_str(), static_cast<size_t>(utf8.size()));
    std::string const document = "<" + name + "/>";
    bool const read = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) ==
                      XML_STATUS_OK;
    XML_ParserFree(parser);
    return read && probe.elements == 1 && !probe.attributes && probe.name == name;
}

}  // namespace

bool NBXmlText::carries(NBString const& text, Kind kind) {
    switch (kind) {
    case Kind::Name:
        return isName(text);
    case Kind::Content:
        return onlyXmlChars(text);
    case Kind::Comment:
        return isCommentText(text);
    }
    return false;
}
