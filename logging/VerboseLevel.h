#pragma once

namespace orx {
namespace util {

// How much a component reports; 0 is silent. The prefixes that go with each
// level are kept by the diagnostic logger.
enum VerboseLevel_ {
    VERBOSE_NONE = 0,
    VERBOSE_ERROR = 1,
    VERBOSE_WARNING = 2,
    VERBOSE_INFO = 3,
    VERBOSE_DEBUG = 4
};

}  // namespace util
}  // namespace orx
