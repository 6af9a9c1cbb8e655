/*
 * Holds one socket address in a sockaddr_storage together with its effective length, the last
 * error code and an interface index, and fills texts for the numeric address and the host name
 * lazily on first request. A store is filled from a raw sockaddr, from a socket's own or peer
 * address, or through setStore, which sends numeric texts to inetAddr and names to getHostByName.
 * A lookup that yields several addresses keeps the first in this object and the rest in m_further,
 * and getAddr, getIp, getHost and getPort reach them by index. Every change of address goes
 * through resetSockAddr or copySockAddr, which clear the cached texts so that they cannot describe
 * an old address.
 */
#include "net/SockAddrStore.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/NBAssert.h"

namespace {

char const kSource[] = "util/NBNetUtil";
int const kSetPortLine = 768;

unsigned int const kStorageSize = sizeof(sockaddr_storage);
unsigned int const kV4Size = sizeof(sockaddr_in);
unsigned int const kV6Size = sizeof(sockaddr_in6);
// getnameinfo's NI_MAXHOST.
std::size_t const kNameBufferSize = 1025;
// Work area of the re-entrant resolver calls.
std::size_t const kResolverBufferSize = 8192;

// Any family other than IPv4 or IPv6, including the zero family of an empty store, gets the full
// storage length.
unsigned int lengthOfFamily(int family) {
    switch (family) {
    case AF_INET:
        return kV4Size;
    case AF_INET6:
        return kV6Size;
    default:
        return kStorageSize;
    }
}

sockaddr_in const* asV4(sockaddr_storage const& address) {
    return reinterpret_cast<sockaddr_in const*>(&address);
}

sockaddr_in6 const* asV6(sockaddr_storage const& address) {
    return reinterpret_cast<sockaddr_in6 const*>(&address);
}

bool isV6Any(sockaddr_storage const& address) {
    return address.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&asV6(address)->sin6_addr);
}

bool isV4Any(sockaddr_storage const& address) {
    return address.ss_family == AF_INET && asV4(address)->sin_addr.s_addr == htonl(INADDR_ANY);
}

// The resolver reads some texts as addresses without asking any name
// server: whatever inet_aton takes (octal and hexadecimal parts, fewer parts,
// text after the address) and whatever the system's numeric reading takes
// (an IPv6 address with a zone such as "%lo" or "%1").
bool readAsNumberBySystem(NBMBString const& name) {
    if (name.isEmpty()) {
        return false;
    }
    in_addr v4;
    if (inet_aton(name.c_str(), &v4) != 0) {
        return true;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* results = nullptr;
    int const error = getaddrinfo(name.c_str(), nullptr, &hints, &results);
    if (results != nullptr) {
        freeaddrinfo(results);
    }
    return error == 0;
}

// Port as the decimal service text that getaddrinfo takes, e.g. 8080 gives "8080" and 0 gives "0".
NBMBString decimal(unsigned short port) {
    return NBMBString::toString(static_cast<int>(port));
}

}  // namespace

// An empty store is all zeros, with family 0, and keeps error -1 until an address is set
// successfully.
SockAddrStore::SockAddrStore() : m_lastError(-1), m_addrLen(kStorageSize), m_interfaceIndex(0) {
    std::memset(&m_addr, 0, sizeof m_addr);
}

// The given length only bounds the copy; m_addrLen then comes from the copied family.
SockAddrStore::SockAddrStore(sockaddr const* address, unsigned int length) : SockAddrStore() {
    copySockAddr(address, length);
}

SockAddrStore::SockAddrStore(sockaddr_in const* address) : SockAddrStore() {
    copySockAddr(reinterpret_cast<sockaddr const*>(address), kV4Size);
}

SockAddrStore::SockAddrStore(sockaddr_in6 const* address) : SockAddrStore() {
    copySockAddr(reinterpret_cast<sockaddr const*>(address), kV6Size);
}

// The caller's error code is kept unchanged, so a store can carry a failed lookup's code together
// with its name.
SockAddrStore::SockAddrStore(sockaddr_storage const& address, NBString const& name, int error) : SockAddrStore() {
    copySockAddr(reinterpret_cast<sockaddr const*>(&address), kStorageSize);
    m_name = name;
    m_lastError = error;
}

SockAddrStore::SockAddrStore(addrinfo const* result, NBString const& name, unsigned short port, int error)
    : SockAddrStore() {
    // A null result leaves the zeroed address while the name and error are still recorded.
    if (result != nullptr) {
        copySockAddr(result->ai_addr, result->ai_addrlen);
    }
    m_name = name;
    m_lastError = error;
    setPort(port);
}

SockAddrStore::SockAddrStore(NBString const& host, ResolveBy resolveBy, unsigned short port, short unused,
                             int flags)
    : SockAddrStore() {
    setStore(host, resolveBy, port, unused, flags);
}

SockAddrStore::SockAddrStore(int socket, GetBy getBy, short) : SockAddrStore() {
    socklen_t length = sizeof m_addr;
    sockaddr* address = reinterpret_cast<sockaddr*>(&m_addr);
    // The error is the system call's return value, 0 on success and -1 on failure.
    m_lastError = getBy == GET_PEER ? getpeername(socket, address, &length) : getsockname(socket, address, &length);
    // The system reports the full length even when it had to cut the address.
    m_addrLen = m_lastError == 0 ? std::min<unsigned int>(length, kStorageSize) : kStorageSize;
}

void SockAddrStore::copySockAddr(sockaddr const* address, unsigned int length) {
    // Zeroing first leaves any bytes past a short copy at zero, and a longer input is cut at the
    // storage size. Clearing the caches keeps texts of the previous address from being returned.
    std::memset(&m_addr, 0, sizeof m_addr);
    if (address != nullptr) {
        std::memcpy(&m_addr, address, std::min(length, kStorageSize));
    }
    m_addrLen = lengthOfFamily(m_addr.ss_family);
    clearCaches();
}

void SockAddrStore::resetSockAddr() {
    std::memset(&m_addr, 0, sizeof m_addr);
    m_addrLen = kStorageSize;
    clearCaches();
}

void SockAddrStore::clearCaches() {
    m_ipCache.clear();
    m_hostCache.clear();
}

// The address is taken in network order, as inet_addr gives it, while the port is in host order
// and is converted. The error code is left to the caller.
void SockAddrStore::setIPV4(in_addr_t address, unsigned short port) {
    resetSockAddr();
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&m_addr);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = address;
    v4->sin_port = htons(port);
    m_addrLen = kV4Size;
}

void SockAddrStore::setIPV6(in6_addr const& address, unsigned short port) {
    resetSockAddr();
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&m_addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = address;
    v6->sin6_port = htons(port);
    m_addrLen = kV6Size;
}

// The bytes mean something only for an IPv6 store; callers test the family first.
unsigned char const* SockAddrStore::v6Bytes() const {
    return asV6(m_addr)->sin6_addr.s6_addr;
}

bool SockAddrStore::isIPV6InUse(int flags) const {
    // FLAG_OS_IPV6 lets a single call use IPv6 whenever the system supports it, even if the
    // process has not switched it on.
    return isIPV6() || ((flags & FLAG_OS_IPV6) != 0 && isOSIPV6());
}

// Index 0 is this store and index n is m_further[n-1]; an index at or past getAddrCount gives
// null.
SockAddrStore const* SockAddrStore::getAddr(unsigned int index) const {
    if (index == 0) {
        return this;
    }
    return index < getAddrCount() ? &m_further[index - 1] : nullptr;
}

unsigned short SockAddrStore::getPort(unsigned int index) const {
    SockAddrStore const* store = getAddr(index);
    if (store == nullptr) {
        return kNoPort;
    }
    switch (store->getFamily()) {
    case AF_INET:
        return ntohs(asV4(store->m_addr)->sin_port);
    case AF_INET6:
        return ntohs(asV6(store->m_addr)->sin6_port);
    default:
        return kNoPort;
    }
}

bool SockAddrStore::setPort(unsigned short port) {
    bool result = true;
    switch (getFamily()) {
    case AF_INET:
        reinterpret_cast<sockaddr_in*>(&m_addr)->sin_port = htons(port);
        break;
    case AF_INET6:
        reinterpret_cast<sockaddr_in6*>(&m_addr)->sin6_port = htons(port);
        break;
    default:
        orx::util::assertFailed(kSource, kSetPortLine);
        result = false;
        break;
    }
    // Every further store gets the port too. Placing the call before && keeps each one updated
    // even after an earlier failure has made result false.
    for (SockAddrStore& further : m_further) {
        result = further.setPort(port) && result;
    }
    return result;
}

// The text is formed once and cached. A failure is not cached, so the next call tries again, and
// the failure is kept as the error. The returned reference holds only until the address changes,
// because clearCaches empties the cache.
NBString const& SockAddrStore::getIp(unsigned int index) const {
    if (index != 0) {
        SockAddrStore const* store = getAddr(index);
        return store != nullptr ? store->getIp(0) : NBString::EMPTY;
    }
    if (m_ipCache.isEmpty()) {
        NBMBString text;
        unsigned short port = 0;
        int const error = inetNtoa(text, port);
        if (error != 0) {
            m_lastError = error;
            return NBString::EMPTY;
        }
        m_ipCache = NBString(text.c_str());
    }
    return m_ipCache;
}

// Uses the same cache scheme as getIp, here for the reverse-lookup name.
NBString const& SockAddrStore::getHost(unsigned int index) const {
    if (index != 0) {
        SockAddrStore const* store = getAddr(index);
        return store != nullptr ? store->getHost(0) : NBString::EMPTY;
    }
    if (m_hostCache.isEmpty()) {
        NBMBString name;
        unsigned short port = 0;
        int const error = getHostByAddr(name, port);
        if (error != 0) {
            m_lastError = error;
            return NBString::EMPTY;
        }
        m_hostCache = NBString(name.c_str());
    }
    return m_hostCache;
}

bool SockAddrStore::setStore(NBString const& host, ResolveBy resolveBy, unsigned short port, short, int flags) {
    // Resetting first means a failed lookup leaves a zeroed address rather than the previous one.
    // RESOLVE_PASSIVE selects AI_PASSIVE in getHostByName.
    resetSockAddr();
    NBMBString const text = host.toMultiByte();
    if (resolveBy == RESOLVE_NUMERIC) {
        return inetAddr(text, port, flags) == 0;
    }
    return getHostByName(text, port, resolveBy == RESOLVE_PASSIVE, flags) == 0;
}

bool SockAddrStore::isAddrAny() const {
    return isV4Any(m_addr) || isV6Any(m_addr);
}

bool SockAddrStore::isAddrLoopback() const {
    if (getFamily() == AF_INET) {
        return asV4(m_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }
    return getFamily() == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&asV6(m_addr)->sin6_addr);
}

// True for ::ffff:a.b.c.d, e.g. ::ffff:192.0.2.1.
bool SockAddrStore::isAddrV4Mapped() const {
    if (getFamily() != AF_INET6) {
        return false;
    }
    unsigned char const* bytes = v6Bytes();
    static unsigned char const zeros[10] = {};
    return std::memcmp(bytes, zeros, 10) == 0 && bytes[10] == 0xff && bytes[11] == 0xff;
}

bool SockAddrStore::isAddrV4Compact() const {
    if (getFamily() != AF_INET6) {
        return false;
    }
    unsigned char const* bytes = v6Bytes();
    static unsigned char const zeros[12] = {};
    if (std::memcmp(bytes, zeros, 12) != 0) {
        return false;
    }
    uint32_t const tail = (uint32_t(bytes[12]) << 24) | (uint32_t(bytes[13]) << 16) | (uint32_t(bytes[14]) << 8) |
                          uint32_t(bytes[15]);
    return tail >= 2;
}

// Site-local is fec0::/10 and link-local is fe80::/10; both are tested on the first ten bits.
bool SockAddrStore::isAddrV6SiteLocal() const {
    return getFamily() == AF_INET6 && v6Bytes()[0] == 0xfe && (v6Bytes()[1] & 0xc0) == 0xc0;
}

bool SockAddrStore::isAddrV6LinkLocal() const {
    return getFamily() == AF_INET6 && v6Bytes()[0] == 0xfe && (v6Bytes()[1] & 0xc0) == 0x80;
}

bool SockAddrStore::isAddrV6Multicast() const {
    return getFamily() == AF_INET6 && v6Bytes()[0] == 0xff;
}

bool SockAddrStore::isAddrEqual(sockaddr_storage const* other) const {
    if (other == nullptr) {
        return false;
    }
    if (other->ss_family != m_addr.ss_family) {
        return (isV4Any(m_addr) && isV6Any(*other)) || (isV6Any(m_addr) && isV4Any(*other));
    }
    switch (m_addr.ss_family) {
    case AF_INET:
        return asV4(m_addr)->sin_addr.s_addr == asV4(*other)->sin_addr.s_addr;
    case AF_INET6:
        return std::memcmp(&asV6(m_addr)->sin6_addr, &asV6(*other)->sin6_addr, sizeof(in6_addr)) == 0;
    default:
        return false;
    }
}

bool SockAddrStore::isAddrEqual(NBMBString const& numericText) const {
    SockAddrStore other;
    // The text is parsed under the current IPv6 setting, and a text that does not parse gives
    // false.
    if (other.inetAddr(numericText, 0, 0) != 0) {
        return false;
    }
    return isAddrEqual(&other.m_addr);
}

// The configured localhost counts only when it is numeric; the built-in "localhost" does not
// parse, so that part gives false.
bool SockAddrStore::isLocalHost() const {
    return isAddrLoopback() || isAddrEqual(getMBLocalhost());
}

bool SockAddrStore::getV4AddrFromMapped(SockAddrStore const& other) {
    if (!other.isAddrV4Mapped()) {
        return false;
    }
    in_addr_t address;
    std::memcpy(&address, other.v6Bytes() + 12, sizeof address);
    unsigned short const port = other.getPort(0);
    setIPV4(address, port);
    m_lastError = 0;
    m_name.clear();
    return true;
}

int SockAddrStore::inetNtoa(NBMBString& text, unsigned short& port) const {
    // The family decides the form: reading an IPv6 address as IPv4 while the
    // process has IPv6 switched off would give a text of the wrong bytes.
    if (getFamily() == AF_INET) {
        char buffer[INET_ADDRSTRLEN];
        port = ntohs(asV4(m_addr)->sin_port);
        if (inet_ntop(AF_INET, &asV4(m_addr)->sin_addr, buffer, sizeof buffer) == nullptr) {
            return -1;
        }
        text = NBMBString(buffer);
        return 0;
    }
    if (getFamily() != AF_INET6) {
        return -1;
    }
    // The any address gives "::" and loopback gives the recorded loopback text when one exists;
    // every other IPv6 address is formatted numerically by getnameinfo. The port is filled even
    // when formatting fails.
    port = ntohs(asV6(m_addr)->sin6_port);
    if (isAddrAny()) {
        text = ipv6Any().toMultiByte();
        return 0;
    }
    if (isAddrLoopback() && !getLoopBack(AF_INET6).isEmpty()) {
        text = getLoopBack(AF_INET6).toMultiByte();
        return 0;
    }
    char buffer[kNameBufferSize];
    int const error = getnameinfo(getSockAddr(), kV6Size, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST);
    if (error != 0) {
        return error;
    }
    text = NBMBString(buffer);
    return 0;
}

int SockAddrStore::getHostByAddr(NBMBString& name, unsigned short& port) const {
    m_lastError = 0;
    if (getFamily() == AF_INET6) {
        port = ntohs(asV6(m_addr)->sin6_port);
        if (isAddrAny()) {
            name.clear();
            return 0;
        }
        if (isAddrLoopback()) {
            name = localMBHost();
            return 0;
        }
        char buffer[kNameBufferSize];
        // NI_NAMEREQD makes getnameinfo fail when no name exists instead of returning the numeric
        // text.
        m_lastError = getnameinfo(getSockAddr(), kV6Size, buffer, sizeof buffer, nullptr, 0, NI_NAMEREQD);
        if (m_lastError == 0) {
            name = NBMBString(buffer);
        }
        return m_lastError;
    }
    if (getFamily() != AF_INET) {
        return -1;
    }
    hostent entry;
    hostent* found = nullptr;
    int hostError = 0;
    std::vector<char> work(kResolverBufferSize);
    gethostbyaddr_r(&asV4(m_addr)->sin_addr, sizeof(in_addr), AF_INET, &entry, work.data(), work.size(), &found,
                    &hostError);
    // On IPv4 failure -1 is returned without setting m_lastError here (getHost records it), and
    // the port is filled only on success.
    if (found == nullptr || found->h_name == nullptr) {
        return -1;
    }
    name = NBMBString(found->h_name);
    port = ntohs(asV4(m_addr)->sin_port);
    return 0;
}

void SockAddrStore::forgetEarlierResults() {
    // Results of an earlier lookup must not survive into the new one.
    m_further.clear();
    m_name.clear();
    clearCaches();
}

int SockAddrStore::inetAddr(NBMBString const& text, unsigned short port, int flags) {
    m_lastError = 0;
    forgetEarlierResults();
    bool const isAddress = isIPAddr(text.c_str());
    if (!isIPV6InUse(flags)) {
        in_addr_t address = htonl(INADDR_ANY);
        if (!text.isEmpty()) {
            address = isAddress ? inet_addr(text.c_str()) : htonl(INADDR_NONE);
        }
        setIPV4(address, port);
        // inet_addr's failure value is also the broadcast address, which is refused with it.
        // The failure is kept as the store's error too, so that a store made
        // from a bad text is not taken for 255.255.255.255.
        if (address == INADDR_NONE) {
            m_lastError = -1;
        }
        return m_lastError;
    }
    if (text.isEmpty()) {
        // IPv6 path: an empty text gives the IPv6 any address and succeeds.
        setIPV6(in6addr_any, port);
        return 0;
    }
    if (!isAddress) {
        // What the resolver itself reports for a text that is no numeric address.
        m_lastError = EAI_NONAME;
        return m_lastError;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // AF_UNSPEC means an IPv4 text still gives an IPv4 store while IPv6 is in use.
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME | AI_NUMERICHOST;
    addrinfo* results = nullptr;
    int const error = getaddrinfo(text.c_str(), decimal(port).c_str(), &hints, &results);
    m_lastError = error;
    if (error != 0 || results == nullptr) {
        if (results != nullptr) {
            freeaddrinfo(results);
        }
        return error != 0 ? error : -1;
    }
    *this = SockAddrStore(results, NBString(text.c_str()), port, error);
    freeaddrinfo(results);
    return 0;
}

int SockAddrStore::getHostByName(NBMBString const& name, unsigned short port, bool passive, int flags) {
    m_lastError = 0;
    forgetEarlierResults();
    bool const useIPV6 = isIPV6InUse(flags);
    bool const useGetaddrinfo = useIPV6 || (flags & FLAG_USE_GETADDRINFO) != 0;
    // A text the resolver would read as a number is an address only when the
    // grammar says so; refused, it fails as a name that is not found would.
    if (readAsNumberBySystem(name) && !isIPAddr(name.c_str())) {
        m_lastError = useGetaddrinfo ? EAI_NONAME : -1;
        return m_lastError;
    }
    if (!useGetaddrinfo) {
        // Without getaddrinfo, gethostbyname_r is used and only the first IPv4 address is kept; an
        // empty name gives 0.0.0.0.
        in_addr_t address = htonl(INADDR_ANY);
        if (!name.isEmpty()) {
            hostent entry;
            hostent* found = nullptr;
            int hostError = 0;
            std::vector<char> work(kResolverBufferSize);
            gethostbyname_r(name.c_str(), &entry, work.data(), work.size(), &found, &hostError);
            if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != sizeof(in_addr) ||
                found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
                // Kept as the store's error, so that callers testing only the error see the failure.
                m_lastError = -1;
                return -1;
            }
            std::memcpy(&address, found->h_addr_list[0], sizeof address);
        }
        setIPV4(address, port);
        return m_lastError;
    }
    if (name.isEmpty()) {
        if (useIPV6) {
            setIPV6(in6addr_any, port);
            SockAddrStore v4;
            v4.setIPV4(htonl(INADDR_ANY), port);
            v4.m_lastError = 0;
            m_further.push_back(v4);
        } else {
            setIPV4(htonl(INADDR_ANY), port);
        }
        return 0;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = useIPV6 ? AF_UNSPEC : AF_INET;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* results = nullptr;
    int const error = getaddrinfo(name.c_str(), decimal(port).c_str(), &hints, &results);
    m_lastError = error;
    if (error != 0 || results == nullptr) {
        if (results != nullptr) {
            freeaddrinfo(results);
        }
        return error != 0 ? error : -1;
    }
    NBString const wideName(name.c_str());
    SockAddrStoreList found;
    // No socket type is given, so getaddrinfo may report the same address once per socket type;
    // every entry is kept, in the resolver's order.
    for (addrinfo const* result = results; result != nullptr; result = result->ai_next) {
        found.push_back(SockAddrStore(result, wideName, port, error));
    }
    freeaddrinfo(results);
    *this = found.front();
    // The first result becomes this store and the rest become its further addresses, so getAddr(0)
    // is the resolver's first answer.
    m_further.assign(found.begin() + 1, found.end());
    return 0;
}
