// Stream URLs and the text functions that go with them. A text either parses
// or is refused with InvalidURLException, the same through URL and parseURI;
// a proxy chain is followed to its end or refused; each escaper leaves only
// its class and escapes, and its escapes decode back to the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "fuzz/FuzzCheck.h"
#include "net/URL.h"

using orx::util::InvalidURLException;
using orx::util::URL;

namespace {

bool isHex(wchar_t ch) { return (ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f'); }

int hexValue(char ch) { return ch <= '9' ? ch - '0' : ch - 'a' + 10; }

void parse(NBString const& text) {
    NBString protocol, host, app, inst, raw;
    int port = 0;
    bool relative = false;
    bool const parsed = URL::parseURI(text, &protocol, &host, &port, &app, &inst, &raw, &relative);
    try {
        URL const url(text);
        FUZZ_CHECK(parsed);
        FUZZ_CHECK(protocol == url.getProtocol() && host == url.getHost() && port == url.getPort());
        FUZZ_CHECK(app == url.getAppName() && inst == url.getInst() && raw == url.getAppInstRaw());
        FUZZ_CHECK(relative == url.isRelativeURL());
        FUZZ_CHECK(!url.getProtocol().isEmpty() && !url.getHost().isEmpty() && url.getPort() != 0);
        url.getAppInstQuery();
        url.isWispURL();
        url.getQueryArg(url.getAppName());
        try {
            url.getDestinationURL();
        } catch (InvalidURLException const&) {
        }
        try {
            url.getNextProxy();
        } catch (InvalidURLException const&) {
        }
    } catch (InvalidURLException const& refused) {
        FUZZ_CHECK(!parsed);
        FUZZ_CHECK(refused.getURL() == text);
    }
}

void texts(NBString const& text) {
    NBString const args = URL::getURIArgs(text);
    NBString const resource = URL::getURIResource(text);
    FUZZ_CHECK(text == (text.indexOf(L'?') == -1 ? resource : resource + L"?" + args));
    URL::normalizeAgent(text);
    URL::getSWFHost(text);
    for (unsigned int charClass = 1; charClass <= 32; charClass <<= 1) {
        URL::isValidStreamURI(text, charClass);
    }
}

void escapeURI(NBString const& text) {
    NBString escaped = text;
    FUZZ_CHECK(URL::escapeURI(escaped));
    bool narrow = true;
    for (int i = 0; i < text.length(); ++i) {
        narrow = narrow && text.charAt(i) < 0x100;
    }
    for (int i = 0; i < escaped.length(); ++i) {
        wchar_t const ch = escaped.charAt(i);
        FUZZ_CHECK(URL::isInCharClass(ch, URL::kURIChars) || ch == L'%');
        if (ch == L'%') {
            FUZZ_CHECK(i + 2 < escaped.length() && isHex(escaped.charAt(i + 1)) && isHex(escaped.charAt(i + 2)));
        }
    }
    if (narrow) {
        FUZZ_CHECK(escaped.unescape() == text);
    }
}

void escapeRFC3986(NBMBString const& bytes) {
    NBMBString escaped = bytes;
    FUZZ_CHECK(URL::escape_RFC_3986(escaped));
    std::string back;
    for (int i = 0; i < escaped.size(); ++i) {
        char const ch = escaped.c_str()[i];
        if (ch == '%') {
            FUZZ_CHECK(i + 2 < escaped.size() && isHex(escaped.c_str()[i + 1]) && isHex(escaped.c_str()[i + 2]));
            back += static_cast<char>(hexValue(escaped.c_str()[i + 1]) * 16 + hexValue(escaped.c_str()[i + 2]));
            i += 2;
        } else {
            FUZZ_CHECK(URL::isInCharClass(static_cast<unsigned char>(ch), URL::kUnreservedChars));
            back += ch;
        }
    }
    FUZZ_CHECK(back == std::string(bytes.c_str(), static_cast<size_t>(bytes.size())));
}

void escapeXML(NBMBString const& bytes) {
    static char const* const entities[][2] = {
        {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    NBMBString escaped = bytes;
    FUZZ_CHECK(URL::escape_XML_chars(escaped));
    std::string const out(escaped.c_str(), static_cast<size_t>(escaped.size()));
    std::string back;
    for (size_t i = 0; i < out.size();) {
        FUZZ_CHECK(out[i] != '"' && out[i] != '\'' && out[i] != '<' && out[i] != '>');
        if (out[i] != '&') {
            back += out[i++];
            continue;
        }
        bool known = false;
        for (auto const& entity : entities) {
            if (out.compare(i, std::char_traits<char>::length(entity[0]), entity[0]) == 0) {
                back += entity[1];
                i += std::char_traits<char>::length(entity[0]);
                known = true;
                break;
            }
        }
        FUZZ_CHECK(known);
    }
    FUZZ_CHECK(back == std::string(bytes.c_str(), static_cast<size_t>(bytes.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    char const* const bytes = reinterpret_cast<char const*>(data);
    // Up to the first zero: the texts are zero-terminated.
    size_t const length = std::char_traits<char>::length(std::string(bytes, size).c_str());
    NBString const text(bytes, static_cast<long>(length));
    parse(text);
    texts(text);
    escapeURI(text);
    NBMBString const narrow(bytes, static_cast<long>(length));
    escapeRFC3986(narrow);
    escapeXML(narrow);
    return 0;
}
