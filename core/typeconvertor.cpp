/*
 * Reports a numeric conversion that overflows in either direction; in-range results pass without a
 * report.
 */
#include "core/typeconvertor.h"

#include "core/NBAssert.h"

namespace boost {
namespace numeric {

void ORXOverflowPolicyHandler::operator()(range_check_result result) {
    if (result == cNegOverflow || result == cPosOverflow) {
        orx::util::assertFailed("util/typeconvertor", 62);
    }
}

}  // namespace numeric
}  // namespace boost
