/*
 * Caches host names found for address texts and bare host names. lookup hands keys that already
 * have a domain back lowered. Any other key is looked up in the case-insensitive map under the
 * mutex. On a miss it calls resolve, appends the default domain to a result without one, lowers it
 * and stores a heap-allocated entry. The destructor frees the entries, and the mutex's fork hook
 * gives a child a fresh map.
 */
#include "net/NBDNSLookupTable.h"

#include <new>

#include "core/NBAutoLock.h"
#include "core/NBTime.h"
#include "core/dosfuncs.h"
#include "net/SockAddrStore.h"

DNSEntry::DNSEntry(NBString const& name) : m_name(name), m_lastAccess(NBTime::GetTime64()) {}

DNSEntry::~DNSEntry() {}

void DNSEntry::setLastAccess() {
    m_lastAccess = NBTime::GetTime64();
}

bool NBStringCompareNoCase::operator()(NBString const& a, NBString const& b) const {
    // Keys compare without case, so HOST and host share one entry.
    return strcmpi(a.c_str(), b.c_str()) < 0;
}

NBDNSLookupTable::NBDNSLookupTable() : m_mutex(false, &forgetEntriesInForkedChild, this) {}

void NBDNSLookupTable::forgetEntriesInForkedChild(void* table) {
    // The map is constructed anew in place without running its destructor, so nothing of the old
    // tree is touched in the child.
    new (&static_cast<NBDNSLookupTable*>(table)->m_entries) EntryMap();
}

NBDNSLookupTable::~NBDNSLookupTable() {
    for (EntryMap::value_type& entry : m_entries) {
        delete entry.second;
    }
}

int NBDNSLookupTable::size() const {
    NBAutoLock const lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

NBString NBDNSLookupTable::resolve(NBString const& key) {
    // An address is turned into a name directly. A name is first resolved to an address and then
    // back to a name, and a name that gives no address yields empty.
    if (SockAddrStore::isIP(key)) {
        return SockAddrStore::ipToName(key);
    }
    NBString const address = SockAddrStore::nameToIP(key, 0);
    return address.isEmpty() ? NBString() : SockAddrStore::ipToName(address);
}

NBString NBDNSLookupTable::lookup(NBString const& key, NBString const& defaultDomain) {
    if (key.isEmpty()) {
        return NBString();
    }
    // A key with a domain is neither looked up nor cached.
    if (!SockAddrStore::getDomain(key).isEmpty()) {
        NBString lowered(key);
        return lowered.toLowerCase();
    }
    // One lookup at a time: the table and the names handed out are only ever
    // touched under the mutex, and the caller gets its own copy.
    NBAutoLock const lock(m_mutex);
    EntryMap::iterator const cached = m_entries.find(key);
    if (cached != m_entries.end()) {
        cached->second->setLastAccess();
        return cached->second->getName();
    }
    NBString name = resolve(key);
    // An empty result is not cached, so each later lookup of that key asks again.
    if (name.isEmpty()) {
        return name;
    }
    // E.g. a result of build7 with default domain corp.lan becomes build7.corp.lan; with an empty
    // default it stays build7.
    if (SockAddrStore::getDomain(name).isEmpty() && !defaultDomain.isEmpty()) {
        name += L'.';
        name += defaultDomain;
    }
    name.toLowerCase();
    // The key cannot already be present, since find missed under the same lock.
    m_entries.insert(EntryMap::value_type(key, new DNSEntry(name)));
    return name;
}
