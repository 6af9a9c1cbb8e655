#pragma once

#include <set>

#include "core/NBThread.h"

// Thread creation, per-thread set-up and the process-wide thread registry.
// Threads started here are detached and grouped in the registry by their
// start argument.

typedef int (*NBThreadFunc)(void*);

// The start record of a new thread; the thread owns it.
struct NBThreadData {
    enum { FLAG_RUN_IN_FIBER = 1 };

    NBThreadFunc m_fn;
    void* m_arg;
    unsigned m_flags;
    int m_result;
};

// Starts a detached thread that runs fn(arg); flag bit 0 runs it inside a
// fiber. Returns the POSIX thread handle, or 0 when no thread could be made.
// The first argument is not used.
unsigned long nbCreateThread(int unused, NBThreadFunc fn, void* arg, unsigned flags);

// Sets up the calling thread's slots and puts its NBThread into slot 7
// (without a reference: the thread's entry holds one).
bool nbInitThread(NBThreadPtr const& thread);
// Undoes nbInitThread: tears down the thread's slots, running their callbacks.
void nbTermThread();
// Ends the calling thread; the argument is not passed on. Inside a fiber it
// ends the fiber's work instead (see ORXFiberRunEnd), and a started thread
// whose function ran in that fiber then ends through its normal exit.
[[noreturn]] void nbEndThread(int code);

void nbRegisterThread(NBThreadPtr const& thread, void* group);
void nbUnregisterThread(NBThreadPtr const& thread);
// With a null group: every registered thread.
void nbGetAllThreads(std::set<NBThreadPtr>& threads, void* group);
void nbUpdateThreadCPU(unsigned long threadID, long cpu);

// Threads currently running their start function.
int nbGetThreadCount();
// Counting locks the calling thread holds.
int nbGetThreadLockCount();

int nbGetPID();
unsigned long nbGetThreadID();
