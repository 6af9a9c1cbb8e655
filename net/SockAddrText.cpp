// The text side of socket addresses: numeric-address validation, square
// brackets of IPv6 literals and host-and-port splitting.

#include <arpa/inet.h>

#include <boost/regex.hpp>

#include "net/NetNumber.h"
#include "net/SockAddrStore.h"

namespace {

// Joins nine alternatives for a full IPv6 text, one for each place the "::" can take. ls32, the
// last 32 bits, is either two hex groups or a dotted IPv4 address whose parts carry no leading
// zero.
std::string ipv6Expression() {
    std::string const h16 = "[0-9A-Fa-f]{1,4}";
    std::string const octet = "(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])";
    std::string const ipv4 = octet + "\\." + octet + "\\." + octet + "\\." + octet;
    std::string const ls32 = "(?:" + h16 + ":" + h16 + "|" + ipv4 + ")";
    // head(n) is the optional part before "::": up to n+1 groups joined by colons. So head(1) +
    // "::" + three groups + ls32 takes "a:b::c:d:e:f:1".
    auto head = [&h16](int most) {
        return most == 0 ? "(?:" + h16 + ")?" : "(?:(?:" + h16 + ":){0," + std::to_string(most) + "}" + h16 + ")?";
    };
    std::string const forms[] = {
        "(?:" + h16 + ":){6}" + ls32,
        "::(?:" + h16 + ":){5}" + ls32,
        head(0) + "::(?:" + h16 + ":){4}" + ls32,
        head(1) + "::(?:" + h16 + ":){3}" + ls32,
        head(2) + "::(?:" + h16 + ":){2}" + ls32,
        head(3) + "::" + h16 + ":" + ls32,
        head(4) + "::" + ls32,
        head(5) + "::" + h16,
        head(6) + "::",
    };
    std::string expression;
    for (std::string const& form : forms) {
        expression += (expression.empty() ? "(?:" : "|(?:") + form + ")";
    }
    return expression;
}

boost::regex const& ipv6Regex() {
    static boost::regex const expression(ipv6Expression());
    return expression;
}

// Compiled before the entry point, as the address code's other expression is.
boost::regex const& g_ipv6RegexAtStartUp = ipv6Regex();

// Gives "]:" in the character type of the string being split, so the one template can search both
// a wide and a multi-byte text.
template <class Ch>
struct Literals;

template <>
struct Literals<wchar_t> {
    static constexpr wchar_t const* bracketColon = L"]:";
};

template <>
struct Literals<char> {
    static constexpr char const* bracketColon = "]:";
};

int lengthOf(NBString const& text) {
    return text.length();
}

int lengthOf(NBMBString const& text) {
    return text.size();
}

// Drops a leading '[' and, when present, a trailing ']': "[::1]" and "[::1" both become "::1".
// Returns true whenever the leading bracket was there; otherwise it returns false and the text is
// unchanged.
template <class Str>
bool removeBrackets(Str& text) {
    if (text.isEmpty() || text.charAt(0) != '[') {
        return false;
    }
    text = text.substring(1, -1);
    int const last = lengthOf(text) - 1;
    if (last >= 0 && text.charAt(last) == ']') {
        text = text.substring(last);
    }
    return true;
}

// In IPv6 mode the separator is the colon of the first "]:", or else the first colon but only when
// the text has no ']'. So "[::1]:80" gives "::1" and "80", while "[::1]" gives no port. Outside
// IPv6 mode the separator is always the first colon. Without a separator the port keeps the
// caller's value and the result is false.
template <class Str, class Ch>
bool splitHostPort(Str const& text, Str& host, Str& port, bool ipv6Mode) {
    int separator = -1;
    if (ipv6Mode) {
        int const bracket = text.indexOf(Literals<Ch>::bracketColon);
        if (bracket >= 0) {
            separator = bracket + 1;
        } else if (text.indexOf(static_cast<Ch>(']')) < 0) {
            separator = text.indexOf(static_cast<Ch>(':'));
        }
    } else {
        separator = text.indexOf(static_cast<Ch>(':'));
    }
    if (separator < 0) {
        host = text;
    } else {
        port = text.substring(separator + 1, lengthOf(text) - separator - 1);
        port.trim();
        host = text.substring(separator);
    }
    if (ipv6Mode) {
        removeBrackets(host);
    }
    host.trim();
    return separator >= 0;
}

// IPv6 reading applies when the process uses IPv6, or when the caller passes FLAG_OS_IPV6 and the
// system has IPv6.
bool ipv6Mode(int flags) {
    return SockAddrStore::isIPV6() || ((flags & SockAddrStore::FLAG_OS_IPV6) != 0 && SockAddrStore::isOSIPV6());
}

}  // namespace

bool SockAddrStore::isIPV4Addr(char const* text) {
    if (text == nullptr) {
        return false;
    }
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*text != '.') {
                return false;
            }
            ++text;
        }
        int digits = 0;
        int value = 0;
        char const* const start = text;
        while (*text >= '0' && *text <= '9') {
            if (++digits > 3) {
                return false;
            }
            value = value * 10 + (*text - '0');
            ++text;
        }
        if (digits == 0 || value > 255 || (digits > 1 && *start == '0')) {
            return false;
        }
    }
    return *text == 0;
}

bool SockAddrStore::isIPV6Addr(char const* text) {
    return text != nullptr && boost::regex_match(text, ipv6Regex());
}

bool SockAddrStore::isIPAddr(char const* text) {
    return isIPV4Addr(text) || isIPV6Addr(text);
}

bool SockAddrStore::RemoveSquareBrackets(NBString& text) {
    return removeBrackets(text);
}

bool SockAddrStore::RemoveSquareBrackets(NBMBString& text) {
    return removeBrackets(text);
}

// Brackets only an unbracketed IPv6 literal: "::1" becomes "[::1]". An IPv4 address, a name or an
// empty text is left alone and gives false.
bool SockAddrStore::AddSquareBrackets(NBString& text) {
    if (text.isEmpty() || text.charAt(0) == L'[' || !isIPV6Addr(text.toMultiByte().c_str())) {
        return false;
    }
    text = L"[" + text + L"]";
    return true;
}

bool SockAddrStore::isLocalHost(NBString const& name) {
    return name.equalsIgnoreCase(localHost()) || name.equalsIgnoreCase(getLocalhost());
}

// The error check comes first, so a text that does not read as a number gives false whatever
// address the store holds.
bool SockAddrStore::isAddrAny(NBString const& text) {
    SockAddrStore const store(text, RESOLVE_NUMERIC, 0, 0, 0);
    return store.getLastError() == 0 && store.isAddrAny();
}

bool SockAddrStore::isAddrLoopback(NBString const& text) {
    SockAddrStore const store(text, RESOLVE_NUMERIC, 0, 0, 0);
    return store.getLastError() == 0 && store.isAddrLoopback();
}

NBString SockAddrStore::getIpv6Address(sockaddr_in6 const* address) {
    char buffer[INET6_ADDRSTRLEN];
    if (address == nullptr || inet_ntop(AF_INET6, &address->sin6_addr, buffer, sizeof buffer) == nullptr) {
        return NBString();
    }
    return NBString(buffer);
}

bool SockAddrStore::parseHostPort(NBString const& text, NBString& host, NBString& port, int flags) {
    return splitHostPort<NBString, wchar_t>(text, host, port, ipv6Mode(flags));
}

bool SockAddrStore::parseHostPort(NBMBString const& text, NBMBString& host, NBMBString& port, int flags) {
    return splitHostPort<NBMBString, char>(text, host, port, ipv6Mode(flags));
}

bool SockAddrStore::parseHostPort(NBString const& text, NBString& host, int& port, int flags) {
    NBString portText;
    if (!parseHostPort(text, host, portText, flags)) {
        return false;
    }
    port = orx::util::saturatedAtoi(portText.c_str());
    return true;
}

namespace orx {
namespace util {

bool configureSockAddrStore(char const* text, boost::optional<int> port, SockAddrStore& store) {
    NBString address(text != nullptr ? text : "");
    // A text that is itself a numeric address is taken whole, with the given port or 0. So
    // "::1:80" is the IPv6 address ::1:80, not ::1 with port 80; putting a port after an IPv6
    // address needs brackets.
    int portValue = port ? *port : 0;
    if (!SockAddrStore::isIPAddr(address.toMultiByte().c_str())) {
        int const colon = address.lastIndexOf(L':');
        if (colon < 0) {
            return false;
        }
        portValue = saturatedAtoi(address.c_str() + colon + 1);
        address = address.substring(colon);
        bool const bracketed = SockAddrStore::RemoveSquareBrackets(address);
        NBMBString const host = address.toMultiByte();
        // Brackets hold an IPv6 address and nothing else; without them the
        // host is an IPv4 address or empty (the any address), never a name.
        bool const isAddress = bracketed ? SockAddrStore::isIPV6Addr(host.c_str())
                                         : host.isEmpty() || SockAddrStore::isIPV4Addr(host.c_str());
        if (!isAddress) {
            return false;
        }
    }
    // Checked before the cast to unsigned short, so 70000 is refused rather than wrapping to 4464.
    if (portValue < 0 || portValue > 65535) {
        return false;
    }
    return store.setStore(address, SockAddrStore::RESOLVE_NUMERIC, static_cast<unsigned short>(portValue), 0, 0);
}

NBString toNBString(char const* host, boost::optional<int> port) {
    NBString text(host != nullptr ? host : "");
    if (port) {
        text += NBString::formatString(L":%d", *port);
    }
    return text;
}

}  // namespace util
}  // namespace orx
