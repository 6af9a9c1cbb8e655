// The address code with the process-wide IPv6 switch on. A binary of its own,
// because switching it on changes the host-address record for the process.

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/SockAddrStore.h"
#include "net/URL.h"

#include "../NetTestSupport.h"

namespace {

using nettest::narrow;

class Ipv6Mode : public testing::Environment {
public:
    // Init(true) runs once before any test, switching the process to IPv6 mode so that every test
    // sees the same host-address record.
    void SetUp() override { SockAddrStore::m_InitAddr.Init(true); }
};

testing::Environment* const g_ipv6Mode = testing::AddGlobalTestEnvironment(new Ipv6Mode);

class Ipv6InUse : public testing::Test {
protected:
    void SetUp() override {
        // Tests in this fixture are skipped, not failed, on hosts without IPv6.
        if (!SockAddrStore::isIPV6()) {
            GTEST_SKIP() << "this host has no IPv6";
        }
    }
};

TEST_F(Ipv6InUse, RecordTexts) {
    EXPECT_TRUE(SockAddrStore::isOSIPV6());
    EXPECT_EQ("::1", narrow(SockAddrStore::getLoopBack(0)));
    EXPECT_EQ("127.0.0.1", narrow(SockAddrStore::getLoopBack(AF_INET)));
    // In IPv6 mode, family 0 gives the IPv4 address followed by the IPv6 address in brackets.
    std::string const combined = narrow(SockAddrStore::getSelfIP(0));
    EXPECT_EQ(narrow(SockAddrStore::getSelfIP(AF_INET)) + "[" + narrow(SockAddrStore::getSelfIP(AF_INET6)) + "]",
              combined);
    EXPECT_TRUE(SockAddrStore::isIPV6Addr(narrow(SockAddrStore::getSelfIP(AF_INET6)).c_str()));
}

TEST_F(Ipv6InUse, ParseHostPortWithBrackets) {
    NBString host;
    NBString port(L"keep");
    // Brackets mark the host, so the colon after the closing bracket separates the port.
    EXPECT_TRUE(SockAddrStore::parseHostPort(NBString(L"[::1]:1935"), host, port, 0));
    EXPECT_EQ("::1", narrow(host));
    EXPECT_EQ("1935", narrow(port));

    port = L"keep";
    // Without a port after the brackets the call returns false, yet the host is still set and the
    // port keeps its earlier value.
    EXPECT_FALSE(SockAddrStore::parseHostPort(NBString(L"[::1]"), host, port, 0));
    EXPECT_EQ("::1", narrow(host));
    EXPECT_EQ("keep", narrow(port));

    // Without brackets the text is split at the first colon: "::1" gives an empty host and the
    // port text ":1".
    EXPECT_TRUE(SockAddrStore::parseHostPort(NBString(L"::1"), host, port, 0));
    EXPECT_TRUE(host.isEmpty());
    EXPECT_EQ(":1", narrow(port));

    EXPECT_TRUE(SockAddrStore::parseHostPort(NBString(L"host.example:80"), host, port, 0));
    EXPECT_EQ("host.example", narrow(host));
    EXPECT_EQ("80", narrow(port));
}

TEST_F(Ipv6InUse, ConfigureWithIpv6Texts) {
    SockAddrStore store;
    ASSERT_TRUE(orx::util::configureSockAddrStore("[::1]:90", boost::none, store));
    EXPECT_EQ(AF_INET6, store.getFamily());
    EXPECT_EQ(90, store.getPort(0));
    EXPECT_EQ("::1", narrow(store.getIp(0)));

    // Without brackets the whole text is read as an IPv6 address, so the default port 7 is used.
    ASSERT_TRUE(orx::util::configureSockAddrStore("::1:90", 7, store));
    EXPECT_TRUE(store.isAddrEqual(NBMBString("::1:90")));
    EXPECT_EQ(7, store.getPort(0));

    // Brackets are taken only around an IPv6 address.
    EXPECT_FALSE(orx::util::configureSockAddrStore("[10.0.0.1]:90", boost::none, store));
    ASSERT_TRUE(orx::util::configureSockAddrStore("10.0.0.1:90", boost::none, store));
    EXPECT_EQ(AF_INET, store.getFamily());
}

// With IPv6 in use the numeric reader is the resolver's, which also takes
// texts the address grammar refuses.
TEST_F(Ipv6InUse, AddressPartFollowsTheAddressGrammar) {
    // Each accepted text is checked against "ip port"; the default port 5 appears where the text
    // gives none, as for "2001:db8::7", and ":80" becomes the any address "::" with port 80.
    struct Case {
        char const* text;
        char const* becomes;  // "ip port", or null when refused
    } const cases[] = {
        {"[::1]:90", "::1 90"},
        {"[2001:db8::7]:443", "2001:db8::7 443"},
        {"2001:db8::7", "2001:db8::7 5"},
        {"10.0.0.1:90", "10.0.0.1 90"},
        {"010.0.0.1:80", nullptr},
        {"127.1:80", nullptr},
        {"0x7f.1:80", nullptr},
        {"1.2.3.4 evil:80", nullptr},
        {"1.2.3.4\n:80", nullptr},
        {"[fe80::1%lo]:80", nullptr},
        {"[::1 ]:80", nullptr},
        {"[::ffff:010.0.0.1]:80", nullptr},
        {":80", ":: 80"},
    };
    for (Case const& c : cases) {
        SockAddrStore store;
        // Refused cases cover leading zeros, shortened and hexadecimal IPv4 forms, embedded blanks
        // or newlines, zone suffixes, and a mapped address with a leading zero.
        bool const accepted = orx::util::configureSockAddrStore(c.text, 5, store);
        EXPECT_EQ(c.becomes != nullptr, accepted) << c.text;
        if (accepted && c.becomes != nullptr) {
            EXPECT_EQ(c.becomes, narrow(store.getIp(0)) + " " + std::to_string(store.getPort(0))) << c.text;
        }
    }
    for (wchar_t const* text : {L"010.0.0.1", L"127.1", L"fe80::1%lo", L"1.2.3.4 evil"}) {
        EXPECT_FALSE(SockAddrStore::isIP(NBString(text))) << narrow(NBString(text));
    }
    EXPECT_FALSE(SockAddrStore::isAddrLoopback(NBString(L"127.1")));
}

// A name lookup takes a text that the resolver would read as a number only
// when the grammar takes it: an address with a zone is refused as the
// numeric reading refuses it, and no lookup hands it out.
TEST_F(Ipv6InUse, NameLookupFollowsTheAddressGrammar) {
    for (wchar_t const* text : {L"fe80::1%lo", L"fe80::1%1", L"fe80::1%eth0"}) {
        std::string const shown = narrow(NBString(text));
        EXPECT_FALSE(SockAddrStore::isIP(NBString(text))) << shown;
        // Every combination of lookup flags and resolve mode must refuse a zoned address the same
        // way: EAI_NONAME and a single entry with an empty IP.
        for (int flags : {0, int(SockAddrStore::FLAG_USE_GETADDRINFO)}) {
            for (SockAddrStore::ResolveBy by : {SockAddrStore::RESOLVE_NAME, SockAddrStore::RESOLVE_PASSIVE}) {
                SockAddrStore const named(NBString(text), by, 0, 0, flags);
                EXPECT_EQ(EAI_NONAME, named.getLastError()) << shown << " flags " << flags << " by " << by;
                EXPECT_EQ(1u, named.getAddrCount()) << shown;
                EXPECT_EQ("", narrow(named.getIp(0))) << shown << " flags " << flags << " by " << by;
            }
        }
        for (int family : {0, AF_INET6}) {
            EXPECT_EQ("", narrow(SockAddrStore::nameToIP(NBString(text), family))) << shown;
        }
    }
    // The same address without a zone is accepted, showing that only the zone suffix is refused.
    SockAddrStore const unzoned(NBString(L"fe80::1"), SockAddrStore::RESOLVE_NAME, 0, 0, 0);
    EXPECT_EQ(0, unzoned.getLastError());
    EXPECT_EQ("fe80::1", narrow(unzoned.getIp(0)));
    EXPECT_EQ("fe80::1", narrow(SockAddrStore::nameToIP(NBString(L"fe80::1"), 0)));
}

TEST_F(Ipv6InUse, NumericTextsThroughTheResolver) {
    SockAddrStore store;
    EXPECT_EQ(0, store.inetAddr(NBMBString("2001:db8::1"), 443, 0));
    EXPECT_EQ(AF_INET6, store.getFamily());
    // 28 is the size of sockaddr_in6.
    EXPECT_EQ(28u, store.getAddrLen());
    EXPECT_EQ(443, store.getPort(0));
    EXPECT_EQ("2001:db8::1", narrow(store.getName()));
    EXPECT_EQ("2001:db8::1", narrow(store.getIp(0)));

    // An empty text yields the IPv6 any address "::" with the given port.
    EXPECT_EQ(0, store.inetAddr(NBMBString(""), 5, 0));
    EXPECT_TRUE(store.isAddrAny());
    EXPECT_EQ(AF_INET6, store.getFamily());
    EXPECT_EQ("::", narrow(store.getIp(0)));

    // A host name is refused here, with a nonzero error kept in getLastError.
    EXPECT_NE(0, store.inetAddr(NBMBString("localhost"), 0, 0));
    EXPECT_NE(0, store.getLastError());

    EXPECT_TRUE(SockAddrStore::isIP(NBString(L"::1")));
    EXPECT_TRUE(SockAddrStore::isAddrLoopback(NBString(L"::1")));
    EXPECT_TRUE(SockAddrStore::isAddrAny(NBString(L"::")));
}

TEST_F(Ipv6InUse, EmptyPassiveNameListsBothAnyAddresses) {
    // An empty passive name gives two entries: the IPv6 any address first, the IPv4 any address
    // second, each with the requested port.
    SockAddrStore const any(NBString(), SockAddrStore::RESOLVE_PASSIVE, 1935, 0, 0);
    EXPECT_EQ(0, any.getLastError());
    EXPECT_EQ(AF_INET6, any.getFamily());
    ASSERT_EQ(2u, any.getAddrCount());
    EXPECT_EQ(AF_INET, any.getAddr(1)->getFamily());
    EXPECT_TRUE(any.getAddr(1)->isAddrAny());
    EXPECT_EQ(1935, any.getPort(1));
}

TEST_F(Ipv6InUse, ReverseOfIpv6Loopback) {
    sockaddr_in6 address;
    std::memset(&address, 0, sizeof address);
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Built from a raw sockaddr_in6, the store reverse-resolves ::1 to "localhost".
    SockAddrStore const store(&address);
    EXPECT_EQ("localhost", narrow(store.getHost(0)));
    EXPECT_EQ("::1", narrow(store.getIp(0)));
    EXPECT_EQ("localhost", narrow(SockAddrStore::ipToName(NBString(L"::1"))));
}

TEST_F(Ipv6InUse, UrlWithBracketedHost) {
    // Parsing bracketed hosts depends on the IPv6 mode switched on for this binary.
    orx::util::URL const url(NBString(L"rtmp://[::1]:1935/app"));
    EXPECT_EQ("::1", narrow(url.getHost()));
    EXPECT_EQ(1935, url.getPort());
}

}  // namespace
