/*
 * Tests the NBDNSLookupTable cache and the SockAddrStore::InitAddr host record. lookup runs
 * through CountingNames, a subclass whose resolve answers from a small table and counts its calls,
 * so the tests can tell a cache hit from a resolve: repeated or case-different keys resolve once,
 * empty answers are not stored, a name that already has a domain is lowered without resolving, and
 * a default domain is added only to bare names. The InitAddr tests cover fixed texts before Init,
 * a configured localhost, what Init fills in, the IPv6 interface file and the key-value file
 * reader.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/NBDNSLookupTable.h"
#include "net/SockAddrStore.h"

#include "../NetTestSupport.h"

namespace {

using nettest::narrow;

// Answers from a fixed table and counts how often it is asked.
class CountingNames : public NBDNSLookupTable {
public:
    // Atomic because the concurrent test calls resolve from eight threads at once.
    std::atomic<int> calls{0};

protected:
    NBString resolve(NBString const& key) override {
        ++calls;
        std::string const k = narrow(key);
        if (k == "192.0.2.1") {
            // Mixed case lets the tests see that lookup lowers what resolve returns.
            return NBString(L"Host.Example.COM");
        }
        // mybox answers both as an address and as a name key, for the case and default-domain
        // tests.
        if (k == "192.0.2.2" || k == "mybox") {
            return NBString(L"mybox");
        }
        return NBString();
    }
};

TEST(NameCache, SameAddressResolvesOnce) {
    CountingNames names;
    EXPECT_EQ("host.example.com", narrow(names.lookup(NBString(L"192.0.2.1"), NBString())));
    EXPECT_EQ("host.example.com", narrow(names.lookup(NBString(L"192.0.2.1"), NBString())));
    // The second lookup is served from the cache: one resolve call and one entry.
    EXPECT_EQ(1, names.calls.load());
    EXPECT_EQ(1, names.size());
}

TEST(NameCache, KeysCompareWithoutCase) {
    CountingNames names;
    EXPECT_EQ("mybox", narrow(names.lookup(NBString(L"mybox"), NBString())));
    // MYBOX hits the entry stored for mybox, so keys compare without case.
    EXPECT_EQ("mybox", narrow(names.lookup(NBString(L"MYBOX"), NBString())));
    EXPECT_EQ(1, names.calls.load());
}

TEST(NameCache, NameWithDomainIsLoweredWithoutLookup) {
    CountingNames names;
    // A name that already has a domain is only lowered, with no resolve call and no entry; an
    // empty key gives an empty name even with a default domain.
    EXPECT_EQ("www.d.com", narrow(names.lookup(NBString(L"WWW.D.Com"), NBString())));
    EXPECT_EQ(0, names.calls.load());
    EXPECT_EQ(0, names.size());
    EXPECT_TRUE(names.lookup(NBString(), NBString(L"d.com")).isEmpty());
}

TEST(NameCache, DefaultDomainIsAppendedToBareNames) {
    CountingNames names;
    // The domain is lowered and appended to the bare answer mybox; host.example.com already has a
    // domain, so corp.example is not added.
    EXPECT_EQ("mybox.corp.example", narrow(names.lookup(NBString(L"192.0.2.2"), NBString(L"Corp.Example"))));
    EXPECT_EQ("host.example.com", narrow(names.lookup(NBString(L"192.0.2.1"), NBString(L"corp.example"))));
}

TEST(NameCache, EmptyNamesAreNotCached) {
    CountingNames names;
    // The empty answer is not cached, so the second lookup resolves again: two calls, no entry.
    EXPECT_TRUE(names.lookup(NBString(L"192.0.2.99"), NBString()).isEmpty());
    EXPECT_TRUE(names.lookup(NBString(L"192.0.2.99"), NBString()).isEmpty());
    EXPECT_EQ(2, names.calls.load());
    EXPECT_EQ(0, names.size());
}

TEST(NameCache, ConcurrentLookupsShareOneEntry) {
    CountingNames names;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Eight threads alternate two keys 200 times each; two resolve calls in all means each key is
    // resolved once under contention, and wrong counts any answer meant for the other key.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&names, &wrong, t] {
            for (int i = 0; i < 200; ++i) {
                wchar_t const* key = (i + t) % 2 == 0 ? L"192.0.2.1" : L"192.0.2.2";
                std::string const name = narrow(names.lookup(NBString(key), NBString()));
                if (name != ((i + t) % 2 == 0 ? "host.example.com" : "mybox")) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(2, names.calls.load());
    EXPECT_EQ(2, names.size());
}

TEST(NameCache, RealLookupOfLoopback) {
    NBDNSLookupTable names;
    // Uses the base table's real resolver, expected to name the loopback localhost and cache it.
    EXPECT_EQ("localhost", narrow(names.lookup(NBString(L"127.0.0.1"), NBString())));
    EXPECT_EQ(1, names.size());
}

TEST(HostRecord, FixedTextsBeforeInit) {
    // Before Init the record reports no IPv6 and an empty loopback for family 0;
    // initLoopBack(false) and (true) are expected to give the IPv4 and IPv6 loopback texts.
    SockAddrStore::InitAddr const record;
    EXPECT_FALSE(record.isOSIPV6());
    EXPECT_FALSE(record.isIPV6());
    EXPECT_EQ("localhost", narrow(record.localHost()));
    EXPECT_STREQ("localhost", record.localMBHost().c_str());
    EXPECT_EQ("::", narrow(record.ipv6Any()));
    EXPECT_EQ("/v4", narrow(record.getStrFamily(AF_INET)));
    EXPECT_EQ("/v6", narrow(record.getStrFamily(AF_INET6)));
    EXPECT_EQ("/other", narrow(record.getStrFamily(AF_UNIX)));
    EXPECT_TRUE(record.getLoopBack(0).isEmpty());
    EXPECT_EQ("localhost", narrow(record.getLocalhost()));
    EXPECT_EQ("127.0.0.1", narrow(record.initLoopBack(false)));
    EXPECT_EQ("::1", narrow(record.initLoopBack(true)));
}

TEST(HostRecord, ConfiguredLocalhost) {
    SockAddrStore::InitAddr record;
    // A non-ASCII name is expected back as UTF-8 in both wide and multibyte forms; an empty name
    // restores localhost.
    record.setLocalhost(NBString(L"m\u00e9dia"));
    EXPECT_EQ("m\xc3\xa9" "dia", narrow(record.getLocalhost()));
    EXPECT_STREQ("m\xc3\xa9" "dia", record.getMBLocalhost().c_str());
    record.setLocalhost(NBString());
    EXPECT_EQ("localhost", narrow(record.getLocalhost()));
}

TEST(HostRecord, InitFillsTheRecord) {
    SockAddrStore::InitAddr record;
    // Init(false) is expected to leave IPv6 off: getSelfIP gives an IPv4 address, the same for
    // family 0, and nothing for AF_INET6, while getLoopBack still gives ::1.
    record.Init(false);
    EXPECT_FALSE(record.isIPV6());
    EXPECT_EQ("127.0.0.1", narrow(record.getLoopBack(0)));
    EXPECT_EQ("::1", narrow(record.getLoopBack(AF_INET6)));
    EXPECT_FALSE(record.getHostNameText().isEmpty());
    EXPECT_FALSE(record.getSelfIP(AF_INET).isEmpty());
    EXPECT_EQ(narrow(record.getSelfIP(AF_INET)), narrow(record.getSelfIP(0)));
    EXPECT_TRUE(record.getSelfIP(AF_INET6).isEmpty());
    EXPECT_TRUE(SockAddrStore::isIP(record.getSelfIP(AF_INET)));
}

TEST(HostRecord, Ipv6InterfaceFileTexts) {
    SockAddrStore::InitAddr record;
    std::vector<NBString> addresses;
    // Skips where the interface file cannot be read; each address is expected as 39 characters,
    // eight groups of four hex digits with seven colons, and IsIPV6Installed is expected to agree
    // with whether any were found.
    if (!record.getIpv6AddrProc(addresses)) {
        GTEST_SKIP() << "no IPv6 interface file here";
    }
    for (NBString const& address : addresses) {
        std::string const text = narrow(address);
        EXPECT_EQ(39u, text.size()) << text;
        EXPECT_TRUE(SockAddrStore::isIPV6Addr(text.c_str())) << text;
    }
    EXPECT_EQ(!addresses.empty(), record.IsIPV6Installed());
}

TEST(HostRecord, KeyValueFile) {
    // The process id keeps the temp file apart from other test runs at the same time.
    std::string const path = "/tmp/net_keyvalue_test_" + std::to_string(getpid());
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    // The file holds a comment, a line with an empty key, a padded key-value line and a bare word;
    // the checks expect padding trimmed, a bare word to match itself as value, and the empty-key
    // line and a missing file to match nothing.
    std::fputs("# comment\n=skipped\n  net.ipv6 = on  \nflag\n", file);
    std::fclose(file);
    EXPECT_TRUE(SockAddrStore::InitAddr::isKeyValue(NBMBString(path.c_str()), NBMBString("net.ipv6"),
                                                    NBMBString("on")));
    EXPECT_FALSE(SockAddrStore::InitAddr::isKeyValue(NBMBString(path.c_str()), NBMBString("net.ipv6"),
                                                     NBMBString("off")));
    EXPECT_TRUE(SockAddrStore::InitAddr::isKeyValue(NBMBString(path.c_str()), NBMBString("flag"),
                                                    NBMBString("flag")));
    EXPECT_FALSE(SockAddrStore::InitAddr::isKeyValue(NBMBString(path.c_str()), NBMBString(""),
                                                     NBMBString("skipped")));
    EXPECT_FALSE(SockAddrStore::InitAddr::isKeyValue(NBMBString("/nonexistent/file"), NBMBString("a"),
                                                     NBMBString("b")));
    std::remove(path.c_str());
}

}  // namespace
