#include "engine/splittingmanager.h"

#include <algorithm>

#include "core/NBAssert.h"
#include "engine/F4VFlattenJob.h"
#include "engine/F4VRecordingError.h"
#include "engine/timescale.h"

namespace orx {
namespace mp4 {

namespace {

bool isEmptyEdit(EditListEntry const& entry) {
    return entry.media_time == -1 && entry.segment_duration != 0;
}

std::vector<EditListEntry> const& editsOf(TrackBox const& track) {
    return track.m_edts.m_elst.m_entries;
}

uint32_t trackIdOf(TrackBox const& track) { return track.m_tkhd.getTrackID(); }

}  // namespace

SplitPoint::SplitPoint(int32_t trackId, uint64_t time, bool isSwitch) : m_time(time), m_isSwitch(isSwitch) {
    if (isSwitch) {
        m_trackIds.push_back(trackId);
    }
}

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

void SplittingManager::init(OutputFileList* files, bool split) {
    m_files = files;
    m_split = split;
    if (!m_split) {
        return;
    }
    chooseReferenceTimescale();
    findSplitPoints();
    adjustSplitPointsUsingKFInfo();
    prepareMapOfFileIndexToSTSD();
    prepareMediaEdits();
    m_cutTimes.clear();
    for (auto const& point : m_splitPoints) {
        m_cutTimes.push_back(point.m_time);
    }
    // A sample's chunk counts the cuts at or before its time, whatever
    // their order.
    std::sort(m_cutTimes.begin(), m_cutTimes.end());
}

void SplittingManager::setDescriptionHistory(int32_t trackId, std::vector<uint32_t> const& indices) {
    getTrackLevelInfo(trackId)->m_descIndices = indices;
}

void SplittingManager::chooseReferenceTimescale() {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    MovieBox const& movie = *m_files->front()->m_model->m_movieBox;
    m_movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    m_refTimescale = m_movieTimescale;
    for (auto const& track : movie.m_tracks) {
        uint32_t timescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        if (track->m_videoDescRead && timescale != 0) {
            m_refTimescale = timescale;
        }
    }
}

uint64_t SplittingManager::fromMovieTime(uint64_t time) const {
    return rescaleTime(time, m_movieTimescale, m_refTimescale);
}

uint64_t SplittingManager::fromTrackTime(TrackBox const& track, uint64_t time) const {
    return rescaleTime(time, track.m_mdia.m_mdhd.getDuration().m_timescale, m_refTimescale);
}

void SplittingManager::findSplitPoints() {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    for (auto const& track : m_files->front()->m_model->m_movieBox->m_tracks) {
        findSplitPointsForOneTrack(*track);
    }
    mergeSplitPoints();
}

void SplittingManager::findSplitPointsForOneTrack(TrackBox& track) {
    int32_t trackId = static_cast<int32_t>(trackIdOf(track));
    std::shared_ptr<TrackLevelInfo> info = getTrackLevelInfo(trackId);
    auto const& edits = editsOf(track);
    std::vector<uint64_t> switches;
    for (uint64_t time : track.m_switchPositions) {
        switches.push_back(fromTrackTime(track, time));
    }

    size_t n = edits.size();
    size_t e = 0;
    size_t s = 0;
    // Edit durations are summed in the movie timescale and converted as a
    // whole, so rounding does not add up over many edits.
    uint64_t movieT = 0;
    auto editTime = [&] { return fromMovieTime(movieT); };
    bool accumulate = true;

    while (e < n || s < switches.size()) {
        if (e < n && s >= switches.size()) {
            break;
        }
        if (e < n) {
            while (e < n && accumulate) {
                movieT += edits[e].segment_duration;
                if (isEmptyEdit(edits[e])) {
                    break;
                }
                ++e;
            }
            uint64_t T = editTime();
            uint64_t next = switches[s];
            if (next < T) {
                accumulate = false;
                info->insertSplitPoint(SplitPoint(trackId, next, true));
                ++s;
            } else if (T < next) {
                accumulate = true;
                info->insertSplitPoint(SplitPoint(trackId, T, false));
                e = std::min(e + 1, n);
            } else {
                accumulate = true;
                info->insertSplitPoint(SplitPoint(trackId, T, true));
                e = std::min(e + 1, n);
                ++s;
            }
        } else {
            for (; s < switches.size(); ++s) {
                info->insertSplitPoint(SplitPoint(trackId, switches[s], true));
            }
        }
    }
    if (e < n) {
        if (!accumulate) {
            info->insertSplitPoint(SplitPoint(trackId, editTime(), false));
            ++e;
        }
        for (; e < n; ++e) {
            movieT += edits[e].segment_duration;
            if (isEmptyEdit(edits[e])) {
                info->insertSplitPoint(SplitPoint(trackId, editTime(), false));
            }
        }
    }
}

void SplittingManager::mergeSplitPoints() {
    std::vector<std::vector<SplitPoint>> lists;
    for (auto const& info : m_trackInfos) {
        lists.push_back(info->m_splitPoints);
    }
    m_splitPoints = mergeVoVSplitPoints(std::move(lists));
}

std::vector<SplitPoint> SplittingManager::mergeVoVSplitPoints(std::vector<std::vector<SplitPoint>> lists) {
    if (lists.empty()) {
        return {};
    }
    while (lists.size() > 1) {
        std::vector<std::vector<SplitPoint>> merged;
        for (size_t i = 0; i + 1 < lists.size(); i += 2) {
            merged.push_back(mergeTwoVectorsOfSplitPoints(lists[i], lists[i + 1]));
        }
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
            result.push_back(a[i++].combine(b[j++]));
        }
    }
    result.insert(result.end(), a.begin() + static_cast<long>(i), a.end());
    result.insert(result.end(), b.begin() + static_cast<long>(j), b.end());
    return result;
}

void SplittingManager::adjustSplitPointsUsingKFInfo() {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    if (m_splitPoints.empty()) {
        return;
    }
    std::shared_ptr<TrackBox> reference;
    for (auto const& track : m_files->front()->m_model->m_movieBox->m_tracks) {
        if (track->m_videoDescRead) {
            reference = track;
        }
    }
    if (!reference) {
        return;
    }
    std::vector<uint64_t> keys;
    keys.reserve(reference->m_keyFrameTimes.size());
    for (uint64_t time : reference->m_keyFrameTimes) {
        keys.push_back(fromTrackTime(*reference, time));
    }

    std::vector<SplitPoint> adjusted;
    int32_t chunk = 1;
    size_t i = 0;
    size_t j = 0;
    auto append = [&](SplitPoint const& point) {
        adjusted.push_back(point);
        ++chunk;
    };
    while (i < m_splitPoints.size()) {
        if (j >= keys.size()) {
            for (; i < m_splitPoints.size(); ++i) {
                append(m_splitPoints[i]);
            }
            break;
        }
        uint64_t t = m_splitPoints[i].m_time;
        uint64_t k = keys[j];
        if (k == t) {
            append(m_splitPoints[i]);
            ++i;
            ++j;
        } else if (k < t) {
            ++j;
        } else {
            append(m_splitPoints[i]);
            ++i;
            if (i >= m_splitPoints.size() || k < m_splitPoints[i].m_time) {
                m_filesWithoutKF.push_back(chunk);
                append(SplitPoint(0, k, false));
            }
        }
    }
    m_splitPoints = std::move(adjusted);
    reference->m_keyFrameTimes.clear();
}

void SplittingManager::prepareMapOfFileIndexToSTSD() {
    for (auto const& info : m_trackInfos) {
        int chunk = 1;
        int switchesSoFar = 0;
        // The description a chunk uses: the one the track switched to last,
        // as the fragments named it, or the count of switches when the
        // reading kept no history.
        auto descriptionFor = [&](int switchCount) {
            if (!info->m_descIndices.empty()) {
                size_t at = std::min(static_cast<size_t>(switchCount), info->m_descIndices.size() - 1);
                uint32_t index = info->m_descIndices[at];
                return index == 0 ? 0 : static_cast<int>(index) - 1;
            }
            return switchCount;
        };
        for (auto const& point : m_splitPoints) {
            info->m_stsdIndexOfFile.emplace(chunk, descriptionFor(switchesSoFar));
            if (point.m_isSwitch) {
                switchesSoFar += static_cast<int>(std::count(point.m_trackIds.begin(), point.m_trackIds.end(),
                                                             info->m_trackId));
            } else {
                NB_ASSERT(point.m_trackIds.empty());
            }
            ++chunk;
        }
        info->m_stsdIndexOfFile.emplace(chunk, descriptionFor(switchesSoFar));
    }
}

void SplittingManager::prepareMediaEdits() {
    for (auto const& track : m_files->front()->m_model->m_movieBox->m_tracks) {
        std::shared_ptr<TrackLevelInfo> info = getTrackLevelInfo(static_cast<int32_t>(trackIdOf(*track)));
        auto const& edits = editsOf(*track);
        info->m_mediaEdits.clear();
        info->m_hasEdits = !edits.empty();
        uint64_t gaps = 0;
        uint64_t media = 0;
        for (auto const& entry : edits) {
            if (entry.media_time == -1) {
                gaps += entry.segment_duration;
            } else {
                media += entry.segment_duration;
                info->m_mediaEdits.push_back({fromMovieTime(media), fromMovieTime(gaps)});
            }
        }
        info->m_gapsAfterEdits = fromMovieTime(gaps);
    }
}

uint64_t SplittingManager::covertTrackTSToAbsTS(TrackLevelInfo const& info, uint64_t trackTime) {
    std::shared_ptr<TrackBox> track = m_files->front()->m_model->getTrack(static_cast<uint32_t>(info.m_trackId));
    uint64_t t = fromTrackTime(*track, trackTime);
    if (!info.m_hasEdits) {
        return t;
    }
    // The first media edit that ends after t holds it; the empty edits
    // before that edit come before it.
    auto holding = std::upper_bound(info.m_mediaEdits.begin(), info.m_mediaEdits.end(), t,
                                    [](uint64_t time, TrackLevelInfo::MediaEdit const& edit) {
                                        return time < edit.mediaEnd;
                                    });
    if (holding != info.m_mediaEdits.end()) {
        return holding->gapsBefore + t;
    }
    // Samples beyond the edits (a recording that went on after its edit
    // list was written) keep following the last gap.
    return info.m_gapsAfterEdits + t;
}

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

void SplittingManager::notifyEndOfTrack(int32_t chunkNumber, int32_t trackId) {
    std::shared_ptr<OutputF4VFile> output = findOutput(chunkNumber);
    if (!output) {
        return;
    }
    for (auto const& track : output->m_model->m_movieBox->m_tracks) {
        if (static_cast<int32_t>(trackIdOf(*track)) == trackId) {
            track->notifyEndOfTrack();
        }
    }
}

std::shared_ptr<OutputF4VFile> SplittingManager::findOutput(int32_t chunkNumber) {
    auto known = m_chunkOutputs.find(chunkNumber);
    if (known != m_chunkOutputs.end()) {
        if (std::shared_ptr<OutputF4VFile> output = known->second.lock()) {
            return output;
        }
    }
    for (auto const& output : *m_files) {
        if (output->m_chunkNumber == chunkNumber) {
            m_chunkOutputs[chunkNumber] = output;
            return output;
        }
    }
    return nullptr;
}

int32_t SplittingManager::chunkAt(TrackLevelInfo const& info, uint64_t trackTime) {
    uint64_t time = covertTrackTSToAbsTS(info, trackTime);
    return 1 + static_cast<int32_t>(std::upper_bound(m_cutTimes.begin(), m_cutTimes.end(), time) - m_cutTimes.begin());
}

void SplittingManager::countChunkShares(int32_t trackId, SampleTimeline const& timeline) {
    std::shared_ptr<TrackLevelInfo> info = getTrackLevelInfo(trackId);
    std::vector<ChunkShare>& shares = info->m_shares;
    shares.assign(m_cutTimes.size() + 2, ChunkShare());
    // The chunk in which the current run has been counted last: a run
    // counts once in every chunk it reaches.
    int32_t runChunk = 0;
    auto add = [&](int32_t chunk, uint32_t samples) {
        shares[static_cast<size_t>(chunk)].samples += samples;
        if (chunk != runChunk) {
            ++shares[static_cast<size_t>(chunk)].runs;
            runChunk = chunk;
        }
    };
    for (SampleTimeline::Stretch const& stretch : timeline.stretches()) {
        if (stretch.opensRun) {
            runChunk = 0;
        }
        auto timeOf = [&](uint32_t i) { return stretch.start + uint64_t(stretch.duration) * i; };
        uint32_t done = 0;
        int32_t chunk = chunkAt(*info, timeOf(0));
        int32_t const last = chunkAt(*info, timeOf(stretch.count - 1));
        // Chunk numbers grow with time: the samples of each chunk are found
        // by bisection, not one by one.
        while (chunk != last) {
            uint32_t low = done + 1;
            uint32_t high = stretch.count - 1;
            while (low < high) {
                uint32_t mid = low + (high - low) / 2;
                if (chunkAt(*info, timeOf(mid)) > chunk) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            add(chunk, low - done);
            done = low;
            chunk = chunkAt(*info, timeOf(done));
        }
        add(chunk, stretch.count - done);
    }
}

ChunkShare SplittingManager::chunkShare(int32_t trackId, int32_t chunkNumber) {
    std::vector<ChunkShare> const& shares = getTrackLevelInfo(trackId)->m_shares;
    if (chunkNumber < 0 || static_cast<size_t>(chunkNumber) >= shares.size()) {
        return ChunkShare();
    }
    return shares[static_cast<size_t>(chunkNumber)];
}

std::shared_ptr<OutputF4VFile> SplittingManager::cloneChunk(OutputF4VFile const& source, int32_t chunkNumber) {
    auto output = std::make_shared<OutputF4VFile>(source);
    output->m_chunkNumber = chunkNumber;
    appendIndexToFileName(output, chunkNumber);
    customizeFileStructure(output->m_model, chunkNumber);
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
    return cloneChunk(*m_files->front(), chunkNumber);
}

std::shared_ptr<OutputF4VFile> SplittingManager::getFile(uint64_t trackTime, int32_t trackId, int32_t curChunkNumber) {
    if (m_files == nullptr || m_files->empty()) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
    if (!m_split) {
        return m_files->front();
    }
    std::shared_ptr<TrackLevelInfo> info = getTrackLevelInfo(trackId);
    int32_t chunk = chunkAt(*info, trackTime);
    // Before the last cut: the track is in a chunk that is not the last one.
    if (static_cast<size_t>(chunk) <= m_cutTimes.size()) {
        if (info->m_curFileIndex != chunk) {
            notifyEndOfTrack(info->m_curFileIndex, trackId);
        }
        info->m_curFileIndex = chunk;
    }
    if (std::shared_ptr<OutputF4VFile> output = findOutput(chunk)) {
        return output;
    }
    // The chunk being left is the source, so the new chunk starts from the
    // state the recording has reached; without it the model serves.
    std::shared_ptr<OutputF4VFile> current = findOutput(curChunkNumber);
    return cloneChunk(current ? *current : *m_files->front(), chunk);
}

void SplittingManager::appendIndexToFileName(std::shared_ptr<OutputF4VFile> const& output, int32_t chunkNumber) {
    NBString number = NBString::toString(static_cast<int>(chunkNumber));
    output->m_name = insertBeforeExtension(m_files->front()->m_name, L"_" + number);
}

void SplittingManager::customizeFileStructure(std::shared_ptr<F4VFile> const& model, int32_t chunkNumber) {
    F4VFile const& source = *m_files->front()->m_model;
    for (auto const& track : model->m_movieBox->m_tracks) {
        uint32_t trackId = trackIdOf(*track);
        std::shared_ptr<TrackLevelInfo> info = getTrackLevelInfo(static_cast<int32_t>(trackId));
        auto found = info->m_stsdIndexOfFile.find(chunkNumber);
        int index = found == info->m_stsdIndexOfFile.end() ? 0 : found->second;
        std::shared_ptr<TrackBox> sourceTrack = source.getTrack(trackId);
        SampleDescriptionBox const& descriptions = sourceTrack->m_mdia.m_minf.m_stbl.m_stsd;
        // A track without any usable description keeps none: its samples are
        // not copied and it is hidden as an empty track.
        if (takenDescriptions(descriptions) != 0) {
            if (track->m_mdia.m_minf.m_stbl.m_stsd.clearAndInsert(descriptions, static_cast<uint32_t>(index)) == 0) {
                failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
            }
        }
        track->m_edts.clearEditList();
    }
}

}  // namespace mp4
}  // namespace orx
