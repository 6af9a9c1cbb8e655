#pragma once

#include <cstdint>

namespace orx {
namespace mp4 {

// A duration in units of its timescale.
struct Mp4Duration {
    Mp4Duration() = default;
    Mp4Duration(uint64_t duration, uint32_t timescale) : m_duration(duration), m_timescale(timescale) {}

    uint64_t m_duration = 0;
    uint32_t m_timescale = 0;
};

}  // namespace mp4
}  // namespace orx
