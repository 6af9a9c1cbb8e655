#pragma once

#include <boost/numeric/conversion/converter.hpp>

namespace boost {
namespace numeric {

// Overflow policy of the library's narrowing conversions: an out-of-range
// value is reported as an assertion failure and the truncating conversion
// goes on, so callers never see an exception from a narrowing.
struct ORXOverflowPolicyHandler {
    void operator()(range_check_result result);
};

}  // namespace numeric
}  // namespace boost

namespace orx {
namespace util {

// Narrows with a range test: out-of-range values are reported and truncated.
template <class Target, class Source>
Target typeConvert(Source value) {
    using Converter = boost::numeric::converter<Target, Source, boost::numeric::conversion_traits<Target, Source>,
                                                boost::numeric::ORXOverflowPolicyHandler>;
    return Converter::convert(value);
}

}  // namespace util
}  // namespace orx
