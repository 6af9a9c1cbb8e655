// Stream URLs and the text functions that go with them. A text either parses
// or is refused with InvalidURLException, and where the generic URI syntax
// and the stream URL's grammar meet, the parts are those of an independent
// reading of the text made here; a proxy chain is followed to its end or
// refused; each escaper leaves only its class and escapes, and its escapes
// decode back to the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "fuzz/FuzzCheck.h"
#include "net/SockAddrStore.h"
#include "net/URL.h"

using orx::util::InvalidURLException;
using orx::util::URL;

namespace {

bool isHex(wchar_t ch) { return (ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f'); }

int hexValue(char ch) { return ch <= '9' ? ch - '0' : ch - 'a' + 10; }

std::wstring wide(NBString const& text) { return std::wstring(text.c_str(), static_cast<size_t>(text.length())); }

bool contains(std::wstring const& text, wchar_t const* part) { return text.find(part) != std::wstring::npos; }

// The generic URI syntax's split of a text into scheme ":" ["//" authority]
// path ["?" query] ["#" fragment], and of the authority into [userinfo "@"]
// host [":" port], with an IP literal in brackets as the host.
struct GenericURI {
    bool hasScheme = false;
    std::wstring scheme;
    bool hasAuthority = false;
    std::wstring authority;
    std::wstring path;
    bool hasQuery = false;
    std::wstring query;
    bool hasFragment = false;

    // The authority's parts; wellFormed false when the authority holds
    // characters outside the syntax's, a second '@', a bracket outside an
    // IP literal or a port that is not all digits.
    bool wellFormed = false;
    bool hasUserinfo = false;
    std::wstring userinfo;
    std::wstring host;
    bool hasPort = false;
    std::wstring port;
};

bool isAuthorityChar(wchar_t ch) {
    return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') ||
           (ch != 0 && std::wstring(L"-._~%!$&'()*+,;=:@[]").find(ch) != std::wstring::npos);
}

void readAuthority(GenericURI& uri) {
    std::wstring rest = uri.authority;
    for (wchar_t ch : rest) {
        if (!isAuthorityChar(ch)) {
            return;
        }
    }
    size_t const at = rest.find(L'@');
    if (at != std::wstring::npos) {
        uri.hasUserinfo = true;
        uri.userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (rest.find(L'@') != std::wstring::npos || uri.userinfo.find_first_of(L"[]") != std::wstring::npos) {
            return;
        }
    }
    size_t hostEnd = 0;
    if (!rest.empty() && rest[0] == L'[') {
        size_t const close = rest.find(L']');
        if (close == std::wstring::npos) {
            return;
        }
        hostEnd = close + 1;
    } else {
        hostEnd = std::min(rest.find(L':'), rest.size());
    }
    uri.host = rest.substr(0, hostEnd);
    if (hostEnd < rest.size()) {
        if (rest[hostEnd] != L':') {
            return;
        }
        uri.hasPort = true;
        uri.port = rest.substr(hostEnd + 1);
    }
    bool const literal = !uri.host.empty() && uri.host[0] == L'[';
    if (uri.host.find(L'[', 1) != std::wstring::npos || (!literal && contains(uri.host, L"]"))) {
        return;
    }
    for (wchar_t ch : uri.port) {
        if (ch < L'0' || ch > L'9') {
            return;
        }
    }
    uri.wellFormed = true;
}

GenericURI readGeneric(std::wstring const& text) {
    GenericURI uri;
    std::wstring rest = text;
    size_t const schemeEnd = rest.find_first_of(L":/?#");
    if (schemeEnd != std::wstring::npos && schemeEnd > 0 && rest[schemeEnd] == L':') {
        uri.hasScheme = true;
        uri.scheme = rest.substr(0, schemeEnd);
        rest = rest.substr(schemeEnd + 1);
    }
    if (rest.compare(0, 2, L"//") == 0) {
        uri.hasAuthority = true;
        size_t const end = std::min(rest.find_first_of(L"/?#", 2), rest.size());
        uri.authority = rest.substr(2, end - 2);
        rest = rest.substr(end);
        readAuthority(uri);
    }
    size_t const fragment = rest.find(L'#');
    if (fragment != std::wstring::npos) {
        uri.hasFragment = true;
        rest = rest.substr(0, fragment);
    }
    size_t const query = rest.find(L'?');
    if (query != std::wstring::npos) {
        uri.hasQuery = true;
        uri.query = rest.substr(query + 1);
        rest = rest.substr(0, query);
    }
    uri.path = rest;
    return uri;
}

// What a stream URL holds: absent from a text that is refused.
struct StreamParts {
    bool parsed = false;
    std::wstring protocol;
    std::wstring authority;
    std::wstring host;
    int port = -1;
    std::wstring appInstRaw;
    std::wstring query;
    bool relative = false;
};

// The value a text of digits states, or -1 for one above the largest port.
long portValue(std::wstring const& digits) {
    long value = 0;
    for (wchar_t ch : digits) {
        value = value * 10 + (ch - L'0');
        if (value > 65535) {
            return -1;
        }
    }
    return value;
}

// The stream URL that the generic reading of a text without a fragment tells of,
// where the two grammars meet; false where the stream grammar reads the text
// its own way: from a "://", ":/" or "::" that follows no generic scheme (a
// protocol "a/b" of "a/b://c"), from a later separator than the scheme's, or
// an authority that is not well formed (the stream grammar trims blanks off
// host and port). The host and port are split as the process splits them
// without IPv6 mode, which the harness never turns on.
bool expectedParts(GenericURI const& uri, std::wstring const& text, StreamParts& expected) {
    std::wstring const hostPath = text.substr(0, text.find(L'?'));
    std::wstring const& path = uri.path;
    expected.query = uri.query;
    if (uri.hasScheme && uri.hasAuthority) {
        if (!uri.wellFormed && !uri.authority.empty()) {
            return false;
        }
        expected.protocol = uri.scheme;
        expected.authority = uri.authority;
        // The first ':' of the authority parts host and port: a userinfo
        // stays in the host, and one with a ':' or an IP literal with one
        // leaves a port that is no number.
        bool const colonBeforePort = (uri.hasUserinfo && contains(uri.userinfo, L":")) || contains(uri.host, L":");
        expected.host = uri.hasUserinfo ? uri.userinfo + L"@" + uri.host : uri.host;
        long const port = uri.hasPort ? portValue(uri.port) : 0;
        if (uri.authority.empty() || colonBeforePort || expected.host.empty() || port < 0) {
            return true;
        }
        // No port and port 0 alike are -1.
        expected.port = port == 0 ? -1 : static_cast<int>(port);
        expected.appInstRaw = path.empty() ? path : path.substr(1);
    } else if (uri.hasScheme && !contains(hostPath, L"://") && path.compare(0, 1, L"/") == 0) {
        expected.protocol = uri.scheme;
        expected.relative = true;
        expected.host = wide(SockAddrStore::localHost());
        expected.appInstRaw = path.substr(1);
    } else if (uri.hasScheme && !contains(hostPath, L"://") && !contains(hostPath, L":/") &&
               path.compare(0, 1, L":") == 0) {
        size_t const slash = path.find(L'/');
        if (slash == std::wstring::npos) {
            return true;
        }
        std::wstring const digits = path.substr(1, slash - 1);
        for (wchar_t ch : digits) {
            if (ch < L'0' || ch > L'9') {
                return true;
            }
        }
        long const port = portValue(digits);
        if (digits.empty() || port <= 0) {
            return true;
        }
        expected.protocol = uri.scheme;
        expected.relative = true;
        expected.host = wide(SockAddrStore::localHost());
        expected.port = static_cast<int>(port);
        expected.appInstRaw = path.substr(slash + 1);
    } else if (contains(hostPath, L"://") || contains(hostPath, L":/") || contains(hostPath, L"::")) {
        return false;
    } else {
        return true;
    }
    expected.parsed = true;
    return true;
}

// The parts of a stream URL, or nothing when the text is refused.
StreamParts partsOf(NBString const& text) {
    StreamParts parts;
    try {
        URL const url(text);
        parts.parsed = true;
        parts.protocol = wide(url.getProtocol());
        parts.authority = wide(url.getAuthority());
        parts.host = wide(url.getHost());
        parts.port = url.getPort();
        parts.appInstRaw = wide(url.getAppInstRaw());
        parts.query = wide(url.getQuery());
        parts.relative = url.isRelativeURL();
    } catch (InvalidURLException const& refused) {
        FUZZ_CHECK(refused.getURL() == text);
    }
    return parts;
}

bool operator==(StreamParts const& a, StreamParts const& b) {
    if (!a.parsed || !b.parsed) {
        return a.parsed == b.parsed;
    }
    return a.protocol == b.protocol && a.authority == b.authority && a.host == b.host && a.port == b.port &&
           a.appInstRaw == b.appInstRaw && a.query == b.query && a.relative == b.relative;
}

std::wstring withoutHashes(std::wstring text) {
    for (wchar_t& ch : text) {
        ch = ch == L'#' ? L'~' : ch;
    }
    return text;
}

StreamParts withoutHashes(StreamParts parts) {
    for (std::wstring* part : {&parts.protocol, &parts.authority, &parts.host, &parts.appInstRaw, &parts.query}) {
        *part = withoutHashes(*part);
    }
    return parts;
}

// The stream URL of a text against the generic reading of it.
void compareWithGeneric(std::wstring const& text, StreamParts const& parts) {
    GenericURI const uri = readGeneric(text);
    if (uri.hasFragment) {
        // A stream URL has no fragment: its '#' is a character like any other.
        std::wstring const plain = withoutHashes(text);
        StreamParts const plainParts = partsOf(NBString(plain.data(), static_cast<long>(plain.size())));
        FUZZ_CHECK(withoutHashes(parts) == plainParts);
        compareWithGeneric(plain, plainParts);
        return;
    }
    StreamParts expected;
    if (expectedParts(uri, text, expected)) {
        FUZZ_CHECK(parts == expected);
    }
}

// What every parsed URL holds together: the application and instance of its
// raw path, the text before the query, the text itself.
void checkWhole(URL const& url, std::wstring const& text) {
    std::wstring const raw = wide(url.getAppInstRaw());
    size_t const slash = raw.find(L'/');
    std::wstring const app = raw.substr(0, slash);
    std::wstring const inst = slash == std::wstring::npos ? std::wstring() : raw.substr(slash + 1);
    FUZZ_CHECK(wide(url.getAppName()) == app);
    std::wstring const defaultInst = wide(URL::kDefaultInstName);
    FUZZ_CHECK(wide(url.getInst()) == (app.empty() ? std::wstring() : inst.empty() ? defaultInst : inst));
    FUZZ_CHECK(wide(url.getAppInst()) == app + L"/" + wide(url.getInst()));
    FUZZ_CHECK(wide(url.getHostPath()) == text.substr(0, text.find(L'?')));
    FUZZ_CHECK(wide(url.getStrURL()) == text);
}

void parse(NBString const& text) {
    std::wstring const whole = wide(text);
    StreamParts const parts = partsOf(text);
    compareWithGeneric(whole, parts);
    NBString protocol, host, app, inst, raw;
    int port = 0;
    bool relative = false;
    FUZZ_CHECK(URL::parseURI(text, &protocol, &host, &port, &app, &inst, &raw, &relative) == parts.parsed);
    if (!parts.parsed) {
        return;
    }
    URL const url(text);
    checkWhole(url, whole);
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
