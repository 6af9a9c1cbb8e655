/*
 * Builds the stretches of SampleTimeline one sample at a time, so that a run of equal durations
 * becomes one stretch.
 */
#include "engine/SampleTimeline.h"

namespace orx {
namespace mp4 {

void SampleTimeline::addSample(uint32_t duration) {
    bool extends = false;
    if (!m_stretches.empty() && !m_runPending) {
        Stretch const& last = m_stretches.back();
        // Extends only when the duration matches, the count cannot overflow, and no gap has been
        // added since the last stretch ended.
        extends = last.duration == duration && last.count != UINT32_MAX &&
                  last.start + uint64_t(last.duration) * last.count == m_end;
    }
    if (extends) {
        ++m_stretches.back().count;
    } else {
        m_stretches.push_back(Stretch{m_end, duration, 1, m_runPending});
    }
    m_runPending = false;
    m_end += duration;
}

}  // namespace mp4
}  // namespace orx
