#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/TrackTimeline.h"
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

// What one chunk file receives of one track: its samples, the runs of the
// input that reach into it (each a chunk entry of the file's tables), the
// media time its first sample is decoded at, where its last sample ends
// and where the last of its compositions ends (media time of the flat
// track). A chunk's last sample carries no gap: the next chunk begins there.
struct ChunkShare {
    uint32_t samples = 0;
    uint32_t runs = 0;
    uint64_t mediaStart = 0;
    uint64_t mediaEnd = 0;
    uint64_t shownEnd = 0;
    int64_t firstPlacement = 0;  // of its first sample (see TrackTimeline::place)
    // The output's media duration of the track: the sum of the durations
    // its samples are written with, as readers count it.
    uint64_t duration() const { return mediaEnd > mediaStart ? mediaEnd - mediaStart : 0; }
    // Where the output's media ends being shown (B-frames are shown after
    // their decode end), from its start: what an edit that shows the rest
    // of the media lasts.
    uint64_t shownDuration() const { return shownEnd > mediaStart ? shownEnd - mediaStart : 0; }
};

// What the manager keeps per track.
class TrackLevelInfo {
public:
    explicit TrackLevelInfo(int32_t trackId) : m_trackId(trackId) {}

    int32_t m_trackId;
    std::map<int, int> m_stsdIndexOfFile;
    // The description index (1-based) the track's fragments named first and
    // after each switch; empty when the reading kept none.
    std::vector<uint32_t> m_descIndices;
    // Indexed by chunk number; filled by SplittingManager::countChunkShares.
    std::vector<ChunkShare> m_shares;
};

using OutputFileList = std::vector<std::shared_ptr<OutputF4VFile>>;

// Decides where the flattened result is cut into chunk files and which chunk
// every sample of pass 2 goes to. Cuts are presentation times (see
// TrackTimeline), compared in one timescale: that of the reference video
// track (the movie timescale when there is no video track). A chunk shows
// the flat output's presentation from its first cut on, at its own 0.
class SplittingManager {
public:
    SplittingManager() = default;
    SplittingManager(SplittingManager const&) = delete;
    SplittingManager& operator=(SplittingManager const&) = delete;

    // Before init: the description indices a track used, in order.
    void setDescriptionHistory(int32_t trackId, std::vector<uint32_t> const& indices);
    // With split, works out the cuts from the timelines (by track ID; they
    // must outlive the manager) of the tracks the output carries
    // (carriesTrack), and what each chunk receives. The others decide
    // nothing: they have no share of any chunk.
    void init(OutputFileList* files, bool split, std::map<uint32_t, TrackTimeline> const* timelines = nullptr);

    // The output of a chunk number (the output file model without --split).
    std::shared_ptr<OutputF4VFile> getFile(int32_t chunkNumber);
    // The chunk output for a sample of the track placed at placement (see
    // TrackTimeline::place).
    std::shared_ptr<OutputF4VFile> getFile(int64_t placement, int32_t trackId, int32_t curChunkNumber);

    // What a chunk holds of a track; without split, the whole track.
    ChunkShare chunkShare(int32_t trackId, int32_t chunkNumber);
    // The presentation times (in seconds) a chunk spans; the last chunk ends
    // where the last sample shown ends.
    std::pair<double, double> chunkSpan(int32_t chunkNumber) const;
    // Where the last sample of any track ends being shown, in the reference
    // timescale: the end of the last chunk.
    uint64_t presentationEnd() const;

    bool isFileWithoutKF(int32_t chunkNumber) const;
    // Whether the chunk spans no presentation time: the samples it holds are
    // all hidden by the edits (they are kept in it for their description).
    bool showsNothing(int32_t chunkNumber) const;
    // Whether a chunk holds every sample pass 1 counted for it: no later
    // sample goes to it, so it is done once it is finished.
    bool holdsAllItsSamples(OutputF4VFile const& output);
    std::shared_ptr<TrackLevelInfo> getTrackLevelInfo(int32_t trackId);

    // With --split, the chunks the run writes are numbered 1 to this.
    int32_t chunkCount() const;
    // A chunk's name: the output name with "_" and the chunk number before
    // its extension.
    NBString chunkName(int32_t chunkNumber) const;
    void appendIndexToFileName(std::shared_ptr<OutputF4VFile> const& output, int32_t chunkNumber);
    // A chunk's descriptions and edits: those of the flat output from the
    // chunk's start on.
    void customizeFileStructure(OutputF4VFile& output, int32_t chunkNumber);

    // Where a sample placed at placement is shown, in the reference timescale.
    uint64_t presentationOf(int32_t trackId, int64_t placement) const;

    static std::vector<SplitPoint> mergeTwoVectorsOfSplitPoints(std::vector<SplitPoint> const& a,
                                                                std::vector<SplitPoint> const& b);
    static std::vector<SplitPoint> mergeVoVSplitPoints(std::vector<std::vector<SplitPoint>> lists);

    bool m_split = false;
    OutputFileList* m_files = nullptr;
    std::vector<std::shared_ptr<TrackLevelInfo>> m_trackInfos;
    std::vector<SplitPoint> m_splitPoints;
    std::vector<int32_t> m_filesWithoutKF;

private:
    void findCarriedTracks(std::map<uint32_t, TrackTimeline> const* timelines);
    // The last video track carried: its key frames are where cuts fall.
    std::shared_ptr<TrackBox> referenceTrack() const;
    void findSplitPoints();
    std::vector<SplitPoint> findSplitPointsForOneTrack(TrackBox const& track);
    void adjustSplitPointsUsingKFInfo();
    // Whether the track has a sample shown in [from, until).
    bool showsSampleBetween(uint32_t trackId, uint64_t from, uint64_t until) const;
    void countChunkShares();
    void countChunkShares(int32_t trackId, TrackTimeline const& timeline);
    // A chunk in which no track has a sample is not made: its cut goes.
    void removeEmptyChunks();
    void findChunksWithoutKeyFrame();
    void prepareMapOfFileIndexToSTSD();
    void chooseReferenceTimescale();
    std::shared_ptr<OutputF4VFile> cloneChunk(OutputF4VFile const& source, int32_t chunkNumber);
    // The chunk a sample shown at time belongs to: 1 + the cuts at or
    // before it, found by bisection.
    int32_t chunkAt(uint64_t time) const;
    // The chunk of a track's sample at placement: the one its presentation
    // time falls in, unless that chunk already uses a later description of
    // the track (an edit hides the sample and shows it where the later
    // description begins); then the last chunk of the sample's own
    // description.
    int32_t chunkOfSample(int32_t trackId, int64_t placement) const;
    uint64_t chunkStart(int32_t chunkNumber) const;
    // Where a chunk ends: the next cut, or the presentation's end for the last.
    uint64_t chunkEnd(int32_t chunkNumber) const;
    // The output of a chunk number when one exists (null otherwise).
    std::shared_ptr<OutputF4VFile> findOutput(int32_t chunkNumber);
    // The timeline of a track the output carries; null for any other.
    TrackTimeline const* timelineOf(uint32_t trackId) const;

    // The timelines of the tracks the output carries, by track ID.
    std::map<uint32_t, TrackTimeline const*> m_carried;
    // The reference video track's key frames, as presentation times.
    std::vector<uint64_t> m_keyTimes;
    // Where chunks begin that hold no key frame at their start and end at
    // the next key frame.
    std::vector<uint64_t> m_cutsWithoutKF;
    int32_t m_referenceTrackId = 0;  // the video track whose key frames cuts fall on
    // Where chunk 1 starts: 0, or later when what came before held nothing.
    uint64_t m_firstChunkStart = 0;
    // Tracks whose description changed before chunk 1 (at a cut that went
    // with an empty first chunk), once per change.
    std::vector<int32_t> m_leadingSwitches;
    uint32_t m_refTimescale = 0;
    uint32_t m_movieTimescale = 0;
    // The times of m_splitPoints, in order, for bisection.
    std::vector<uint64_t> m_cutTimes;
    // Per track, the descriptions it has switched past at the start of each
    // chunk (index: chunk number), with the cuts of m_cutTimes.
    std::map<int32_t, std::vector<size_t>> m_switchesAtChunk;
    // Outputs by chunk number, as cloneChunk made them; an output the driver
    // has dropped expires.
    std::map<int32_t, std::weak_ptr<OutputF4VFile>> m_chunkOutputs;
};

}  // namespace mp4
}  // namespace orx
