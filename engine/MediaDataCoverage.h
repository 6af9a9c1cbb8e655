#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orx {
namespace mp4 {

// The account of the top-level media data: which bytes no sample refers
// to, and which samples lie where no sample can. However a movie fragment,
// track fragment or track run came to be passed over (a damaged type, a
// type of a box that holds nothing), or a sample's size was damaged, its
// samples stay behind in the media data as bytes no sample names: this is
// the one place where that loss shows, for the samples the movie box lists
// as for the fragments'. Samples of a carried track that share bytes with
// others, or lie partly outside the media data that holds them, show
// damaged tables or offsets: their true bounds are lost.
class MediaDataCoverage {
public:
    // Pass 1 tells, as the walk meets them: where a movie fragment starts
    // (also one passed over), the payload of every top-level media-data
    // box, the bytes of every run of samples (of a track carried or left
    // out) and the track whose samples a box passed over held, where that
    // shows.
    void addFragment(int64_t at);
    void addMediaData(int64_t boxStart, int64_t from, int64_t to);
    void addReferred(int64_t from, int64_t to, uint32_t trackId, bool leftOut);
    void addPassedOver(int64_t at, uint32_t trackId);
    // Bytes at the top that are no box, which the walk stepped over.
    void addNoBox(int64_t from, int64_t to);
    // The walk goes back to `at`, where a box it passed over turned out to
    // hide a movie fragment: what it told of the bytes from there on is
    // told again as it walks them. (No run refers there yet: runs are told
    // only by fragments read, and none was read since.)
    void forgetFrom(int64_t at);
    // A track of the movie box was left out without counting the samples
    // its tables list: the media data before the first movie fragment,
    // where those lie, is not judged.
    void leaveMovieBoxDataUnjudged() { m_movieBoxDataJudged = false; }

    // Of the runs told since the last media data, those that start in
    // [from, to): where the last of them ends, or -1 when none does.
    int64_t referredEnd(int64_t from, int64_t to) const;

    // Bytes that holdsOnlyZeros finds zero, from and to given, pad the
    // media data (as some packagers write it) and hold nothing.
    using ZeroCheck = std::function<bool(int64_t, int64_t)>;

    // Whether media data [from, to), about to be told, holds bytes that
    // none of the runs told since the media data before refers to: the
    // samples of a fragment passed over.
    bool holdsUnreferredBytes(int64_t from, int64_t to, ZeroCheck const& holdsOnlyZeros) const;

    struct Loss {
        uint64_t bytes = 0;
        // The tracks of the boxes passed over between the media data before
        // and the media data that lost the bytes: empty when none shows.
        std::vector<uint32_t> trackIds;
    };
    // The bytes lost, summed for each set of tracks they are laid to.
    std::vector<Loss> losses(ZeroCheck const& holdsOnlyZeros) const;
    // The bytes that are no box stepped over (zero or not: no box pads).
    uint64_t noBoxBytes() const;

    // The first run of a carried track, in file order, that shares bytes
    // with another run (of a track carried or left out: those claim the
    // bytes in the media data they start in), reaches out of the media
    // data it starts in, or takes bytes of a media-data box's size or type.
    struct Misplaced {
        bool found = false;
        bool shared = false;  // else it lies partly outside its media data
        uint32_t trackId = 0;
        uint32_t otherTrackId = 0;  // the track it shares bytes with
        int64_t at = 0;             // the first byte in question
    };
    Misplaced misplacedRun() const;

private:
    using Extent = std::pair<int64_t, int64_t>;
    struct Reference {
        int64_t from;
        int64_t to;
        uint32_t trackId;
        bool leftOut;
    };
    // The bytes referred to: every run of a carried track whole, and of a
    // track left out (whose sizes are not read) only what lies in the
    // media data it starts in.
    std::vector<Extent> referred() const;
    // The media data that holds `at`, or none.
    std::vector<Extent>::const_iterator mediaDataHolding(std::vector<Extent> const& sorted, int64_t at) const;

    int64_t m_firstFragment = -1;
    bool m_movieBoxDataJudged = true;
    std::vector<Extent> m_mediaData;
    std::vector<int64_t> m_mediaDataBoxes;  // where each media-data box starts
    std::vector<Reference> m_referred;
    size_t m_referredBeforeMediaData = 0;  // runs told before the last media data
    std::vector<std::pair<int64_t, uint32_t>> m_passedOver;
    std::vector<Extent> m_noBox;
};

}  // namespace mp4
}  // namespace orx
