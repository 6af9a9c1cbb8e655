#pragma once

// The library's hard stop for states that must never occur. Unlike assert()
// it stays in optimised builds: carrying on from such a state would corrupt
// memory or hang, so the process ends either way.

namespace orx {
namespace util {

[[noreturn]] void stopAssertFailed(char const* expression, char const* file, int line, char const* function);

}  // namespace util
}  // namespace orx

#define NB_STOP_ASSERT(cond) \
    ((cond) ? (void)0 : orx::util::stopAssertFailed(#cond, __FILE__, __LINE__, __func__))
