// Allow/deny-style rules: does a client address match a rule given as an
// address, an address prefix, or a host or domain name.

#include <cstring>
#include <cwchar>

#include "net/NBDNSLookupTable.h"
#include "net/SockAddrStore.h"

// Equal addresses match first. Example of a prefix rule: 2001:db8:: is zero after its fourth byte,
// so it matches 2001:db8:1::5 on the first four bytes; the 12-byte prefix is tried first, then 8,
// then 4.
bool SockAddrStore::isAddrMatched(SockAddrStore const& rule) const {
    if (isAddrEqual(&rule.m_addr)) {
        return true;
    }
    // Prefix rules are IPv6 rules: an IPv4 rule has no bytes at the IPv6
    // positions and would otherwise match every address with a zero prefix.
    if (getFamily() != AF_INET6 || rule.getFamily() != AF_INET6) {
        return false;
    }
    unsigned char const* const mine = v6Bytes();
    unsigned char const* const theirs = rule.v6Bytes();
    static unsigned char const zeros[16] = {};
    for (std::size_t prefix : {std::size_t(12), std::size_t(8), std::size_t(4)}) {
        if (std::memcmp(theirs + prefix, zeros, 16 - prefix) == 0 && std::memcmp(mine, theirs, prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool SockAddrStore::isAddrMatched(NBString const& address, NBString const& rule, int family) const {
    int const length = rule.length();
    if (length > address.length() || std::wcsncmp(address.c_str(), rule.c_str(), length) != 0) {
        return false;
    }
    wchar_t const separator = family == AF_INET ? L'.' : L':';
    if (length > 0 && rule.charAt(length - 1) == separator) {
        return true;
    }
    return length < address.length() && address.charAt(length) == separator;
}

bool SockAddrStore::isAddrMatched(NBString const& rule) const {
    return isAddrMatched(getIp(0), rule, getFamily());
}

bool SockAddrStore::isNameMatched(NBString const& name, NBString const& rule) const {
    if (name.equalsIgnoreCase(rule)) {
        return true;
    }
    if (rule.isEmpty()) {
        return false;
    }
    int const at = name.lastIndexOf(rule.c_str());
    if (at < 0 || at + rule.length() != name.length()) {
        return false;
    }
    return at == 0 || name.charAt(at - 1) == L'.';
}

bool SockAddrStore::isAddrMatched(NBString const& ruleText, NBDNSLookupTable* names) const {
    NBString rule(ruleText);
    // Removing the brackets lets "[::1]" parse as an address.
    RemoveSquareBrackets(rule);
    SockAddrStore probe;
    if (probe.inetAddr(rule.toMultiByte(), 0, 0) == 0) {
        SockAddrStore const ruleStore(rule, RESOLVE_NUMERIC, 0, 0, 0);
        if (ruleStore.getLastError() != 0) {
            return isAddrMatched(rule);
        }
        // A numeric rule of the other family never matches; one of the same family matches by
        // bytes or by text prefix.
        if (ruleStore.getFamily() != getFamily()) {
            return false;
        }
        return isAddrMatched(ruleStore) || isAddrMatched(rule);
    }
    if (isAddrMatched(rule)) {
        return true;
    }
    // A name rule is tried against the address text first, then against the name from the table,
    // keyed by address text, or against a reverse lookup when no table is given.
    NBString const name = names != nullptr ? names->lookup(getIp(0), NBString()) : getHost(0);
    return !name.isEmpty() && isNameMatched(name, rule);
}
