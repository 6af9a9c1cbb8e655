/*
 * Checks how URL breaks RTMP URL texts into protocol, host, port, application, instance and query,
 * and which texts it refuses with InvalidURLException. The static helpers are covered too: query
 * argument lookup, the URI, RFC 3986 and XML escapers, character classes, stream name validation,
 * protocol checks, agent normalizing and SWF page hosts. Proxy URLs carry the next URL in their
 * query, and getNextProxy and getDestinationURL unwrap that chain one level or to its end. IPv6
 * mode is never switched on in this binary, so bracketed hosts are refused here.
 */
#include <string>

#include <gtest/gtest.h>

#include "net/URL.h"

#include "../NetTestSupport.h"

namespace {

using orx::util::InvalidURLException;
using orx::util::URL;

using nettest::narrow;

TEST(URLParse, FullURL) {
    URL const url(NBString(L"rtmp://host:1935/app/inst?a=1"));
    EXPECT_EQ("rtmp://host:1935/app/inst?a=1", narrow(url.getStrURL()));
    EXPECT_EQ("rtmp", narrow(url.getProtocol()));
    EXPECT_EQ("host", narrow(url.getHost()));
    EXPECT_EQ("host:1935", narrow(url.getAuthority()));
    EXPECT_EQ(1935, url.getPort());
    EXPECT_EQ("app", narrow(url.getAppName()));
    EXPECT_EQ("inst", narrow(url.getInst()));
    EXPECT_EQ("app/inst", narrow(url.getAppInst()));
    EXPECT_EQ("app/inst", narrow(url.getAppInstRaw()));
    EXPECT_EQ("a=1", narrow(url.getQuery()));
    // getHostPath drops the query, while getAppInstQuery keeps it but drops the scheme and
    // authority.
    EXPECT_EQ("rtmp://host:1935/app/inst", narrow(url.getHostPath()));
    EXPECT_EQ("app/inst?a=1", narrow(url.getAppInstQuery()));
    EXPECT_EQ("1", narrow(url.getQueryArg(NBString(L"a"))));
    EXPECT_FALSE(url.isRelativeURL());
}

TEST(URLParse, InstancesAndPorts) {
    URL const app(NBString(L"rtmp://host/app"));
    // Without a port in the text the port is -1.
    EXPECT_EQ(-1, app.getPort());
    // A missing instance reads as "_definst_" in getInst and getAppInst, while getAppInstQuery
    // keeps only the text as given, "app".
    EXPECT_EQ("_definst_", narrow(app.getInst()));
    EXPECT_EQ("app/_definst_", narrow(app.getAppInst()));
    EXPECT_EQ("app", narrow(app.getAppInstQuery()));

    URL const bare(NBString(L"rtmp://host"));
    EXPECT_TRUE(bare.getAppName().isEmpty());
    EXPECT_TRUE(bare.getInst().isEmpty());
    // With neither application nor instance, getAppInst gives "/".
    EXPECT_EQ("/", narrow(bare.getAppInst()));
    EXPECT_EQ("host", narrow(bare.getAuthority()));

    // Port 0 is reported as no port, -1.
    EXPECT_EQ(-1, URL(NBString(L"rtmp://host:0/app")).getPort());
    EXPECT_EQ("app/a/b/c", narrow(URL(NBString(L"rtmp://host/app/a/b/c")).getAppInstRaw()));
    // The instance is everything in the path after the application, slashes included.
    EXPECT_EQ("a/b/c", narrow(URL(NBString(L"rtmp://host/app/a/b/c")).getInst()));
}

TEST(URLParse, PortsAreDigitsUpTo65535) {
    struct Case {
        wchar_t const* text;
        // A port of 0 in this table means the URL is refused; -1 means accepted without a port.
        int port;  // 0: the URL is refused
    };
    Case const cases[] = {
        {L"rtmp://host:65535/app", 65535},
        {L"rtmp://host:01935/app", 1935},
        {L"rtmp://host:/app", -1},
        {L"rtmp://host:65536/app", 0},
        {L"rtmp://host:70000/app", 0},
        {L"rtmp://host:99999999999999/app", 0},
        {L"rtmp://host:-5/app", 0},
        {L"rtmp://host:+5/app", 0},
        {L"rtmp://host:1935abc/app", 0},
        {L"rtmp://host:19 35/app", 0},
        // Without IPv6 a bracketed host is no host name with a port.
        {L"rtmp://[::1]:1935/app", 0},
        {L"rtmp::1935/app", 1935},
        {L"rtmp::-5/app", 0},
        {L"rtmp::70000/app", 0},
        {L"rtmp::12x/app", 0},
    };
    for (Case const& c : cases) {
        std::string const text = narrow(NBString(c.text));
        if (c.port == 0) {
            EXPECT_THROW(URL{NBString(c.text)}, InvalidURLException) << text;
        } else {
            EXPECT_EQ(c.port, URL(NBString(c.text)).getPort()) << text;
        }
    }
}

TEST(URLParse, RelativeForms) {
    // "rtmp:/" with a single slash is relative and resolves to host localhost with no port.
    URL const slash(NBString(L"rtmp:/app/inst"));
    EXPECT_TRUE(slash.isRelativeURL());
    EXPECT_EQ("rtmp", narrow(slash.getProtocol()));
    EXPECT_EQ("localhost", narrow(slash.getHost()));
    EXPECT_EQ(-1, slash.getPort());
    EXPECT_EQ("app/inst", narrow(slash.getAppInst()));

    // "rtmp::1935/" is relative but carries a port.
    URL const port(NBString(L"rtmp::1935/app/inst"));
    EXPECT_TRUE(port.isRelativeURL());
    EXPECT_EQ(1935, port.getPort());
    EXPECT_EQ("localhost", narrow(port.getHost()));
    EXPECT_EQ("app/inst", narrow(port.getAppInst()));
}

TEST(URLParse, RefusedTexts) {
    for (wchar_t const* text : {L"rtmp::app", L"app/inst", L"rtmp:///app", L"://host/app", L"", L"?rtmp://h/a"}) {
        EXPECT_THROW(URL{NBString(text)}, InvalidURLException) << narrow(NBString(text));
        NBString protocol(L"untouched");
        // On failure parseURI leaves its outputs untouched, as the "untouched" protocol text
        // shows.
        EXPECT_FALSE(URL::parseURI(NBString(text), &protocol, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ("untouched", narrow(protocol));
    }
    try {
        URL url(NBString(L"app/inst"));
        FAIL();
    } catch (InvalidURLException const& error) {
        // The exception carries the refused text, and in this case no reason.
        EXPECT_EQ("app/inst", narrow(error.getURL()));
        EXPECT_TRUE(error.getReason().isEmpty());
    }
}

TEST(URLParse, ParseURIFillsWhatItIsGiven) {
    NBString protocol;
    NBString host;
    int port = 0;
    NBString app;
    NBString inst;
    NBString raw;
    bool relative = true;
    ASSERT_TRUE(URL::parseURI(NBString(L"rtmpe://h:443/a/i?x"), &protocol, &host, &port, &app, &inst, &raw,
                              &relative));
    EXPECT_EQ("rtmpe", narrow(protocol));
    EXPECT_EQ("h", narrow(host));
    EXPECT_EQ(443, port);
    EXPECT_EQ("a", narrow(app));
    EXPECT_EQ("i", narrow(inst));
    EXPECT_EQ("a/i", narrow(raw));
    EXPECT_FALSE(relative);
    // Null output pointers are skipped, so a call can just validate a URL.
    EXPECT_TRUE(URL::parseURI(NBString(L"rtmp://h/a"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr));
}

TEST(URLQuery, Arguments) {
    NBString const query(L"a=1&b=2");
    EXPECT_EQ("1", narrow(URL::getQueryArg(query, NBString(L"a"))));
    EXPECT_EQ("2", narrow(URL::getQueryArg(query, NBString(L"b"))));
    EXPECT_TRUE(URL::getQueryArg(query, NBString(L"c")).isEmpty());
    // Keys must match exactly: "xa" does not match "a".
    EXPECT_TRUE(URL::getQueryArg(NBString(L"xa=1"), NBString(L"a")).isEmpty());
    // With a repeated key the last value wins.
    EXPECT_EQ("2", narrow(URL::getQueryArg(NBString(L"a=1&a=2"), NBString(L"a"))));
    // Values come back as written, without percent-decoding.
    EXPECT_EQ("%20", narrow(URL::getQueryArg(NBString(L"k=%20"), NBString(L"k"))));
    EXPECT_TRUE(URL::getQueryArg(NBString(L"k="), NBString(L"k")).isEmpty());

    // getURIArgs returns what follows '?', getURIResource what comes before it; without '?' the
    // whole text is the resource.
    EXPECT_EQ("x=1", narrow(URL::getURIArgs(NBString(L"a/b?x=1"))));
    EXPECT_TRUE(URL::getURIArgs(NBString(L"a/b")).isEmpty());
    EXPECT_EQ("a/b", narrow(URL::getURIResource(NBString(L"a/b?x=1"))));
    EXPECT_EQ("a/b", narrow(URL::getURIResource(NBString(L"a/b"))));
}

TEST(URLEscape, URIClass) {
    struct Case {
        wchar_t const* text;
        char const* escaped;
    } const cases[] = {
        {L"a/b?c=d&e", "a/b?c=d&e"},
        {L"a b", "a%20b"},
        {L"100%", "100%25"},
        {L"#x", "%23x"},
        {L"\u00e9", "%e9"},
        {L"\u20ac", "%20ac"},
        {L"\t", "%09"},
        {L"~", "%7e"},
    };
    for (Case const& c : cases) {
        NBString text(c.text);
        EXPECT_TRUE(URL::escapeURI(text));
        EXPECT_EQ(c.escaped, narrow(text));
    }
}

TEST(URLEscape, Rfc3986) {
    // Only letters, digits and "-._~" stay; unlike escapeURI, '/' is escaped too, and byte 0xe9
    // becomes "%e9".
    NBMBString text("AZaz09-._~/ \xe9");
    EXPECT_TRUE(URL::escape_RFC_3986(text));
    EXPECT_EQ("AZaz09-._~%2f%20%e9", narrow(text));
    NBMBString empty;
    EXPECT_TRUE(URL::escape_RFC_3986(empty));
    EXPECT_TRUE(empty.isEmpty());
}

// Logged values are escaped with these: a long value is escaped whole, and
// one whose escaped form no string can hold is left as it was, reported by
// false, rather than taking minutes or throwing.
TEST(URLEscape, LongTexts) {
    // 1 << 20 is 1048576 characters; each space or slash grows to three characters and each quote
    // to "&quot;", six characters.
    std::size_t const fits = 1u << 20;
    NBString spaces(std::wstring(fits, L' ').c_str());
    EXPECT_TRUE(URL::escapeURI(spaces));
    EXPECT_EQ(static_cast<int>(3 * fits), spaces.length());
    EXPECT_EQ("%20%20", narrow(spaces.substring(0, 6)));
    NBMBString slashes(std::string(fits, '/').c_str());
    EXPECT_TRUE(URL::escape_RFC_3986(slashes));
    EXPECT_EQ(static_cast<int>(3 * fits), slashes.size());
    NBMBString quotes(std::string(fits, '"').c_str());
    EXPECT_TRUE(URL::escape_XML_chars(quotes));
    EXPECT_EQ(static_cast<int>(6 * fits), quotes.size());

    // With 6 << 20, that is 6291456 characters, every escaper returns false and leaves the text at
    // its original length; the quotes use half that count because each grows sixfold.
    std::size_t const tooMany = 6u << 20;
    NBString wide(std::wstring(tooMany, L' ').c_str());
    EXPECT_FALSE(URL::escapeURI(wide));
    EXPECT_EQ(static_cast<int>(tooMany), wide.length());
    NBMBString bytes(std::string(tooMany, '/').c_str());
    EXPECT_FALSE(URL::escape_RFC_3986(bytes));
    EXPECT_EQ(static_cast<int>(tooMany), bytes.size());
    NBMBString quotesTooMany(std::string(tooMany / 2, '"').c_str());
    EXPECT_FALSE(URL::escape_XML_chars(quotesTooMany));
    EXPECT_EQ(static_cast<int>(tooMany / 2), quotesTooMany.size());
}

TEST(URLEscape, XmlCharacters) {
    NBMBString text("a<b & \"c\" 'd' >");
    EXPECT_TRUE(URL::escape_XML_chars(text));
    // The five XML special characters become entities; other bytes, including 0xe9, tab and '%',
    // are left as they were.
    EXPECT_EQ("a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;", narrow(text));
    NBMBString other("\xe9\t%");
    EXPECT_TRUE(URL::escape_XML_chars(other));
    EXPECT_EQ("\xe9\t%", narrow(other));
}

TEST(URLStreamNames, CharacterClasses) {
    EXPECT_TRUE(URL::isInCharClass(L'a', URL::kXMLSafeChars));
    EXPECT_FALSE(URL::isInCharClass(L'\x1f', 0x3f));
    EXPECT_TRUE(URL::isInCharClass(L'\u00e9', URL::kStreamNameWideChars));
    EXPECT_TRUE(URL::isInCharClass(L'\u00e9', URL::kStreamNameWideChars | URL::kURIChars));
    EXPECT_FALSE(URL::isInCharClass(L'\u00e9', URL::kStreamNameChars));
    EXPECT_TRUE(URL::isInCharClass(L'\x7f', URL::kXMLSafeChars));
    EXPECT_FALSE(URL::isInCharClass(L'\x7f', URL::kURIChars));
    // The table starts at character 0x20, so an entry is indexed by the character minus 0x20.
    EXPECT_EQ(0x3fu, URL::charSetBitVectorTable['Q' - 0x20]);
    EXPECT_EQ(4u | 32u, URL::charSetBitVectorTable[' ' - 0x20]);
}

TEST(URLStreamNames, Validation) {
    struct Case {
        wchar_t const* text;
        bool valid;
    } const cases[] = {
        {L"a/b", true},   {L"a/", true},    {L"/a", true},   {L"a.b", true}, {L"a:b", true},
        {L"a//b", false}, {L"a/.//b", false}, {L"a.", false}, {L"", false},   {L"a b", false},
        {L"%2f", true},   {L"a/%/b", true},  {L"/", true},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.valid, URL::isValidStreamURI(NBString(c.text), URL::kStreamNameChars)) << narrow(NBString(c.text));
    }
    // Accented letters pass only with the wide-character class.
    EXPECT_TRUE(URL::isValidStreamURI(NBString(L"\u00e9t\u00e9"), URL::kStreamNameWideChars));
    EXPECT_FALSE(URL::isValidStreamURI(NBString(L"\u00e9t\u00e9"), URL::kStreamNameChars));
}

TEST(URLProtocols, RTMPFamily) {
    // Protocol names are matched without regard to case, as "RTMPT" shows.
    for (wchar_t const* name : {L"rtmp", L"RTMPT", L"rtmpe", L"rtmpte", L"rtmpd", L"rtmfp"}) {
        EXPECT_TRUE(URL::isValidRTMPProtocol(NBString(name)));
        EXPECT_TRUE(URL::isValidRemoteProtocol(NBString(name)));
    }
    // "rtmps" is not in the RTMP family here.
    for (wchar_t const* name : {L"http", L"rtmps", L"", L"rtmpx"}) {
        EXPECT_FALSE(URL::isValidRTMPProtocol(NBString(name)));
    }
}

TEST(URLProxy, EscapedQueryIsNotAProxyUntilDecoded) {
    // The percent-escaped query is not decoded before checking, so it does not count as a proxy
    // chain.
    URL const escaped(NBString(L"rtmp://proxy/?rtmp%3a%2f%2fdest%2fapp"));
    EXPECT_FALSE(escaped.isProxyURL());
    EXPECT_THROW(escaped.getNextProxy(), InvalidURLException);
}

TEST(URLProxy, ChainToDestination) {
    URL const proxy(NBString(L"rtmp://proxy/?rtmp://dest/app/inst"));
    EXPECT_TRUE(proxy.isProxyURL());
    // For a single hop the next proxy and the destination are the same URL.
    EXPECT_EQ("rtmp://dest/app/inst", narrow(proxy.getNextProxy().getStrURL()));
    EXPECT_EQ("rtmp://dest/app/inst", narrow(proxy.getDestinationURL().getStrURL()));

    // The inner "%3f" becomes '?' when the first level is unwrapped, so it is the next proxy's own
    // query.
    URL const twice(NBString(L"rtmp://p1/?rtmp://p2/%3frtmp://dest/app"));
    EXPECT_EQ("rtmp://p2/?rtmp://dest/app", narrow(twice.getNextProxy().getStrURL()));
    EXPECT_EQ("rtmp://dest/app", narrow(twice.getDestinationURL().getStrURL()));

    URL const plain(NBString(L"rtmp://dest/app"));
    EXPECT_EQ("rtmp://dest/app", narrow(plain.getDestinationURL().getStrURL()));
    EXPECT_THROW(plain.getNextProxy(), InvalidURLException);
    // A destination needs an application and an RTMP protocol; otherwise getDestinationURL throws.
    EXPECT_THROW(URL(NBString(L"rtmp://dest")).getDestinationURL(), InvalidURLException);
    EXPECT_THROW(URL(NBString(L"http://dest/app")).getDestinationURL(), InvalidURLException);
    // A proxy URL must end its path with '/' and have no raw path.
    EXPECT_THROW(URL(NBString(L"rtmp://proxy/app?rtmp://dest/app")).getNextProxy(), InvalidURLException);
    EXPECT_THROW(URL(NBString(L"rtmp://proxy?rtmp://dest/app")).getNextProxy(), InvalidURLException);
    // A chain that ends in a text that is not a URL is refused, not followed.
    EXPECT_THROW(URL(NBString(L"rtmp://proxy/?rtmp://")).getDestinationURL(), InvalidURLException);
}

TEST(URLProxy, LongChainDoesNotExhaustTheStack) {
    NBString text(L"rtmp://dest/app");
    // Prepending 2000 hops nests 2001 URLs; the destination must still be the innermost one.
    for (int i = 0; i < 2000; ++i) {
        text = L"rtmp://p/?" + text;
    }
    URL const chain(text);
    EXPECT_EQ("rtmp://dest/app", narrow(chain.getDestinationURL().getStrURL()));
}

TEST(URLProxy, WispMarkers) {
    // For host h the marker counts only after another argument, and for rtmpt the answer depends
    // on the host.
    EXPECT_TRUE(URL(NBString(L"rtmp://h/app?x=1&wisp=1")).isWispURL());
    EXPECT_FALSE(URL(NBString(L"rtmp://h/app?wisp=1")).isWispURL());
    EXPECT_TRUE(URL(NBString(L"rtmpt://wisp.example/app?wisp=1")).isWispURL());
    EXPECT_FALSE(URL(NBString(L"rtmpt://other.example/app?wisp=1")).isWispURL());
}

TEST(URLAgent, NumbersArePadded) {
    // Each run of digits is left-padded with zeros to five digits; runs of six or more digits, as
    // "123456", stay as they are.
    EXPECT_EQ("WIN 00009,00000,00115,00000", narrow(URL::normalizeAgent(NBString(L"WIN 9,0,115,0"))));
    EXPECT_EQ("x00007y123456", narrow(URL::normalizeAgent(NBString(L"x007y123456"))));
    EXPECT_EQ("99999999999999999999", narrow(URL::normalizeAgent(NBString(L"99999999999999999999"))));
    EXPECT_EQ("", narrow(URL::normalizeAgent(NBString(L""))));
    // A run of seven zeros becomes "00000".
    EXPECT_EQ("00000", narrow(URL::normalizeAgent(NBString(L"0000000"))));
}

TEST(URLPage, SwfHost) {
    struct Case {
        wchar_t const* page;
        char const* host;
    } const cases[] = {
        {L"", "localhost"},
        {L"file:///c/movie.swf", "localhost"},
        {L"app:/movie.swf", "localhost"},
        {L"http://www.example.com/movie.swf", "www.example.com"},
        {L"HTTPS://www.example.com:8443/a/b.swf", "www.example.com"},
        {L"ftp://www.example.com/movie.swf", ""},
        {L"http://www.example.com", ""},
        {L"www.example.com/movie.swf", ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.host, narrow(URL::getSWFHost(NBString(c.page)))) << narrow(NBString(c.page));
    }
}

TEST(URLValue, CopiesAreIndependent) {
    URL original(NBString(L"rtmp://a/b/c"));
    URL copy(original);
    // init re-parses the original in place, and the copy keeps its own host, so the two share no
    // parsed state.
    original.init(NBString(L"rtmp://x/y"));
    EXPECT_EQ("a", narrow(copy.getHost()));
    EXPECT_EQ("x", narrow(original.getHost()));
    EXPECT_EQ("_definst_", narrow(original.getInst()));
    // A default URL has no text, port -1, and is not relative.
    URL const empty;
    EXPECT_EQ(-1, empty.getPort());
    EXPECT_FALSE(empty.isRelativeURL());
    EXPECT_TRUE(empty.getStrURL().isEmpty());
}

}  // namespace
