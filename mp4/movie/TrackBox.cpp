/*
 * Writes `trak` as `tkhd`, `mdia` and `edts`, and also holds the track's working state. Cloning
 * and assignment copy the description flags, the usable flag, the counts and the boxes. The
 * end-of-track flag, the write placement and the transform start fresh. OverwriteWithSkip uses the
 * placement recorded by DumpBox to cover a written track with a `skip` box.
 */
#include "mp4/movie/TrackBox.h"

#include "mp4/base/FreeSpaceBox.h"

namespace orx {
namespace mp4 {

TrackBox::TrackBox(uint8_t version, uint32_t flags)
    : Box(fourCC("trak")), m_tkhd(version, flags), m_mdia(version, flags), m_edts(version, flags) {}

// m_endOfTrack, m_placement and m_transform keep their defaults.
TrackBox::TrackBox(TrackBox const* other)
    : Box(*other),
      m_videoDescRead(other->m_videoDescRead),
      m_audioDescRead(other->m_audioDescRead),
      m_dataDescRead(other->m_dataDescRead),
      m_usable(other->m_usable),
      m_sampleCount(other->m_sampleCount),
      m_runCount(other->m_runCount),
      m_tkhd(other->m_tkhd),
      m_mdia(other->m_mdia),
      m_edts(other->m_edts) {}

TrackBox& TrackBox::operator=(TrackBox const& other) {
    if (this != &other) {
        Box::operator=(other);
        // Assignment resets the same members that the cloning constructor leaves default.
        m_endOfTrack = false;
        m_placement = WritePlacement();
        m_videoDescRead = other.m_videoDescRead;
        m_audioDescRead = other.m_audioDescRead;
        m_dataDescRead = other.m_dataDescRead;
        m_usable = other.m_usable;
        m_transform = VideoTransform();
        m_sampleCount = other.m_sampleCount;
        m_runCount = other.m_runCount;
        m_tkhd = other.m_tkhd;
        m_mdia = other.m_mdia;
        m_edts = other.m_edts;
    }
    return *this;
}

uint64_t TrackBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = m_tkhd.DumpBox(ws);
    size += m_mdia.DumpBox(ws);
    // `edts` reports 0 and writes nothing while its list is empty.
    size += m_edts.DumpBox(ws);
    return size;
}

uint64_t TrackBox::OverwriteWithSkip(Quenda::IVWriteStream* ws) {
    if (ws == nullptr) return 0;
    if (m_placement.size == 0) {
        // Never written with a stream: there is nothing to cover, and a
        // cover at position 0 would destroy the file's first boxes.
        boxAssertFailed(__LINE__);
        return 0;
    }
    FreeSpaceBox filler;
    // The cover spans the size recorded when the track was written, even if the track has grown or
    // shrunk since.
    filler.setCoveredSize(m_placement.size);
    filler.DumpBoxAt(ws, m_placement.position);
    return m_placement.size;
}

// A track counts as valid only with a nonzero media timescale and m_usable set.
bool TrackBox::isValid() const { return m_mdia.m_mdhd.getDuration().m_timescale != 0 && m_usable; }

}  // namespace mp4
}  // namespace orx
