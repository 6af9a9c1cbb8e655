#pragma once

#include <cstddef>
#include <optional>

namespace orx {
namespace mp4 {

// The limit of open files that a run needs, where that limit is what just
// refused it a descriptor (EMFILE): no descriptor below the limit is free,
// but for one that the failed step gave back. `held` is a descriptor the
// run holds, heldNow what the run holds now, heldAtPeak what it holds at
// its peak; it also needs every descriptor that others hold below the
// count, as the system gives the lowest free one. None where the process
// is not at its limit (the refusal came from elsewhere) or the limit cannot
// be looked up: no count is then the run's true need.
struct OpenFilesShortage {
    unsigned long needed;
    unsigned long limit;
};
std::optional<OpenFilesShortage> openFilesNeeded(int held, size_t heldNow, size_t heldAtPeak);

}  // namespace mp4
}  // namespace orx
