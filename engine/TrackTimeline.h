#pragma once

#include <algorithm>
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
        uint32_t duration;  // of every sample of the stretch, as the media holds it
        uint32_t count;
        int64_t delay;  // placement - decode time, of every sample
        bool opensRun;  // its first sample begins a run of the input
        // The latest end of a composition of its samples (before the shift):
        // B-frames are shown after samples decoded later.
        int64_t compositionEnd;
        uint64_t first;  // index of its first sample (see writtenDuration)

        uint64_t decodeTime(uint32_t i) const { return start + uint64_t(duration) * i; }
        uint64_t end() const { return decodeTime(count); }
        int64_t placement(uint32_t i) const { return int64_t(decodeTime(i)) + delay; }
    };

    // Where a walk through the track's samples stands; pass 1 and pass 2
    // walk with the same rules, so pass 2 places every sample where pass 1
    // counted it.
    struct Cursor {
        uint64_t decode = 0;       // media time the next sample is decoded at
        uint64_t inputAt = 0;      // the input's decode time there, less the origin
        int64_t anchorOffset = 0;  // composition offset of the last key frame
        int64_t lastPlacement = INT64_MIN;
        uint64_t lastDelta = 0;  // of the last sample, with the gaps after it
        uint64_t samples = 0;    // samples met: the index of the next one
        bool started = false;    // a sample was met
    };
    // Where the input's clock stops running with the media: from media time
    // at on, the input's decode time (less the origin) goes on from
    // inputTime. A gap the sample before it cannot carry leaves input time
    // out of the media (shown as an empty edit); a decode time that steps
    // back makes the samples after it shown at the times they state, over
    // the media before it, which an edit then hides.
    struct Break {
        uint64_t at;
        uint64_t inputTime;
        // Of the samples decoded from here up to the next break: the
        // earliest composition and the latest end of one (before the
        // shift). The samples after a step back are shown from their
        // earliest composition on, not from their first decode time.
        int64_t firstComposition = INT64_MAX;
        int64_t compositionEnd = INT64_MIN;
    };
    // The longest duration written: readers take one of 2^31 or more as
    // negative. A sample carries a gap after it up to this, and one that
    // states a longer duration lasts this long in the media, the rest of its
    // time left out as a gap is.
    static constexpr uint64_t kLongestDuration = INT32_MAX;
    static uint32_t writable(uint64_t duration) { return uint32_t(std::min(duration, kLongestDuration)); }

    // ---- pass 1 ----
    // A track fragment's decode time; the first one (before any sample)
    // fixes the origin. A later one beyond the samples opens a gap. True
    // when it steps back behind samples already met: the media they show
    // from there is hidden.
    bool reachDecodeTime(uint64_t inputDecodeTime);
    // Whether a track fragment's decode time would step back so.
    bool stepsBackTo(uint64_t inputDecodeTime) const;
    // The next sample begins a run (a chunk entry of the output tables).
    void startRun() { m_runPending = true; }
    // The next sample is the first of another sample description.
    void startDescription() { m_switchPending = true; }
    void addSample(uint32_t duration, int64_t compositionOffset, bool sync, bool keepKeyFrames);
    // A sample whose duration no box states. It and the samples after it
    // wait for the next decode time of the track (reachDecodeTime), which
    // says how long they last together: the samples of unstated duration
    // share what those of stated ones leave. Without one (endSamples), or
    // when it leaves them no time, their durations are unknown and 0.
    void addSampleOfUnstatedDuration(int64_t compositionOffset, bool sync, bool keepKeyFrames);
    // The end of pass 1: samples still waiting get durations of 0.
    void endSamples() { settle(false, 0); }
    // The samples of a track fragment whose runs come before its decode
    // time are held from its first run to its end: its decode times are
    // reached (reachDecodeTime) before they are added (releaseSamples), as
    // though read first.
    void holdSamples() { m_holding = true; }
    void releaseSamples();
    // How many samples got their durations from the decode times, and how
    // many were left at 0.
    uint64_t derivedDurations() const { return m_derived; }
    uint64_t unknownDurations() const { return m_unknown; }

    // ---- both passes ----
    // Moves the cursor to a fragment's decode time. The sample before it
    // carries the gap it opens up to kLongestDuration: media time goes on by
    // that much. The rest, and a step back, is a break.
    void reach(Cursor& cursor, uint64_t inputDecodeTime) const;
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

    // ---- the durations pass 2 writes ----
    // A sample is named by its index: the track's samples in decode order,
    // from 0 (Cursor::samples before it is placed). An output's samples of
    // the track cover its media without a hole: each lasts until the next
    // one the output holds is decoded.
    // The duration of a sample no later sample of its output follows: its
    // own. An output's last sample carries no gap: its media ends there.
    uint32_t writtenDuration(uint64_t sample) const;
    // The duration of a sample when next is the next sample its output
    // holds: up to where next is decoded. It carries the part of a gap after
    // it that reach gave it, and the samples between that other outputs
    // hold; at most kLongestDuration.
    uint32_t writtenDuration(uint64_t sample, uint64_t next) const;

    // ---- what pass 1 saw ----
    uint64_t origin() const { return m_origin; }
    bool hasSamples() const { return !m_stretches.empty(); }
    // The media time the next sample is decoded at (gaps included).
    uint64_t decodeEnd() const { return m_cursor.decode; }
    // The media time the track's last sample ends at (gaps included): where
    // the output's media of the track ends, as no sample follows to carry a
    // gap after it.
    uint64_t samplesEnd() const { return m_samplesEnd; }
    // The size of the largest negative composition offset.
    uint32_t compositionShift() const { return m_shift; }
    // The earliest composition time, in media time (shift included).
    uint64_t firstShown() const;
    // The end of the media: of its last composition or of its last sample.
    // The output's media duration.
    uint64_t shownEnd() const;
    // Where the input's clock stands at the end of the media, as the
    // input's edits count it (less the origin).
    uint64_t inputEnd() const;
    // The longest duration a media header may state for these samples when
    // none is missing: writers state where they end being decoded, or the
    // span from the first frame shown to the end of the last (with B-frames,
    // past the decode end).
    uint64_t wholeLength() const { return std::max(m_samplesEnd, shownEnd() - std::min(firstShown(), shownEnd())); }
    std::vector<Break> const& breaks() const { return m_breaks; }
    // Edits whose media times are the input's decode times (less the
    // origin, shift included: the input's edits, moved to the flattened
    // media) as edits of the media: input time a long gap leaves out of the
    // media becomes an empty edit, and media a step back shows again is
    // hidden. Without edits the media is shown from 0 to its end (a last
    // edit of duration 0 runs to the end).
    std::vector<EditListEntry> mediaEdits(std::vector<EditListEntry> const& edits, uint32_t movieTimescale,
                                          uint32_t mediaTimescale) const;
    // The earliest composition time before the shift (relative to origin).
    int64_t firstComposition() const { return m_hasComposition ? m_firstComposition : 0; }
    std::vector<Stretch> const& stretches() const { return m_stretches; }
    // Where the first count samples of a stretch end being shown, in media
    // time: its latest composition when they are all of it; for fewer, their
    // decode end with the stretch's lag of composition behind decoding.
    uint64_t shownEndOf(Stretch const& stretch, uint32_t count) const;
    // Placements of the key frames (video tracks) and of the first sample of
    // every later description.
    std::vector<int64_t> const& keyFrames() const { return m_keyFrames; }
    std::vector<int64_t> const& descriptionStarts() const { return m_descriptionStarts; }

    // ---- edit mapping ----
    // The output's edit list (movie timescale; media times in media time). A
    // last edit of duration 0 shows the rest of the media, however long.
    // Without edits the media is shown from media time 0.
    void setEdits(std::vector<EditListEntry> const& edits, uint32_t movieTimescale, uint32_t mediaTimescale);
    // Where a media time is shown (by the first edit that shows it), in
    // units of 1/timescale. A time the edits hide is placed where the edit
    // that shows the media after it begins, or where the edits end.
    uint64_t presentationOf(uint64_t mediaTime, uint32_t timescale) const;
    // Whether presentation time rises with media time: no edit shows media
    // before what an earlier edit showed.
    bool showsMediaInOrder() const;
    // Presentation times where an empty edit that follows shown media ends
    // (a pause), in units of 1/timescale. A leading empty edit (a late
    // start) is not one, nor a trailing one (nothing is shown after it).
    std::vector<uint64_t> pauseEnds(uint32_t timescale) const;
    // The edits of an output that holds the track's samples from media time
    // mediaStart on, and shows presentation time from (units of
    // 1/timescale) at its own 0 up to until: media times count from
    // mediaStart. An edit that ends before until keeps its end; one that
    // reaches until shows the rest of the media the output holds, and has
    // duration 0 here (its duration is given when the output is finished),
    // unless the edits show media out of its order: the output may hold
    // media after the edit's that other edits show, and the edit ends at until.
    // Media the output does not hold (up to mediaEnd) is not shown: an edit
    // ends where the output's media does (its last sample carries no gap).
    // Empty when the output shows all its media from its 0 as it stands.
    std::vector<EditListEntry> editsBetween(uint64_t from, uint64_t until, uint64_t mediaStart, uint32_t timescale,
                                            uint64_t mediaEnd = UINT64_MAX) const;

private:
    // A sample added while samples of unstated duration wait, as it came.
    struct Waiting {
        uint32_t duration;
        bool stated;
        int64_t compositionOffset;
        bool sync;
        bool keepKeyFrames;
        bool opensRun;
        bool opensDescription;
    };
    void wait(Waiting waiting);
    // Gives the waiting samples their durations, up to the input decode
    // time end when known, and adds them.
    void settle(bool endKnown, uint64_t end);
    void take(uint32_t duration, int64_t compositionOffset, bool sync, bool keepKeyFrames);

    Stretch const& stretchOf(uint64_t sample) const;
    // The latest break; before any, the input's clock runs with the media.
    Break const& lastBreak() const { return m_breaks.empty() ? m_lead : m_breaks.back(); }
    // A break where the cursor stands when the input's clock no longer
    // runs with the media there.
    void noteBreak();
    uint64_t decodeTimeOf(uint64_t sample) const;

    struct Span {           // one edit, in presentation order
        uint64_t start;     // presentation, movie timescale
        uint64_t duration;  // movie timescale
        int64_t mediaTime;  // -1: empty
    };
    // The first span that shows a media time, found by bisection over the
    // spans that show media when they show it in its order; null when none
    // does. next: the span that shows the media after it first, or null.
    Span const* spanShowing(uint64_t mediaTime, Span const*& next) const;
    // The first span that may reach presentation time at (units of
    // 1/timescale): every one before it ends before at.
    size_t firstSpanReaching(uint64_t at, uint32_t timescale) const;

    std::vector<Span> m_edits;
    // The indices of the spans that show media, in their order.
    std::vector<size_t> m_mediaSpans;
    // Per span, the latest end (movie timescale) of it and the spans before.
    std::vector<uint64_t> m_reach;
    bool m_inOrder = true;  // see showsMediaInOrder
    uint32_t m_movieTimescale = 0;
    uint32_t m_mediaTimescale = 0;

    std::vector<Stretch> m_stretches;
    std::vector<int64_t> m_keyFrames;
    std::vector<int64_t> m_descriptionStarts;
    std::vector<Break> m_breaks;
    Break m_lead{0, 0};  // the media before the first break
    Cursor m_cursor;
    uint64_t m_samplesEnd = 0;
    uint64_t m_origin = 0;
    bool m_originKnown = false;
    bool m_runPending = true;
    bool m_switchPending = false;
    bool m_hasComposition = false;
    int64_t m_firstComposition = 0;
    int64_t m_compositionEnd = 0;
    uint32_t m_shift = 0;
    std::vector<Waiting> m_waiting;
    std::vector<Waiting> m_held;
    bool m_holding = false;
    uint64_t m_derived = 0;
    uint64_t m_unknown = 0;
};

// Whether the output leaves a track out whatever its samples hold: one
// whose descriptions it cannot hold (of a kind it does not carry, damaged,
// or named by no trak). Known before any of its samples is met, so the
// reading passes them over unread.
inline bool leavesOutTrack(TrackBox const& track) { return !track.isValid(); }

// Whether the output carries a track: one whose descriptions it can hold,
// with samples. Only the times of such tracks decide anything of the output
// (the movie's start and duration, the cuts between chunks, the limits of
// time); a track left out is hidden in every output and decides nothing.
// It reads nothing pass 2 changes, so a chunk's copy of a track answers as
// the model's does.
inline bool carriesTrack(TrackBox const& track, TrackTimeline const& timeline) {
    return !leavesOutTrack(track) && timeline.hasSamples();
}

}  // namespace mp4
}  // namespace orx
