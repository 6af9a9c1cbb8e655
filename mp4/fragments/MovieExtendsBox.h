#pragma once

// The movie-extends box `mvex` with its track-extends boxes `trex` and the
// movie-extends header `mehd`. The reader keeps the input's per-track sample
// defaults in them; the output is not fragmented, so the tool never writes
// them.

#include "mp4/base/Box.h"
#include "mp4/base/FreeSpaceBox.h"

#include <memory>
#include <vector>

namespace orx {
namespace mp4 {

// Always version 0 and flags 0.
class TrackExtendsBox : public FullBox {
public:
    TrackExtendsBox(uint8_t version = 0, uint32_t flags = 0);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void SetTrackID(uint32_t id) { m_trackId = id; }
    void SetDefaultSampleDescIndex(uint32_t index) { m_defaultSampleDescIndex = index; }
    void SetDefaultSampleDuration(uint32_t duration) { m_defaultSampleDuration = duration; }
    void SetDefaultSampleSize(uint32_t size) { m_defaultSampleSize = size; }
    void SetDefaultSampleFlags(uint32_t flags) { m_defaultSampleFlags = flags; }
    uint32_t GetTrackID() const { return m_trackId; }
    uint32_t GetDefaultSampleDescIndex() const { return m_defaultSampleDescIndex; }
    uint32_t GetDefaultSampleDuration() const { return m_defaultSampleDuration; }
    uint32_t GetDefaultSampleSize() const { return m_defaultSampleSize; }
    uint32_t GetDefaultSampleFlags() const { return m_defaultSampleFlags; }

    uint32_t m_trackId = 0;
    uint32_t m_defaultSampleDescIndex = 1;
    uint32_t m_defaultSampleDuration = 1;
    uint32_t m_defaultSampleSize = 1;
    uint32_t m_defaultSampleFlags = 1;
};

class MovieExtendsHeaderBox : public FullBox {
public:
    explicit MovieExtendsHeaderBox(uint8_t version = 0, uint32_t flags = 0);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    void setFragmentDuration(uint64_t duration) { m_fragmentDuration = duration; }
    uint64_t getFragmentDuration() const { return m_fragmentDuration; }

    uint64_t m_fragmentDuration = 0;
};

class MovieExtendsBox : public Box {
public:
    MovieExtendsBox(uint8_t version = 0, uint32_t flags = 0);
    // Copies the reserve and makes a new copy of every `trex`.
    MovieExtendsBox(MovieExtendsBox const& other);
    explicit MovieExtendsBox(MovieExtendsBox const* other) : MovieExtendsBox(*other) {}
    MovieExtendsBox& operator=(MovieExtendsBox const& other);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;
    // Writes the box at the given position; the stream returns to where it
    // was. Returns the total size.
    uint64_t DumpBoxAt(uint64_t position, Quenda::IVWriteStream* ws);
    // Rewrites the box where it was last written; refused (0) when its size
    // changed since.
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws);

    // The `trex` of the track, or null.
    std::shared_ptr<TrackExtendsBox> findTrackExtends(uint32_t trackId) const;
    void addTrackExtends(std::shared_ptr<TrackExtendsBox> const& trex) { m_trackExtends.push_back(trex); }

    std::vector<std::shared_ptr<TrackExtendsBox>> m_trackExtends;
    FreeSpaceBox m_reserve;
    WritePlacement m_placement;
};

}  // namespace mp4
}  // namespace orx
