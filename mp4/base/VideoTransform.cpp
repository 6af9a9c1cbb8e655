#include "mp4/base/VideoTransform.h"

namespace orx {
namespace mp4 {

std::pair<int32_t, int32_t> VideoTransform::transform(std::pair<int32_t, int32_t> point) const {
    // Unsigned arithmetic gives the wrapping products of 32-bit fixed point
    // without signed overflow.
    uint32_t x = uint32_t(point.first);
    uint32_t y = uint32_t(point.second);
    int32_t nx = int32_t(x * uint32_t(m_a) + y * uint32_t(m_c) + 0x8000u);
    int32_t ny = int32_t(x * uint32_t(m_b) + y * uint32_t(m_d) + 0x8000u);
    return {nx >> 16, ny >> 16};
}

}  // namespace mp4
}  // namespace orx
