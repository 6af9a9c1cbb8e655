#include "core/ORXAtomic.h"

#include <sched.h>

namespace orx {
namespace util {

void schedulerYield() {
    sched_yield();
}

}  // namespace util
}  // namespace orx
