#include "net/URL.h"

#include <string>

#include "net/NetNumber.h"
#include "net/SockAddrStore.h"

namespace orx {
namespace util {

namespace {

constexpr bool isInSet(char const* set, int ch) {
    for (; *set != 0; ++set) {
        if (*set == ch) {
            return true;
        }
    }
    return false;
}

// Letters and digits belong to all six classes (0x3f). Every other printable character gets one
// bit for each punctuation set that lists it.
constexpr uint32_t maskOf(int ch) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
        return 0x3f;
    }
    uint32_t mask = 0;
    mask |= isInSet("%+-/@_", ch) ? 1u : 0u;
    mask |= isInSet("+-/@_", ch) ? 2u : 0u;
    mask |= isInSet(" !#$%&'()+,-/;=@[]^_`{}~", ch) ? 4u : 0u;
    mask |= isInSet("!$&'()*+,-./:;=?@_", ch) ? 8u : 0u;
    mask |= isInSet("-._~", ch) ? 16u : 0u;
    mask |= isInSet(" !#$%()*+,-./:;=?@[\\]^_`{|}~\x7f", ch) ? 32u : 0u;
    return mask;
}

// One entry for each character from 0x20 to 0x7f, indexed by the character minus 0x20.
constexpr std::array<uint32_t, 96> makeTable() {
    std::array<uint32_t, 96> table{};
    for (int i = 0; i < 96; ++i) {
        table[i] = maskOf(0x20 + i);
    }
    return table;
}

// The label of the hosted proxy service whose host names isWispURL recognises.
wchar_t const* const kWispPrefixes[] = {L"rtmpt://wisp.", L"rtmps://wisp."};

wchar_t const* const kRTMPProtocols[] = {L"rtmp", L"rtmpt", L"rtmpe", L"rtmpte", L"rtmpd", L"rtmfp"};

bool startsWith(NBString const& text, wchar_t const* prefix) {
    return text.indexOf(prefix) == 0;
}

bool endsWith(NBString const& text, wchar_t ch) {
    return !text.isEmpty() && text.charAt(text.length() - 1) == ch;
}

// Returns the tail from position on; it is empty when position is at or past the end.
NBString after(NBString const& text, int position) {
    return position >= text.length() ? NBString() : text.substring(position, text.length() - position);
}

[[noreturn]] void refuse(NBString const& text) {
    throw InvalidURLException(text);
}

}  // namespace

InvalidURLException::InvalidURLException(NBString const& url) : m_url(url) {}

InvalidURLException::InvalidURLException(InvalidURLException const& other) = default;

InvalidURLException& InvalidURLException::operator=(InvalidURLException const& other) = default;

InvalidURLException::~InvalidURLException() {}

NBString const URL::kDefaultInstName(L"_definst_");

std::array<uint32_t, 96> const URL::charSetBitVectorTable = makeTable();

URL::URL() : m_port(-1), m_relative(false) {}

URL::URL(NBString const& text) : URL() {
    init(text);
}

URL::URL(URL const& other) = default;

URL& URL::operator=(URL const& other) = default;

URL::~URL() {}

void URL::init(NBString const& text) {
    *this = URL();
    m_strURL = text;
    int const question = text.indexOf(L'?');
    if (question >= 0) {
        m_query = after(text, question + 1);
        m_hostPath = text.substring(question);
    } else {
        m_hostPath = text;
    }
    NBString rest = m_hostPath;
    int const scheme = rest.indexOf(L"://");
    if (scheme >= 0) {
        m_protocol = rest.substring(scheme);
        rest = after(rest, scheme + 3);
        int const slash = rest.indexOf(L'/');
        if (slash >= 0) {
            m_authority = rest.substring(slash);
            rest = after(rest, slash + 1);
        } else {
            m_authority = rest;
            rest.clear();
        }
        if (m_authority.isEmpty()) {
            refuse(text);
        }
        NBString portText;
        bool const hasPort = SockAddrStore::parseHostPort(m_authority, m_host, portText, 0);
        // An empty port after the colon leaves the port unset, and a port of 0 is stored as -1,
        // the same as no port.
        if (hasPort && !portText.isEmpty() && !parsePortNumber(portText.c_str(), m_port)) {
            refuse(text);
        }
        if (m_port == 0) {
            m_port = -1;
        }
    } else if (rest.indexOf(L":/") >= 0) {
        int const separator = rest.indexOf(L":/");
        m_relative = true;
        m_protocol = rest.substring(separator);
        rest = after(rest, separator + 2);
        m_host = SockAddrStore::localHost();
    } else if (rest.indexOf(L"::") >= 0) {
        int const separator = rest.indexOf(L"::");
        m_relative = true;
        m_protocol = rest.substring(separator);
        rest = after(rest, separator + 2);
        m_host = SockAddrStore::localHost();
        int const slash = rest.indexOf(L'/');
        if (slash >= 0) {
            if (!parsePortNumber(rest.substring(slash).c_str(), m_port)) {
                refuse(text);
            }
            rest = after(rest, slash + 1);
        } else {
            // Without a '/' after the port, 0 is set so that the final check refuses the text:
            // "rtmp::1935" fails, while "rtmp::1935/app" passes.
            m_port = 0;
        }
    } else {
        refuse(text);
    }
    m_appInstRaw = rest;
    int const slash = rest.indexOf(L'/');
    NBString instText;
    if (slash >= 0) {
        m_appName = rest.substring(slash);
        instText = after(rest, slash + 1);
    } else {
        m_appName = rest;
    }
    if (!m_appName.isEmpty()) {
        m_inst = instText.isEmpty() ? kDefaultInstName : instText;
    }
    m_appInst = m_appName + L"/" + m_inst;
    if (m_protocol.isEmpty() || m_host.isEmpty() || m_port == 0) {
        refuse(text);
    }
}

NBString URL::getAppInstQuery() const {
    return m_query.isEmpty() ? m_appInstRaw : m_appInstRaw + L"?" + m_query;
}

NBString URL::getQueryArg(NBString const& key) const {
    return getQueryArg(m_query, key);
}

bool URL::isProxyURL() const {
    int const scheme = m_query.indexOf(L"://");
    return scheme >= 0 && isValidRemoteProtocol(m_query.substring(scheme));
}

bool URL::isWispURL() const {
    // "&wisp" counts anywhere past the first character, but "?wisp" counts only together with one
    // of the two prefixes.
    if (m_strURL.indexOf(L"&wisp") > 0) {
        return true;
    }
    for (wchar_t const* prefix : kWispPrefixes) {
        if (startsWith(m_strURL, prefix) && m_strURL.indexOf(L"?wisp") > 0) {
            return true;
        }
    }
    return false;
}

URL URL::getNextProxy() const {
    // Only a link with an empty application path and a host path ending in '/' may carry another
    // URL. Its query, unescaped, is parsed as the next link.
    if (!isProxyURL() || !m_appInstRaw.isEmpty() || !endsWith(m_hostPath, L'/')) {
        refuse(m_strURL);
    }
    NBString next(m_query);
    return URL(next.unescape());
}

URL URL::getDestinationURL() const {
    // Followed link by link rather than recursively: every link is shorter than
    // the one that carries it, but a long chain must not exhaust the stack.
    URL current(*this);
    for (;;) {
        // Every link's protocol is checked, but only the last link needs an application.
        if (!isValidRTMPProtocol(current.m_protocol)) {
            refuse(current.m_strURL);
        }
        if (!current.isProxyURL()) {
            break;
        }
        current = current.getNextProxy();
    }
    if (current.m_appName.isEmpty()) {
        refuse(current.m_strURL);
    }
    return current;
}

bool URL::parseURI(NBString const& text, NBString* protocol, NBString* host, int* port, NBString* appName,
                   NBString* inst, NBString* appInstRaw, bool* relative) {
    URL url;
    // Outputs are written only on success, and null pointers are skipped.
    try {
        url.init(text);
    } catch (InvalidURLException const&) {
        return false;
    }
    if (protocol != nullptr) {
        *protocol = url.m_protocol;
    }
    if (host != nullptr) {
        *host = url.m_host;
    }
    if (port != nullptr) {
        *port = url.m_port;
    }
    if (appName != nullptr) {
        *appName = url.m_appName;
    }
    if (inst != nullptr) {
        *inst = url.m_inst;
    }
    if (appInstRaw != nullptr) {
        *appInstRaw = url.m_appInstRaw;
    }
    if (relative != nullptr) {
        *relative = url.m_relative;
    }
    return true;
}

bool URL::isValidRTMPProtocol(NBString const& protocol) {
    for (wchar_t const* name : kRTMPProtocols) {
        if (protocol.equalsIgnoreCase(NBString(name))) {
            return true;
        }
    }
    return false;
}

bool URL::isValidRemoteProtocol(NBString const& protocol) {
    return isValidRTMPProtocol(protocol);
}

bool URL::isInCharClass(wchar_t ch, unsigned int charClass) {
    // Control characters are never in a class. Characters from 0x80 up are in a class only when it
    // includes kStreamNameWideChars.
    if (ch < 0x20) {
        return false;
    }
    if (ch >= 0x80) {
        return (charClass & kStreamNameWideChars) != 0;
    }
    return (charSetBitVectorTable[ch - 0x20] & charClass) != 0;
}

bool URL::isValidStreamURI(NBString const& text, unsigned int charClass) {
    if (text.isEmpty()) {
        return false;
    }
    // '%', '.' and ':' may appear outside the class and are skipped without becoming
    // lastClassChar. A '/' after the first position is refused when no class character came before
    // it or the last one was '/', so "a//b" fails. The last character must be in the class.
    wchar_t lastClassChar = 0;
    for (int i = 0; i < text.length(); ++i) {
        wchar_t const ch = text.charAt(i);
        if (!isInCharClass(ch, charClass)) {
            if (ch != L'%' && ch != L'.' && ch != L':') {
                return false;
            }
            continue;
        }
        if (ch == L'/' && i > 0 && (lastClassChar == 0 || lastClassChar == L'/')) {
            return false;
        }
        lastClassChar = ch;
    }
    return isInCharClass(text.charAt(text.length() - 1), charClass);
}

// The escaping functions build their result in a standard string, since a
// string of this library grows by a fixed step and appending one character
// at a time would take quadratic time on a long value. A text whose escaped
// form no string can hold is left as it was, and the call returns false.
bool URL::escapeURI(NBString& text) {
    static wchar_t const digits[] = L"0123456789abcdef";
    std::wstring escaped;
    escaped.reserve(static_cast<std::size_t>(text.length()));
    for (int i = 0; i < text.length(); ++i) {
        wchar_t const ch = text.charAt(i);
        if (isInCharClass(ch, kURIChars)) {
            escaped += ch;
            continue;
        }
        // "%%%02x": lower-case hexadecimal, at least two digits.
        unsigned int const code = static_cast<unsigned int>(ch);
        std::wstring hex;
        // Shifts out four bits per step and stops at zero once two digits exist: 0x05 gives "%05",
        // 0x20 gives "%20", 0x3b1 gives "%3b1".
        for (unsigned int rest = code; rest != 0 || hex.size() < 2; rest >>= 4) {
            hex.insert(hex.begin(), digits[rest & 0x0F]);
        }
        escaped += L'%';
        escaped += hex;
    }
    if (escaped.size() > static_cast<std::size_t>(NBStringPool::MAX_LENGTH)) {
        return false;
    }
    text = NBString(escaped.c_str(), static_cast<long>(escaped.size()));
    return true;
}

bool URL::escape_RFC_3986(NBMBString& text) {
    static char const digits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(static_cast<std::size_t>(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        // Every byte outside the unreserved class becomes exactly two digits, so a multi-byte
        // character is escaped byte by byte: 0xe2 gives "%e2".
        unsigned char const byte = static_cast<unsigned char>(text.charAt(i));
        if (isInCharClass(byte, kUnreservedChars)) {
            escaped += static_cast<char>(byte);
        } else {
            escaped += '%';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0x0f];
        }
    }
    if (escaped.size() > static_cast<std::size_t>(NBStringPool::MAX_LENGTH)) {
        return false;
    }
    text = NBMBString(escaped.c_str(), static_cast<long>(escaped.size()));
    return true;
}

bool URL::escape_XML_chars(NBMBString& text) {
    std::string escaped;
    escaped.reserve(static_cast<std::size_t>(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        char const byte = text.charAt(i);
        char const* replacement = nullptr;
        // Only the five XML special characters are replaced; any other byte outside the class is
        // copied as it is.
        if (!isInCharClass(static_cast<unsigned char>(byte), kXMLSafeChars)) {
            switch (byte) {
            case '"':
                replacement = "&quot;";
                break;
            case '\'':
                replacement = "&apos;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '&':
                replacement = "&amp;";
                break;
            default:
                break;
            }
        }
        if (replacement != nullptr) {
            escaped += replacement;
        } else {
            escaped += byte;
        }
    }
    if (escaped.size() > static_cast<std::size_t>(NBStringPool::MAX_LENGTH)) {
        return false;
    }
    text = NBMBString(escaped.c_str(), static_cast<long>(escaped.size()));
    return true;
}

NBString URL::getURIArgs(NBString const& text) {
    int const question = text.indexOf(L'?');
    return question >= 0 ? after(text, question + 1) : NBString();
}

NBString URL::getURIResource(NBString const& text) {
    int const question = text.indexOf(L'?');
    return question >= 0 ? text.substring(question) : text;
}

NBString URL::getQueryArg(NBString const& query, NBString const& key) {
    int start = -1;
    // "&key=" anywhere is tried before "key=" at the start. In "a=1&b=2", key "b" starts at 3 + 1
    // + 2 = 6 and gives "2", and key "a" gives "1". An empty value and a missing key both give an
    // empty text.
    int const inner = query.indexOf((L"&" + key + L"=").c_str());
    if (inner >= 0) {
        start = inner + key.length() + 2;
    } else if (query.indexOf((key + L"=").c_str()) == 0) {
        start = key.length() + 1;
    } else {
        return NBString();
    }
    int const end = query.indexOf(L'&', start);
    return end >= 0 ? query.substring(start, end - start) : after(query, start);
}

NBString URL::normalizeAgent(NBString const& text) {
    NBString normalized;
    int i = 0;
    while (i < text.length()) {
        wchar_t const ch = text.charAt(i);
        if (ch < L'0' || ch > L'9') {
            normalized += ch;
            ++i;
            continue;
        }
        int end = i;
        while (end < text.length() && text.charAt(end) >= L'0' && text.charAt(end) <= L'9') {
            ++end;
        }
        // Written from the digits themselves, so that a run too long for an
        // int keeps its value instead of overflowing.
        int first = i;
        // Leading zeros are dropped down to the last digit, and shorter runs are padded to five
        // digits: "10" becomes "00010" and "0" becomes "00000". Longer runs are kept whole, so
        // runs of up to five digits compare by text as they do by number.
        while (first < end - 1 && text.charAt(first) == L'0') {
            ++first;
        }
        for (int pad = end - first; pad < 5; ++pad) {
            normalized += L'0';
        }
        normalized += text.substring(first, end - first);
        i = end;
    }
    return normalized;
}

NBString URL::getSWFHost(NBString const& pageURL) {
    if (pageURL.isEmpty() || startsWith(pageURL, L"file://") || startsWith(pageURL, L"app:/")) {
        return SockAddrStore::localHost();
    }
    int const scheme = pageURL.indexOf(L"://");
    if (scheme < 0) {
        return NBString();
    }
    NBString const protocol = pageURL.substring(scheme);
    if (!protocol.equalsIgnoreCase(NBString(L"http")) && !protocol.equalsIgnoreCase(NBString(L"https"))) {
        return NBString();
    }
    NBString const rest = after(pageURL, scheme + 3);
    int const slash = rest.indexOf(L'/');
    if (slash < 0) {
        return NBString();
    }
    NBString host;
    NBString port;
    SockAddrStore::parseHostPort(rest.substring(slash), host, port, 0);
    return host;
}

}  // namespace util
}  // namespace orx
