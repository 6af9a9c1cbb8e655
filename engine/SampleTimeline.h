#pragma once

#include <cstdint>
#include <vector>

namespace orx {
namespace mp4 {

// The content times of one track's samples as pass 2 will place them: the
// time starts at 0 and grows by every sample's duration and by the gaps
// that fragment decode times leave. Pass 1 keeps it as stretches of samples
// of one duration (a new stretch at every run of the input, every gap and
// every change of duration), so that once the cuts are known each chunk's
// share of the track is counted without walking the input again.
class SampleTimeline {
public:
    struct Stretch {
        uint64_t start;     // content time of the first sample
        uint32_t duration;  // of every sample of the stretch
        uint32_t count;
        bool opensRun;      // its first sample begins a run of the input
    };

    // The next sample begins a run (a chunk entry of the output tables).
    void startRun() { m_runPending = true; }
    void addSample(uint32_t duration);
    void addGap(uint64_t gap) { m_end += gap; }

    std::vector<Stretch> const& stretches() const { return m_stretches; }

private:
    std::vector<Stretch> m_stretches;
    uint64_t m_end = 0;
    bool m_runPending = true;
};

}  // namespace mp4
}  // namespace orx
