#pragma once

// One IPv4 or IPv6 socket address together with the text it was made from,
// lazily filled numeric and host-name texts, the last resolver error and the
// further results of one name lookup. The raw sockaddr_storage comes first so
// that a store can be handed straight to the socket calls.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include <boost/optional.hpp>

#include "core/NBString.h"

class NBDNSLookupTable;
class SockAddrStore;

typedef std::vector<SockAddrStore> SockAddrStoreList;

class SockAddrStore {
public:
    // How a host text is read.
    enum ResolveBy { RESOLVE_NUMERIC = 0, RESOLVE_NAME = 1, RESOLVE_PASSIVE = 2 };
    // Which end of a connected socket.
    enum GetBy { GET_PEER = 0, GET_LOCAL = 1 };
    // Resolution flags.
    enum {
        FLAG_OS_IPV6 = 1,         // use IPv6 when the system has it, whatever the process switch says
        FLAG_USE_GETADDRINFO = 2  // name lookups through getaddrinfo even without IPv6
    };
    // getV6InterfaceAddresses: keep link-local addresses.
    enum { FLAG_LINK_LOCAL = 1 };

    static unsigned short const kNoPort = 0xffff;

    // The process-wide record of this host's addresses.
    class InitAddr {
    public:
        InitAddr();

        // Fills the record; an embedding program calls it once at start.
        void Init(bool wantIPV6);

        bool IsIPV6Installed();
        NBString getHostName() const;
        NBString getHostIP(int family) const;
        NBString initLoopBack(bool ipv6) const;
        // The addresses listed in the IPv6 interface file; false when it cannot be read.
        bool getIpv6AddrProc(std::vector<NBString>& addresses);
        static bool isKeyValue(NBMBString const& fileName, NBMBString const& key, NBMBString const& value);

        bool isOSIPV6() const { return m_osIPV6; }
        bool isIPV6() const { return m_useIPV6; }
        bool wantsIPV6() const { return m_wantIPV6; }
        NBString const& localHost() const { return m_localHost; }
        NBMBString const& localMBHost() const { return m_localMBHost; }
        NBString const& ipv6Any() const { return m_ipv6Any; }
        NBString const& getStrFamily(int family) const;
        NBString const& getLoopBack(int family) const;
        NBString const& getLocalhost() const;
        NBMBString const& getMBLocalhost() const;
        void setLocalhost(NBString const& name);
        NBString const& getPublicIP() const { return m_publicIP; }
        void setPublicIP(NBString const& address) { m_publicIP = address; }
        NBString const& getHostNameText() const { return m_hostName; }
        NBString const& getSelfIP(int family) const;
        NBString const& getLinkLocalV6() const { return m_linkLocalV6; }

    private:
        bool m_osIPV6;
        bool m_wantIPV6;
        bool m_useIPV6;
        NBString m_localHost;
        NBMBString m_localMBHost;
        NBString m_ipv6Any;
        NBString m_strV4;
        NBString m_strV6;
        NBString m_strOther;
        NBString m_loopBackV4;
        NBString m_loopBackV6;
        NBString m_configuredLocalhost;
        NBMBString m_configuredMBLocalhost;
        NBString m_publicIP;
        NBString m_hostName;
        NBString m_selfIPV4;
        NBString m_selfIPV6;
        NBString m_selfIP;
        NBString m_linkLocalV6;
    };

    static InitAddr m_InitAddr;

    SockAddrStore();
    SockAddrStore(sockaddr const* address, unsigned int length);
    explicit SockAddrStore(sockaddr_in const* address);
    explicit SockAddrStore(sockaddr_in6 const* address);
    SockAddrStore(sockaddr_storage const& address, NBString const& name, int error);
    SockAddrStore(addrinfo const* result, NBString const& name, unsigned short port, int error);
    SockAddrStore(NBString const& host, ResolveBy resolveBy, unsigned short port, short unused, int flags);
    SockAddrStore(int socket, GetBy getBy, short unused);

    // --- the address -------------------------------------------------------
    unsigned short getFamily() const { return m_addr.ss_family; }
    unsigned int getAddrLen() const { return m_addrLen; }
    int getLastError() const { return m_lastError; }
    uint32_t getInterfaceIndex() const { return m_interfaceIndex; }
    void setInterfaceIndex(uint32_t index) { m_interfaceIndex = index; }
    NBString const& getName() const { return m_name; }
    sockaddr_storage const& getSockAddrStorage() const { return m_addr; }
    sockaddr const* getSockAddr() const { return reinterpret_cast<sockaddr const*>(&m_addr); }

    // Replaces the address with at most 128 bytes of a system address.
    void copySockAddr(sockaddr const* address, unsigned int length);
    void resetSockAddr();

    unsigned int getAddrCount() const { return 1 + static_cast<unsigned int>(m_further.size()); }
    SockAddrStore const* getAddr(unsigned int index) const;
    unsigned short getPort(unsigned int index = 0) const;
    bool setPort(unsigned short port);
    NBString const& getIp(unsigned int index = 0) const;
    NBString const& getHost(unsigned int index = 0) const;

    bool setStore(NBString const& host, ResolveBy resolveBy, unsigned short port, short unused, int flags);

    bool isAddrAny() const;
    bool isAddrLoopback() const;
    bool isAddrV4Mapped() const;
    bool isAddrV4Compact() const;
    bool isAddrV6SiteLocal() const;
    bool isAddrV6LinkLocal() const;
    bool isAddrV6Multicast() const;
    bool isAddrEqual(sockaddr_storage const* other) const;
    bool isAddrEqual(NBMBString const& numericText) const;
    bool operator==(SockAddrStore const& other) const { return isAddrEqual(&other.m_addr); }
    bool operator!=(SockAddrStore const& other) const { return !isAddrEqual(&other.m_addr); }
    bool isLocalHost() const;
    bool getV4AddrFromMapped(SockAddrStore const& other);

    int inetNtoa(NBMBString& text, unsigned short& port) const;
    int getHostByAddr(NBMBString& name, unsigned short& port) const;
    int inetAddr(NBMBString const& text, unsigned short port, int flags);
    int getHostByName(NBMBString const& name, unsigned short port, bool passive, int flags);

    // --- address texts -----------------------------------------------------
    static bool isIPV4Addr(char const* text);
    static bool isIPV6Addr(char const* text);
    // The one rule for every numeric reading of a text: an IPv4 or an IPv6
    // address by the two grammars above. The system's readers also take other
    // texts (octal and hexadecimal parts, fewer parts, text after the address)
    // and read each as some other address.
    static bool isIPAddr(char const* text);
    static bool RemoveSquareBrackets(NBString& text);
    static bool RemoveSquareBrackets(NBMBString& text);
    static bool AddSquareBrackets(NBString& text);
    static bool isLocalHost(NBString const& name);
    static bool isAddrAny(NBString const& text);
    static bool isAddrLoopback(NBString const& text);
    static NBString getIpv6Address(sockaddr_in6 const* address);
    static bool parseHostPort(NBString const& text, NBString& host, NBString& port, int flags);
    static bool parseHostPort(NBMBString const& text, NBMBString& host, NBMBString& port, int flags);
    // Without a port part the port keeps the caller's value (its default).
    static bool parseHostPort(NBString const& text, NBString& host, int& port, int flags);

    // --- the host-address record -----------------------------------------------
    static NBString const& localHost() { return m_InitAddr.localHost(); }
    static NBString const& getLocalhost() { return m_InitAddr.getLocalhost(); }
    static NBMBString const& localMBHost() { return m_InitAddr.localMBHost(); }
    static NBMBString const& getMBLocalhost() { return m_InitAddr.getMBLocalhost(); }
    static NBString const& ipv6Any() { return m_InitAddr.ipv6Any(); }
    static NBString const& getLoopBack(int family) { return m_InitAddr.getLoopBack(family); }
    static NBString const& getSelfIP(int family) { return m_InitAddr.getSelfIP(family); }
    static bool isIPV6() { return m_InitAddr.isIPV6(); }
    static bool isOSIPV6() { return m_InitAddr.isOSIPV6(); }

    // --- this host, names and rules ------------------------------------------
    static void getInterfaceAddresses(SockAddrStoreList& list, int family, int flags);
    static void getV4InterfaceAddresses(SockAddrStoreList& list, int flags);
    static void getV6InterfaceAddresses(SockAddrStoreList& list, int flags);
    static NBString nameToIP(NBString const& name, int family);
    static NBString ipToName(NBString const& address);
    static bool isIP(NBString const& text);
    static NBString getDomain(NBString const& hostName);
    static unsigned char* getMACAddress(unsigned char* address);

    // The rule given as an address store: equal, or an IPv6 prefix of 32, 64 or 96 bits.
    bool isAddrMatched(SockAddrStore const& rule) const;
    // The address text starts with the rule text at a separator boundary.
    bool isAddrMatched(NBString const& address, NBString const& rule, int family) const;
    bool isAddrMatched(NBString const& rule) const;
    bool isNameMatched(NBString const& name, NBString const& rule) const;
    // The full allow/deny rule test: an address, a partial address or a (domain) name.
    bool isAddrMatched(NBString const& rule, NBDNSLookupTable* names) const;

private:
    bool isIPV6InUse(int flags) const;
    void clearCaches();
    void forgetEarlierResults();
    void setIPV4(in_addr_t address, unsigned short port);
    void setIPV6(in6_addr const& address, unsigned short port);
    unsigned char const* v6Bytes() const;

    sockaddr_storage m_addr;
    NBString m_name;
    mutable NBString m_hostCache;
    mutable NBString m_ipCache;
    mutable int m_lastError;
    unsigned int m_addrLen;
    uint32_t m_interfaceIndex;
    SockAddrStoreList m_further;
};

namespace getHostIP_private {

// Orders the candidates for this host's preferred address: lower ranks first.
class SortPredicate {
public:
    SortPredicate(SockAddrStoreList const* interfaces, SockAddrStoreList const* named);
    bool operator()(SockAddrStore const& a, SockAddrStore const& b) const;
    int getRank1(SockAddrStore const& candidate) const;
    static int getRank2(SockAddrStore const& candidate);

private:
    SockAddrStoreList const* m_interfaces;
    SockAddrStoreList const* m_named;
};

}  // namespace getHostIP_private

namespace orx {
namespace util {

// Reads "host", "host:port", "[v6]:port" or a bare numeric address into the
// store; false for a text or port it refuses.
bool configureSockAddrStore(char const* text, boost::optional<int> port, SockAddrStore& store);
NBString toNBString(char const* host, boost::optional<int> port);

}  // namespace util
}  // namespace orx
