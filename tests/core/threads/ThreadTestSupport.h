#pragma once

// Synchronisation for the concurrency tests, built on the standard library so
// that it does not depend on the code under test. Every wait is bounded.

#include "tests/support/Patience.h"

namespace threadtest {

using testsupport::eventually;
using testsupport::Gate;
using testsupport::kPatienceMillis;

}  // namespace threadtest
