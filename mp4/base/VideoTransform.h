#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace orx {
namespace mp4 {

// The 2x2 part of a track header's matrix (entries 0, 1, 3, 4), each 16.16.
struct VideoTransform {
    VideoTransform() = default;
    VideoTransform(int32_t a, int32_t b, int32_t c, int32_t d) : m_a(a), m_b(b), m_c(c), m_d(d) {}

    // Maps (x, y) through the matrix, rounding to whole units; products wrap
    // in 32 bits as the header's fixed-point arithmetic does.
    std::pair<int32_t, int32_t> transform(std::pair<int32_t, int32_t> point) const;

    bool isIdentity() const { return m_a == 0x10000 && m_b == 0 && m_c == 0 && m_d == 0x10000; }
    // True when the matrix turns the picture on its side (a quarter turn,
    // with or without a mirror): a width it maps becomes a height.
    bool swapsAxes() const { return uint64_t(std::abs(int64_t(m_b))) > uint64_t(std::abs(int64_t(m_a))); }

    int32_t m_a = 0x10000;
    int32_t m_b = 0;
    int32_t m_c = 0;
    int32_t m_d = 0x10000;
};

}  // namespace mp4
}  // namespace orx
