#pragma once

#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/ForkSafeMutex.h"

namespace orx {
namespace util {

// The temporary files of a process that a terminating signal must not leave
// behind. A name is added before its file is created and forgotten once the
// file is renamed into place or removed; removeAll, the only operation a
// signal handler calls, unlinks every name still held without allocating or
// locking. Room grows in add, outside any handler: there is no cap, so no
// name is ever dropped. The names still held when the process exits are
// removed then too; a forked process removes only the names it added itself.
// A name is the system's bytes of a name in a directory that its file's
// maker holds open until the name is forgotten: the file is removed from that
// directory wherever the directory was moved meanwhile. A name given without
// a directory is removed relative to the working directory of the moment.
class TemporaryRegistry {
public:
    TemporaryRegistry() = default;
    ~TemporaryRegistry();
    TemporaryRegistry(TemporaryRegistry const&) = delete;
    TemporaryRegistry& operator=(TemporaryRegistry const&) = delete;

    // The registry of this process, the one the signal handlers walk.
    static TemporaryRegistry& process();

    // Throws std::bad_alloc when no room can be made: the caller then does
    // not create the file.
    void add(int directory, std::string const& name);
    void add(std::string const& path) { add(AT_FDCWD, path); }
    // Forgets one entry of `name` in `directory`; nothing happens when there
    // is none.
    void forget(int directory, std::string const& name);
    void forget(std::string const& path) { forget(AT_FDCWD, path); }
    // The names held now.
    std::size_t size() const;

    // Unlinks every name this process added and still holds; async-signal-safe. The names it took stay
    // taken: they are never handed out again.
    void removeAll();

    // On SIGINT, SIGTERM and SIGHUP: remove the process's temporary files,
    // then end by the signal with its default action, so that the caller
    // sees the status the signal gives; where that action does nothing (the
    // first process of a PID namespace), exit with 128 + the signal number.
    // A signal ignored when this is called (a run under nohup) stays ignored.
    static void removeTemporariesOnSignals();

    // Holds those signals back for a scope whose steps must not be cut in
    // two, such as moving a run's files to their names one after another;
    // a signal that came meanwhile, to any thread, is acted on once the
    // last such scope of the process ends.
    class SignalsHeld {
    public:
        SignalsHeld();
        ~SignalsHeld();
        SignalsHeld(SignalsHeld const&) = delete;
        SignalsHeld& operator=(SignalsHeld const&) = delete;

    private:
        sigset_t m_previous;
    };

private:
    struct Entry;
    // Where add and forget find an entry without walking the list, so that a
    // run of many files costs in proportion to them: the free entries, and
    // the entries given a name (live, or taken by a handler) by that name.
    struct Lookup {
        std::vector<Entry*> free;
        std::multimap<std::pair<int, std::string>, Entry*> named;
    };

    // The lookup of the list as it stands, made again from the list when
    // there is none. Called under m_mutex.
    Lookup& lookup();
    static void forgetLookupInForkedChild(void* registry);

    // Entries are pushed on this list and never unlinked from it while the
    // registry lives, so a handler can walk it at any moment.
    std::atomic<Entry*> m_head{nullptr};
    // Serialises add and forget between threads; never taken by removeAll.
    // The list it guards is whole at every moment (a handler may walk it),
    // so a forked child keeps it even when a thread held the lock at the
    // fork; the lookup may then be half changed, and the child makes it anew.
    mutable ForkSafeMutex m_mutex{false, &forgetLookupInForkedChild, this};
    Lookup* m_lookup = nullptr;
};

}  // namespace util
}  // namespace orx
