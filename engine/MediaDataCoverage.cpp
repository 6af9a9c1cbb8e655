#include "engine/MediaDataCoverage.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

namespace orx {
namespace mp4 {

namespace {

using Extent = std::pair<int64_t, int64_t>;

int64_t const kBoxHeaderBytes = 8;

// The walk tells most things in file order: sorting checks first.
template <typename T, typename Less = std::less<T>>
void sortInPlace(std::vector<T>& items, Less less = Less()) {
    if (!std::is_sorted(items.begin(), items.end(), less)) std::sort(items.begin(), items.end(), less);
}

// Sorted, with overlapping and touching extents joined.
std::vector<Extent> joined(std::vector<Extent> extents) {
    sortInPlace(extents);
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

// The bytes of `data` that no extent of `referred` (joined) covers and that
// are not all zero.
int64_t uncoveredBytes(Extent const& data, std::vector<Extent> const& referred,
                       MediaDataCoverage::ZeroCheck const& holdsOnlyZeros) {
    auto reference = std::upper_bound(referred.begin(), referred.end(), data.first,
                                      [](int64_t at, Extent const& extent) { return at < extent.second; });
    int64_t uncovered = 0;
    int64_t at = data.first;
    for (auto it = reference;; ++it) {
        int64_t const until = it != referred.end() ? std::min(it->first, data.second) : data.second;
        if (at < until && !holdsOnlyZeros(at, until)) uncovered += until - at;
        if (it == referred.end() || it->first >= data.second) break;
        at = std::max(at, it->second);
    }
    return uncovered;
}

// Drops what starts at or after `at`; `start` tells where an item starts.
template <class Item, class Start>
void dropFrom(std::vector<Item>& items, int64_t at, Start const& start) {
    items.erase(std::remove_if(items.begin(), items.end(), [&](Item const& item) { return start(item) >= at; }),
                items.end());
}

int64_t firstOf(std::pair<int64_t, int64_t> const& extent) { return extent.first; }

}  // namespace

void MediaDataCoverage::addFragment(int64_t at) {
    if (m_firstFragment < 0 || at < m_firstFragment) m_firstFragment = at;
}

void MediaDataCoverage::addMediaData(int64_t boxStart, int64_t from, int64_t to) {
    m_referredBeforeMediaData = m_referred.size();
    m_mediaDataBoxes.push_back(boxStart);
    if (from < to) m_mediaData.push_back({from, to});
}

void MediaDataCoverage::addReferred(int64_t from, int64_t to, uint32_t trackId, bool leftOut) {
    if (from >= to) return;
    // A track's runs mostly follow one another: one reference holds them all.
    if (m_referred.size() > m_referredBeforeMediaData) {
        Reference& last = m_referred.back();
        if (last.to == from && last.trackId == trackId && last.leftOut == leftOut) {
            last.to = to;
            return;
        }
    }
    m_referred.push_back({from, to, trackId, leftOut});
}

void MediaDataCoverage::addPassedOver(int64_t at, uint32_t trackId) { m_passedOver.push_back({at, trackId}); }

void MediaDataCoverage::addNoBox(int64_t from, int64_t to) {
    if (from < to) m_noBox.push_back({from, to});
}

void MediaDataCoverage::forgetFrom(int64_t at) {
    for (std::vector<Extent>* extents : {&m_mediaData, &m_noBox}) {
        dropFrom(*extents, at, firstOf);
        for (Extent& extent : *extents) extent.second = std::min(extent.second, at);
    }
    dropFrom(m_mediaDataBoxes, at, [](int64_t box) { return box; });
    dropFrom(m_passedOver, at, [](std::pair<int64_t, uint32_t> const& box) { return box.first; });
}

uint64_t MediaDataCoverage::noBoxBytes() const {
    uint64_t bytes = 0;
    for (Extent const& extent : joined(m_noBox)) bytes += uint64_t(extent.second - extent.first);
    return bytes;
}

int64_t MediaDataCoverage::referredEnd(int64_t from, int64_t to) const {
    int64_t end = -1;
    for (size_t i = m_referredBeforeMediaData; i < m_referred.size(); ++i) {
        Reference const& reference = m_referred[i];
        if (reference.from >= from && reference.from < to) end = std::max(end, reference.to);
    }
    return end;
}

std::vector<Extent>::const_iterator MediaDataCoverage::mediaDataHolding(std::vector<Extent> const& sorted,
                                                                        int64_t at) const {
    auto data = std::upper_bound(sorted.begin(), sorted.end(), at,
                                 [](int64_t position, Extent const& extent) { return position < extent.first; });
    if (data == sorted.begin()) return sorted.end();
    --data;
    return at < data->second ? data : sorted.end();
}

std::vector<Extent> MediaDataCoverage::referred() const {
    std::vector<Extent> mediaData = m_mediaData;
    sortInPlace(mediaData);
    std::vector<Extent> extents;
    extents.reserve(m_referred.size());
    for (Reference const& reference : m_referred) {
        if (!reference.leftOut) {
            extents.push_back({reference.from, reference.to});
            continue;
        }
        // The sizes of a track left out are not read, and a damaged one
        // would cover the media data after its own.
        auto const data = mediaDataHolding(mediaData, reference.from);
        if (data != mediaData.end()) extents.push_back({reference.from, std::min(reference.to, data->second)});
    }
    return joined(std::move(extents));
}

bool MediaDataCoverage::holdsUnreferredBytes(int64_t from, int64_t to, ZeroCheck const& holdsOnlyZeros) const {
    std::vector<Extent> recent;
    for (size_t i = m_referredBeforeMediaData; i < m_referred.size(); ++i) {
        recent.push_back({m_referred[i].from, m_referred[i].to});
    }
    return uncoveredBytes({from, to}, joined(std::move(recent)), holdsOnlyZeros) != 0;
}

std::vector<MediaDataCoverage::Loss> MediaDataCoverage::losses(ZeroCheck const& holdsOnlyZeros) const {
    std::map<std::vector<uint32_t>, uint64_t> lost;
    int64_t const judgedFrom = m_movieBoxDataJudged ? 0
                               : m_firstFragment < 0 ? std::numeric_limits<int64_t>::max()
                                                     : m_firstFragment;
    std::vector<Extent> const covered = referred();
    std::vector<Extent> mediaData = m_mediaData;
    sortInPlace(mediaData);
    std::vector<std::pair<int64_t, uint32_t>> passedOver = m_passedOver;
    sortInPlace(passedOver);

    auto passed = passedOver.begin();
    int64_t previousEnd = 0;
    for (Extent const& data : mediaData) {
        std::vector<uint32_t> tracks;
        for (; passed != passedOver.end() && passed->first < data.first; ++passed) {
            if (passed->first >= previousEnd) tracks.push_back(passed->second);
        }
        previousEnd = data.second;
        if (data.first < judgedFrom) continue;
        int64_t const uncovered = uncoveredBytes(data, covered, holdsOnlyZeros);
        if (uncovered == 0) continue;
        std::sort(tracks.begin(), tracks.end());
        tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
        lost[tracks] += static_cast<uint64_t>(uncovered);
    }
    std::vector<Loss> result;
    for (auto const& entry : lost) result.push_back({entry.second, entry.first});
    return result;
}

MediaDataCoverage::Misplaced MediaDataCoverage::misplacedRun() const {
    std::vector<Extent> mediaData = m_mediaData;
    sortInPlace(mediaData);
    // A run of a track left out claims what lies in the media data it
    // starts in (its sizes are not held against anything else).
    std::vector<Reference> runs;
    runs.reserve(m_referred.size());
    for (Reference reference : m_referred) {
        if (reference.leftOut) {
            auto const data = mediaDataHolding(mediaData, reference.from);
            if (data == mediaData.end()) continue;
            reference.to = std::min(reference.to, data->second);
        }
        runs.push_back(reference);
    }
    sortInPlace(runs, [](Reference const& a, Reference const& b) { return a.from < b.from; });
    std::vector<int64_t> boxes = m_mediaDataBoxes;
    sortInPlace(boxes);

    // The runs in the order they start, against the media data and its
    // boxes in theirs. A run of a track left out that reaches into the runs
    // after it is no harm (its size, never read for the output, may be
    // what is damaged); a carried run that reaches into it is.
    Reference const* furthest = nullptr;
    auto box = boxes.begin();
    auto data = mediaData.begin();
    for (Reference const& reference : runs) {
        if (furthest && reference.from < furthest->to) {
            Misplaced shared{true, true, furthest->trackId, reference.trackId, reference.from};
            if (shared.trackId > shared.otherTrackId) std::swap(shared.trackId, shared.otherTrackId);
            return shared;
        }
        if (reference.leftOut) continue;
        if (!furthest || reference.to > furthest->to) furthest = &reference;
        // No sample holds the size and type of a media-data box. (Where
        // the walk took more bytes for its header, a damaged 64-bit size,
        // the samples tell better.)
        while (box != boxes.end() && *box + kBoxHeaderBytes <= reference.from) ++box;
        if (box != boxes.end() && *box < reference.to) {
            return {true, false, reference.trackId, 0, std::max(*box, reference.from)};
        }
        while (data != mediaData.end() && data->second <= reference.from) ++data;
        if (data != mediaData.end() && data->first <= reference.from && reference.to > data->second) {
            return {true, false, reference.trackId, 0, data->second};
        }
    }
    return {};
}

}  // namespace mp4
}  // namespace orx
