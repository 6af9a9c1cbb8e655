#pragma once

// The track box `trak`, which is also the engine's working record of the
// track: what pass 1 learns about it (counts, description switches, key-frame
// times, length) is kept here for the output files and the splitting.

#include "mp4/base/Box.h"
#include "mp4/base/VideoTransform.h"
#include "mp4/media/MediaBox.h"
#include "mp4/movie/EditListBox.h"
#include "mp4/movie/TrackHeaderBox.h"

#include <vector>

namespace orx {
namespace mp4 {

class TrackBox : public Box {
public:
    TrackBox(uint8_t version = 0, uint32_t flags = 0);
    // The clone for a chunk file: keeps counts, length, flags and boxes, but
    // not the pass-1 records (switch positions, key-frame times, transform)
    // nor the end-of-track flag or the write position.
    explicit TrackBox(TrackBox const* other);
    TrackBox(TrackBox const& other) : TrackBox(&other) {}
    TrackBox& operator=(TrackBox const& other);

    // tkhd, mdia, then edts when the edit list holds an edit.
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override { return dumpPositioned(*this, m_placement, ws); }

    // Overwrites the track where it was written with a `skip` of the size it
    // was written with, whatever its size is now. Returns that size; 0 with
    // a null stream, and 0 with an assertion report for a track never
    // written with a stream.
    uint64_t OverwriteWithSkip(Quenda::IVWriteStream* ws);

    bool isValid() const;
    // An output's counters of the track start from nothing: when the output
    // is begun, and when samples of the track move to another output.
    void resetCounters() {
        m_sampleCount = 0;
    }
    void notifyEndOfTrack() { m_endOfTrack = true; }
    bool isEndOfTrackReached() const { return m_endOfTrack; }
    uint64_t getFileWritePos() const { return m_placement.position; }

    bool m_endOfTrack = false;
    WritePlacement m_placement;
    bool m_videoDescRead = false;
    bool m_audioDescRead = false;
    bool m_dataDescRead = false;
    bool m_usable = false;
    VideoTransform m_transform;
    uint32_t m_sampleCount = 0;
    uint32_t m_runCount = 0;
    TrackHeaderBox m_tkhd;
    MediaBox m_mdia;
    EditBox m_edts;
};

}  // namespace mp4
}  // namespace orx
