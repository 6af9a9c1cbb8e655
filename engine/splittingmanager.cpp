/*
 * Divides a recording's single output into numbered chunks by presentation time and sends each
 * sample to the chunk file it belongs in. init runs the planning steps in a fixed order: it finds
 * carried tracks, picks the reference timescale, gathers cuts from every track's description
 * changes and pause ends, moves cuts to key frames of the reference video track, counts each
 * track's samples per chunk, drops chunks nothing fills, marks chunks that start without a key
 * frame, and maps chunks to sample descriptions. Chunk 1 starts at m_firstChunkStart, and chunk k
 * > 1 starts at m_cutTimes[k-2]. getFile clones the front output once per chunk, renaming it and
 * giving it that chunk's description and edits.
 */
#include "engine/splittingmanager.h"

#include <algorithm>

#include "core/NBAssert.h"
#include "engine/F4VFlattenJob.h"
#include "engine/F4VRecordingError.h"
#include "engine/timescale.h"

namespace orx {
namespace mp4 {

namespace {

uint32_t trackIdOf(TrackBox const& track) { return track.m_tkhd.getTrackID(); }

// The input's track header gives the size its first description is shown
// at. A chunk whose video is under another description shows it at that
// description's size, scaled as the first is (by a pixel aspect ratio, say).
// The entries hold sizes as the track's matrix turns them, the header holds
// them before it.
void showAtDescriptionSize(TrackBox& chunkTrack, TrackBox const& source, uint32_t index) {
    // Description indices beyond the source's video entries leave the chunk's track header
    // untouched.
    std::vector<VideoSampleDescBox> const& entries = source.m_mdia.m_minf.m_stbl.m_stsd.m_videoEntries;
    if (index >= entries.size()) return;
    // When the matrix swaps axes, an entry's width is compared with the header's height, and its
    // height with the header's width.
    bool const turned = source.m_transform.swapsAxes();
    auto width = [&](VideoSampleDescBox const& entry) { return turned ? entry.m_height : entry.m_width; };
    auto height = [&](VideoSampleDescBox const& entry) { return turned ? entry.m_width : entry.m_height; };
    auto scaled = [](uint32_t shown, uint32_t first, uint32_t used) -> uint32_t {
        // A zero first size would make the division fail, so the entry's own size is used as it
        // is.
        if (first == 0) return used;
        // Rounds to the nearest value and clamps to 0xFFFF. Example: shown 1280, first 1920, used
        // 1440 gives (1843200 + 960) / 1920 = 960.
        uint64_t const size = (uint64_t(shown) * used + first / 2) / first;
        return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFF));
    };
    TrackHeaderBox const& shown = source.m_tkhd;
    chunkTrack.m_tkhd.setDimension(scaled(shown.m_width, width(entries[0]), width(entries[index])),
                                   scaled(shown.m_height, height(entries[0]), height(entries[index])));
}

}  // namespace

// Only a switch records its track, so a pause-end point keeps an empty id list.
// prepareMapOfFileIndexToSTSD asserts this.
SplitPoint::SplitPoint(int32_t trackId, uint64_t time, bool isSwitch) : m_time(time), m_isSwitch(isSwitch) {
    if (isSwitch) {
        m_trackIds.push_back(trackId);
    }
}

// Both points must have the same time. Ids are concatenated without removing duplicates, so a
// track listed on both sides counts twice as a switch.
SplitPoint SplitPoint::combine(SplitPoint const& other) const {
    NB_ASSERT(m_time == other.m_time);
    SplitPoint result;
    result.m_time = m_time;
    result.m_isSwitch = m_isSwitch || other.m_isSwitch;
    if (m_isSwitch) {
        result.m_trackIds = m_trackIds;
    }
    if (other.m_isSwitch) {
        result.m_trackIds.insert(result.m_trackIds.end(), other.m_trackIds.begin(), other.m_trackIds.end());
    }
    return result;
}

// Without splitting, only the carried tracks are found: chunkCount then returns 0 and getFile
// always returns the front output. The steps depend on one another in order: the cuts need
// m_refTimescale, and the shares need the final cuts.
void SplittingManager::init(OutputFileList* files, bool split, std::map<uint32_t, TrackTimeline> const* timelines) {
    m_files = files;
    m_split = split;
    findCarriedTracks(timelines);
    if (!m_split) {
        return;
    }
    chooseReferenceTimescale();
    findSplitPoints();
    adjustSplitPointsUsingKFInfo();
    countChunkShares();
    removeEmptyChunks();
    findChunksWithoutKeyFrame();
    prepareMapOfFileIndexToSTSD();
}

// Creates the track's info if needed. It must come before init for prepareMapOfFileIndexToSTSD to
// use the history.
void SplittingManager::setDescriptionHistory(int32_t trackId, std::vector<uint32_t> const& indices) {
    getTrackLevelInfo(trackId)->m_descIndices = indices;
}

void SplittingManager::findCarriedTracks(std::map<uint32_t, TrackTimeline> const* timelines) {
    m_carried.clear();
    if (m_files == nullptr || m_files->empty() || timelines == nullptr) {
        return;
    }
    for (auto const& track : m_files->front()->m_model->m_movieBox->m_tracks) {
        auto found = timelines->find(trackIdOf(*track));
        if (found != timelines->end() && carriesTrack(*track, found->second)) {
            // Keeps a pointer into the caller's map, so that map must outlive every later query.
            m_carried.emplace(found->first, &found->second);
        }
    }
}

void SplittingManager::chooseReferenceTimescale() {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    MovieBox const& movie = *m_files->front()->m_model->m_movieBox;
    m_movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    m_refTimescale = m_movieTimescale;
    // Without a carried video track, the movie timescale stays the reference.
    if (std::shared_ptr<TrackBox> const reference = referenceTrack()) {
        m_refTimescale = reference->m_mdia.m_mdhd.getDuration().m_timescale;
    }
}

std::shared_ptr<TrackBox> SplittingManager::referenceTrack() const {
    std::shared_ptr<TrackBox> reference;
    for (auto const& track : m_files->front()->m_model->m_movieBox->m_tracks) {
        if (track->m_videoDescRead && timelineOf(trackIdOf(*track)) != nullptr) {
            // The loop keeps overwriting, so the last carried track whose video description was
            // read becomes the reference.
            reference = track;
        }
    }
    return reference;
}

TrackTimeline const* SplittingManager::timelineOf(uint32_t trackId) const {
    auto found = m_carried.find(trackId);
    return found == m_carried.end() ? nullptr : found->second;
}

uint64_t SplittingManager::presentationOf(int32_t trackId, int64_t placement) const {
    TrackTimeline const* timeline = timelineOf(static_cast<uint32_t>(trackId));
    if (timeline == nullptr) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    // Placement goes to media time, and media time goes to presentation time in the reference
    // timescale.
    return timeline->presentationOf(timeline->mediaTimeOf(placement), m_refTimescale);
}

void SplittingManager::findSplitPoints() {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    std::vector<std::vector<SplitPoint>> lists;
    for (auto const& track : m_files->front()->m_model->m_movieBox->m_tracks) {
        lists.push_back(findSplitPointsForOneTrack(*track));
    }
    // The per-track lists are each sorted with unique times, which the merge relies on.
    m_splitPoints = mergeVoVSplitPoints(std::move(lists));
}

std::vector<SplitPoint> SplittingManager::findSplitPointsForOneTrack(TrackBox const& track) {
    std::vector<SplitPoint> merged;
    int32_t const trackId = static_cast<int32_t>(trackIdOf(track));
    TrackTimeline const* timeline = timelineOf(uint32_t(trackId));
    if (timeline == nullptr) {
        return merged;
    }
    // A new description begins where its first sample is shown; a pause
    // ends where the track's media is shown again. A late start is no cut.
    std::vector<SplitPoint> cuts;
    for (int64_t placement : timeline->descriptionStarts()) {
        cuts.push_back(SplitPoint(trackId, presentationOf(trackId, placement), true));
    }
    for (uint64_t end : timeline->pauseEnds(m_refTimescale)) {
        cuts.push_back(SplitPoint(trackId, end, false));
    }
    // Equal times are then folded into one point with combine, which joins their switch flags and
    // ids.
    std::stable_sort(cuts.begin(), cuts.end(),
                     [](SplitPoint const& a, SplitPoint const& b) { return a.m_time < b.m_time; });
    for (SplitPoint const& cut : cuts) {
        if (!merged.empty() && merged.back().m_time == cut.m_time) {
            merged.back() = merged.back().combine(cut);
        } else {
            merged.push_back(cut);
        }
    }
    return merged;
}

// Merges in rounds of pairs: 5 lists become 3, then 2, then 1, so each point is copied about
// log2(lists) times.
std::vector<SplitPoint> SplittingManager::mergeVoVSplitPoints(std::vector<std::vector<SplitPoint>> lists) {
    if (lists.empty()) {
        return {};
    }
    while (lists.size() > 1) {
        std::vector<std::vector<SplitPoint>> merged;
        for (size_t i = 0; i + 1 < lists.size(); i += 2) {
            merged.push_back(mergeTwoVectorsOfSplitPoints(lists[i], lists[i + 1]));
        }
        // An odd list out is carried unchanged into the next round.
        if (lists.size() % 2 == 1) {
            merged.push_back(std::move(lists.back()));
        }
        lists = std::move(merged);
    }
    return std::move(lists.front());
}

std::vector<SplitPoint> SplittingManager::mergeTwoVectorsOfSplitPoints(std::vector<SplitPoint> const& a,
                                                                       std::vector<SplitPoint> const& b) {
    std::vector<SplitPoint> result;
    result.reserve(a.size() + b.size());
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].m_time < b[j].m_time) {
            result.push_back(a[i++]);
        } else if (b[j].m_time < a[i].m_time) {
            result.push_back(b[j++]);
        } else {
            // Equal times become one point, so the result keeps unique times when each input has
            // them.
            result.push_back(a[i++].combine(b[j++]));
        }
    }
    // At most one of the two tails is non-empty. It is already sorted and comes after everything
    // taken so far.
    result.insert(result.end(), a.begin() + static_cast<long>(i), a.end());
    result.insert(result.end(), b.begin() + static_cast<long>(j), b.end());
    return result;
}

void SplittingManager::adjustSplitPointsUsingKFInfo() {
    std::shared_ptr<TrackBox> const reference = referenceTrack();
    m_keyTimes.clear();
    m_cutsWithoutKF.clear();
    m_referenceTrackId = 0;
    TrackTimeline const* timeline = reference ? timelineOf(trackIdOf(*reference)) : nullptr;
    if (timeline == nullptr) {
        return;
    }
    int32_t const referenceId = static_cast<int32_t>(trackIdOf(*reference));
    m_referenceTrackId = referenceId;
    // Key frame times are put in the reference timescale and sorted, so they can be searched with
    // upper_bound.
    for (int64_t placement : timeline->keyFrames()) {
        m_keyTimes.push_back(presentationOf(referenceId, placement));
    }
    std::sort(m_keyTimes.begin(), m_keyTimes.end());

    std::vector<SplitPoint> adjusted;
    auto append = [&](SplitPoint const& point) {
        if (!adjusted.empty() && adjusted.back().m_time == point.m_time) {
            adjusted.back() = adjusted.back().combine(point);
        } else {
            adjusted.push_back(point);
        }
    };
    for (size_t i = 0; i < m_splitPoints.size(); ++i) {
        SplitPoint cut = m_splitPoints[i];
        // A cut may not move back before the previous adjusted point. This keeps the adjusted list
        // in time order.
        uint64_t const earliest = adjusted.empty() ? 0 : adjusted.back().m_time;
        auto after = std::upper_bound(m_keyTimes.begin(), m_keyTimes.end(), cut.m_time);
        // upper_bound gives the first key frame after the cut, so the one before it equal to the
        // cut means the cut already sits on a key frame. Example: keys {0, 90, 180} and cut 120
        // give after = 180, and the candidate is 90.
        if (after != m_keyTimes.begin() && *(after - 1) == cut.m_time) {
            append(cut);
            continue;
        }
        // The cut moves back to the key frame before it, unless a track that
        // changes its description here shows a sample in between, which
        // would then lie in the chunk of the other description. A cut already
        // made at that key frame takes this one in.
        if (after != m_keyTimes.begin() && *(after - 1) >= earliest) {
            uint64_t const key = *(after - 1);
            bool movable = true;
            for (int32_t trackId : cut.m_trackIds) {
                movable = movable && !showsSampleBetween(uint32_t(trackId), key, cut.m_time);
            }
            if (movable) {
                cut.m_time = key;
                append(cut);
                continue;
            }
        }
        // The chunk begins between key frames: it ends at the next key frame
        // when that comes before the next cut. If it shows video, that video
        // begins with a frame no decoder can start at, so the chunk is left
        // out of the playlist, the last one too.
        append(cut);
        bool const last = i + 1 == m_splitPoints.size();
        // Example: cut 120, next cut 300, next key 180. Since 180 < 300, the chunk ends at 180 and
        // an extra non-switch cut is added there. If the next cut were 150, the end would be 150
        // and nothing would be added.
        bool const keyFrameEnds = after != m_keyTimes.end() && (last || *after < m_splitPoints[i + 1].m_time);
        // The last cut with no key frame after it runs to the end of the presentation.
        uint64_t const end = keyFrameEnds ? *after : last ? UINT64_MAX : m_splitPoints[i + 1].m_time;
        if (showsSampleBetween(uint32_t(referenceId), cut.m_time, end)) {
            m_cutsWithoutKF.push_back(cut.m_time);
        }
        if (keyFrameEnds) {
            // The track id 0 is ignored because the point is not a switch.
            append(SplitPoint(0, *after, false));
        }
    }
    m_splitPoints = std::move(adjusted);
}

// Tells whether the track shows any sample with presentation time in [from, until).
bool SplittingManager::showsSampleBetween(uint32_t trackId, uint64_t from, uint64_t until) const {
    TrackTimeline const* timeline = timelineOf(trackId);
    if (timeline == nullptr) {
        return false;
    }
    int32_t const id = static_cast<int32_t>(trackId);
    std::vector<TrackTimeline::Stretch> const& stretches = timeline->stretches();
    auto endsBefore = [&](TrackTimeline::Stretch const& stretch) {
        // A stretch ends before from when its last sample does, which relies on times rising
        // within a stretch.
        return presentationOf(id, stretch.placement(stretch.count - 1)) < from;
    };
    // Edits that show the media in its order show the stretches in theirs:
    // the first that reaches from is found by bisection, not one by one.
    auto first = stretches.begin();
    if (timeline->showsMediaInOrder()) {
        // partition_point needs endsBefore to be true for a prefix only, which holds when media is
        // shown in order.
        first = std::partition_point(stretches.begin(), stretches.end(), endsBefore);
    }
    for (auto it = first; it != stretches.end(); ++it) {
        TrackTimeline::Stretch const& stretch = *it;
        auto shownAt = [&](uint32_t i) { return presentationOf(id, stretch.placement(i)); };
        if (endsBefore(stretch)) {
            continue;
        }
        // Presentation times grow with the samples: the first at or after
        // from decides.
        uint32_t low = 0;
        uint32_t high = stretch.count - 1;
        while (low < high) {
            uint32_t const mid = low + (high - low) / 2;
            if (shownAt(mid) >= from) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        // The first stretch that reaches from decides. Its first sample at or after from either
        // falls before until or it does not.
        return shownAt(low) < until;
    }
    return false;
}

void SplittingManager::countChunkShares() {
    // m_cutTimes mirrors the current split points and is the list that chunkAt, chunkStart and
    // chunkEnd search.
    m_cutTimes.clear();
    for (auto const& point : m_splitPoints) {
        m_cutTimes.push_back(point.m_time);
    }
    m_switchesAtChunk.clear();
    for (auto const& info : m_trackInfos) {
        int32_t const trackId = info->m_trackId;
        std::vector<size_t>& switches = m_switchesAtChunk[trackId];
        // The vector is indexed by chunk number, with slot 0 unused. Slot 1 holds leading
        // switches, and slot i + 2 adds the switches up to point i. Example: one switch of this
        // track at point 0 gives {0, 0, 1}.
        switches.assign(m_splitPoints.size() + 2, 0);
        size_t count = static_cast<size_t>(std::count(m_leadingSwitches.begin(), m_leadingSwitches.end(), trackId));
        switches[1] = count;
        for (size_t i = 0; i < m_splitPoints.size(); ++i) {
            SplitPoint const& point = m_splitPoints[i];
            if (point.m_isSwitch) {
                count += static_cast<size_t>(std::count(point.m_trackIds.begin(), point.m_trackIds.end(), trackId));
            }
            switches[i + 2] = count;
        }
    }
    // The per-track counts run after every m_switchesAtChunk entry exists, because chunkOfSample
    // reads them.
    for (auto const& track : m_files->front()->m_model->m_movieBox->m_tracks) {
        uint32_t const trackId = trackIdOf(*track);
        if (TrackTimeline const* timeline = timelineOf(trackId)) {
            countChunkShares(static_cast<int32_t>(trackId), *timeline);
        }
    }
}

void SplittingManager::removeEmptyChunks() {
    size_t const chunks = m_splitPoints.size() + 1;
    // Indexed by chunk number, with slot 0 unused, to add up the samples every track has in each
    // chunk.
    std::vector<uint64_t> held(chunks + 1, 0);
    for (auto const& info : m_trackInfos) {
        for (size_t chunk = 1; chunk <= chunks && chunk < info->m_shares.size(); ++chunk) {
            held[chunk] += info->m_shares[chunk].samples;
        }
    }
    bool removed = false;
    // Walking from the last chunk back means erasing a cut does not renumber chunks still to be
    // checked.
    for (size_t chunk = chunks; chunk >= 1; --chunk) {
        // Once no cuts remain, the only chunk left is kept even when it is empty.
        if (held[chunk] != 0 || m_splitPoints.empty()) {
            continue;
        }
        removed = true;
        if (chunk == 1) {
            // What follows becomes chunk 1, and starts where it did.
            SplitPoint const& next = m_splitPoints.front();
            m_firstChunkStart = next.m_time;
            m_leadingSwitches.insert(m_leadingSwitches.end(), next.m_trackIds.begin(), next.m_trackIds.end());
            m_splitPoints.erase(m_splitPoints.begin());
            continue;
        }
        // The chunk's description changes take effect at the next cut.
        size_t const start = chunk - 2;
        if (start + 1 < m_splitPoints.size() && m_splitPoints[start].m_isSwitch) {
            SplitPoint& next = m_splitPoints[start + 1];
            next.m_isSwitch = true;
            next.m_trackIds.insert(next.m_trackIds.end(), m_splitPoints[start].m_trackIds.begin(),
                                   m_splitPoints[start].m_trackIds.end());
        }
        m_splitPoints.erase(m_splitPoints.begin() + static_cast<long>(start));
    }
    if (removed) {
        // Chunk numbers have shifted, so the switch counts and shares are rebuilt from the
        // remaining cuts.
        countChunkShares();
    }
}

void SplittingManager::findChunksWithoutKeyFrame() {
    m_filesWithoutKF.clear();
    for (size_t i = 0; i < m_splitPoints.size(); ++i) {
        uint64_t const start = m_splitPoints[i].m_time;
        if (std::find(m_cutsWithoutKF.begin(), m_cutsWithoutKF.end(), start) != m_cutsWithoutKF.end()) {
            // Point i starts chunk i + 2. Cuts erased as empty chunks are no longer found here.
            m_filesWithoutKF.push_back(static_cast<int32_t>(i) + 2);
        }
    }
    // Edits that show media out of its order may give a chunk video that
    // begins between key frames wherever it is cut.
    TrackTimeline const* timeline = timelineOf(uint32_t(m_referenceTrackId));
    if (timeline == nullptr || timeline->showsMediaInOrder()) {
        return;
    }
    std::vector<ChunkShare> const& shares = getTrackLevelInfo(m_referenceTrackId)->m_shares;
    for (size_t chunk = 1; chunk < shares.size(); ++chunk) {
        // Placements rise in decode order: a chunk's first sample placed where
        // a key frame is is that key frame.
        bool const key = std::binary_search(timeline->keyFrames().begin(), timeline->keyFrames().end(),
                                            shares[chunk].firstPlacement);
        // isFileWithoutKF stops a chunk from being listed twice. The sort restores order after
        // these appends.
        if (shares[chunk].samples != 0 && !key && !isFileWithoutKF(int32_t(chunk))) {
            m_filesWithoutKF.push_back(int32_t(chunk));
        }
    }
    std::sort(m_filesWithoutKF.begin(), m_filesWithoutKF.end());
}

void SplittingManager::prepareMapOfFileIndexToSTSD() {
    for (auto const& info : m_trackInfos) {
        int chunk = 1;
        auto countOf = [&](std::vector<int32_t> const& ids) {
            return static_cast<int>(std::count(ids.begin(), ids.end(), info->m_trackId));
        };
        int switchesSoFar = countOf(m_leadingSwitches);
        // The description a chunk uses: the one the track switched to last,
        // as the fragments named it, or the count of switches when the
        // reading kept no history.
        auto descriptionFor = [&](int switchCount) {
            if (!info->m_descIndices.empty()) {
                // More switches than history entries reuse the last entry. Stored 1-based indices
                // become 0-based, and a stored 0 stays 0.
                size_t at = std::min(static_cast<size_t>(switchCount), info->m_descIndices.size() - 1);
                uint32_t index = info->m_descIndices[at];
                return index == 0 ? 0 : static_cast<int>(index) - 1;
            }
            return switchCount;
        };
        for (auto const& point : m_splitPoints) {
            // Example: history {1, 3} and one switch at the first cut give chunk 1 index 0 and
            // chunk 2 index 2. Without history, chunk 2 gets 1. emplace keeps any entry already
            // present for a chunk.
            info->m_stsdIndexOfFile.emplace(chunk, descriptionFor(switchesSoFar));
            if (point.m_isSwitch) {
                switchesSoFar += countOf(point.m_trackIds);
            } else {
                NB_ASSERT(point.m_trackIds.empty());
            }
            ++chunk;
        }
        info->m_stsdIndexOfFile.emplace(chunk, descriptionFor(switchesSoFar));
    }
}

uint64_t SplittingManager::chunkStart(int32_t chunkNumber) const {
    if (chunkNumber <= 1 || m_cutTimes.empty()) {
        return m_firstChunkStart;
    }
    // Chunk numbers past the last cut are clamped to it. Example: cuts {100, 200} give chunk 2 a
    // start of 100, chunk 3 a start of 200, and chunk 9 a start of 200.
    return m_cutTimes[std::min(static_cast<size_t>(chunkNumber) - 2, m_cutTimes.size() - 1)];
}

std::pair<double, double> SplittingManager::chunkSpan(int32_t chunkNumber) const {
    // A zero timescale divides by 1, so the span is then in raw ticks.
    double const scale = m_refTimescale == 0 ? 1.0 : double(m_refTimescale);
    return {double(chunkStart(chunkNumber)) / scale, double(chunkEnd(chunkNumber)) / scale};
}

uint64_t SplittingManager::chunkEnd(int32_t chunkNumber) const {
    // Chunk k ends at cut k - 1. The last chunk, and any number out of range, ends at
    // presentationEnd. Example: cuts {100, 200} give ends 100, 200, then the presentation end.
    if (chunkNumber < 1 || static_cast<size_t>(chunkNumber) > m_cutTimes.size()) {
        return presentationEnd();
    }
    return m_cutTimes[static_cast<size_t>(chunkNumber) - 1];
}

bool SplittingManager::showsNothing(int32_t chunkNumber) const {
    if (chunkNumber < 1) {
        return false;
    }
    return chunkEnd(chunkNumber) <= chunkStart(chunkNumber);
}

// The latest shown end over all carried tracks, in the reference timescale. It is 0 when no track
// is carried.
uint64_t SplittingManager::presentationEnd() const {
    uint64_t end = 0;
    for (auto const& entry : m_carried) {
        TrackTimeline const& timeline = *entry.second;
        end = std::max(end, timeline.presentationOf(timeline.shownEnd(), m_refTimescale));
    }
    return end;
}

// A linear lookup that creates the info on demand, so asking about a new track id adds it. Id 0 is
// refused.
std::shared_ptr<TrackLevelInfo> SplittingManager::getTrackLevelInfo(int32_t trackId) {
    if (trackId == 0) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    for (auto const& info : m_trackInfos) {
        if (info->m_trackId == trackId) {
            return info;
        }
    }
    m_trackInfos.push_back(std::make_shared<TrackLevelInfo>(trackId));
    return m_trackInfos.back();
}

bool SplittingManager::isFileWithoutKF(int32_t chunkNumber) const {
    return std::find(m_filesWithoutKF.begin(), m_filesWithoutKF.end(), chunkNumber) != m_filesWithoutKF.end();
}

bool SplittingManager::holdsAllItsSamples(OutputF4VFile const& output) {
    for (auto const& track : output.m_model->m_movieBox->m_tracks) {
        // An output has all its samples once each track's count reaches that track's share of the
        // chunk.
        if (track->m_sampleCount < chunkShare(static_cast<int32_t>(trackIdOf(*track)), output.m_chunkNumber).samples) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<OutputF4VFile> SplittingManager::findOutput(int32_t chunkNumber) {
    // Every chunk output is made by cloneChunk, which notes it here: the
    // outputs are never searched one by one, however many chunks there are.
    auto known = m_chunkOutputs.find(chunkNumber);
    return known == m_chunkOutputs.end() ? nullptr : known->second.lock();
}

int32_t SplittingManager::chunkAt(uint64_t time) const {
    // upper_bound puts a time equal to a cut in the later chunk. Example: cuts {100, 200} map 99
    // to 1, 100 to 2 and 250 to 3.
    return 1 + static_cast<int32_t>(std::upper_bound(m_cutTimes.begin(), m_cutTimes.end(), time) - m_cutTimes.begin());
}

int32_t SplittingManager::chunkOfSample(int32_t trackId, int64_t placement) const {
    int32_t chunk = chunkAt(presentationOf(trackId, placement));
    TrackTimeline const* timeline = timelineOf(static_cast<uint32_t>(trackId));
    auto found = m_switchesAtChunk.find(trackId);
    if (timeline == nullptr || found == m_switchesAtChunk.end()) {
        return chunk;
    }
    std::vector<int64_t> const& starts = timeline->descriptionStarts();
    // own counts the description starts at or before the placement. A chunk that expects more
    // switches than that belongs to a later description, so the sample goes back to an earlier
    // chunk. Example: starts {50}, placement 40, chunkAt 2 and switches[2] = 1 give chunk 1.
    size_t const own = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), placement) - starts.begin());
    std::vector<size_t> const& switches = found->second;
    while (chunk > 1 && static_cast<size_t>(chunk) < switches.size() && switches[static_cast<size_t>(chunk)] > own) {
        --chunk;
    }
    return chunk;
}

void SplittingManager::countChunkShares(int32_t trackId, TrackTimeline const& timeline) {
    std::shared_ptr<TrackLevelInfo> info = getTrackLevelInfo(trackId);
    std::vector<ChunkShare>& shares = info->m_shares;
    // Indexed by chunk number, one slot past the last chunk, so every chunkOfSample result fits.
    shares.assign(m_cutTimes.size() + 2, ChunkShare());
    // The chunk in which the current run has been counted last: a run
    // counts once in every chunk it reaches.
    int32_t runChunk = 0;
    // Samples [from, to) of a stretch go to chunk.
    auto add = [&](int32_t chunk, TrackTimeline::Stretch const& stretch, uint32_t from, uint32_t to) {
        ChunkShare& share = shares[static_cast<size_t>(chunk)];
        // The first samples added to a chunk set where its media starts and its first placement.
        if (share.samples == 0) {
            share.mediaStart = stretch.decodeTime(from);
            share.firstPlacement = stretch.placement(from);
        }
        share.samples += to - from;
        share.mediaEnd = std::max(share.mediaEnd, stretch.decodeTime(to));
        share.shownEnd = std::max(share.shownEnd, timeline.shownEndOf(stretch, to));
        if (chunk != runChunk) {
            ++share.runs;
            runChunk = chunk;
        }
    };
    bool const inOrder = timeline.showsMediaInOrder();
    for (TrackTimeline::Stretch const& stretch : timeline.stretches()) {
        // A stretch that opens a run resets runChunk, so the run counts again even in the same
        // chunk.
        if (stretch.opensRun) {
            runChunk = 0;
        }
        auto chunkOf = [&](uint32_t i) { return chunkOfSample(trackId, stretch.placement(i)); };
        uint32_t done = 0;
        int32_t chunk = chunkOf(0);
        if (!inOrder) {
            // Edits that show media out of its order: a later sample may
            // belong to an earlier chunk.
            for (uint32_t i = 1; i < stretch.count; ++i) {
                int32_t const next = chunkOf(i);
                if (next != chunk) {
                    add(chunk, stretch, done, i);
                    done = i;
                    chunk = next;
                }
            }
            add(chunk, stretch, done, stretch.count);
            continue;
        }
        int32_t const last = chunkOf(stretch.count - 1);
        // Chunk numbers grow with time: the samples of each chunk are found
        // by bisection, not one by one.
        while (chunk != last) {
            // Bisection finds the first sample after done whose chunk exceeds the current one.
            // This relies on chunk numbers never falling within the stretch.
            uint32_t low = done + 1;
            uint32_t high = stretch.count - 1;
            while (low < high) {
                uint32_t mid = low + (high - low) / 2;
                if (chunkOf(mid) > chunk) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            add(chunk, stretch, done, low);
            done = low;
            chunk = chunkOf(done);
        }
        add(chunk, stretch, done, stretch.count);
    }
}

ChunkShare SplittingManager::chunkShare(int32_t trackId, int32_t chunkNumber) {
    if (!m_split) {
        // Without splitting, only the ends of the whole track are filled in.
        ChunkShare whole;
        if (TrackTimeline const* timeline = timelineOf(static_cast<uint32_t>(trackId))) {
            whole.mediaEnd = timeline->samplesEnd();
            whole.shownEnd = timeline->shownEnd();
        }
        return whole;
    }
    std::vector<ChunkShare> const& shares = getTrackLevelInfo(trackId)->m_shares;
    // Chunk numbers out of range give a default share.
    if (chunkNumber < 0 || static_cast<size_t>(chunkNumber) >= shares.size()) {
        return ChunkShare();
    }
    return shares[static_cast<size_t>(chunkNumber)];
}

std::shared_ptr<OutputF4VFile> SplittingManager::cloneChunk(OutputF4VFile const& source, int32_t chunkNumber) {
    // A copy of the source output. m_files keeps it alive, and m_chunkOutputs notes it for
    // findOutput.
    auto output = std::make_shared<OutputF4VFile>(source);
    output->m_chunkNumber = chunkNumber;
    appendIndexToFileName(output, chunkNumber);
    customizeFileStructure(*output, chunkNumber);
    m_files->push_back(output);
    m_chunkOutputs[chunkNumber] = output;
    return output;
}

std::shared_ptr<OutputF4VFile> SplittingManager::getFile(int32_t chunkNumber) {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    if (!m_split) {
        return m_files->front();
    }
    if (std::shared_ptr<OutputF4VFile> output = findOutput(chunkNumber)) {
        return output;
    }
    // New chunks are cloned from the front output.
    return cloneChunk(*m_files->front(), chunkNumber);
}

std::shared_ptr<OutputF4VFile> SplittingManager::getFile(int64_t placement, int32_t trackId, int32_t curChunkNumber) {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    if (!m_split) {
        return m_files->front();
    }
    // The chunk comes from the sample's presentation time, adjusted for its description by
    // chunkOfSample.
    int32_t const chunk = chunkOfSample(trackId, placement);
    if (std::shared_ptr<OutputF4VFile> output = findOutput(chunk)) {
        return output;
    }
    // The chunk being left is the source, so the new chunk starts from the
    // state the recording has reached; without it the model serves.
    std::shared_ptr<OutputF4VFile> current = findOutput(curChunkNumber);
    return cloneChunk(current ? *current : *m_files->front(), chunk);
}

int32_t SplittingManager::chunkCount() const {
    // Without splitting there are no chunks. With splitting there is one more chunk than there are
    // cuts.
    return m_split ? static_cast<int32_t>(m_cutTimes.size() + 1) : 0;
}

NBString SplittingManager::chunkName(int32_t chunkNumber) const {
    NBString number = NBString::toString(static_cast<int>(chunkNumber));
    // The chunk number with an underscore is inserted into the front output's name by
    // insertBeforeExtension.
    return insertBeforeExtension(m_files->front()->m_name, L"_" + number);
}

void SplittingManager::appendIndexToFileName(std::shared_ptr<OutputF4VFile> const& output, int32_t chunkNumber) {
    output->m_name = chunkName(chunkNumber);
}

void SplittingManager::customizeFileStructure(OutputF4VFile& output, int32_t chunkNumber) {
    F4VFile const& source = *m_files->front()->m_model;
    output.m_openEndedEdits.clear();
    for (auto const& track : output.m_model->m_movieBox->m_tracks) {
        uint32_t trackId = trackIdOf(*track);
        std::shared_ptr<TrackLevelInfo> info = getTrackLevelInfo(static_cast<int32_t>(trackId));
        auto found = info->m_stsdIndexOfFile.find(chunkNumber);
        // A chunk without a mapped description uses index 0.
        int index = found == info->m_stsdIndexOfFile.end() ? 0 : found->second;
        std::shared_ptr<TrackBox> sourceTrack = source.getTrack(trackId);
        SampleDescriptionBox const& descriptions = sourceTrack->m_mdia.m_minf.m_stbl.m_stsd;
        // A track without any usable description keeps none: its samples are
        // not copied and it is hidden as an empty track.
        if (takenDescriptions(descriptions) != 0) {
            if (track->m_mdia.m_minf.m_stbl.m_stsd.clearAndInsert(descriptions, static_cast<uint32_t>(index)) == 0) {
                // Inserting no description for a track that has usable ones fails the recording.
                failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
            }
            if (descriptions.getSampleDescType() == kSampleDescVideo) {
                showAtDescriptionSize(*track, *sourceTrack, static_cast<uint32_t>(index));
            }
        }
        // The chunk shows the flat presentation from its start on: its
        // edits, when it needs any, are the flat output's from there. It
        // holds room for those alone: room for the whole list in every chunk
        // would grow with chunks times edits.
        TrackTimeline const* timeline = timelineOf(trackId);
        ChunkShare const share = chunkShare(static_cast<int32_t>(trackId), chunkNumber);
        std::vector<EditListEntry> edits;
        if (timeline != nullptr && share.samples != 0) {
            // The chunk's edits run up to the start of the next chunk. The last chunk's edits are
            // unbounded.
            uint64_t const until =
                static_cast<size_t>(chunkNumber) <= m_cutTimes.size() ? chunkStart(chunkNumber + 1) : UINT64_MAX;
            edits =
                timeline->editsBetween(chunkStart(chunkNumber), until, share.mediaStart, m_refTimescale, share.shownEnd);
        }
        EditListBox& elst = track->m_edts.m_elst;
        for (EditListEntry const& edit : edits) {
            // Edit list version 1 has 64-bit duration and media time fields, and it is needed once
            // a value exceeds the 32-bit fields.
            if (edit.segment_duration > 0xFFFFFFFFull || edit.media_time > INT32_MAX) {
                elst.SetVersion(1);
            }
        }
        elst.holdOnly(edits);
        // A last edit with zero duration is open-ended, so its track is noted in m_openEndedEdits.
        if (!edits.empty() && edits.back().segment_duration == 0) {
            output.m_openEndedEdits.insert(trackId);
        }
    }
}

}  // namespace mp4
}  // namespace orx
