#include "core/OwningProcess.h"

#include <pthread.h>

#include "core/ORXAtomic.h"

namespace orx {
namespace util {

namespace {

// Constant-initialised, so it reads right even for objects made before the
// handler below is registered.
std::atomic<unsigned long> g_process{0};

// Runs in the child, on its only thread, before fork() returns there.
extern "C" void countTheChild() { g_process.fetch_add(1, std::memory_order_relaxed); }

int const g_childCounted = ::pthread_atfork(nullptr, nullptr, &countTheChild);

}  // namespace

unsigned long OwningProcess::forkGeneration() {
    (void)g_childCounted;
    return g_process.load(std::memory_order_relaxed);
}

void OwningProcess::waitForRemake() { schedulerYield(); }

}  // namespace util
}  // namespace orx
