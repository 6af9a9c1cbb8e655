#pragma once

// The track header `tkhd`.

#include "mp4/base/Box.h"

namespace orx {
namespace mp4 {

class TrackHeaderBox : public FullBox {
public:
    TrackHeaderBox(uint8_t version = 0, uint32_t flags = 0);
    TrackHeaderBox(TrackHeaderBox const& other) = default;
    explicit TrackHeaderBox(TrackHeaderBox const* other) : TrackHeaderBox(*other) {}
    TrackHeaderBox& operator=(TrackHeaderBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override { return dumpPositioned(*this, m_placement, ws); }
    // Rewrites the box where it was last written (0 when refused).
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws) { return rewritePositioned(*this, m_placement, ws); }
    // As for the movie header: before the first write only, 0 or 1.
    void SetVersion(uint8_t version) override;

    void setTrackID(uint32_t id) { m_trackID = id; }
    uint32_t getTrackID() const { return m_trackID; }
    void setDuration(uint64_t duration) { m_duration = duration; }
    uint64_t getDuration() const { return m_duration; }
    // Copies the first min(count, 9) values.
    void setMatrix(int32_t const* values, int32_t count);
    // The 9 values; *count becomes 9.
    int32_t const* getMatrix(int32_t* count) const;
    // Whole pixels; written as 16.16.
    void setDimension(uint32_t width, uint32_t height) {
        m_width = width;
        m_height = height;
    }
    void setTrackVolume(uint16_t volume) { m_volume = volume; }

    uint64_t m_creationTime;
    uint64_t m_modificationTime;
    uint32_t m_trackID = 0;
    uint64_t m_duration = 0;
    int16_t m_layer = 0;
    int16_t m_alternateGroup = 0;
    uint16_t m_volume = 0x100;
    int32_t m_matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    WritePlacement m_placement;
};

}  // namespace mp4
}  // namespace orx
