#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/SampleTimeline.h"
#include "engine/f4vfile.h"

namespace orx {
namespace mp4 {

// One cut between two chunk files.
class SplitPoint {
public:
    SplitPoint() = default;
    SplitPoint(int32_t trackId, uint64_t time, bool isSwitch);

    // The union of two cuts at the same time.
    SplitPoint combine(SplitPoint const& other) const;

    uint64_t m_time = 0;
    bool m_isSwitch = false;
    std::vector<int32_t> m_trackIds;
};

// What one chunk file receives of one track: its samples, and the runs of
// the input that reach into it (each a chunk entry of the file's tables).
struct ChunkShare {
    uint32_t samples = 0;
    uint32_t runs = 0;
};

// What the manager keeps per track.
class TrackLevelInfo {
public:
    explicit TrackLevelInfo(int32_t trackId) : m_trackId(trackId) {}

    void insertSplitPoint(SplitPoint const& point) { m_splitPoints.push_back(point); }

    int32_t m_trackId;
    std::vector<SplitPoint> m_splitPoints;
    std::map<int, int> m_stsdIndexOfFile;
    int32_t m_curFileIndex = 1;
    // The description index (1-based) the track's fragments named first and
    // after each switch; empty when the reading kept none.
    std::vector<uint32_t> m_descIndices;
    // Indexed by chunk number; filled by SplittingManager::countChunkShares.
    std::vector<ChunkShare> m_shares;
    // The track's media edits in the reference timescale, made by init: where
    // each ends in media time and the empty edits before it, so that a
    // sample's time is placed by bisection. m_gapsAfterEdits: all empty edits.
    struct MediaEdit {
        uint64_t mediaEnd;
        uint64_t gapsBefore;
    };
    std::vector<MediaEdit> m_mediaEdits;
    uint64_t m_gapsAfterEdits = 0;
    bool m_hasEdits = false;
};

using OutputFileList = std::vector<std::shared_ptr<OutputF4VFile>>;

// Decides where the flattened result is cut into chunk files and which chunk
// every sample of pass 2 goes to. Times of different tracks are compared in
// one timescale: that of the reference video track (the movie timescale when
// there is no video track).
class SplittingManager {
public:
    SplittingManager() = default;
    SplittingManager(SplittingManager const&) = delete;
    SplittingManager& operator=(SplittingManager const&) = delete;

    // Before init: the description indices a track used, in order.
    void setDescriptionHistory(int32_t trackId, std::vector<uint32_t> const& indices);
    void init(OutputFileList* files, bool split);

    // The output of a chunk number (the output file model without --split).
    std::shared_ptr<OutputF4VFile> getFile(int32_t chunkNumber);
    // The chunk output for a sample at trackTime (media timescale of the track).
    std::shared_ptr<OutputF4VFile> getFile(uint64_t trackTime, int32_t trackId, int32_t curChunkNumber);

    // After init: counts what every chunk will receive of the track, so that
    // each chunk's tables are sized for its own share of the samples.
    void countChunkShares(int32_t trackId, SampleTimeline const& timeline);
    ChunkShare chunkShare(int32_t trackId, int32_t chunkNumber);

    bool isFileWithoutKF(int32_t chunkNumber) const;
    void notifyEndOfTrack(int32_t chunkNumber, int32_t trackId);
    std::shared_ptr<TrackLevelInfo> getTrackLevelInfo(int32_t trackId);

    void appendIndexToFileName(std::shared_ptr<OutputF4VFile> const& output, int32_t chunkNumber);
    void customizeFileStructure(std::shared_ptr<F4VFile> const& model, int32_t chunkNumber);

    // The track time (track media timescale) as an absolute time in the
    // reference timescale, with the empty edits before it added.
    uint64_t covertTrackTSToAbsTS(TrackLevelInfo const& info, uint64_t trackTime);

    uint32_t referenceTimescale() const { return m_refTimescale; }

    static std::vector<SplitPoint> mergeTwoVectorsOfSplitPoints(std::vector<SplitPoint> const& a,
                                                                std::vector<SplitPoint> const& b);
    static std::vector<SplitPoint> mergeVoVSplitPoints(std::vector<std::vector<SplitPoint>> lists);

    bool m_split = false;
    OutputFileList* m_files = nullptr;
    std::vector<std::shared_ptr<TrackLevelInfo>> m_trackInfos;
    std::vector<SplitPoint> m_splitPoints;
    std::vector<int32_t> m_filesWithoutKF;

private:
    void findSplitPoints();
    void findSplitPointsForOneTrack(TrackBox& track);
    void mergeSplitPoints();
    void adjustSplitPointsUsingKFInfo();
    void prepareMapOfFileIndexToSTSD();
    void prepareMediaEdits();
    void chooseReferenceTimescale();
    std::shared_ptr<OutputF4VFile> cloneChunk(OutputF4VFile const& source, int32_t chunkNumber);
    // The chunk a sample of the track at trackTime belongs to: 1 + the cuts
    // at or before its time, found by bisection.
    int32_t chunkAt(TrackLevelInfo const& info, uint64_t trackTime);
    // The output of a chunk number when one exists (null otherwise).
    std::shared_ptr<OutputF4VFile> findOutput(int32_t chunkNumber);

    uint64_t fromMovieTime(uint64_t time) const;
    uint64_t fromTrackTime(TrackBox const& track, uint64_t time) const;

    uint32_t m_refTimescale = 0;
    uint32_t m_movieTimescale = 0;
    // The times of m_splitPoints, in order, for bisection.
    std::vector<uint64_t> m_cutTimes;
    // Outputs by chunk number; an output the driver has dropped expires.
    std::map<int32_t, std::weak_ptr<OutputF4VFile>> m_chunkOutputs;
};

}  // namespace mp4
}  // namespace orx
