#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "mp4/f4vboxes.h"

namespace orx {
namespace mp4 {

// Everything the engine knows about when one track's samples are decoded
// and shown. Pass 1 builds it; the flat output's edits, the cuts between
// chunks, the chunk of every sample and each chunk's edits all read it, so
// that they cannot disagree about a track's time.
//
// Three clocks, with named conversions between them:
// - input decode time: the fragments' own (tfdt), in media units;
// - media time: the flattened track's decode time, in media units, 0 at the
//   track's first sample and gaps included (input decode time - origin);
//   composition times in media time include the composition shift, which
//   lifts negative offsets so that no sample is shown before media time 0;
// - presentation time: where the output's edit list shows a media time,
//   counted from the start of the movie, in any timescale asked for.
class TrackTimeline {
public:
    // Samples of one duration in a row, each placed (see Cursor::place) at
    // its decode time plus one delay.
    struct Stretch {
        uint64_t start;     // media time of the first sample
        uint32_t duration;  // of every sample of the stretch
        uint32_t count;
        int64_t delay;  // placement - decode time, of every sample
        bool opensRun;  // its first sample begins a run of the input

        uint64_t decodeTime(uint32_t i) const { return start + uint64_t(duration) * i; }
        int64_t placement(uint32_t i) const { return int64_t(decodeTime(i)) + delay; }
    };

    // Where a walk through the track's samples stands; pass 1 and pass 2
    // walk with the same rules, so pass 2 places every sample where pass 1
    // counted it.
    struct Cursor {
        uint64_t decode = 0;       // media time the next sample is decoded at
        int64_t anchorOffset = 0;  // composition offset of the last key frame
        int64_t lastPlacement = INT64_MIN;
        uint64_t lastDelta = 0;  // of the last sample, with the gaps after it
        bool started = false;    // a sample was met
        uint64_t dropped = 0;    // gap time not in the media (see LongGap)
    };
    // A gap the sample before it cannot carry (a sample's duration holds 32
    // bits): the media goes on at media time at, and the excess is shown as
    // an empty edit there. Media time leaves the excess out.
    struct LongGap {
        uint64_t at;
        uint64_t excess;
    };

    // ---- pass 1 ----
    // A track fragment's decode time; the first one (before any sample)
    // fixes the origin. A later one beyond the samples opens a gap.
    void reachDecodeTime(uint64_t inputDecodeTime);
    // The next sample begins a run (a chunk entry of the output tables).
    void startRun() { m_runPending = true; }
    // The next sample is the first of another sample description.
    void startDescription() { m_switchPending = true; }
    void addSample(uint32_t duration, int64_t compositionOffset, bool sync, bool keepKeyFrames);

    // ---- both passes ----
    // Moves the cursor to a fragment's decode time; the part of the gap it
    // opens that the sample before it carries, in media units (0 when the
    // time is not beyond the cursor). The rest is a long gap.
    uint64_t reach(Cursor& cursor, uint64_t inputDecodeTime) const;
    // The time a sample is placed at among the cuts (a composition time
    // before the shift, see mediaTimeOf): its composition time when it is a
    // key frame, else its decode time plus the offset of the last key frame,
    // and never before an earlier sample's. Cuts fall on key frames, so the
    // frames of one group of pictures stay together in decode order. Moves
    // the cursor past the sample.
    int64_t place(Cursor& cursor, uint32_t duration, int64_t compositionOffset, bool sync) const;
    // A composition time before the shift (decode time + offset) as a media
    // time of the output, whose offsets carry the shift.
    uint64_t mediaTimeOf(int64_t composition) const;

    // ---- what pass 1 saw ----
    uint64_t origin() const { return m_origin; }
    bool hasSamples() const { return !m_stretches.empty(); }
    // The media time the track's samples end at (gaps included).
    uint64_t decodeEnd() const { return m_cursor.decode; }
    // The size of the largest negative composition offset.
    uint32_t compositionShift() const { return m_shift; }
    // The earliest composition time, in media time (shift included).
    uint64_t firstShown() const;
    // The end of the media: of its last composition or of its last sample.
    uint64_t shownEnd() const;
    // The end of the media counted with long gaps in full, as the input's
    // edits count it.
    uint64_t inputEnd() const { return shownEnd() + droppedTime(); }
    // Gap time kept out of the media by long gaps, in media units.
    uint64_t droppedTime() const { return m_cursor.dropped; }
    std::vector<LongGap> const& longGaps() const { return m_longGaps; }
    // Edits whose media times count the gaps in full (the input's, moved to
    // the flattened media) as edits of the media, which leaves long gaps out:
    // each long gap becomes an empty edit. Without edits the media is shown
    // from 0 to its end (a last edit of duration 0 runs to the end).
    std::vector<EditListEntry> carryLongGaps(std::vector<EditListEntry> const& edits, uint32_t movieTimescale,
                                             uint32_t mediaTimescale) const;
    // The earliest composition time before the shift (relative to origin).
    int64_t firstComposition() const { return m_hasComposition ? m_firstComposition : 0; }
    std::vector<Stretch> const& stretches() const { return m_stretches; }
    // Placements of the key frames (video tracks) and of the first sample of
    // every later description.
    std::vector<int64_t> const& keyFrames() const { return m_keyFrames; }
    std::vector<int64_t> const& descriptionStarts() const { return m_descriptionStarts; }

    // ---- edit mapping ----
    // The output's edit list (movie timescale; media times in media time). A
    // last edit of duration 0 shows the rest of the media, however long.
    // Without edits the media is shown from media time 0.
    void setEdits(std::vector<EditListEntry> const& edits, uint32_t movieTimescale, uint32_t mediaTimescale);
    // Where a media time is shown, in units of 1/timescale. A time an edit
    // hides is shown where the next edit begins, or where the edits end.
    uint64_t presentationOf(uint64_t mediaTime, uint32_t timescale) const;
    // Presentation times where an empty edit that follows shown media ends
    // (a pause), in units of 1/timescale. A leading empty edit (a late
    // start) is not one, nor a trailing one (nothing is shown after it).
    std::vector<uint64_t> pauseEnds(uint32_t timescale) const;
    // The edits of an output that holds the track's samples from media time
    // mediaStart on, and shows presentation time from (units of
    // 1/timescale) at its own 0 up to until: media times count from
    // mediaStart. An edit that ends before until keeps its end; one that
    // reaches until shows the rest of the media the output holds, and has
    // duration 0 here (its duration is given when the output is finished).
    // Empty when the output shows all its media from its 0 as it stands.
    std::vector<EditListEntry> editsBetween(uint64_t from, uint64_t until, uint64_t mediaStart,
                                            uint32_t timescale) const;

private:
    struct Span {           // one edit, in presentation order
        uint64_t start;     // presentation, movie timescale
        uint64_t duration;  // movie timescale
        int64_t mediaTime;  // -1: empty
    };
    std::vector<Span> m_edits;
    uint32_t m_movieTimescale = 0;
    uint32_t m_mediaTimescale = 0;

    std::vector<Stretch> m_stretches;
    std::vector<int64_t> m_keyFrames;
    std::vector<int64_t> m_descriptionStarts;
    std::vector<LongGap> m_longGaps;
    Cursor m_cursor;
    uint64_t m_origin = 0;
    bool m_originKnown = false;
    bool m_runPending = true;
    bool m_switchPending = false;
    bool m_hasComposition = false;
    int64_t m_firstComposition = 0;
    int64_t m_compositionEnd = 0;
    uint32_t m_shift = 0;
};

}  // namespace mp4
}  // namespace orx
