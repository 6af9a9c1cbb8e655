#include "engine/OpenFilesNeeded.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orx {
namespace mp4 {

namespace {

bool isOpen(unsigned long descriptor) { return ::fcntl(static_cast<int>(descriptor), F_GETFD) >= 0; }

std::optional<unsigned long> openFilesLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur == 0 ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return std::nullopt;
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace

std::optional<OpenFilesShortage> openFilesNeeded(int held, size_t heldNow, size_t heldAtPeak) {
    std::optional<unsigned long> const limit = openFilesLimit();
    if (!limit) {
        return std::nullopt;
    }
    // At the limit no descriptor below it is free, or the one that the
    // failed step gave back on its way out. dup() is asked, not the calls
    // the run makes its files with, which is what refused.
    int spare[2] = {-1, -1};
    size_t freeBelow = 0;
    for (int& descriptor : spare) {
        descriptor = ::dup(held);
        freeBelow += descriptor >= 0 ? 1 : 0;
    }
    int const error = errno;
    for (int descriptor : spare) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    if (freeBelow == 2 || error != EMFILE || heldAtPeak <= heldNow + freeBelow) {
        return std::nullopt;
    }
    // The descriptors still to come take the free one below the limit, then
    // the lowest free ones above it, past those that others hold there.
    size_t missing = heldAtPeak - heldNow - freeBelow;
    unsigned long needed = *limit;
    for (; missing > 0 && needed <= static_cast<unsigned long>(INT_MAX); ++needed) {
        if (!isOpen(needed)) {
            --missing;
        }
    }
    return OpenFilesShortage{needed, *limit};
}

}  // namespace mp4
}  // namespace orx
