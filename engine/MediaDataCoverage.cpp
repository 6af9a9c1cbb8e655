#include "engine/MediaDataCoverage.h"

#include <algorithm>
#include <limits>
#include <map>

namespace orx {
namespace mp4 {

namespace {

using Extent = std::pair<int64_t, int64_t>;

// Sorted, with overlapping and touching extents joined.
std::vector<Extent> joined(std::vector<Extent> extents) {
    std::sort(extents.begin(), extents.end());
    std::vector<Extent> result;
    for (Extent const& extent : extents) {
        if (!result.empty() && extent.first <= result.back().second) {
            result.back().second = std::max(result.back().second, extent.second);
        } else {
            result.push_back(extent);
        }
    }
    return result;
}

}  // namespace

void MediaDataCoverage::addFragment(int64_t at) {
    if (m_firstFragment < 0 || at < m_firstFragment) m_firstFragment = at;
}

void MediaDataCoverage::addMediaData(int64_t from, int64_t to) {
    if (from < to) m_mediaData.push_back({from, to});
}

void MediaDataCoverage::addReferred(int64_t from, int64_t to) {
    if (from >= to) return;
    // Runs mostly follow one another: one extent holds them all.
    if (!m_referred.empty() && m_referred.back().second == from) {
        m_referred.back().second = to;
        return;
    }
    m_referred.push_back({from, to});
}

void MediaDataCoverage::addPassedOver(int64_t at, uint32_t trackId) { m_passedOver.push_back({at, trackId}); }

std::vector<MediaDataCoverage::Loss> MediaDataCoverage::losses(
    std::function<bool(int64_t, int64_t)> const& holdsOnlyZeros) const {
    std::map<std::vector<uint32_t>, uint64_t> lost;
    int64_t const judgedFrom = m_movieBoxDataJudged ? 0
                               : m_firstFragment < 0 ? std::numeric_limits<int64_t>::max()
                                                     : m_firstFragment;
    std::vector<Extent> const referred = joined(m_referred);
    std::vector<Extent> mediaData = m_mediaData;
    std::sort(mediaData.begin(), mediaData.end());
    std::vector<std::pair<int64_t, uint32_t>> passedOver = m_passedOver;
    std::sort(passedOver.begin(), passedOver.end());

    auto reference = referred.begin();
    auto passed = passedOver.begin();
    int64_t previousEnd = 0;
    for (Extent const& data : mediaData) {
        std::vector<uint32_t> tracks;
        for (; passed != passedOver.end() && passed->first < data.first; ++passed) {
            if (passed->first >= previousEnd) tracks.push_back(passed->second);
        }
        previousEnd = data.second;
        if (data.first < judgedFrom) continue;
        while (reference != referred.end() && reference->second <= data.first) ++reference;
        int64_t uncovered = 0;
        int64_t at = data.first;
        for (auto it = reference;; ++it) {
            int64_t const until = it != referred.end() ? std::min(it->first, data.second) : data.second;
            if (at < until && !holdsOnlyZeros(at, until)) uncovered += until - at;
            if (it == referred.end() || it->first >= data.second) break;
            at = std::max(at, it->second);
        }
        if (uncovered == 0) continue;
        std::sort(tracks.begin(), tracks.end());
        tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
        lost[tracks] += static_cast<uint64_t>(uncovered);
    }
    std::vector<Loss> result;
    for (auto const& entry : lost) result.push_back({entry.second, entry.first});
    return result;
}

}  // namespace mp4
}  // namespace orx
