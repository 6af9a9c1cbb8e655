/*
 * Holds the movie header, the tracks and the optional `mvex` and `udta`, and writes them as
 * `moov`. Copy construction and assignment clone every track into a new object, so a copy never
 * shares a track with its source. Neither the copy constructor nor assignment takes the write
 * placement: the copy starts unwritten. Before each write the next track ID is derived from the
 * tracks.
 */
#include "mp4/movie/MovieBox.h"

#include <algorithm>

namespace orx {
namespace mp4 {

MovieBox::MovieBox(uint8_t version, uint32_t flags)
    : Box(fourCC("moov")), m_mvhd(version, flags), m_udta(version, flags), m_mvex(version, flags) {}

// m_placement is not copied here and starts default, like in assignment.
MovieBox::MovieBox(MovieBox const* other)
    : Box(*other),
      m_mvexEnabled(other->m_mvexEnabled),
      m_udtaEnabled(other->m_udtaEnabled),
      m_mvhd(other->m_mvhd),
      m_udta(other->m_udta),
      m_mvex(other->m_mvex) {
    m_tracks.reserve(other->m_tracks.size());
    for (std::shared_ptr<TrackBox> const& track : other->m_tracks) {
        // Each track becomes a new object made with TrackBox's cloning constructor, so no TrackBox
        // is shared with the source.
        m_tracks.push_back(std::make_shared<TrackBox>(track.get()));
    }
}

MovieBox& MovieBox::operator=(MovieBox const& other) {
    if (this != &other) {
        Box::operator=(other);
        // A copy keeps no write position of the source, so its UpdateDumpedBox cannot rewrite at
        // the source's place.
        m_placement = WritePlacement();
        m_mvexEnabled = other.m_mvexEnabled;
        m_udtaEnabled = other.m_udtaEnabled;
        m_mvhd = other.m_mvhd;
        // The clones are built aside, so m_tracks is replaced only after every clone exists.
        std::vector<std::shared_ptr<TrackBox>> tracks;
        tracks.reserve(other.m_tracks.size());
        for (std::shared_ptr<TrackBox> const& track : other.m_tracks) {
            tracks.push_back(std::make_shared<TrackBox>(track.get()));
        }
        m_tracks = std::move(tracks);
        m_udta = other.m_udta;
        m_mvex = other.m_mvex;
    }
    return *this;
}

uint64_t MovieBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint32_t largestID = 0;
    for (std::shared_ptr<TrackBox> const& track : m_tracks) {
        // With track IDs 1 and 3 the next ID becomes 4; with no tracks it becomes 1.
        largestID = std::max(largestID, track->m_tkhd.getTrackID());
    }
    // An ID of all ones leaves no next one; readers then search for a free ID.
    m_mvhd.setNextTrackID(largestID == 0xFFFFFFFF ? largestID : largestID + 1);

    uint64_t size = m_mvhd.DumpBox(ws);
    // The order is the header, then `mvex`, then the tracks, then `udta`.
    if (m_mvexEnabled != 0) size += m_mvex.DumpBox(ws);
    for (std::shared_ptr<TrackBox> const& track : m_tracks) size += track->DumpBox(ws);
    if (m_udtaEnabled != 0) size += m_udta.DumpBox(ws);
    return size;
}

}  // namespace mp4
}  // namespace orx
