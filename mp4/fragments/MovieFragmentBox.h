#pragma once

// The movie fragment `moof` with its header `mfhd`. The file model holds the
// current input fragment in one; its track fragments carry the per-track
// headers.

#include "mp4/base/Box.h"
#include "mp4/fragments/TrackFragmentBox.h"

#include <memory>
#include <vector>

namespace orx {
namespace mp4 {

class MovieFragmentHeaderBox : public FullBox {
public:
    MovieFragmentHeaderBox() : FullBox(fourCC("mfhd"), 0, 0) {}

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void setSequenceNumber(uint32_t number) { m_sequenceNumber = number; }
    uint32_t getSequenceNumber() const { return m_sequenceNumber; }

    uint32_t m_sequenceNumber = 0;
};

class MovieFragmentBox : public Box {
public:
    MovieFragmentBox();
    // Copies the header and makes a new copy of every `traf`.
    MovieFragmentBox(MovieFragmentBox const& other);
    explicit MovieFragmentBox(MovieFragmentBox const* other) : MovieFragmentBox(*other) {}
    MovieFragmentBox& operator=(MovieFragmentBox const& other);

    // The `traf`s are numbered 1, 2, 3 ... as they are written.
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    // Records the position just after the header, where the `mfhd` begins.
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;

    // The `traf` whose header carries the track ID, or null.
    std::shared_ptr<TrackFragmentBox> findTrackFragment(uint32_t trackId) const;
    void addTrackFragment(std::shared_ptr<TrackFragmentBox> const& traf) { m_trackFragments.push_back(traf); }

    uint64_t m_payloadPosition = 0;
    MovieFragmentHeaderBox m_mfhd;
    std::vector<std::shared_ptr<TrackFragmentBox>> m_trackFragments;
};

}  // namespace mp4
}  // namespace orx
