/*
 * Exercises SockAddrStore, which holds one or more socket addresses with a family, port and last
 * error. It also covers the class's static text helpers and the orx::util functions that turn
 * host:port text into a store. The text checks pin an IPv4 rule and an IPv6 grammar that every
 * numeric reading must follow. As a result, the octal, hexadecimal, short and trailing-text forms
 * a lenient reader would take are refused. Later tests build stores from text, raw sockaddr
 * structures, name lookups and connected sockets. They check the empty store's sentinel values,
 * address classes, equality, and how a new lookup replaces earlier results.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/SockAddrStore.h"

#include "../NetTestSupport.h"

namespace {

using nettest::narrow;

// Builds a store by numeric reading only, so no resolver is asked.
SockAddrStore numeric(wchar_t const* text, unsigned short port = 0, int flags = 0) {
    return SockAddrStore(NBString(text), SockAddrStore::RESOLVE_NUMERIC, port, 0, flags);
}

// Returns a zeroed sockaddr_in6 with the port in network order. The expectation fails the calling
// test if the text is not an IPv6 address.
sockaddr_in6 v6Address(char const* text, unsigned short port) {
    sockaddr_in6 address;
    std::memset(&address, 0, sizeof address);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &address.sin6_addr)) << text;
    return address;
}

TEST(SockAddrStoreText, Ipv4AddressRule) {
    struct Case {
        char const* text;
        bool valid;
    } const cases[] = {
        {"192.168.0.1", true}, {"0.0.0.0", true},     {"255.255.255.255", true}, {"192.168.0.01", false},
        {"256.1.1.1", false},  {"1.2.3", false},      {"1.2.3.4.5", false},      {"1.2.3.4 ", false},
        {"1234.1.1.1", false}, {"", false},           {"1..2.3", false},         {"a.b.c.d", false},
        {"1.2.3.4.", false},   {"-1.2.3.4", false},
    };
    for (Case const& c : cases) {
        // A valid address has four dot-separated decimal parts in 0..255, with no leading zero,
        // sign, whitespace or extra dot. A null pointer is refused.
        EXPECT_EQ(c.valid, SockAddrStore::isIPV4Addr(c.text)) << c.text;
    }
    EXPECT_FALSE(SockAddrStore::isIPV4Addr(nullptr));
}

TEST(SockAddrStoreText, Ipv6AddressGrammar) {
    struct Case {
        char const* text;
        bool valid;
    } const cases[] = {
        {"::", true},
        {"::1", true},
        {"fe80::1", true},
        {"2001:db8::8:800:200C:417A", true},
        {"::ffff:192.0.2.1", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"1::", true},
        {"ABCD:ef01::", true},
        {"[::1]", false},
        {"fe80::1%eth0", false},
        {"1::2::3", false},
        {"12345::1", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7", false},
        {"::ffff:192.0.2.256", false},
        {"::ffff:192.0.2.01", false},
        {"g::1", false},
        {"", false},
    };
    for (Case const& c : cases) {
        // Accepted forms have eight groups of at most four hex digits, or one '::' standing for
        // the missing ones. They may end in a dotted IPv4 part that obeys the IPv4 rule. Brackets
        // and a '%' zone suffix are refused.
        EXPECT_EQ(c.valid, SockAddrStore::isIPV6Addr(c.text)) << c.text;
    }
}

TEST(SockAddrStoreText, SquareBrackets) {
    NBString text(L"[::1]");
    // Only a leading '[' makes the call return true. It then drops the '[' and a trailing ']' if
    // present, so "[" leaves an empty text, while a lone trailing ']' is left alone.
    EXPECT_TRUE(SockAddrStore::RemoveSquareBrackets(text));
    EXPECT_EQ("::1", narrow(text));
    text = L"[::1";
    EXPECT_TRUE(SockAddrStore::RemoveSquareBrackets(text));
    EXPECT_EQ("::1", narrow(text));
    text = L"::1]";
    EXPECT_FALSE(SockAddrStore::RemoveSquareBrackets(text));
    EXPECT_EQ("::1]", narrow(text));
    text = L"[";
    EXPECT_TRUE(SockAddrStore::RemoveSquareBrackets(text));
    EXPECT_TRUE(text.isEmpty());

    NBMBString narrowText("[10.0.0.1]");
    EXPECT_TRUE(SockAddrStore::RemoveSquareBrackets(narrowText));
    EXPECT_STREQ("10.0.0.1", narrowText.c_str());

    text = L"::1";
    EXPECT_TRUE(SockAddrStore::AddSquareBrackets(text));
    EXPECT_EQ("[::1]", narrow(text));
    // Brackets are added only to the unbracketed IPv6 literal. An already bracketed text, an IPv4
    // address and an empty text come back unchanged with false.
    for (wchar_t const* unchanged : {L"[::1]", L"10.0.0.1", L""}) {
        text = unchanged;
        EXPECT_FALSE(SockAddrStore::AddSquareBrackets(text));
        EXPECT_EQ(narrow(NBString(unchanged)), narrow(text));
    }
}

TEST(SockAddrStoreText, ParseHostPortOutsideIpv6Mode) {
    NBString host;
    NBString port(L"keep");
    // Spaces around the host and around the port are trimmed.
    EXPECT_TRUE(SockAddrStore::parseHostPort(NBString(L" host.example : 8080 "), host, port, 0));
    EXPECT_EQ("host.example", narrow(host));
    EXPECT_EQ("8080", narrow(port));

    port = L"keep";
    // Without a ':' the result is false, the whole text becomes the host, and the port argument
    // keeps its earlier value.
    EXPECT_FALSE(SockAddrStore::parseHostPort(NBString(L"host.example"), host, port, 0));
    EXPECT_EQ("host.example", narrow(host));
    EXPECT_EQ("keep", narrow(port));

    // Outside IPv6 mode an unbracketed literal is cut at its first ':'.
    EXPECT_TRUE(SockAddrStore::parseHostPort(NBString(L"::1"), host, port, 0));
    EXPECT_TRUE(host.isEmpty());
    EXPECT_EQ(":1", narrow(port));

    NBMBString mbHost;
    NBMBString mbPort;
    EXPECT_TRUE(SockAddrStore::parseHostPort(NBMBString("a:1"), mbHost, mbPort, 0));
    EXPECT_STREQ("a", mbHost.c_str());
    EXPECT_STREQ("1", mbPort.c_str());
}

TEST(SockAddrStoreText, IntPortKeepsCallersDefault) {
    NBString host;
    int port = 1935;
    // The int overload also keeps the caller's default when the text names no port.
    EXPECT_FALSE(SockAddrStore::parseHostPort(NBString(L"logs.example"), host, port, 0));
    EXPECT_EQ(1935, port);
    EXPECT_TRUE(SockAddrStore::parseHostPort(NBString(L"logs.example:8081"), host, port, 0));
    EXPECT_EQ(8081, port);
    // A port text too long for an int saturates instead of overflowing.
    EXPECT_TRUE(SockAddrStore::parseHostPort(NBString(L"h:99999999999999999999"), host, port, 0));
    EXPECT_EQ(2147483647, port);
}

TEST(SockAddrStoreText, ToNBString) {
    EXPECT_EQ("h.example:80", narrow(orx::util::toNBString("h.example", 80)));
    // With no port the result is the host alone, with no trailing ':'.
    EXPECT_EQ("h.example", narrow(orx::util::toNBString("h.example", boost::none)));
}

TEST(SockAddrStoreConfigure, NumericTextsAndPorts) {
    SockAddrStore store;
    ASSERT_TRUE(orx::util::configureSockAddrStore("10.0.0.1", 80, store));
    EXPECT_EQ("10.0.0.1", narrow(store.getIp(0)));
    EXPECT_EQ(80, store.getPort(0));

    ASSERT_TRUE(orx::util::configureSockAddrStore("10.0.0.1:90", 80, store));
    EXPECT_EQ("10.0.0.1", narrow(store.getIp(0)));
    EXPECT_EQ(90, store.getPort(0));

    // With no port in the text and none by default, port 0 is stored.
    ASSERT_TRUE(orx::util::configureSockAddrStore("10.0.0.1", boost::none, store));
    EXPECT_EQ(0, store.getPort(0));

    // Refused inputs include brackets, ports above 65535 in the text or by default, a negative
    // default, port text too long for an int, names and null.
    EXPECT_FALSE(orx::util::configureSockAddrStore("[10.0.0.1]:90", boost::none, store));
    EXPECT_FALSE(orx::util::configureSockAddrStore("10.0.0.1:65536", boost::none, store));
    EXPECT_FALSE(orx::util::configureSockAddrStore("10.0.0.1:99999999999999999999", boost::none, store));
    EXPECT_FALSE(orx::util::configureSockAddrStore("10.0.0.1", 70000, store));
    EXPECT_FALSE(orx::util::configureSockAddrStore("10.0.0.1", -1, store));
    EXPECT_FALSE(orx::util::configureSockAddrStore("no-port-here", boost::none, store));
    // A name is not a numeric address.
    EXPECT_FALSE(orx::util::configureSockAddrStore("localhost:80", boost::none, store));
    EXPECT_FALSE(orx::util::configureSockAddrStore(nullptr, boost::none, store));
}

// The address part is read only when it is an address by the library's own
// grammar: the system's readers also take octal and hexadecimal parts, fewer
// than four parts and text after the address, each as some other address.
TEST(SockAddrStoreConfigure, AddressPartFollowsTheAddressGrammar) {
    struct Case {
        char const* text;
        char const* becomes;  // "ip:port", or null when refused
    } const cases[] = {
        {"10.0.0.1:80", "10.0.0.1:80"},
        {"0.0.0.0:1", "0.0.0.0:1"},
        {"192.168.100.200:65535", "192.168.100.200:65535"},
        {"10.0.0.1", "10.0.0.1:7"},
        {"10.0.0.1: 80", "10.0.0.1:80"},
        {"010.0.0.1:80", nullptr},
        {"10.0.0.010:80", nullptr},
        {"127.1:80", nullptr},
        {"0x7f.1:80", nullptr},
        {"0x7f.0.0.1:80", nullptr},
        {"2130706433:80", nullptr},
        {"1.2.3:80", nullptr},
        {"1.2.3.4 evil:80", nullptr},
        {"1.2.3.4\n:80", nullptr},
        {"1.2.3.4\t:80", nullptr},
        {"1.2.3.4 :80", nullptr},
        {" 1.2.3.4:80", nullptr},
        {"1.2.3.4.:80", nullptr},
        {":80", "0.0.0.0:80"},
        {"[]:80", nullptr},
        {"localhost:80", nullptr},
    };
    for (Case const& c : cases) {
        SockAddrStore store;
        // Default port 7 shows up where the text names none. A space after the ':' is accepted,
        // while whitespace around the address is not, and an empty address part reads as 0.0.0.0.
        bool const accepted = orx::util::configureSockAddrStore(c.text, 7, store);
        EXPECT_EQ(c.becomes != nullptr, accepted) << c.text;
        if (accepted && c.becomes != nullptr) {
            EXPECT_EQ(c.becomes, narrow(store.getIp(0)) + ":" + std::to_string(store.getPort(0))) << c.text;
        }
    }
}

// Every reading of a numeric text decides by the same grammar: the numeric
// store, isIP, the equality with a text, and a name lookup of a text that the
// system would read as a number.
TEST(SockAddrStore, NumericReadingFollowsTheAddressGrammar) {
    struct Case {
        wchar_t const* text;
        char const* becomes;  // null when refused
    } const cases[] = {
        {L"10.0.0.1", "10.0.0.1"},     {L"8.0.0.1", "8.0.0.1"},      {L"127.0.0.1", "127.0.0.1"},
        {L"010.0.0.1", nullptr},       {L"127.1", nullptr},          {L"0x7f.1", nullptr},
        {L"0x7f000001", nullptr},      {L"2130706433", nullptr},     {L"1.2.3.4 evil", nullptr},
        {L"1.2.3.4\n", nullptr},       {L"0177.0.0.1", nullptr},     {L"1.2.3", nullptr},
    };
    for (Case const& c : cases) {
        std::string const text = narrow(NBString(c.text));
        SockAddrStore const store = numeric(c.text);
        // isIP must agree with the numeric store on every case.
        EXPECT_EQ(c.becomes != nullptr, SockAddrStore::isIP(NBString(c.text))) << text;
        if (c.becomes == nullptr) {
            EXPECT_NE(0, store.getLastError()) << text;
            EXPECT_FALSE(numeric(L"8.0.0.1").isAddrEqual(NBMBString(text.c_str()))) << text;
            EXPECT_FALSE(numeric(L"127.0.0.1").isAddrEqual(NBMBString(text.c_str()))) << text;
            EXPECT_FALSE(numeric(L"1.2.3.4").isAddrEqual(NBMBString(text.c_str()))) << text;
            continue;
        }
        EXPECT_EQ(0, store.getLastError()) << text;
        EXPECT_EQ(c.becomes, narrow(store.getIp(0))) << text;
        EXPECT_TRUE(store.isAddrEqual(NBMBString(text.c_str()))) << text;
    }
    // The static loopback test and the reverse lookup apply the same grammar, so 127.1 is neither
    // loopback nor turned into a name.
    EXPECT_FALSE(SockAddrStore::isAddrLoopback(NBString(L"127.1")));
    EXPECT_TRUE(SockAddrStore::ipToName(NBString(L"127.1")).isEmpty());

    // Through the resolver, a text it would read as a number is taken only
    // when it is an address; no name server is asked for these.
    for (int flags : {0, int(SockAddrStore::FLAG_USE_GETADDRINFO)}) {
        for (wchar_t const* text : {L"010.0.0.1", L"127.1", L"0x7f.1", L"2130706433"}) {
            // Both resolver paths, with and without getaddrinfo, must refuse these texts.
            SockAddrStore const named(NBString(text), SockAddrStore::RESOLVE_NAME, 0, 0, flags);
            EXPECT_NE(0, named.getLastError()) << narrow(NBString(text)) << " flags " << flags;
        }
        SockAddrStore const named(NBString(L"10.0.0.1"), SockAddrStore::RESOLVE_NAME, 0, 0, flags);
        EXPECT_EQ(0, named.getLastError()) << "flags " << flags;
        EXPECT_EQ("10.0.0.1", narrow(named.getIp(0))) << "flags " << flags;
    }
}

TEST(SockAddrStoreConfigure, Ipv6LiteralWithoutIpv6InUse) {
    // Without IPv6 in use numeric texts are read as IPv4, so IPv6 literals
    // are refused rather than misread.
    ASSERT_FALSE(SockAddrStore::isIPV6());
    SockAddrStore store;
    // A bracketed IPv6 literal with a port is refused in this mode.
    EXPECT_FALSE(orx::util::configureSockAddrStore("[::1]:90", boost::none, store));
    // ::1:90 is itself an IPv6 address and is taken whole.
    EXPECT_FALSE(orx::util::configureSockAddrStore("::1:90", boost::none, store));
}

TEST(SockAddrStore, EmptyStore) {
    SockAddrStore const store;
    // An empty store reports family 0, the full 128-byte storage as its length, error -1, and one
    // address slot that is the store itself. 0xffff is the port returned for a slot without an
    // address, and out-of-range indexes give null or empty results.
    EXPECT_EQ(0, store.getFamily());
    EXPECT_EQ(128u, store.getAddrLen());
    EXPECT_EQ(-1, store.getLastError());
    EXPECT_EQ(1u, store.getAddrCount());
    EXPECT_EQ(&store, store.getAddr(0));
    EXPECT_EQ(nullptr, store.getAddr(1));
    EXPECT_EQ(0xffff, store.getPort(0));
    EXPECT_TRUE(store.getIp(0).isEmpty());
    EXPECT_TRUE(store.getIp(5).isEmpty());
    EXPECT_FALSE(store.isAddrAny());
    EXPECT_FALSE(store.isAddrLoopback());
}

TEST(SockAddrStore, NumericIpv4) {
    SockAddrStore const store = numeric(L"192.0.2.7", 8080);
    EXPECT_EQ(0, store.getLastError());
    EXPECT_EQ(AF_INET, store.getFamily());
    // 16 is the size of sockaddr_in. An index past the single address gives the 0xffff port and a
    // null address.
    EXPECT_EQ(16u, store.getAddrLen());
    EXPECT_EQ(8080, store.getPort(0));
    EXPECT_EQ("192.0.2.7", narrow(store.getIp(0)));
    EXPECT_EQ(0xffff, store.getPort(1));
    EXPECT_EQ(nullptr, store.getAddr(store.getAddrCount()));
    // The raw storage holds the port and the address in network byte order.
    sockaddr_in const* raw = reinterpret_cast<sockaddr_in const*>(&store.getSockAddrStorage());
    EXPECT_EQ(htons(8080), raw->sin_port);
    EXPECT_EQ(inet_addr("192.0.2.7"), raw->sin_addr.s_addr);
}

TEST(SockAddrStore, InetAddrWithoutIpv6) {
    SockAddrStore store;
    // The broadcast text is refused with -1, as is text that is no address. setStore refuses it
    // too, below.
    EXPECT_EQ(-1, store.inetAddr(NBMBString("255.255.255.255"), 0, 0));
    EXPECT_EQ(-1, store.inetAddr(NBMBString("not-an-address"), 0, 0));
    // Empty text succeeds as the any address, with the given port.
    EXPECT_EQ(0, store.inetAddr(NBMBString(""), 7, 0));
    EXPECT_TRUE(store.isAddrAny());
    EXPECT_EQ(7, store.getPort(0));
    EXPECT_FALSE(SockAddrStore(NBString(L"255.255.255.255"), SockAddrStore::RESOLVE_NUMERIC, 0, 0, 0)
                     .setStore(NBString(L"255.255.255.255"), SockAddrStore::RESOLVE_NUMERIC, 0, 0, 0));
    // A refused text leaves its error in the store, for callers that test only the error.
    EXPECT_EQ(-1, numeric(L"not-an-address").getLastError());
    EXPECT_EQ(0, numeric(L"10.0.0.1").getLastError());
}

TEST(SockAddrStore, CachesFollowTheAddress) {
    // The text from getIp must follow each way of changing the address: setStore and copySockAddr
    // alike.
    SockAddrStore store = numeric(L"192.0.2.1");
    EXPECT_EQ("192.0.2.1", narrow(store.getIp(0)));
    ASSERT_TRUE(store.setStore(NBString(L"198.51.100.2"), SockAddrStore::RESOLVE_NUMERIC, 0, 0, 0));
    EXPECT_EQ("198.51.100.2", narrow(store.getIp(0)));
    sockaddr_in other;
    std::memset(&other, 0, sizeof other);
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = inet_addr("203.0.113.9");
    store.copySockAddr(reinterpret_cast<sockaddr const*>(&other), sizeof other);
    EXPECT_EQ("203.0.113.9", narrow(store.getIp(0)));
}

TEST(SockAddrStore, SystemAddressesAreBounded) {
    // A length beyond the storage is cut to its 128 bytes.
    unsigned char big[512];
    std::memset(big, 0, sizeof big);
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(big);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(99);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memset(big + 200, 0xab, 100);
    SockAddrStore const store(reinterpret_cast<sockaddr const*>(big), sizeof big);
    // Given 512 bytes, the store keeps the AF_INET length of 16 and reads the port and address
    // from the front.
    EXPECT_EQ(16u, store.getAddrLen());
    EXPECT_TRUE(store.isAddrLoopback());
    EXPECT_EQ(99, store.getPort(0));

    sockaddr_in6 const six = v6Address("2001:db8::5", 443);
    SockAddrStore const v6(&six);
    EXPECT_EQ(AF_INET6, v6.getFamily());
    // 28 is the size of sockaddr_in6.
    EXPECT_EQ(28u, v6.getAddrLen());
    EXPECT_EQ(443, v6.getPort(0));
}

TEST(SockAddrStore, Ipv6StoreFormatsAsIpv6WhileIpv6IsOff) {
    ASSERT_FALSE(SockAddrStore::isIPV6());
    sockaddr_in6 const address = v6Address("2001:db8::8:800:200c:417a", 1935);
    SockAddrStore const store(&address);
    // An IPv6 store is formatted as compressed lowercase IPv6 text, even with IPv6 use off.
    EXPECT_EQ("2001:db8::8:800:200c:417a", narrow(store.getIp(0)));
    sockaddr_in6 const loopback = v6Address("::1", 0);
    EXPECT_EQ("::1", narrow(SockAddrStore(&loopback).getIp(0)));
    sockaddr_in6 const any = v6Address("::", 0);
    EXPECT_EQ("::", narrow(SockAddrStore(&any).getIp(0)));
    // The static formatter gives the same text, and an empty text for null.
    EXPECT_EQ("2001:db8::8:800:200c:417a", narrow(SockAddrStore::getIpv6Address(&address)));
    EXPECT_TRUE(SockAddrStore::getIpv6Address(nullptr).isEmpty());
}

TEST(SockAddrStore, Ipv6Classification) {
    struct Case {
        char const* text;
        bool any, loopback, mapped, compact, siteLocal, linkLocal, multicast;
    } const cases[] = {
        {"::", true, false, false, false, false, false, false},
        {"::1", false, true, false, false, false, false, false},
        {"::ffff:192.0.2.1", false, false, true, false, false, false, false},
        {"::192.0.2.1", false, false, false, true, false, false, false},
        {"::2", false, false, false, true, false, false, false},
        {"fec0::1", false, false, false, false, true, false, false},
        {"feff::1", false, false, false, false, true, false, false},
        {"fe80::1", false, false, false, false, false, true, false},
        {"febf::1", false, false, false, false, false, true, false},
        {"ff02::1", false, false, false, false, false, false, true},
        {"2001:db8::1", false, false, false, false, false, false, false},
    };
    for (Case const& c : cases) {
        sockaddr_in6 const address = v6Address(c.text, 0);
        SockAddrStore const store(&address);
        EXPECT_EQ(c.any, store.isAddrAny()) << c.text;
        EXPECT_EQ(c.loopback, store.isAddrLoopback()) << c.text;
        EXPECT_EQ(c.mapped, store.isAddrV4Mapped()) << c.text;
        EXPECT_EQ(c.compact, store.isAddrV4Compact()) << c.text;
        EXPECT_EQ(c.siteLocal, store.isAddrV6SiteLocal()) << c.text;
        EXPECT_EQ(c.linkLocal, store.isAddrV6LinkLocal()) << c.text;
        EXPECT_EQ(c.multicast, store.isAddrV6Multicast()) << c.text;
    }
    EXPECT_TRUE(numeric(L"127.0.0.1").isAddrLoopback());
    EXPECT_FALSE(numeric(L"127.0.0.2").isAddrLoopback());
    EXPECT_TRUE(numeric(L"0.0.0.0").isAddrAny());
}

TEST(SockAddrStore, Equality) {
    // Equality compares addresses only and ignores ports.
    EXPECT_TRUE(numeric(L"10.1.2.3", 80) == numeric(L"10.1.2.3", 81));
    EXPECT_FALSE(numeric(L"10.1.2.3") == numeric(L"10.1.2.4"));
    sockaddr_in6 const any = v6Address("::", 5);
    EXPECT_TRUE(numeric(L"0.0.0.0") == SockAddrStore(&any));
    EXPECT_TRUE(SockAddrStore(&any) == numeric(L"0.0.0.0"));
    sockaddr_in6 const a = v6Address("2001:db8::1", 1);
    sockaddr_in6 const b = v6Address("2001:db8::1", 2);
    sockaddr_in6 const c = v6Address("2001:db8::2", 1);
    EXPECT_TRUE(SockAddrStore(&a) == SockAddrStore(&b));
    EXPECT_FALSE(SockAddrStore(&a) == SockAddrStore(&c));
    sockaddr_in6 const mapped = v6Address("::ffff:10.1.2.3", 0);
    EXPECT_FALSE(numeric(L"10.1.2.3") == SockAddrStore(&mapped));
    EXPECT_FALSE(SockAddrStore() == SockAddrStore());

    EXPECT_TRUE(numeric(L"10.1.2.3").isAddrEqual(NBMBString("10.1.2.3")));
    EXPECT_FALSE(numeric(L"10.1.2.3").isAddrEqual(NBMBString("junk")));
    // A null storage pointer never matches.
    EXPECT_FALSE(numeric(L"10.1.2.3").isAddrEqual(static_cast<sockaddr_storage const*>(nullptr)));
}

TEST(SockAddrStore, V4FromMapped) {
    sockaddr_in6 const mapped = v6Address("::ffff:192.0.2.33", 1935);
    SockAddrStore const source(&mapped);
    SockAddrStore target = numeric(L"10.0.0.1");
    EXPECT_EQ("10.0.0.1", narrow(target.getIp(0)));
    // The mapped address becomes a plain AF_INET store with the same port and a cleared error,
    // replacing the earlier 10.0.0.1.
    ASSERT_TRUE(target.getV4AddrFromMapped(source));
    EXPECT_EQ(AF_INET, target.getFamily());
    EXPECT_EQ(16u, target.getAddrLen());
    EXPECT_EQ(0, target.getLastError());
    EXPECT_EQ(1935, target.getPort(0));
    EXPECT_EQ("192.0.2.33", narrow(target.getIp(0)));

    sockaddr_in6 const plain = v6Address("2001:db8::1", 0);
    // A source that is not mapped is refused, and the target keeps its address.
    EXPECT_FALSE(target.getV4AddrFromMapped(SockAddrStore(&plain)));
    EXPECT_EQ("192.0.2.33", narrow(target.getIp(0)));
}

TEST(SockAddrStore, StaticTextTests) {
    EXPECT_TRUE(SockAddrStore::isAddrAny(NBString(L"0.0.0.0")));
    EXPECT_FALSE(SockAddrStore::isAddrAny(NBString(L"10.0.0.1")));
    EXPECT_TRUE(SockAddrStore::isAddrLoopback(NBString(L"127.0.0.1")));
    EXPECT_FALSE(SockAddrStore::isAddrLoopback(NBString(L"junk")));
    // The name comparison ignores case.
    EXPECT_TRUE(SockAddrStore::isLocalHost(NBString(L"LocalHost")));
    EXPECT_FALSE(SockAddrStore::isLocalHost(NBString(L"otherhost")));
    EXPECT_TRUE(numeric(L"127.0.0.1").isLocalHost());
}

TEST(SockAddrStore, SetPortOnForeignFamilyReportsAssertion) {
    SockAddrStore store;
    testing::internal::CaptureStdout();
    // Setting a port needs a family, so the empty store refuses. It prints an assertion report
    // naming its source location to stdout.
    EXPECT_FALSE(store.setPort(80));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("util/NBNetUtil line 768")) << out;
}

TEST(SockAddrStore, NameLookupOfLocalhostFillsFurtherAddresses) {
    // getaddrinfo without a socket type lists each address once per type.
    SockAddrStore store(NBString(L"localhost"), SockAddrStore::RESOLVE_NAME, 80, 0,
                        SockAddrStore::FLAG_USE_GETADDRINFO);
    ASSERT_EQ(0, store.getLastError());
    ASSERT_GE(store.getAddrCount(), 1u);
    EXPECT_EQ("localhost", narrow(store.getName()));
    // setPort applies to every address the lookup returned.
    ASSERT_TRUE(store.setPort(81));
    for (unsigned int i = 0; i < store.getAddrCount(); ++i) {
        EXPECT_EQ(81, store.getPort(i)) << i;
        EXPECT_FALSE(store.getIp(i).isEmpty()) << i;
    }
    // One past the last address gives the sentinel port and a null address.
    EXPECT_EQ(0xffff, store.getPort(store.getAddrCount()));
    EXPECT_EQ(nullptr, store.getAddr(store.getAddrCount()));

    SockAddrStore const copy(store);
    // A copy keeps every looked-up address.
    EXPECT_EQ(store.getAddrCount(), copy.getAddrCount());

    // A new lookup replaces the earlier results.
    ASSERT_TRUE(store.setStore(NBString(L"10.0.0.1"), SockAddrStore::RESOLVE_NUMERIC, 0, 0, 0));
    // The numeric set replaces all earlier addresses and clears the looked-up name.
    EXPECT_EQ(1u, store.getAddrCount());
    EXPECT_TRUE(store.getName().isEmpty());
    SockAddrStore direct = copy;
    // Starting from a copy with several addresses, getHostByName with these arguments leaves
    // exactly one. inetAddr then keeps that single slot.
    ASSERT_EQ(0, direct.getHostByName(NBMBString("localhost"), 0, false, 0));
    EXPECT_EQ(1u, direct.getAddrCount());
    ASSERT_EQ(0, direct.inetAddr(NBMBString("10.0.0.2"), 0, 0));
    EXPECT_EQ(1u, direct.getAddrCount());
    EXPECT_EQ("10.0.0.2", narrow(direct.getIp(0)));
}

TEST(SockAddrStore, ResolverPathWithoutGetaddrinfo) {
    SockAddrStore const local(NBString(L"localhost"), SockAddrStore::RESOLVE_NAME, 1935, 0, 0);
    EXPECT_EQ(0, local.getLastError());
    // Without getaddrinfo, localhost resolves to the IPv4 loopback address.
    EXPECT_EQ("127.0.0.1", narrow(local.getIp(0)));
    EXPECT_EQ(1935, local.getPort(0));

    // A passive lookup of an empty name gives the any address.
    SockAddrStore const any(NBString(), SockAddrStore::RESOLVE_PASSIVE, 80, 0, 0);
    EXPECT_EQ(0, any.getLastError());
    EXPECT_TRUE(any.isAddrAny());

    // A name that cannot be found leaves an error behind, not a usable 0.0.0.0.
    // A label longer than 63 characters is refused without asking any server.
    SockAddrStore const missing(NBString(std::string(70, 'x').c_str()), SockAddrStore::RESOLVE_NAME, 0, 0, 0);
    EXPECT_NE(0, missing.getLastError());
}

TEST(SockAddrStore, EmptyPassiveNameThroughGetaddrinfo) {
    SockAddrStore const any(NBString(), SockAddrStore::RESOLVE_PASSIVE, 80, 0, SockAddrStore::FLAG_USE_GETADDRINFO);
    EXPECT_EQ(0, any.getLastError());
    // Through getaddrinfo, the passive any address comes back as IPv4 with the requested port.
    EXPECT_EQ(AF_INET, any.getFamily());
    EXPECT_TRUE(any.isAddrAny());
    EXPECT_EQ(80, any.getPort(0));
}

TEST(SockAddrStore, ReverseLookupOfLoopback) {
    SockAddrStore const store = numeric(L"127.0.0.1");
    EXPECT_EQ("localhost", narrow(store.getHost(0)));
    EXPECT_TRUE(SockAddrStore().getHost(0).isEmpty());
}

TEST(SockAddrStore, ConnectedSocketEnds) {
    int const listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    // Binding port 0 lets the system choose one, and GET_LOCAL reads it back, so it is non-zero.
    SockAddrStore const bound(listener, SockAddrStore::GET_LOCAL, 0);
    ASSERT_EQ(0, bound.getLastError());
    EXPECT_NE(0, bound.getPort(0));

    int const client = socket(AF_INET, SOCK_STREAM, 0);
    // The store's sockaddr and length are passed straight to connect.
    ASSERT_EQ(0, connect(client, bound.getSockAddr(), bound.getAddrLen()));
    SockAddrStore const peer(client, SockAddrStore::GET_PEER, 0);
    EXPECT_EQ(0, peer.getLastError());
    EXPECT_EQ("127.0.0.1", narrow(peer.getIp(0)));
    // Seen from the client, the peer is the listener's own address and port.
    EXPECT_EQ(bound.getPort(0), peer.getPort(0));

    SockAddrStore const notConnected(listener, SockAddrStore::GET_PEER, 0);
    // A listening socket has no peer, so the store keeps error -1 and no IP.
    EXPECT_EQ(-1, notConnected.getLastError());
    EXPECT_TRUE(notConnected.getIp(0).isEmpty());
    close(client);
    close(listener);
}

}  // namespace
