/*
 * Writes the track fragment: its `tfhd` with only the fields its flags select, then every run. The
 * copy constructor and assignment give the copy new run objects and no current run. AddNewTRun
 * appends runs. After a real write, the fragment remembers where the last non-empty run's final
 * duration field was written.
 */
#include "mp4/fragments/TrackFragmentBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

TrackFragmentHeaderBox::TrackFragmentHeaderBox(uint8_t version, uint32_t flags, uint32_t trackId)
    : FullBox(fourCC("tfhd"), version, flags), m_trackId(trackId) {}

// The fields follow a fixed order; for example, flags 0x1|0x8 give 4 + 8 + 4 = 16 bytes.
uint64_t TrackFragmentHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, m_trackId);
    uint64_t size = 4;
    if (m_flags & kBaseDataOffsetPresent) {
        out::put64(ws, m_baseDataOffset);
        size += 8;
    }
    if (m_flags & kSampleDescIndexPresent) {
        out::put32(ws, m_sampleDescIndex);
        size += 4;
    }
    if (m_flags & kDefaultDurationPresent) {
        out::put32(ws, m_defaultSampleDuration);
        size += 4;
    }
    if (m_flags & kDefaultSizePresent) {
        out::put32(ws, m_defaultSampleSize);
        size += 4;
    }
    if (m_flags & kDefaultFlagsPresent) {
        out::put32(ws, m_defaultSampleFlags);
        size += 4;
    }
    return size;
}

TrackFragmentBox::TrackFragmentBox() : Box(fourCC("traf")) {}

TrackFragmentBox::TrackFragmentBox(TrackFragmentBox const& other)
    : Box(other), m_trafNumber(other.m_trafNumber), m_tfhd(other.m_tfhd) {
    for (auto const& run : other.m_runs) {
        m_runs.push_back(std::make_shared<TrackRunBox>(*run));
    }
}

// The current run and the duration position are cleared because they refer to the old runs, not to
// the newly copied ones.
TrackFragmentBox& TrackFragmentBox::operator=(TrackFragmentBox const& other) {
    if (this != &other) {
        TrackFragmentBox copy(other);
        Box::operator=(other);
        m_trafNumber = copy.m_trafNumber;
        m_lastDurationPosition = kNoPosition;
        m_currentRun.reset();
        m_tfhd = copy.m_tfhd;
        m_runs.swap(copy.m_runs);
    }
    return *this;
}

std::shared_ptr<TrackRunBox> TrackFragmentBox::AddNewTRun(uint32_t flags) {
    // New runs are always version 0.
    m_currentRun = std::make_shared<TrackRunBox>(0, flags);
    m_runs.push_back(m_currentRun);
    return m_currentRun;
}

uint64_t TrackFragmentBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = m_tfhd.DumpBox(ws);
    for (auto const& run : m_runs) {
        size += run->DumpBox(ws);
        // Only non-empty runs written to a real stream count, since an empty run writes nothing;
        // after the loop this holds the last such run's position.
        if (ws != nullptr && !run->m_entries.empty()) {
            m_lastDurationPosition = run->GetLastDurationPosition();
        }
    }
    return size;
}

}  // namespace mp4
}  // namespace orx
