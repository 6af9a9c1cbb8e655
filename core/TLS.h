#pragma once

// Ten thread-local slots per thread. A slot holds a value and the callback
// that releases it; the callback runs when the slot is overwritten and when
// the thread's slots are torn down (explicitly, or when the thread ends).
//
// Slots in use: 5 the running fiber, 7 the thread's worker, 8 the thread's
// count of held counting locks.

typedef int TLSID_t;

enum { NB_TLS_SLOT_COUNT = 10 };

typedef void (*NBTLSReleaseFunc)(void*);

struct NBTLSData {
    NBTLSData(void* value, NBTLSReleaseFunc release) : m_value(value), m_release(release) {}
    ~NBTLSData();
    NBTLSData(NBTLSData const&) = delete;
    NBTLSData& operator=(NBTLSData const&) = delete;

    void* m_value;
    NBTLSReleaseFunc m_release;
};

// The calling thread's slot array (NB_TLS_SLOT_COUNT entries), made on first
// use; null when the process-wide key cannot be created.
NBTLSData** nbInitThreadSpecific();
// Null for a slot outside 0..9, a thread without slots, or an empty slot.
void* nbGetThreadSpecific(TLSID_t slot);
// Releases the slot's previous value (also when it is the same pointer) and
// stores the new one; false for a slot outside 0..9 or when no array can be made.
bool nbSetThreadSpecific(TLSID_t slot, void* value, NBTLSReleaseFunc release);
// Releases every slot of the calling thread and forgets its array; a later
// slot operation on this thread starts afresh.
void nbTermThreadSpecific();
