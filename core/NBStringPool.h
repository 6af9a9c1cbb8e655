#pragma once

// The one process-wide store of string buffers, for wchar_t and char text.
//
// Every buffer carries a 4-byte header in front of its first character: a
// 24-bit big-endian length (in characters) and a type byte (0 interned,
// 1 private). The characters are followed by a zero character. The shared
// empty string g_chNull has no header; it is recognised by its address
// (length 0, type 3) and never written or freed.
//
// Private buffers belong to one string; their capacity, terminator included,
// is ((length + 1) / 32 + 1) * 32 and is always derived from the current
// length. Texts no longer than the interning limit are interned instead: one
// counted, read-only buffer per text, shared by every string that holds it.
//
// Each operation returns the buffer the caller must keep in place of the one
// it passed. A length of -1 means "up to the terminator"; other negative
// lengths count as 0. A result longer than MAX_LENGTH throws std::length_error
// and leaves the caller's buffer as it was.

#include <atomic>

#include "core/NBInterlockedCounter.h"

template <class T>
struct NBInternTable;

class NBStringPool {
public:
    enum BufferType { TYPE_INTERNED = 0, TYPE_PRIVATE = 1, TYPE_NULL = 3 };
    static constexpr int MAX_LENGTH = 0xFFFFFF;
    // A larger limit from the environment is cut to this, so that a stray
    // value cannot make the pool allocate buckets for millions of lengths.
    static constexpr int MAX_INTERN_LIMIT = 65535;

    // Four zero bytes: an empty text of either character type. Both views
    // are constant expressions, so empty strings need no start-up code.
    union NullChars {
        wchar_t wide[1];
        char narrow[sizeof(wchar_t)];
    };
    static NullChars const g_chNull;
    static int s_maxPoolStringSize;

    NBStringPool();
    ~NBStringPool();
    NBStringPool(NBStringPool const&) = delete;
    NBStringPool& operator=(NBStringPool const&) = delete;

    static constexpr wchar_t* nullWide() { return const_cast<wchar_t*>(g_chNull.wide); }
    static constexpr char* nullNarrow() { return const_cast<char*>(g_chNull.narrow); }
    static bool isNull(void const* buffer) { return buffer == &g_chNull; }

    wchar_t* get(wchar_t const* text, int length);
    char* get(char const* text, int length);
    wchar_t* copy(wchar_t* buffer, wchar_t const* text, int length);
    char* copy(char* buffer, char const* text, int length);
    wchar_t* append(wchar_t* buffer, wchar_t const* text, int length);
    char* append(char* buffer, char const* text, int length);
    wchar_t* toMutable(wchar_t* buffer);
    char* toMutable(char* buffer);
    void release(wchar_t const* buffer);
    void release(char const* buffer);

    static int length(wchar_t const* buffer);
    static int length(char const* buffer);
    static int type(wchar_t const* buffer);
    static int type(char const* buffer);
    static int updateLength(wchar_t* buffer);
    static int updateLength(char* buffer);
    // Private capacity in characters, terminator included, for a length.
    static int capacityFor(int length) { return ((length + 1) / 32 + 1) * 32; }

    // Frees interned buffers nobody holds; returns the characters freed.
    // A collection that finds another one running returns 0 at once.
    int collectGarbage();
    // Forgets every interned buffer. Buffers still held stay valid for their
    // holders and are freed when the last of them lets go.
    void term();
    void dumpStats();

    // Reference count of an interned text (for diagnostics); -1 when unknown.
    long internCount(wchar_t const* buffer);
    long internCount(char const* buffer);
    // False once term() has left interned buffers behind that are still
    // held, or a forked child started a bucket afresh that its parent's
    // thread was changing at the fork: from then on two interned buffers may
    // hold the same text.
    bool internedAreUnique() const { return !m_forgotten.load(std::memory_order_acquire); }

private:
    template <class T>
    NBInternTable<T>& table();
    template <class T>
    T* getString(T const* text, int length);
    template <class T>
    T* copyString(T* buffer, T const* text, int length);
    template <class T>
    T* appendString(T* buffer, T const* text, int length);
    template <class T>
    T* toMutableStr(T* buffer);
    template <class T>
    void releaseString(T const* buffer);
    template <class T>
    T* internString(T const* text, int length);
    template <class T>
    int collectBuckets();
    template <class T>
    void termBuckets();
    template <class T>
    long internCountOf(T const* buffer);
    template <class T>
    friend struct NBInternBucket;

    int m_limit;
    NBInternTable<wchar_t>* m_wide;
    NBInternTable<char>* m_narrow;
    NBInterlockedCounter m_gcCounter;
    std::atomic<bool> m_forgotten;
};
