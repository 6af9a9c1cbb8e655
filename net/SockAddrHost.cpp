// This host's interface addresses, forward and reverse name lookups, domains
// and the ordering of candidates for the host's preferred address.

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <boost/regex.hpp>

#include "core/NBAssert.h"
#include "core/NBException.h"
#include "core/NBStrUtil.h"
#include "net/NBNetUtilTemplates.h"
#include "net/SockAddrStore.h"
#include "net/SocketObject.h"

namespace {

// kSource and the constants below it are passed together to ensureFailed to identify which check
// failed; this file reads them nowhere else.
char const kSource[] = "util/NBNetUtil";
int const kScopeLengthLine = 1916;
int const kScopeHexLine = 1922;
int const kAddressLengthLine = 1931;
int const kLineLayoutLine = 1974;
int const kInterfacesUnsetLine = 2200;
int const kNamesUnsetLine = 2201;

char const kIfInet6[] = "/proc/net/if_inet6";
// Tested as a bit of each if_inet6 record's scope field; an address whose scope has this bit is
// dropped unless the caller passes FLAG_LINK_LOCAL.
unsigned int const kLinkLocalScope = 0x20;
// The interface list is never larger than this many records; a kernel that
// keeps filling the buffer beyond it is not followed any further.
std::size_t const kMaxInterfaceRecords = 1 << 16;

// Matches one record of the kernel's IPv6 address list: 32 hex digits of address, the interface
// index in hex, a prefix length that is skipped, and a two-digit hex scope, followed by the rest
// such as the device name. The function-local static compiles the expression once and shares it
// between calls.
boost::regex const& ifInet6Line() {
    static boost::regex const expression(
        "\\s*([A-Fa-f0-9]{32})\\s+([A-Fa-f0-9]+)\\s+[A-Fa-f0-9]+\\s+([A-Fa-f0-9]{2})\\s.*");
    return expression;
}

// Compiled before the entry point, as the address code's other expression is.
boost::regex const& g_ifInet6LineAtStartUp = ifInet6Line();

wchar_t const* const kGenericTopLevels[] = {L"com", L"edu", L"net",  L"org", L"gov",    L"mil", L"int",
                                            L"aero", L"biz", L"coop", L"info", L"museum", L"name"};

// Decides whether getDomain keeps two labels or three; case is ignored, so "COM" counts as
// generic.
bool isGenericTopLevel(NBString const& label) {
    for (wchar_t const* generic : kGenericTopLevels) {
        if (label.equalsIgnoreCase(NBString(generic))) {
            return true;
        }
    }
    return false;
}

// Joins the last count labels with dots, and gives an empty text when there are fewer labels than
// count. Example: ["www","example","co","uk"] with count 3 gives "example.co.uk".
NBString joinLast(std::vector<NBString> const& labels, std::size_t count) {
    if (labels.size() < count) {
        return NBString();
    }
    NBString domain;
    for (std::size_t i = labels.size() - count; i < labels.size(); ++i) {
        if (!domain.isEmpty()) {
            domain += L'.';
        }
        domain += labels[i];
    }
    return domain;
}

bool startsWith(NBString const& text, wchar_t const* prefix) {
    return text.indexOf(prefix) == 0;
}

}  // namespace

// Family 0 asks for both families, IPv4 addresses first; any other family value yields nothing.
void SockAddrStore::getInterfaceAddresses(SockAddrStoreList& list, int family, int flags) {
    if (family == AF_INET || family == 0) {
        getV4InterfaceAddresses(list, flags);
    }
    if (family == AF_INET6 || family == 0) {
        getV6InterfaceAddresses(list, flags);
    }
}

// The flags are ignored here, so IPv4 link-local addresses are never filtered out.
void SockAddrStore::getV4InterfaceAddresses(SockAddrStoreList& list, int) {
    orx::util::SocketObjectPtr const socketOwner(new orx::util::SocketObject(socket(AF_INET, SOCK_DGRAM, 0)));
    if (socketOwner->get() < 0) {
        throw orx::util::lastNativeErrorToException<FailedException>();
    }
    // Starting with one record, the buffer doubles each time SIOCGIFCONF fills it completely,
    // because a full buffer can mean that more interfaces did not fit: 1, 2, 4 and so on, until
    // the kernel leaves room or the cap is reached. Each pass zeroes the records and sets ifc_len
    // again, since the kernel overwrites ifc_len with the number of bytes it used.
    std::vector<ifreq> records(1);
    ifconf request;
    for (;;) {
        orx::util::assign(records, orx::util::zero<ifreq>());
        request.ifc_len = static_cast<int>(records.size() * sizeof(ifreq));
        request.ifc_req = orx::util::addressOfVector(records);
        if (ioctl(socketOwner->get(), SIOCGIFCONF, &request) < 0) {
            throw orx::util::lastNativeErrorToException<FailedException>();
        }
        bool const full = static_cast<std::size_t>(request.ifc_len) >= records.size() * sizeof(ifreq);
        if (!full || records.size() >= kMaxInterfaceRecords) {
            break;
        }
        records.resize(records.size() * 2);
    }
    // The kernel's length is trusted only as far as the buffer goes.
    std::size_t const count =
        std::min(records.size(), static_cast<std::size_t>(std::max(request.ifc_len, 0)) / sizeof(ifreq));
    for (std::size_t i = 0; i < count; ++i) {
        // Each record is copied with the length of an IPv4 address; copySockAddr then sets the
        // store's length from the family it copied.
        SockAddrStore store(&records[i].ifr_addr, sizeof(sockaddr_in));
        // ifr_name has no terminator when the name fills all IFNAMSIZ bytes, so it is copied into
        // a zeroed buffer one byte longer. if_nametoindex gives 0 for a name it does not know, and
        // that 0 is stored as the index.
        char name[IFNAMSIZ + 1] = {};
        std::memcpy(name, records[i].ifr_name, IFNAMSIZ);
        store.setInterfaceIndex(if_nametoindex(name));
        list.push_back(store);
    }
}

void SockAddrStore::getV6InterfaceAddresses(SockAddrStoreList& list, int flags) {
    // A missing or unreadable file gives no IPv6 addresses and no error.
    std::ifstream file(kIfInet6);
    if (!file) {
        return;
    }
    std::string line;
    while (std::getline(file, line)) {
        boost::smatch match;
        if (!boost::regex_match(line, match, ifInet6Line())) {
            orx::util::ensureFailed(kSource, kLineLayoutLine);
        }
        std::string const address = match[1];
        std::string const index = match[2];
        std::string const scopeText = match[3];
        if (scopeText.size() != 2) {
            orx::util::ensureFailed(kSource, kScopeLengthLine);
        }
        char* end = nullptr;
        unsigned long const scope = std::strtoul(scopeText.c_str(), &end, 16);
        if (end == nullptr || *end != 0) {
            orx::util::ensureFailed(kSource, kScopeHexLine);
        }
        // Example: scope "20" reads as 0x20, which has the link-local bit, so the address is
        // dropped without FLAG_LINK_LOCAL; scope "00" is kept.
        if ((flags & FLAG_LINK_LOCAL) == 0 && (scope & kLinkLocalScope) != 0) {
            continue;
        }
        if (address.size() != 32) {
            orx::util::ensureFailed(kSource, kAddressLengthLine);
        }
        std::string text;
        // The 32 digits become eight colon-separated groups of four so inet_pton can read them,
        // e.g. "fe800000000000000000000000000001" becomes
        // "fe80:0000:0000:0000:0000:0000:0000:0001".
        for (std::size_t group = 0; group < 8; ++group) {
            if (group > 0) {
                text += ':';
            }
            text += address.substr(group * 4, 4);
        }
        // The file lists IPv6 addresses only, so the text is read as one
        // whatever the process-wide IPv6 switches say.
        sockaddr_in6 v6;
        std::memset(&v6, 0, sizeof v6);
        v6.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) != 1) {
            throw FailedException();
        }
        SockAddrStore store(&v6);
        // A store made from a sockaddr keeps the default error of -1; setting 0 marks it as
        // holding a usable address.
        store.m_lastError = 0;
        errno = 0;
        // The index column is hex, so "0a" gives interface 10. A negative or out-of-range value
        // throws rather than wrapping when it is cast to uint32_t.
        long const interfaceIndex = std::strtol(index.c_str(), nullptr, 16);
        if (errno == ERANGE || interfaceIndex < 0 || interfaceIndex > 0x7fffffffL) {
            throw FailedException();
        }
        store.setInterfaceIndex(static_cast<uint32_t>(interfaceIndex));
        list.push_back(store);
    }
}

// Forward lookup that returns the first address text of the wanted family, family 0 meaning any
// family. It gives empty text when resolution fails or no address matches, and it skips addresses
// whose text cannot be formatted.
NBString SockAddrStore::nameToIP(NBString const& name, int family) {
    SockAddrStore const store(name, RESOLVE_NAME, 0, 0, 0);
    if (store.getLastError() != 0) {
        return NBString();
    }
    for (unsigned int i = 0; i < store.getAddrCount(); ++i) {
        SockAddrStore const* address = store.getAddr(i);
        NBString const& text = address->getIp(0);
        if (!text.isEmpty() && (family == 0 || address->getFamily() == family)) {
            return text;
        }
    }
    return NBString();
}

// Parses the text as a numeric address, then does a reverse lookup; either failure gives empty
// text, because getHost returns empty text on error.
NBString SockAddrStore::ipToName(NBString const& address) {
    SockAddrStore const store(address, RESOLVE_NUMERIC, 0, 0, 0);
    if (store.getLastError() != 0) {
        return NBString();
    }
    return store.getHost(0);
}

bool SockAddrStore::isIP(NBString const& text) {
    // The empty check is needed because inetAddr takes an empty text as the any address and
    // returns 0 for it.
    if (text.isEmpty()) {
        return false;
    }
    SockAddrStore store;
    return store.inetAddr(text.toMultiByte(), 0, 0) == 0;
}

NBString SockAddrStore::getDomain(NBString const& hostName) {
    if (hostName.isEmpty() || isIP(hostName)) {
        return NBString();
    }
    std::vector<NBString> labels;
    splitStr(hostName, labels, L'.', false);
    if (labels.empty()) {
        return NBString();
    }
    return isGenericTopLevel(labels.back()) ? joinLast(labels, 2) : joinLast(labels, 3);
}

// The caller's buffer must hold at least six bytes. Only interface "eth0" is read. Opening a raw
// packet socket needs privilege on Linux, so without it the result is null; on success the
// caller's buffer is returned.
unsigned char* SockAddrStore::getMACAddress(unsigned char* address) {
    if (address == nullptr) {
        return nullptr;
    }
    orx::util::SocketObjectPtr const socketOwner(
        new orx::util::SocketObject(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL))));
    if (socketOwner->get() < 0) {
        return nullptr;
    }
    ifreq request = orx::util::zero<ifreq>();
    std::strncpy(request.ifr_name, "eth0", IFNAMSIZ - 1);
    if (ioctl(socketOwner->get(), SIOCGIFHWADDR, &request) < 0) {
        return nullptr;
    }
    std::memcpy(address, request.ifr_hwaddr.sa_data, 6);
    return address;
}

namespace getHostIP_private {

// The predicate keeps both lists only by pointer, so they must outlive it; getHostIP builds it on
// its own local lists.
SortPredicate::SortPredicate(SockAddrStoreList const* interfaces, SockAddrStoreList const* named)
    : m_interfaces(interfaces), m_named(named) {
    if (m_interfaces == nullptr) {
        orx::util::ensureFailed(kSource, kInterfacesUnsetLine);
    }
    if (m_named == nullptr) {
        orx::util::ensureFailed(kSource, kNamesUnsetLine);
    }
}

// Ordering for std::sort: lower first rank wins, then lower second rank, then the lower address
// text. getHostIP takes the front, so the smallest candidate is the chosen host address.
bool SortPredicate::operator()(SockAddrStore const& a, SockAddrStore const& b) const {
    int const firstA = getRank1(a);
    int const firstB = getRank1(b);
    if (firstA != firstB) {
        return firstA < firstB;
    }
    int const secondA = getRank2(a);
    int const secondB = getRank2(b);
    if (secondA != secondB) {
        return secondA < secondB;
    }
    return a.getIp(0) < b.getIp(0);
}

// Example: an address found both on an interface and by resolving the host name ranks 1, ahead of
// one found only on an interface (2) or only by name (3). Any and loopback addresses rank last
// whatever lists hold them.
int SortPredicate::getRank1(SockAddrStore const& candidate) const {
    if (candidate.isAddrAny()) {
        return 6;
    }
    if (candidate.isAddrLoopback()) {
        return 5;
    }
    auto contains = [&candidate](SockAddrStoreList const& list) {
        for (SockAddrStore const& entry : list) {
            if (entry == candidate) {
                return true;
            }
        }
        return false;
    };
    bool const inInterfaces = contains(*m_interfaces);
    bool const inNames = contains(*m_named);
    if (inInterfaces && inNames) {
        return 1;
    }
    if (inInterfaces) {
        return 2;
    }
    return inNames ? 3 : 4;
}

int SortPredicate::getRank2(SockAddrStore const& candidate) {
    if (candidate.getFamily() == AF_INET6) {
        if (candidate.isAddrV4Mapped()) {
            return 4;
        }
        if (candidate.isAddrV6LinkLocal()) {
            return 3;
        }
        return candidate.isAddrV6SiteLocal() ? 2 : 1;
    }
    NBString const& text = candidate.getIp(0);
    if (startsWith(text, L"10.") || startsWith(text, L"172.16.") || startsWith(text, L"192.168.")) {
        return 7;
    }
    // Self-assigned link-local addresses (169.254.0.0/16) have a rank of their own.
    return startsWith(text, L"169.254.") ? 6 : 5;
}

}  // namespace getHostIP_private
