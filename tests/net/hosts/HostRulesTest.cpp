/*
 * Checks the host helpers of SockAddrStore: finding a host name's domain, telling numeric
 * addresses from names, forward and reverse lookup, and matching a client against allow-list rules
 * written as address prefixes, full or bracketed addresses, stores or domain names. Rule tests
 * that need a name pass a FixedNames table, whose resolve answers three fixed addresses, so
 * reverse lookups stay local; only the localhost and null-table tests use the system resolver. The
 * last tests check getHostIP_private::SortPredicate, whose two rank functions decide address
 * order, a lower first rank sorting earlier.
 */
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/NBException.h"
#include "net/NBDNSLookupTable.h"
#include "net/SockAddrStore.h"

#include "../NetTestSupport.h"

namespace {

using nettest::narrow;

// Builds a store with RESOLVE_NUMERIC, so the text is parsed as an address rather than looked up.
SockAddrStore numeric(wchar_t const* text) {
    return SockAddrStore(NBString(text), SockAddrStore::RESOLVE_NUMERIC, 0, 0, 0);
}

// The memset zeroes port, flow info and scope so stores differ only in their address bytes;
// inet_pton returns 1 only on success, so the EXPECT flags any text it rejects while the test goes
// on.
SockAddrStore v6(char const* text) {
    sockaddr_in6 address;
    std::memset(&address, 0, sizeof address);
    address.sin6_family = AF_INET6;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &address.sin6_addr)) << text;
    return SockAddrStore(&address);
}

// Names of a few made-up hosts, so that rule tests never reach a name server.
class FixedNames : public NBDNSLookupTable {
protected:
    NBString resolve(NBString const& key) override {
        if (key == NBString(L"192.0.2.10")) {
            return NBString(L"h.d.com");
        }
        if (key == NBString(L"192.0.2.11")) {
            return NBString(L"d.com");
        }
        if (key == NBString(L"192.0.2.12")) {
            return NBString(L"xd.com");
        }
        return NBString();
    }
};

TEST(HostNames, Domain) {
    struct Case {
        wchar_t const* host;
        char const* domain;
    } const cases[] = {
        {L"h.d.com", "d.com"},    {L"a.b.d.co.uk", "d.co.uk"}, {L"h.d.de", "h.d.de"}, {L"d.COM", "d.COM"},
        {L"10.1.2.3", ""},        {L"single", ""},             {L"", ""},             {L"x.y.info", "y.info"},
        {L"a.b.c.d.museum", "d.museum"}, {L"com", ""},         {L"a.b", ""},
    };
    // The host is streamed into a failing expectation so the case can be told apart.
    for (Case const& c : cases) {
        EXPECT_EQ(c.domain, narrow(SockAddrStore::getDomain(NBString(c.host)))) << narrow(NBString(c.host));
    }
}

TEST(HostNames, IsIP) {
    EXPECT_TRUE(SockAddrStore::isIP(NBString(L"10.1.2.3")));
    EXPECT_FALSE(SockAddrStore::isIP(NBString(L"")));
    EXPECT_FALSE(SockAddrStore::isIP(NBString(L"localhost")));
    // The all-ones text is expected not to count as an IP, though it has the dotted form.
    EXPECT_FALSE(SockAddrStore::isIP(NBString(L"255.255.255.255")));
}

TEST(HostNames, ForwardAndReverseOfLocalhost) {
    EXPECT_EQ("127.0.0.1", narrow(SockAddrStore::nameToIP(NBString(L"localhost"), 0)));
    EXPECT_EQ("127.0.0.1", narrow(SockAddrStore::nameToIP(NBString(L"localhost"), AF_INET)));
    // localhost is expected to have no IPv6 answer, and a 70-character name no answer at all.
    EXPECT_TRUE(SockAddrStore::nameToIP(NBString(L"localhost"), AF_INET6).isEmpty());
    EXPECT_TRUE(SockAddrStore::nameToIP(NBString(std::string(70, 'x').c_str()), 0).isEmpty());
    EXPECT_EQ("localhost", narrow(SockAddrStore::ipToName(NBString(L"127.0.0.1"))));
    EXPECT_TRUE(SockAddrStore::ipToName(NBString(L"not numeric")).isEmpty());
}

TEST(HostRules, AddressTextRule) {
    SockAddrStore const any;
    struct Case {
        wchar_t const* address;
        wchar_t const* rule;
        int family;
        bool matched;
    } const cases[] = {
        {L"10.1.2.3", L"10.1", AF_INET, true},
        {L"10.12.3.4", L"10.1", AF_INET, false},
        {L"10.1.2.3", L"10.1.", AF_INET, true},
        {L"10.1.2.3", L"10.1.2.3", AF_INET, false},
        {L"10.1", L"10.1.2.3", AF_INET, false},
        {L"2001:db8::1", L"2001:db8", AF_INET6, true},
        {L"2001:db8::1", L"2001:db8:", AF_INET6, true},
        {L"2001:db80::1", L"2001:db8", AF_INET6, false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.matched, any.isAddrMatched(NBString(c.address), NBString(c.rule), c.family))
            << narrow(NBString(c.address)) << " / " << narrow(NBString(c.rule));
    }
    // The one-argument form on a numeric store takes the store's own address as the text.
    EXPECT_TRUE(numeric(L"10.1.2.3").isAddrMatched(NBString(L"10.1")));
}

TEST(HostRules, NameRule) {
    SockAddrStore const any;
    // Name rules ignore case and match the whole name or a suffix after a dot; xd.com and
    // d.com.evil show a bare suffix or prefix is not enough, and an empty rule matches nothing.
    EXPECT_TRUE(any.isNameMatched(NBString(L"H.D.COM"), NBString(L"h.d.com")));
    EXPECT_TRUE(any.isNameMatched(NBString(L"h.d.com"), NBString(L"d.com")));
    EXPECT_FALSE(any.isNameMatched(NBString(L"xd.com"), NBString(L"d.com")));
    EXPECT_FALSE(any.isNameMatched(NBString(L"d.com.evil"), NBString(L"d.com")));
    EXPECT_FALSE(any.isNameMatched(NBString(L"h.d.com"), NBString(L"")));
}

// An IPv6 rule's trailing zero groups act as its prefix, so 2001:db8:: covers 2001:db8:1::5, while
// an IPv4 rule must equal the address.
TEST(HostRules, StoreRule) {
    EXPECT_TRUE(numeric(L"10.1.2.3").isAddrMatched(numeric(L"10.1.2.3")));
    EXPECT_FALSE(numeric(L"10.1.2.3").isAddrMatched(numeric(L"10.1.2.0")));
    EXPECT_TRUE(v6("2001:db8:1::5").isAddrMatched(v6("2001:db8::")));
    EXPECT_TRUE(v6("2001:db8:0:1::7").isAddrMatched(v6("2001:db8:0:1::")));
    EXPECT_FALSE(v6("2001:db8:0:2::7").isAddrMatched(v6("2001:db8:0:1::")));
    EXPECT_TRUE(v6("2001:db8:0:1:2:3::9").isAddrMatched(v6("2001:db8:0:1:2:3::")));
    // An IPv4 rule has no IPv6 prefix: it does not swallow IPv4-mapped or
    // other addresses with zero leading bytes.
    EXPECT_FALSE(v6("::ffff:10.1.2.3").isAddrMatched(numeric(L"10.1.2.3")));
    EXPECT_FALSE(v6("::5").isAddrMatched(numeric(L"10.1.2.3")));
}

TEST(HostRules, FullRuleTest) {
    FixedNames names;
    SockAddrStore const client = numeric(L"192.168.7.7");
    // In the full form a numeric prefix with or without its dot, the exact address and the
    // bracketed address all match.
    EXPECT_TRUE(client.isAddrMatched(NBString(L"192.168."), &names));
    EXPECT_TRUE(client.isAddrMatched(NBString(L"192.168"), &names));
    EXPECT_TRUE(client.isAddrMatched(NBString(L"192.168.7.7"), &names));
    EXPECT_TRUE(client.isAddrMatched(NBString(L"[192.168.7.7]"), &names));
    EXPECT_FALSE(client.isAddrMatched(NBString(L"192.168.7.8"), &names));
    EXPECT_FALSE(client.isAddrMatched(NBString(L"10."), &names));
    // A numeric rule of the other family never matches.
    EXPECT_FALSE(v6("2001:db8::1").isAddrMatched(NBString(L"0.0.0.0"), &names));

    // Name rules are checked against the table's reverse name: h.d.com and d.com end in d.com at a
    // dot, xd.com does not.
    EXPECT_TRUE(numeric(L"192.0.2.10").isAddrMatched(NBString(L"d.com"), &names));
    EXPECT_TRUE(numeric(L"192.0.2.11").isAddrMatched(NBString(L"d.com"), &names));
    EXPECT_FALSE(numeric(L"192.0.2.12").isAddrMatched(NBString(L"d.com"), &names));
    // No name at all: a name rule cannot match.
    EXPECT_FALSE(numeric(L"192.0.2.99").isAddrMatched(NBString(L"d.com"), &names));
}

// An allow-list entry that is not an address by the library's grammar is not
// read as the address the system would make of it: 010.0.0.1 is not 8.0.0.1.
TEST(HostRules, RuleThatIsNoAddressMatchesNoOtherAddress) {
    FixedNames names;
    struct Case {
        wchar_t const* client;
        wchar_t const* rule;
    } const cases[] = {
        {L"8.0.0.1", L"010.0.0.1"},   {L"8.0.0.1", L"8.1"},        {L"127.0.0.1", L"127.1"},
        {L"127.0.0.1", L"0x7f.1"},    {L"127.0.0.1", L"0177.0.0.1"}, {L"127.0.0.1", L"2130706433"},
        {L"1.2.3.4", L"1.2.3.4 evil"}, {L"1.2.3.4", L"[1.2.3.4\n]"},
    };
    // Each rule is shorthand the system parser would accept or text with extra characters, and
    // each is expected to match nothing.
    for (Case const& c : cases) {
        EXPECT_FALSE(numeric(c.client).isAddrMatched(NBString(c.rule), &names))
            << narrow(NBString(c.client)) << " / " << narrow(NBString(c.rule));
    }
    // Plain dotted rules still match, as an exact address and as a prefix.
    EXPECT_TRUE(numeric(L"10.0.0.1").isAddrMatched(NBString(L"10.0.0.1"), &names));
    EXPECT_TRUE(numeric(L"10.0.0.1").isAddrMatched(NBString(L"10.0.0"), &names));
}

TEST(HostRules, FullRuleTestWithoutTableUsesReverseLookup) {
    // With a null table the name comes from the system reverse lookup, expected to give localhost
    // for 127.0.0.1.
    EXPECT_TRUE(numeric(L"127.0.0.1").isAddrMatched(NBString(L"localhost"), nullptr));
    EXPECT_FALSE(numeric(L"127.0.0.1").isAddrMatched(NBString(L"otherhost"), nullptr));
}

TEST(HostRank, SecondRank) {
    using getHostIP_private::SortPredicate;
    struct Case {
        wchar_t const* address;
        int rank;
    } const cases[] = {
        {L"10.0.0.1", 7},     {L"172.16.3.4", 7}, {L"192.168.1.1", 7},
        {L"169.254.1.1", 6},  {L"8.8.8.8", 5},    {L"172.17.0.1", 5},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.rank, SortPredicate::getRank2(numeric(c.address))) << narrow(NBString(c.address));
    }
    EXPECT_EQ(4, SortPredicate::getRank2(v6("::ffff:10.0.0.1")));
    EXPECT_EQ(3, SortPredicate::getRank2(v6("fe80::1")));
    EXPECT_EQ(2, SortPredicate::getRank2(v6("fec0::1")));
    EXPECT_EQ(1, SortPredicate::getRank2(v6("2001:db8::1")));
}

TEST(HostRank, FirstRankAndOrder) {
    using getHostIP_private::SortPredicate;
    SockAddrStoreList const interfaces = {numeric(L"10.0.0.1"), numeric(L"192.0.2.1")};
    SockAddrStoreList const named = {numeric(L"192.0.2.1"), numeric(L"198.51.100.1")};
    SortPredicate const order(&interfaces, &named);
    EXPECT_EQ(6, order.getRank1(numeric(L"0.0.0.0")));
    EXPECT_EQ(5, order.getRank1(numeric(L"127.0.0.1")));
    EXPECT_EQ(1, order.getRank1(numeric(L"192.0.2.1")));
    EXPECT_EQ(2, order.getRank1(numeric(L"10.0.0.1")));
    EXPECT_EQ(3, order.getRank1(numeric(L"198.51.100.1")));
    EXPECT_EQ(4, order.getRank1(numeric(L"203.0.113.1")));
    EXPECT_TRUE(order(numeric(L"192.0.2.1"), numeric(L"10.0.0.1")));
    EXPECT_FALSE(order(numeric(L"10.0.0.1"), numeric(L"192.0.2.1")));
    // A null pointer for either list makes the constructor throw NBException.
    EXPECT_THROW(SortPredicate(nullptr, &named), NBException);
    EXPECT_THROW(SortPredicate(&interfaces, nullptr), NBException);
}

}  // namespace
