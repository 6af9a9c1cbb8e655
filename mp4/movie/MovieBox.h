#pragma once

// The movie box `moov` of one output file. Written once when the file begins
// and rewritten in place when it is finished: every box under it that grows
// in between carries a reserve, so its size never changes.

#include "mp4/base/Box.h"
#include "mp4/fragments/MovieExtendsBox.h"
#include "mp4/meta/UdtaBox.h"
#include "mp4/movie/MovieHeaderBox.h"
#include "mp4/movie/TrackBox.h"

#include <memory>
#include <vector>

namespace orx {
namespace mp4 {

class MovieBox : public Box {
public:
    MovieBox(uint8_t version = 0, uint32_t flags = 0);
    // The clone for a chunk file: every track cloned into a new object; not
    // the write position.
    explicit MovieBox(MovieBox const* other);
    MovieBox(MovieBox const& other) : MovieBox(&other) {}
    MovieBox& operator=(MovieBox const& other);

    // mvhd, mvex when enabled, every trak in order, udta when enabled. The
    // mvhd's next_track_ID becomes the largest track ID + 1.
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override { return dumpPositioned(*this, m_placement, ws); }
    // Rewrites the movie box where it was first written. Measures it first:
    // when its size differs from the size it was written with (or it was
    // never written) nothing is written and the result is 0, so the boxes
    // behind it are never overwritten.
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws) { return rewritePositioned(*this, m_placement, ws); }

    void enableUntimedMeta(uint8_t enable) { m_udtaEnabled = enable != 0 ? 1 : 0; }
    uint64_t getFileWritePos() const { return m_placement.position; }

    WritePlacement m_placement;
    uint8_t m_mvexEnabled = 0;
    uint8_t m_udtaEnabled = 0;
    MovieHeaderBox m_mvhd;
    std::vector<std::shared_ptr<TrackBox>> m_tracks;
    UdtaBox m_udta;
    MovieExtendsBox m_mvex;
};

}  // namespace mp4
}  // namespace orx
