#include "files/TemporaryRegistry.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace orx {
namespace util {

namespace {

// An entry's life: kFree (its room may be given a new name), kLive (a name
// the handler must unlink), kTaken (the handler took it; never reused).
// Only add writes a name, and only into a free entry, which the handler
// does not read.
enum State : int { kFree, kLive, kTaken };

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler must not wait on a lock");
static_assert(std::atomic<void*>::is_always_lock_free, "a signal handler must not wait on a lock");

int const kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set once, before any handler is installed; the handler reads only this.
std::atomic<TemporaryRegistry*> g_signalRegistry{nullptr};

// Threads inside a SignalsHeld scope, and a signal that came meanwhile. A
// thread's mask holds a signal back from that thread only: one delivered to
// another thread waits here until the last scope ends.
std::atomic<int> g_holding{0};
std::atomic<int> g_pending{0};
// The scopes of this thread: after a fork, the only ones still open.
thread_local int t_holding = 0;

// A forked child has one thread: the scopes of the others never end there.
// A signal that came to the parent is not the child's: a child starts with
// no signal pending.
extern "C" void startTheChildsScopes() {
    g_holding.store(t_holding);
    g_pending.store(0);
}

int const g_forkHandled = ::pthread_atfork(nullptr, nullptr, startTheChildsScopes);

// Acts on the signal that came, if any and not yet acted on.
void endByPendingSignal() {
    int const signalNumber = g_pending.exchange(0);
    if (signalNumber == 0) {
        return;
    }
    if (TemporaryRegistry* registry = g_signalRegistry.load(std::memory_order_acquire)) {
        registry->removeAll();
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signalNumber, &byDefault, nullptr);
    // Let through here, also inside the handler, which holds it back: the
    // process ends in this call, by the signal's default action.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    // Still here: the first process of a PID namespace (a container's entry
    // point) ignores a signal whose action is the default. The run ends all
    // the same, with the status a shell gives a run the signal ended.
    ::_exit(128 + signalNumber);
}

extern "C" void removeTemporariesAndEnd(int signalNumber) {
    int const savedErrno = errno;
    // Recorded before the look at the scopes: a scope that ends meanwhile
    // finds it.
    g_pending.store(signalNumber);
    if (g_holding.load() == 0) {
        endByPendingSignal();
    }
    errno = savedErrno;
}

extern "C" void removeProcessTemporaries() { TemporaryRegistry::process().removeAll(); }

sigset_t terminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kTerminatingSignals) sigaddset(&set, signalNumber);
    return set;
}

}  // namespace

struct TemporaryRegistry::Entry {
    std::atomic<int> state{kFree};
    // The process that made the file: a forked child inherits the list, not
    // the files, which stay its parent's to remove.
    pid_t owner = 0;
    int directory = AT_FDCWD;
    std::unique_ptr<char[]> path;
    std::size_t capacity = 0;
    Entry* next = nullptr;  // set before the entry is published, then fixed
};

TemporaryRegistry::~TemporaryRegistry() {
    delete m_lookup;
    Entry* entry = m_head.load();
    while (entry != nullptr) {
        Entry* next = entry->next;
        delete entry;
        entry = next;
    }
}

TemporaryRegistry& TemporaryRegistry::process() {
    static std::atomic<TemporaryRegistry*> registry{nullptr};
    static OwningProcess maker{OwningProcess::Nobody()};
    // Never destroyed: a signal may come while the process exits.
    return madeOnce(registry, maker, [] {
        TemporaryRegistry* made = new TemporaryRegistry;
        // A file another thread was still making when the process ended is
        // nobody's to finish.
        std::atexit(removeProcessTemporaries);
        return made;
    });
}

void TemporaryRegistry::forgetLookupInForkedChild(void* registry) {
    // Left unread and never freed: a thread of the parent was changing it.
    static_cast<TemporaryRegistry*>(registry)->m_lookup = nullptr;
}

TemporaryRegistry::Lookup& TemporaryRegistry::lookup() {
    if (m_lookup == nullptr) {
        std::unique_ptr<Lookup> made = std::make_unique<Lookup>();
        for (Entry* entry = m_head.load(std::memory_order_relaxed); entry != nullptr; entry = entry->next) {
            if (entry->state.load(std::memory_order_relaxed) == kFree) {
                made->free.push_back(entry);
            } else {
                made->named.emplace(std::make_pair(entry->directory, std::string(entry->path.get())), entry);
            }
        }
        m_lookup = made.release();
    }
    return *m_lookup;
}

void TemporaryRegistry::add(int directory, std::string const& name) {
    std::size_t const length = name.size() + 1;

    std::lock_guard<ForkSafeMutex> lock(m_mutex);
    Lookup& found = lookup();
    // Room for every step that can fail is made before the entry changes,
    // so a failed add leaves the list and its lookup as they were.
    auto const key = std::make_pair(directory, name);
    // The free list has room for every entry, so forget never allocates.
    found.free.reserve(found.free.size() + found.named.size() + 1);
    std::unique_ptr<Entry> made;
    Entry* entry = nullptr;
    if (found.free.empty()) {
        made = std::make_unique<Entry>();
        made->next = m_head.load(std::memory_order_relaxed);
        entry = made.get();
    } else {
        entry = found.free.back();
    }
    // A free entry is not read by the handler: its room can change.
    if (length > entry->capacity) {
        entry->path.reset(new char[length]);
        entry->capacity = length;
    }
    found.named.emplace(key, entry);
    std::memcpy(entry->path.get(), name.c_str(), length);
    entry->owner = ::getpid();
    entry->directory = directory;
    // Published whole: a handler that sees the entry live sees its name.
    entry->state.store(kLive, std::memory_order_release);
    if (made) {
        m_head.store(made.release(), std::memory_order_release);
    } else {
        found.free.pop_back();
    }
}

void TemporaryRegistry::forget(int directory, std::string const& name) {
    std::lock_guard<ForkSafeMutex> lock(m_mutex);
    Lookup& found = lookup();
    auto range = found.named.equal_range(std::make_pair(directory, name));
    for (auto it = range.first; it != range.second;) {
        Entry* const entry = it->second;
        int live = kLive;
        if (entry->state.compare_exchange_strong(live, kFree, std::memory_order_acq_rel)) {
            found.named.erase(it);
            found.free.push_back(entry);
            return;
        }
        // Taken by a handler: it is never named again.
        it = found.named.erase(it);
    }
}

std::size_t TemporaryRegistry::size() const {
    std::size_t live = 0;
    for (Entry* entry = m_head.load(std::memory_order_acquire); entry != nullptr; entry = entry->next) {
        if (entry->state.load(std::memory_order_acquire) == kLive) ++live;
    }
    return live;
}

void TemporaryRegistry::removeAll() {
    for (Entry* entry = m_head.load(std::memory_order_acquire); entry != nullptr; entry = entry->next) {
        int live = kLive;
        if (entry->state.compare_exchange_strong(live, kTaken, std::memory_order_acq_rel) &&
            entry->owner == ::getpid()) {
            ::unlinkat(entry->directory, entry->path.get(), 0);
        }
    }
}

void TemporaryRegistry::removeTemporariesOnSignals() {
    g_signalRegistry.store(&process(), std::memory_order_release);
    struct sigaction handler {};
    handler.sa_handler = removeTemporariesAndEnd;
    // The other terminating signals wait while one is being handled.
    handler.sa_mask = terminatingSignals();
    for (int signalNumber : kTerminatingSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

TemporaryRegistry::SignalsHeld::SignalsHeld() {
    (void)g_forkHandled;
    sigset_t const held = terminatingSignals();
    ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
    ++t_holding;
    g_holding.fetch_add(1);
}

TemporaryRegistry::SignalsHeld::~SignalsHeld() {
    // Off the count first: a signal that waited on this thread's mask is
    // then acted on as it is let through.
    --t_holding;
    bool const last = g_holding.fetch_sub(1) == 1;
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    if (last) {
        endByPendingSignal();
    }
}

}  // namespace util
}  // namespace orx
