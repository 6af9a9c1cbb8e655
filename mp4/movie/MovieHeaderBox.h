#pragma once

// The movie header `mvhd`.

#include "mp4/base/Box.h"
#include "mp4/base/Mp4Duration.h"

namespace orx {
namespace mp4 {

class MovieHeaderBox : public FullBox {
public:
    MovieHeaderBox(uint8_t version = 0, uint32_t flags = 0);
    MovieHeaderBox(MovieHeaderBox const& other) = default;
    explicit MovieHeaderBox(MovieHeaderBox const* other) : MovieHeaderBox(*other) {}
    MovieHeaderBox& operator=(MovieHeaderBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override { return dumpPositioned(*this, m_placement, ws); }
    // Rewrites the box where it was last written (0 when refused).
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws) { return rewritePositioned(*this, m_placement, ws); }
    // Version 1 carries 64-bit times and duration. The switch changes the
    // box's size: refused (assertion report) once the box has been written,
    // and for versions above 1.
    void SetVersion(uint8_t version) override;

    void setDuration(Mp4Duration const& duration) {
        m_duration = duration.m_duration;
        m_timescale = duration.m_timescale;
    }
    Mp4Duration getDuration() const { return Mp4Duration(m_duration, m_timescale); }
    void setNextTrackID(uint32_t id) { m_nextTrackID = id; }
    uint32_t getNextTrackID() const { return m_nextTrackID; }

    WritePlacement m_placement;
    uint64_t m_creationTime;
    uint64_t m_modificationTime;
    uint32_t m_timescale = 0;
    uint64_t m_duration = 0;
    uint32_t m_rate = 0x10000;
    uint16_t m_volume = 0x100;
    int32_t m_matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    uint32_t m_preDefined[6] = {};
    uint32_t m_nextTrackID = 4;
};

}  // namespace mp4
}  // namespace orx
