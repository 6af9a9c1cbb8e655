// Host and port texts in both address modes: a split host and port put
// together again split the same way, the wide and the 8-bit split agree,
// every text that the address grammars accept is read as an address whose
// numeric text reads back as the same address (an IPv4 text as itself), and
// square brackets that are added come off again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/optional.hpp>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "fuzz/FuzzCheck.h"
#include "net/SockAddrStore.h"

namespace {

// The address mode of a call: the process-wide switch, or the flag's request
// on a system that has IPv6.
bool ipv6Mode(int flags) {
    return SockAddrStore::isIPV6() || ((flags & SockAddrStore::FLAG_OS_IPV6) != 0 && SockAddrStore::isOSIPV6());
}

bool holdsBracket(NBString const& text) { return text.indexOf(L'[') != -1 || text.indexOf(L']') != -1; }

void splitAndJoin(NBString const& text, NBMBString const& narrow, bool ascii, int flags) {
    NBString host, port;
    bool const hasPort = SockAddrStore::parseHostPort(text, host, port, flags);
    if (ascii) {
        NBMBString narrowHost, narrowPort;
        FUZZ_CHECK(SockAddrStore::parseHostPort(narrow, narrowHost, narrowPort, flags) == hasPort);
        FUZZ_CHECK(narrowHost == host.toMultiByte() && narrowPort == port.toMultiByte());
    }
    int number = 1935;
    NBString intHost;
    FUZZ_CHECK(SockAddrStore::parseHostPort(text, intHost, number, flags) == hasPort && intHost == host);
    FUZZ_CHECK(hasPort || number == 1935);
    if (holdsBracket(host)) {
        return;
    }
    NBString joined = ipv6Mode(flags) ? L"[" + host + L"]" : host;
    if (hasPort) {
        joined += L":";
        joined += port;
    }
    NBString again, againPort;
    FUZZ_CHECK(SockAddrStore::parseHostPort(joined, again, againPort, flags) == hasPort);
    FUZZ_CHECK(again == host && (!hasPort || againPort == port));
}

void addressAndBack(NBMBString const& text, unsigned short port, int flags) {
    bool const v4 = SockAddrStore::isIPV4Addr(text.c_str());
    bool const v6 = SockAddrStore::isIPV6Addr(text.c_str());
    bool const ipv6InUse = ipv6Mode(flags);
    SockAddrStore store;
    int const result = store.inetAddr(text, port, flags);
    if (text.isEmpty()) {
        FUZZ_CHECK(result == 0 && store.isAddrAny());
        return;
    }
    bool const readable = v4 ? text != NBMBString("255.255.255.255") || ipv6InUse : v6 && ipv6InUse;
    FUZZ_CHECK((result == 0) == readable);
    if (!readable) {
        return;
    }
    NBMBString numeric;
    unsigned short numericPort = 0;
    FUZZ_CHECK(store.inetNtoa(numeric, numericPort) == 0 && numericPort == port);
    FUZZ_CHECK(SockAddrStore::isIPAddr(numeric.c_str()));
    FUZZ_CHECK(!v4 || numeric == text);
    SockAddrStore again;
    FUZZ_CHECK(again.inetAddr(numeric, port, flags) == 0 && again == store);
}

void brackets(NBString const& text) {
    NBString bracketed = text;
    if (SockAddrStore::AddSquareBrackets(bracketed)) {
        FUZZ_CHECK(SockAddrStore::RemoveSquareBrackets(bracketed) && bracketed == text);
    }
    SockAddrStore store;
    orx::util::configureSockAddrStore(text.toMultiByte().c_str(), boost::optional<int>(80), store);
    orx::util::configureSockAddrStore(text.toMultiByte().c_str(), boost::none, store);
    SockAddrStore::isAddrAny(text);
    SockAddrStore::isAddrLoopback(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // The process-wide IPv6 switch stays off; the flag asks for IPv6 per call.
    static bool const initialised = [] {
        SockAddrStore::m_InitAddr.Init(false);
        return true;
    }();
    (void)initialised;
    if (size < 2) {
        return 0;
    }
    unsigned short const port = static_cast<unsigned short>(data[0] << 8 | data[1]);
    char const* const bytes = reinterpret_cast<char const*>(data + 2);
    size_t const length = std::char_traits<char>::length(std::string(bytes, size - 2).c_str());
    NBString const text(bytes, static_cast<long>(length));
    NBMBString const narrow(bytes, static_cast<long>(length));
    bool ascii = true;
    for (size_t i = 0; i < length; ++i) {
        ascii = ascii && static_cast<unsigned char>(bytes[i]) < 0x80;
    }
    for (int flags : {0, static_cast<int>(SockAddrStore::FLAG_OS_IPV6)}) {
        splitAndJoin(text, narrow, ascii, flags);
        addressAndBack(narrow, port, flags);
    }
    brackets(text);
    return 0;
}
