// The process-wide record of this host's addresses.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/NBException.h"
#include "net/SockAddrStore.h"

// The single process-wide record; its constructor sets only defaults, and the host addresses are
// filled only when Init runs.
SockAddrStore::InitAddr SockAddrStore::m_InitAddr;

namespace {

char const kIfInet6[] = "/proc/net/if_inet6";
// gethostname's buffer.
std::size_t const kHostNameBufferSize = 8096;
// Compared here for equality with a record's scope value.
unsigned int const kLinkLocalScope = 0x20;

}  // namespace

// Until Init runs, the IPv6 switches are off and the self addresses and loopback texts stay empty.
SockAddrStore::InitAddr::InitAddr()
    : m_osIPV6(false),
      m_wantIPV6(false),
      m_useIPV6(false),
      m_localHost(L"localhost"),
      m_localMBHost("localhost"),
      m_ipv6Any(L"::"),
      m_strV4(L"/v4"),
      m_strV6(L"/v6"),
      m_strOther(L"/other") {}

void SockAddrStore::InitAddr::Init(bool wantIPV6) {
    m_wantIPV6 = wantIPV6;
    m_osIPV6 = IsIPV6Installed();
    m_useIPV6 = m_osIPV6 && m_wantIPV6;
    m_loopBackV4 = initLoopBack(false);
    m_loopBackV6 = initLoopBack(true);
    m_hostName = getHostName();
    m_selfIPV4 = getHostIP(AF_INET);
    if (!m_useIPV6) {
        m_selfIPV6.clear();
        m_selfIP = m_selfIPV4;
    } else {
        m_selfIPV6 = getHostIP(AF_INET6);
        m_selfIP = m_selfIPV4 + L"[" + m_selfIPV6 + L"]";
    }
}

bool SockAddrStore::InitAddr::IsIPV6Installed() {
    std::vector<NBString> addresses;
    // IPv6 counts as installed only when the kernel's list can be read and holds at least one
    // well-formed record.
    return getIpv6AddrProc(addresses) && !addresses.empty();
}

NBString SockAddrStore::InitAddr::getHostName() const {
    std::vector<char> buffer(kHostNameBufferSize, 0);
    // One byte less than the buffer is offered and the last byte is forced to zero, so even a
    // truncated name ends in a terminator.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
        return NBString();
    }
    buffer.back() = 0;
    return NBString(buffer.data());
}

NBString SockAddrStore::InitAddr::initLoopBack(bool ipv6) const {
    char buffer[INET6_ADDRSTRLEN];
    if (ipv6) {
        // The texts come from inet_ntop; the literal texts are used only if formatting fails.
        return inet_ntop(AF_INET6, &in6addr_loopback, buffer, sizeof buffer) != nullptr ? NBString(buffer)
                                                                                        : NBString(L"::1");
    }
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    return inet_ntop(AF_INET, &loopback, buffer, sizeof buffer) != nullptr ? NBString(buffer)
                                                                           : NBString(L"127.0.0.1");
}

bool SockAddrStore::InitAddr::getIpv6AddrProc(std::vector<NBString>& addresses) {
    FILE* file = std::fopen(kIfInet6, "r");
    if (file == nullptr) {
        return false;
    }
    // Line by line, so that a long device name or a malformed line cannot
    // shift the fields of the following records or stall the reading.
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        char groups[8][5];
        unsigned int index = 0;
        unsigned int prefix = 0;
        unsigned int scope = 0;
        unsigned int flags = 0;
        char device[64];
        // Each %4s reads at most four non-blank characters, so the 32-digit address splits into
        // eight groups. Eleven fields (address, index, prefix and scope) are the minimum, and the
        // device name is optional.
        int const fields = std::sscanf(line, "%4s%4s%4s%4s%4s%4s%4s%4s %02x %02x %02x %02x %63s", groups[0],
                                       groups[1], groups[2], groups[3], groups[4], groups[5], groups[6], groups[7],
                                       &index, &prefix, &scope, &flags, device);
        if (fields < 11) {
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof text, "%s:%s:%s:%s:%s:%s:%s:%s", groups[0], groups[1], groups[2], groups[3],
                      groups[4], groups[5], groups[6], groups[7]);
        addresses.push_back(NBString(text));
        // A later link-local record overwrites an earlier one, so the last one read is kept.
        if (scope == kLinkLocalScope) {
            m_linkLocalV6 = addresses.back();
        }
    }
    std::fclose(file);
    return true;
}

// A missing file gives false. A line matches when its key and value, found on either side of the
// first '=', equal the given ones after trimming.
bool SockAddrStore::InitAddr::isKeyValue(NBMBString const& fileName, NBMBString const& key,
                                         NBMBString const& value) {
    std::ifstream file(fileName.c_str());
    if (!file) {
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        NBMBString trimmed(line.c_str(), static_cast<long>(line.size()));
        trimmed.trim();
        int const equals = trimmed.indexOf('=');
        // A line that starts with '=' has no key and is skipped.
        if (equals == 0) {
            continue;
        }
        if (equals < 0) {
            // A line without '=' matches only when the whole trimmed line equals both the key and
            // the value.
            if (trimmed == key && trimmed == value) {
                return true;
            }
            continue;
        }
        if (trimmed.substring(equals).trim() == key &&
            trimmed.substring(equals + 1, trimmed.size() - equals - 1).trim() == value) {
            return true;
        }
    }
    return false;
}

NBString const& SockAddrStore::InitAddr::getStrFamily(int family) const {
    switch (family) {
    case AF_INET:
        return m_strV4;
    case AF_INET6:
        return m_strV6;
    default:
        return m_strOther;
    }
}

NBString const& SockAddrStore::InitAddr::getLoopBack(int family) const {
    // Family 0 follows the process's IPv6 switch; any family other than AF_INET6 gets the IPv4
    // text.
    if (family == AF_INET6 || (family == 0 && m_useIPV6)) {
        return m_loopBackV6;
    }
    return m_loopBackV4;
}

NBString const& SockAddrStore::InitAddr::getLocalhost() const {
    // A configured name replaces the built-in "localhost" only when it is not empty, so setting an
    // empty name brings the built-in one back.
    return m_configuredLocalhost.isEmpty() ? m_localHost : m_configuredLocalhost;
}

NBMBString const& SockAddrStore::InitAddr::getMBLocalhost() const {
    return m_configuredMBLocalhost.isEmpty() ? m_localMBHost : m_configuredMBLocalhost;
}

void SockAddrStore::InitAddr::setLocalhost(NBString const& name) {
    m_configuredLocalhost = name;
    // Both forms are stored, so callers that need the multibyte name need not convert it on each
    // call.
    m_configuredMBLocalhost = name.toMultiByte();
}

NBString const& SockAddrStore::InitAddr::getSelfIP(int family) const {
    if (family == 0) {
        return m_selfIP;
    }
    return family == AF_INET6 ? m_selfIPV6 : m_selfIPV4;
}

// Candidates are the interface addresses including link-local ones, the addresses the host name
// resolves to in this family, and a loopback address that keeps the list from being empty, so
// front() is always valid.
NBString SockAddrStore::InitAddr::getHostIP(int family) const {
    SockAddrStoreList interfaces;
    try {
        getInterfaceAddresses(interfaces, family, FLAG_LINK_LOCAL);
    } catch (FailedException const&) {
        // If reading the interfaces throws, only the resolved addresses and the loopback address
        // remain as candidates.
        interfaces.clear();
    }
    SockAddrStoreList named;
    SockAddrStore const host(m_hostName, RESOLVE_NAME, 0, 0, FLAG_USE_GETADDRINFO);
    if (host.getLastError() == 0) {
        for (unsigned int i = 0; i < host.getAddrCount(); ++i) {
            if (host.getAddr(i)->getFamily() == family) {
                named.push_back(*host.getAddr(i));
            }
        }
    }
    SockAddrStoreList candidates = interfaces;
    candidates.insert(candidates.end(), named.begin(), named.end());
    // FLAG_OS_IPV6 lets "::1" parse when the system has IPv6 even if the process has not switched
    // it on; any family other than AF_INET gets "::1". Loopback ranks 5, so it is chosen only when
    // every other candidate is loopback or any.
    candidates.push_back(
        SockAddrStore(NBString(family == AF_INET ? L"127.0.0.1" : L"::1"), RESOLVE_NUMERIC, 0, 0, FLAG_OS_IPV6));
    // Numeric texts are formatted once, before sorting compares them.
    for (SockAddrStore const& candidate : candidates) {
        candidate.getIp(0);
    }
    std::sort(candidates.begin(), candidates.end(), getHostIP_private::SortPredicate(&interfaces, &named));
    return candidates.front().getIp(0);
}
