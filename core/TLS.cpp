#include "core/TLS.h"

#include <pthread.h>

#include <new>

namespace {

pthread_key_t g_tlsIndex;
bool g_tlsKeyCreated = false;
pthread_once_t g_tlsOnce = PTHREAD_ONCE_INIT;

void teardownSlots(NBTLSData** slots);

// Runs when a thread that still has slots ends without nbTermThreadSpecific,
// so plain threads release their values too. The key's value is already
// cleared here; it is set again while the callbacks run, since they may use
// slots themselves.
void destroyThreadSlots(void* value) {
    NBTLSData** slots = static_cast<NBTLSData**>(value);
    pthread_setspecific(g_tlsIndex, slots);
    teardownSlots(slots);
}

void createKey() {
    g_tlsKeyCreated = pthread_key_create(&g_tlsIndex, destroyThreadSlots) == 0;
}

bool keyReady() {
    pthread_once(&g_tlsOnce, createKey);
    return g_tlsKeyCreated;
}

NBTLSData** currentSlots() {
    return static_cast<NBTLSData**>(pthread_getspecific(g_tlsIndex));
}

// Release callbacks may set slots again (a released value can take a counted
// lock, which touches slot 8), so the array stays registered until a full
// pass finds every slot empty. A callback that keeps refilling slots is cut
// off after a bounded number of passes.
void teardownSlots(NBTLSData** slots) {
    for (int pass = 0; pass < 8; ++pass) {
        bool released = false;
        for (int i = 0; i < NB_TLS_SLOT_COUNT; ++i) {
            NBTLSData* data = slots[i];
            if (data != nullptr) {
                slots[i] = nullptr;
                delete data;
                released = true;
            }
        }
        if (!released) {
            break;
        }
    }
    pthread_setspecific(g_tlsIndex, nullptr);
    delete[] slots;
}

bool validSlot(TLSID_t slot) {
    return slot >= 0 && slot < NB_TLS_SLOT_COUNT;
}

}  // namespace

NBTLSData::~NBTLSData() {
    if (m_release != nullptr) {
        m_release(m_value);
    }
}

NBTLSData** nbInitThreadSpecific() {
    if (!keyReady()) {
        return nullptr;
    }
    NBTLSData** slots = currentSlots();
    if (slots != nullptr) {
        return slots;
    }
    slots = new (std::nothrow) NBTLSData*[NB_TLS_SLOT_COUNT]();
    if (slots == nullptr) {
        return nullptr;
    }
    if (pthread_setspecific(g_tlsIndex, slots) != 0) {
        delete[] slots;
        return nullptr;
    }
    return slots;
}

void* nbGetThreadSpecific(TLSID_t slot) {
    if (!validSlot(slot) || !keyReady()) {
        return nullptr;
    }
    NBTLSData** slots = currentSlots();
    if (slots == nullptr || slots[slot] == nullptr) {
        return nullptr;
    }
    return slots[slot]->m_value;
}

bool nbSetThreadSpecific(TLSID_t slot, void* value, NBTLSReleaseFunc release) {
    if (!validSlot(slot)) {
        return false;
    }
    NBTLSData** slots = nbInitThreadSpecific();
    if (slots == nullptr) {
        return false;
    }
    NBTLSData* fresh = new NBTLSData(value, release);
    NBTLSData* previous = slots[slot];
    slots[slot] = fresh;
    // Released after the new value is in place: the callback may look at slots.
    delete previous;
    return true;
}

void nbTermThreadSpecific() {
    if (!keyReady()) {
        return;
    }
    NBTLSData** slots = currentSlots();
    if (slots != nullptr) {
        teardownSlots(slots);
    }
}
