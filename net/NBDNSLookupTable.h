#pragma once

// A cache of reverse name lookups for the address rules: an address text or
// a bare host name maps to its lowered host name. Entries live as long as the
// table.

#include <cstdint>
#include <map>

#include <boost/noncopyable.hpp>

#include "core/ForkSafeMutex.h"
#include "core/NBString.h"

class DNSEntry {
public:
    explicit DNSEntry(NBString const& name);
    virtual ~DNSEntry();

    NBString const& getName() const { return m_name; }
    int64_t getLastAccess() const { return m_lastAccess; }
    void setLastAccess();

private:
    NBString m_name;
    int64_t m_lastAccess;
};

struct NBStringCompareNoCase {
    bool operator()(NBString const& a, NBString const& b) const;
};

class NBDNSLookupTable : private boost::noncopyable {
public:
    NBDNSLookupTable();
    virtual ~NBDNSLookupTable();

    // The host name of an address or bare host name, cached; a name with a
    // domain comes back lowered without a lookup. Empty when it cannot be resolved.
    NBString lookup(NBString const& key, NBString const& defaultDomain);

    int size() const;

protected:
    // The name lookup itself; called with the table's mutex held.
    virtual NBString resolve(NBString const& key);

private:
    typedef std::map<NBString, DNSEntry*, NBStringCompareNoCase> EntryMap;

    // A forked child whose parent's thread held the mutex at the fork (a
    // lookup holds it while it asks) starts with an empty cache; the old
    // one is left unread and never freed.
    static void forgetEntriesInForkedChild(void* table);

    EntryMap m_entries;
    mutable ForkSafeMutex m_mutex;
};
