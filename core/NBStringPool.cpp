/*
 * Hands out the header-prefixed buffers described in the header, choosing by length: an empty text
 * gets the shared null buffer, a text no longer than the limit gets an interned buffer from the
 * bucket for its length, and a longer one gets a private buffer. Each bucket holds a map from text
 * to reference count under its own lock. release only counts interned buffers down, collectGarbage
 * frees those at zero, and term moves the still-held ones to the bucket's orphan list, from which
 * their last release frees them. copy and append rewrite a private buffer in place when its
 * capacity allows; otherwise they build a fresh buffer before releasing the old one.
 */
#include "core/NBStringPool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ForkSafeMutex.h"
#include "core/NBAutoLock.h"

namespace {

// Bytes before the first character: bytes 0 to 2 hold the length and byte 3 the type.
int const HEADER_SIZE = 4;

template <class T>
bool isNull(T const* buffer) {
    return NBStringPool::isNull(buffer);
}

template <class T>
unsigned char* headerOf(T const* buffer) {
    return reinterpret_cast<unsigned char*>(const_cast<T*>(buffer)) - HEADER_SIZE;
}

template <class T>
int lengthOf(T const* buffer) {
    if (isNull(buffer)) {
        return 0;
    }
    unsigned char const* h = headerOf(buffer);
    // Example: the header bytes 00 01 2C read as 256 + 44 = 300.
    return (h[0] << 16) | (h[1] << 8) | h[2];
}

template <class T>
int typeOf(T const* buffer) {
    if (isNull(buffer)) {
        return NBStringPool::TYPE_NULL;
    }
    return headerOf(buffer)[3];
}

template <class T>
void setLength(T* buffer, int length) {
    unsigned char* h = headerOf(buffer);
    h[0] = static_cast<unsigned char>(length >> 16);
    h[1] = static_cast<unsigned char>(length >> 8);
    h[2] = static_cast<unsigned char>(length);
    // Also writes the terminator, so the buffer must hold at least length + 1 characters.
    buffer[length] = T(0);
}

void checkLength(long long length) {
    // MAX_LENGTH is the largest value the 24-bit length field can hold.
    if (length > NBStringPool::MAX_LENGTH) {
        throw std::length_error("string longer than 16777215 characters");
    }
}

// Interned buffers hold exactly length + 1 characters; private ones the
// capacity that their length implies.
template <class T>
T* allocString(int length, int type) {
    checkLength(length);
    int const capacity = type == NBStringPool::TYPE_PRIVATE ? NBStringPool::capacityFor(length) : length + 1;
    // Example: capacityFor(30) is 32 and capacityFor(31) is 64.
    unsigned char* raw = static_cast<unsigned char*>(::operator new(HEADER_SIZE + capacity * sizeof(T)));
    raw[3] = static_cast<unsigned char>(type);
    T* buffer = reinterpret_cast<T*>(raw + HEADER_SIZE);
    setLength(buffer, length);
    return buffer;
}

template <class T>
void freeString(T const* buffer) {
    ::operator delete(headerOf(buffer));
}

template <class T>
int measure(T const* text, int length) {
    if (text == nullptr) {
        return 0;
    }
    if (length == -1) {
        // A text too long for the header throws here, before any buffer is touched.
        std::size_t const n = std::char_traits<T>::length(text);
        checkLength(static_cast<long long>(n));
        return static_cast<int>(n);
    }
    return length < 0 ? 0 : length;
}

template <class T>
T* nullOf();
template <>
wchar_t* nullOf<wchar_t>() {
    return NBStringPool::nullWide();
}
template <>
char* nullOf<char>() {
    return NBStringPool::nullNarrow();
}

// Orders texts of one length by their bytes, so a map finds a text by content.
template <class T>
struct FixedLess {
    int length;
    // Compares exactly length characters, so a lookup key need not be zero-terminated; every key
    // in one map has the bucket's length.
    bool operator()(T const* a, T const* b) const { return std::memcmp(a, b, length * sizeof(T)) < 0; }
};

template <class T>
using InternMap = std::map<T const*, std::uint32_t, FixedLess<T>>;

}  // namespace

// The texts of one length: their map and the buffers forgotten, guarded by
// the bucket's lock.
template <class T>
struct NBInternBucket {
    // Hands the lock this bucket and forgetInForkedChild, which is called with it in a forked
    // child.
    NBInternBucket() { lock.setForget(&forgetInForkedChild, this); }

    // A forked child whose parent's thread was changing the bucket at the
    // fork gets an empty one. The old map and list are left unread and never
    // freed: the buffers they hold stay valid for the strings that hold
    // them, and their releases find nothing to count down. A text may then
    // be interned twice, so interned buffers are no longer compared by
    // address.
    static void forgetInForkedChild(void* bucket) {
        NBInternBucket* const self = static_cast<NBInternBucket*>(bucket);
        self->map.release();
        self->orphans.release();
        self->pool->m_forgotten.store(true, std::memory_order_release);
    }

    ForkSafeMutex lock;
    std::unique_ptr<InternMap<T>> map;
    // Buffers that term() removed while strings still held them, keyed by
    // address: they are counted down and freed by identity, never confused
    // with a newer buffer of the same text.
    std::unique_ptr<std::unordered_map<T const*, std::uint32_t>> orphans;
    // Set by NBInternTable so that the fork callback can mark the owning pool.
    NBStringPool* pool = nullptr;
};

// Per character type: one bucket per text length.
template <class T>
struct NBInternTable {
    // Makes limit + 1 buckets so that a length indexes its own bucket directly. Bucket 0 never
    // gets a text, since get returns the null buffer for an empty one.
    NBInternTable(int limit, NBStringPool* pool) : buckets(new NBInternBucket<T>[limit + 1]) {
        for (int length = 0; length <= limit; ++length) {
            buckets[length].pool = pool;
        }
    }

    std::unique_ptr<NBInternBucket<T>[]> buckets;
};

NBStringPool::NullChars const NBStringPool::g_chNull = {{0}};
int NBStringPool::s_maxPoolStringSize = 0;

namespace {

// Reads the first variable, falling back to the second. A value atoi cannot read gives 0, which
// turns interning off, as does a negative one; "100000" is cut to 65535.
int limitFromEnvironment() {
    char const* value = std::getenv("ZUL_STRING_POOL");
    if (value == nullptr) {
        value = std::getenv("ORX_STRING_POOL");
    }
    if (value == nullptr) {
        return 0;
    }
    int const limit = std::atoi(value);
    if (limit < 0) {
        return 0;
    }
    return limit > NBStringPool::MAX_INTERN_LIMIT ? NBStringPool::MAX_INTERN_LIMIT : limit;
}

}  // namespace

NBStringPool::NBStringPool() : m_limit(limitFromEnvironment()), m_wide(nullptr), m_narrow(nullptr), m_forgotten(false) {
    // The static copy follows whichever pool was built last.
    s_maxPoolStringSize = m_limit;
    m_wide = new NBInternTable<wchar_t>(m_limit, this);
    m_narrow = new NBInternTable<char>(m_limit, this);
}

NBStringPool::~NBStringPool() {
    // term runs first, so unheld interned buffers are freed while their tables still exist.
    term();
    delete m_wide;
    delete m_narrow;
}

template <>
NBInternTable<wchar_t>& NBStringPool::table<wchar_t>() {
    return *m_wide;
}

template <>
NBInternTable<char>& NBStringPool::table<char>() {
    return *m_narrow;
}

template <class T>
T* NBStringPool::internString(T const* text, int length) {
    NBInternBucket<T>& bucket = table<T>().buckets[length];
    NBAutoLock lock(bucket.lock);
    std::unique_ptr<InternMap<T>>& map = bucket.map;
    // Maps are made on first use, so a length never interned costs only an empty bucket.
    if (!map) {
        map.reset(new InternMap<T>(FixedLess<T>{length}));
    }
    auto found = map->find(text);
    if (found != map->end()) {
        // This can revive an entry whose count had dropped to 0 but that collectGarbage has not
        // yet freed.
        ++found->second;
        return const_cast<T*>(found->first);
    }
    // allocString has already written the terminator after the length characters.
    T* buffer = allocString<T>(length, TYPE_INTERNED);
    std::memcpy(buffer, text, length * sizeof(T));
    try {
        map->emplace(buffer, 1u);
    } catch (...) {
        freeString(buffer);
        throw;
    }
    return buffer;
}

template <class T>
T* NBStringPool::getString(T const* text, int length) {
    length = measure(text, length);
    if (length == 0) {
        return nullOf<T>();
    }
    // A limit of 0 sends every non-empty text to a private buffer.
    if (length <= m_limit) {
        return internString(text, length);
    }
    T* buffer = allocString<T>(length, TYPE_PRIVATE);
    std::memcpy(buffer, text, length * sizeof(T));
    return buffer;
}

template <class T>
T* NBStringPool::copyString(T* buffer, T const* text, int length) {
    length = measure(text, length);
    // The strict < keeps capacityFor of the new length within the real allocation: a length-10
    // buffer has 32 slots, so up to 30 characters are written in place and 31 take a fresh buffer.
    // Null and interned buffers are never written.
    if (typeOf(buffer) == TYPE_PRIVATE && length + 1 < capacityFor(lengthOf(buffer))) {
        if (length > 0) {
            // memmove, since the text may lie in this same buffer.
            std::memmove(buffer, text, length * sizeof(T));
        }
        setLength(buffer, length);
        return buffer;
    }
    // Made before the old buffer goes, since the text may lie inside it.
    T* fresh = getString(text, length);
    releaseString(buffer);
    return fresh;
}

template <class T>
T* NBStringPool::appendString(T* buffer, T const* text, int length) {
    length = measure(text, length);
    int const oldLength = lengthOf(buffer);
    long long const wanted = static_cast<long long>(oldLength) + length;
    checkLength(wanted);
    int const newLength = static_cast<int>(wanted);
    // Same rule as in copyString: with an old length of 20 (capacity 32), appending 10 characters
    // stays in place and appending 11 reallocates.
    if (typeOf(buffer) == TYPE_PRIVATE && newLength + 1 < capacityFor(oldLength)) {
        if (length > 0) {
            std::memmove(buffer + oldLength, text, length * sizeof(T));
        }
        setLength(buffer, newLength);
        return buffer;
    }
    // An appended result is always private, even when its length is within the interning limit.
    T* fresh = allocString<T>(newLength, TYPE_PRIVATE);
    std::memcpy(fresh, buffer, oldLength * sizeof(T));
    if (length > 0) {
        std::memcpy(fresh + oldLength, text, length * sizeof(T));
    }
    // The old buffer goes only after both parts are copied, since text may point into it.
    releaseString(buffer);
    return fresh;
}

template <class T>
T* NBStringPool::toMutableStr(T* buffer) {
    // Interned and null buffers are copied into a private one, and the caller's hold on the
    // interned buffer is released.
    if (typeOf(buffer) == TYPE_PRIVATE) {
        return buffer;
    }
    int const length = lengthOf(buffer);
    T* fresh = allocString<T>(length, TYPE_PRIVATE);
    std::memcpy(fresh, buffer, length * sizeof(T));
    releaseString(buffer);
    return fresh;
}

template <class T>
void NBStringPool::releaseString(T const* buffer) {
    switch (typeOf(buffer)) {
    case TYPE_PRIVATE:
        freeString(buffer);
        return;
    case TYPE_INTERNED:
        break;
    default:
        return;
    }
    // Keeps the bucket index within the table.
    int const length = lengthOf(buffer);
    if (length <= 0 || length > m_limit) {
        return;
    }
    NBInternBucket<T>& bucket = table<T>().buckets[length];
    NBAutoLock lock(bucket.lock);
    if (InternMap<T>* map = bucket.map.get()) {
        auto found = map->find(buffer);
        // The address must match too: after a fork or term, the entry found by content can be a
        // different buffer of the same text, and that buffer's count must not move.
        if (found != map->end() && found->first == buffer) {
            // A count already at 0 stays there. An entry at 0 is not freed here; it waits for
            // collectGarbage.
            if (found->second > 0) {
                --found->second;
            }
            return;
        }
    }
    if (auto* orphans = bucket.orphans.get()) {
        auto found = orphans->find(buffer);
        // An orphan is freed by its last release, since no map will see it again.
        if (found != orphans->end() && --found->second == 0) {
            freeString(found->first);
            orphans->erase(found);
        }
    }
}

template <class T>
int NBStringPool::collectBuckets() {
    NBInternTable<T>& t = table<T>();
    int freed = 0;
    for (int length = 0; length <= m_limit; ++length) {
        NBAutoLock lock(t.buckets[length].lock);
        InternMap<T>* map = t.buckets[length].map.get();
        if (map == nullptr) {
            continue;
        }
        for (auto it = map->begin(); it != map->end();) {
            if (it->second == 0) {
                freeString(it->first);
                // Counts characters, not bytes: two unheld 5-character texts give 10.
                freed += length;
                it = map->erase(it);
            } else {
                ++it;
            }
        }
    }
    return freed;
}

template <class T>
void NBStringPool::termBuckets() {
    NBInternTable<T>& t = table<T>();
    for (int length = 0; length <= m_limit; ++length) {
        NBAutoLock lock(t.buckets[length].lock);
        std::unique_ptr<InternMap<T>>& map = t.buckets[length].map;
        if (!map) {
            continue;
        }
        for (auto const& entry : *map) {
            // Unheld buffers are freed now; held ones move to the orphan list with their counts,
            // so later releases still find them.
            if (entry.second == 0) {
                freeString(entry.first);
                continue;
            }
            std::unique_ptr<std::unordered_map<T const*, std::uint32_t>>& orphans = t.buckets[length].orphans;
            if (!orphans) {
                orphans.reset(new std::unordered_map<T const*, std::uint32_t>());
            }
            (*orphans)[entry.first] = entry.second;
            // From here on a new intern of the same text makes a second buffer, so addresses stop
            // being unique.
            m_forgotten.store(true, std::memory_order_release);
        }
        // The map is dropped; the next intern of this length builds a new one.
        map.reset();
    }
}

template <class T>
long NBStringPool::internCountOf(T const* buffer) {
    int const length = lengthOf(buffer);
    // Null and private buffers, and lengths outside the table, have no count.
    if (typeOf(buffer) != TYPE_INTERNED || length <= 0 || length > m_limit) {
        return -1;
    }
    NBInternBucket<T>& bucket = table<T>().buckets[length];
    NBAutoLock lock(bucket.lock);
    if (InternMap<T>* map = bucket.map.get()) {
        auto found = map->find(buffer);
        if (found != map->end() && found->first == buffer) {
            return found->second;
        }
    }
    if (auto* orphans = bucket.orphans.get()) {
        auto found = orphans->find(buffer);
        if (found != orphans->end()) {
            return found->second;
        }
    }
    return -1;
}

wchar_t* NBStringPool::get(wchar_t const* text, int length) {
    return getString(text, length);
}

char* NBStringPool::get(char const* text, int length) {
    return getString(text, length);
}

wchar_t* NBStringPool::copy(wchar_t* buffer, wchar_t const* text, int length) {
    return copyString(buffer, text, length);
}

char* NBStringPool::copy(char* buffer, char const* text, int length) {
    return copyString(buffer, text, length);
}

wchar_t* NBStringPool::append(wchar_t* buffer, wchar_t const* text, int length) {
    return appendString(buffer, text, length);
}

char* NBStringPool::append(char* buffer, char const* text, int length) {
    return appendString(buffer, text, length);
}

wchar_t* NBStringPool::toMutable(wchar_t* buffer) {
    return toMutableStr(buffer);
}

char* NBStringPool::toMutable(char* buffer) {
    return toMutableStr(buffer);
}

void NBStringPool::release(wchar_t const* buffer) {
    releaseString(buffer);
}

void NBStringPool::release(char const* buffer) {
    releaseString(buffer);
}

int NBStringPool::length(wchar_t const* buffer) {
    return lengthOf(buffer);
}

int NBStringPool::length(char const* buffer) {
    return lengthOf(buffer);
}

int NBStringPool::type(wchar_t const* buffer) {
    return typeOf(buffer);
}

int NBStringPool::type(char const* buffer) {
    return typeOf(buffer);
}

namespace {

template <class T>
int updateLengthOf(T* buffer) {
    if (isNull(buffer)) {
        return 0;
    }
    // Rescans to the first zero character, for callers that wrote into the buffer directly. Only a
    // private header is rewritten: "abcdef" with a zero put at index 3 gets length 3.
    int const measured = static_cast<int>(std::char_traits<T>::length(buffer));
    if (typeOf(buffer) == NBStringPool::TYPE_PRIVATE) {
        setLength(buffer, measured);
    }
    return measured;
}

}  // namespace

int NBStringPool::updateLength(wchar_t* buffer) {
    return updateLengthOf(buffer);
}

int NBStringPool::updateLength(char* buffer) {
    return updateLengthOf(buffer);
}

int NBStringPool::collectGarbage() {
    // Only the caller that raises the counter from 0 to 1 collects; the others undo their
    // increment.
    if (m_gcCounter.increment() != 1) {
        m_gcCounter.decrement();
        return 0;
    }
    struct Leave {
        NBInterlockedCounter& counter;
        // Lowers the counter on every exit from the collection, an exception included.
        ~Leave() { counter.decrement(); }
    } leave{m_gcCounter};
    int const narrow = collectBuckets<char>();
    return narrow + collectBuckets<wchar_t>();
}

void NBStringPool::term() {
    termBuckets<wchar_t>();
    termBuckets<char>();
}

void NBStringPool::dumpStats() {}

long NBStringPool::internCount(wchar_t const* buffer) {
    return internCountOf(buffer);
}

long NBStringPool::internCount(char const* buffer) {
    return internCountOf(buffer);
}
