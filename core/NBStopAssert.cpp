/*
 * Prints an assert-style message with file, line, function and expression to stderr, flushes it,
 * then aborts the process.
 */
#include "core/NBStopAssert.h"

#include <cstdio>
#include <cstdlib>

namespace orx {
namespace util {

void stopAssertFailed(char const* expression, char const* file, int line, char const* function) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace util
}  // namespace orx
