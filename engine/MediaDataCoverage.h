#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orx {
namespace mp4 {

// Which bytes of the top-level media data no sample refers to. However a
// movie fragment, track fragment or track run came to be passed over (a
// damaged type, a type of a box that holds nothing), or a sample's size
// was damaged, its samples stay behind in the media data as bytes no
// sample names: this is the one place where that loss shows, for the
// samples the movie box lists as for the fragments'.
class MediaDataCoverage {
public:
    // Pass 1 tells, as the walk meets them: where a movie fragment starts
    // (also one passed over), the payload of every top-level media-data
    // box, the bytes every sample lies in, and the track whose samples a
    // box passed over held, where that shows.
    void addFragment(int64_t at);
    void addMediaData(int64_t from, int64_t to);
    void addReferred(int64_t from, int64_t to);
    void addPassedOver(int64_t at, uint32_t trackId);
    // A track of the movie box was left out without counting the samples
    // its tables list: the media data before the first movie fragment,
    // where those lie, is not judged.
    void leaveMovieBoxDataUnjudged() { m_movieBoxDataJudged = false; }

    struct Loss {
        uint64_t bytes = 0;
        // The tracks of the boxes passed over between the media data before
        // and the media data that lost the bytes: empty when none shows.
        std::vector<uint32_t> trackIds;
    };
    // The bytes lost, summed for each set of tracks they are laid to. Bytes
    // that holdsOnlyZeros finds zero, from and to given, pad the media data
    // (as some packagers write it) and hold nothing.
    std::vector<Loss> losses(std::function<bool(int64_t, int64_t)> const& holdsOnlyZeros) const;

private:
    using Extent = std::pair<int64_t, int64_t>;
    int64_t m_firstFragment = -1;
    bool m_movieBoxDataJudged = true;
    std::vector<Extent> m_mediaData;
    std::vector<Extent> m_referred;
    std::vector<std::pair<int64_t, uint32_t>> m_passedOver;
};

}  // namespace mp4
}  // namespace orx
