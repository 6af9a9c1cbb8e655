// When each track is shown: edit lists carried over from the input, the
// start offsets of tracks that begin later, the durations of the movie, track
// and media headers, and the header versions their values need.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/splittingmanager.h"
#include "engine/timescale.h"

namespace orx {
namespace mp4 {

namespace {

const uint64_t kMax32 = 0xFFFFFFFFull;

// The start of a track whose edits show none of its media.
const unsigned __int128 kShowsNothing = ~(unsigned __int128)0;

// The track header's duration: the sum of the edits when there are any,
// else the media's duration in the movie timescale.
uint64_t presentedDuration(TrackBox const& track, uint64_t mediaDuration, uint32_t movieTimescale) {
    EditListBox const& elst = track.m_edts.m_elst;
    if (elst.GetNumberOfEntries() != 0) {
        return elst.GetTotalDuration();
    }
    return rescaleTime(mediaDuration, track.m_mdia.m_mdhd.getDuration().m_timescale, movieTimescale);
}

// How long the movie lasts for one track: its presentation, or further when
// an edit starts its media later than it presents it (a hidden lead-in or
// composition delay). Some readers stop every track's media where the movie
// ends, counted in media time; the end of such an edit would be cut off.
uint64_t movieSpan(TrackBox const& track, uint64_t presented, uint32_t movieTimescale) {
    uint64_t span = presented;
    uint64_t start = 0;
    for (EditListEntry const& edit : track.m_edts.m_elst.m_entries) {
        if (edit.media_time > 0) {
            uint64_t const mediaStart =
                rescaleTime(uint64_t(edit.media_time), track.m_mdia.m_mdhd.getDuration().m_timescale, movieTimescale);
            if (mediaStart > start) span = std::max(span, saturatingAdd(mediaStart, edit.segment_duration));
        }
        start = saturatingAdd(start, edit.segment_duration);
    }
    return span;
}

// Where an input edit (media times: the input's decode times) starts in the
// flattened media, which starts at the track's first decode time and whose
// offsets carry the composition shift. An edit that starts before the
// media (the track's first decode time is late) shows nothing until its
// first frame: it starts there, after a wait (movie timescale) that keeps
// the track's start against the others; one that ends before then shows
// nothing at all.
struct FlattenedStart {
    uint64_t mediaTime;
    uint64_t wait;
    bool showsNothing;
};
FlattenedStart flattenedStart(EditListEntry const& edit, TrackTimeline const& timeline, uint32_t mediaTimescale,
                              uint32_t movieTimescale) {
    uint64_t const inputTime = uint64_t(edit.media_time);
    uint64_t const origin = timeline.origin();
    uint64_t const shift = timeline.compositionShift();
    if (inputTime >= origin) {
        return {inputTime - origin + shift, 0, false};
    }
    if (origin - inputTime <= shift) {
        return {shift - (origin - inputTime), 0, false};
    }
    uint64_t const shown = timeline.firstShown();
    uint64_t const wait = rescaleTime(saturatingAdd(origin - inputTime - shift, shown), mediaTimescale, movieTimescale);
    return {shown, wait, edit.segment_duration != 0 && edit.segment_duration <= wait};
}

// A writer that lists the first samples in the movie box, and carries the
// rest in fragments, may write an edit for those samples alone and rewrite
// it when it finishes: a recording cut before then keeps it. A last edit
// that ends where those samples end (within the movie's tick, rounded
// either way), in a track whose fragments carry more, is such an edit.
bool endsWithListedSamples(EditListEntry const& edit, MovieBoxSamples const& listed, uint64_t trackSamples,
                           uint32_t mediaTimescale, uint32_t movieTimescale) {
    if (!listed.counted || listed.cutShort || trackSamples <= listed.sampleCount || edit.media_time < 0 ||
        edit.segment_duration == 0 || uint64_t(edit.media_time) >= listed.shownEnd) {
        return false;
    }
    uint64_t const length = listed.shownEnd - uint64_t(edit.media_time);
    uint64_t const longest = editLengthToMediaEnd(length, mediaTimescale, movieTimescale);
    uint64_t const shortest = editLengthRoundedDown(length, mediaTimescale, movieTimescale);
    return edit.segment_duration >= shortest && edit.segment_duration <= longest;
}

}  // namespace

void F4VFlattener::chooseHeaderVersions() {
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    uint64_t longest = 0;
    for (auto const& track : movie.m_tracks) {
        uint64_t const mediaDuration = timelineOf(track->m_tkhd.getTrackID()).samplesEnd();
        uint64_t const presented = presentedDuration(*track, mediaDuration, movieTimescale);
        if (mediaDuration > kMax32) {
            track->m_mdia.m_mdhd.SetVersion(1);
        }
        if (presented > kMax32) {
            track->m_tkhd.SetVersion(1);
        }
        // The short form would cut off the high bits of a long edit.
        EditListBox& elst = track->m_edts.m_elst;
        for (auto const& edit : elst.m_entries) {
            if (edit.segment_duration > kMax32 || edit.media_time > INT32_MAX || edit.media_time < INT32_MIN) {
                elst.SetVersion(1);
                break;
            }
        }
        if (carries(*track)) {
            longest = std::max(longest, movieSpan(*track, presented, movieTimescale));
        }
    }
    if (longest > kMax32) {
        movie.m_mvhd.SetVersion(1);
    }
}

TrackTimeline const& F4VFlattener::timelineOf(uint32_t trackId) { return m_timelines[trackId]; }

bool F4VFlattener::carries(TrackBox const& track) { return carriesTrack(track, timelineOf(track.m_tkhd.getTrackID())); }

void F4VFlattener::mapTimelinesThroughEdits() {
    OutputF4VFile const& flat = *m_outputFiles.front();
    MovieBox& movie = *flat.m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    for (auto const& track : movie.m_tracks) {
        uint32_t const trackId = track->m_tkhd.getTrackID();
        std::vector<EditListEntry> edits = track->m_edts.m_elst.m_entries;
        if (!edits.empty() && flat.m_openEndedEdits.count(trackId) != 0) {
            edits.back().segment_duration = 0;
        }
        m_timelines[trackId].setEdits(edits, movieTimescale, track->m_mdia.m_mdhd.getDuration().m_timescale);
    }
}

void F4VFlattener::resolveInputEdits() {
    std::set<uint32_t>& openEnded = m_outputFiles.front()->m_openEndedEdits;
    openEnded.clear();
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    for (auto const& track : movie.m_tracks) {
        EditListBox& elst = track->m_edts.m_elst;
        if (elst.GetNumberOfEntries() == 0) {
            continue;
        }
        uint32_t const trackId = track->m_tkhd.getTrackID();
        TrackTimeline const& timeline = timelineOf(trackId);
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        std::vector<EditListEntry> edits = elst.m_entries;
        auto const listed = m_movieBoxSamples.find(trackId);
        for (size_t i = 0; i < edits.size(); ++i) {
            EditListEntry& edit = edits[i];
            if (edit.media_time == -1) {
                continue;
            }
            EditListEntry const input = edit;
            FlattenedStart const start = flattenedStart(edit, timeline, mediaTimescale, movieTimescale);
            uint64_t const blank = start.wait;
            uint64_t const mediaTime = start.mediaTime;
            if (start.showsNothing) {
                edit.media_time = -1;
                continue;
            }
            edit.media_time = int64_t(mediaTime);
            // A fragmented file's duration 0 means "up to the end of the
            // media", which is known now; in a flat file 0 would show nothing.
            // So does the edit an unfinished writer left for the samples of
            // its movie box. A last edit that lasts past the media's end (a
            // recording cut short) shows nothing there: it ends with the media.
            uint64_t const end = timeline.inputEnd();
            uint64_t const rest =
                editLengthToMediaEnd(end > mediaTime ? end - mediaTime : 0, mediaTimescale, movieTimescale);
            bool const unfinished = i + 1 == edits.size() && listed != m_movieBoxSamples.end() &&
                                    endsWithListedSamples(input, listed->second, track->m_sampleCount,
                                                          mediaTimescale, movieTimescale);
            if (edit.segment_duration == 0 || unfinished) {
                edit.segment_duration = rest;
                if (i + 1 == edits.size()) {
                    openEnded.insert(trackId);
                }
            } else {
                edit.segment_duration -= blank;
                if (i + 1 == edits.size() && rest != 0) {
                    edit.segment_duration = std::min(edit.segment_duration, rest);
                }
            }
            if (blank != 0) {
                edits.insert(edits.begin() + long(i), EditListEntry{blank, -1, 1, 0});
                ++i;
            }
        }
        elst.replaceEdits(edits);
    }
}

unsigned __int128 F4VFlattener::lateStartOf(TrackBox const& track) {
    uint32_t const movieTimescale = m_outputFiles.front()->m_model->m_movieBox->m_mvhd.getDuration().m_timescale;
    uint32_t const mediaTimescale = track.m_mdia.m_mdhd.getDuration().m_timescale;
    TrackTimeline const& timeline = timelineOf(track.m_tkhd.getTrackID());
    EditListBox const& elst = track.m_edts.m_elst;
    if (elst.GetNumberOfEntries() == 0) {
        return rescaleTimeWide(timeline.origin(), mediaTimescale, movieTimescale);
    }
    // The input's own empty edits are not counted: they are the track's to
    // keep. An edit that ends before its media starts waits all its length.
    unsigned __int128 waited = 0;
    for (EditListEntry const& edit : elst.m_entries) {
        if (edit.media_time == -1) {
            continue;
        }
        FlattenedStart const start = flattenedStart(edit, timeline, mediaTimescale, movieTimescale);
        if (!start.showsNothing) {
            return waited + start.wait;
        }
        waited += edit.segment_duration;
    }
    return kShowsNothing;
}

unsigned __int128 F4VFlattener::movieStart() {
    unsigned __int128 earliest = kShowsNothing;
    for (auto const& track : m_outputFiles.front()->m_model->m_movieBox->m_tracks) {
        if (carries(*track)) {
            earliest = std::min(earliest, lateStartOf(*track));
        }
    }
    return earliest == kShowsNothing ? 0 : earliest;
}

void F4VFlattener::addStartOffsetEdits(unsigned __int128 movieStart) {
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    for (auto const& track : movie.m_tracks) {
        EditListBox& elst = track->m_edts.m_elst;
        bool const edited = elst.GetNumberOfEntries() != 0;
        auto const media = std::find_if(elst.m_entries.begin(), elst.m_entries.end(),
                                        [](EditListEntry const& edit) { return edit.media_time != -1; });
        if (!carries(*track) || (edited && media == elst.m_entries.end())) {
            continue;
        }
        TrackTimeline const& timeline = timelineOf(track->m_tkhd.getTrackID());
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        // Where the track starts in the input: after the empty edits that
        // lead its edits (made to fit the flattened media), or at its first
        // decode time.
        unsigned __int128 own = 0;
        for (auto edit = elst.m_entries.begin(); edit != media; ++edit) {
            own += edit->segment_duration;
        }
        if (!edited) {
            own = rescaleTimeWide(timeline.origin(), mediaTimescale, movieTimescale);
        }
        unsigned __int128 const lateBy = own - std::min(movieStart, own);
        uint64_t const late = lateBy > UINT64_MAX ? UINT64_MAX : uint64_t(lateBy);
        if (edited) {
            // The input's edits place the track already, from the input's
            // start: the empty edits that lead them become one that waits
            // from the movie's start.
            std::vector<EditListEntry> edits(media, elst.m_entries.end());
            if (late != 0) {
                edits.insert(edits.begin(), EditListEntry{late, -1, 1, 0});
            }
            elst.replaceEdits(edits);
            continue;
        }
        // Without edits a track is shown from media time 0 to its media's
        // end: one whose frames are shown after that end (B-frames) needs
        // an edit to show them, as readers end it there.
        if (late == 0 && timeline.compositionShift() == 0 && timeline.shownEnd() <= timeline.samplesEnd()) {
            continue;
        }
        // A sample is shown at its decode time plus its offset, counted from
        // the movie's start. The media edit starts where the first
        // frame is shown, not at media time 0 where a track with B-frames
        // shows nothing and has no key frame; the empty edit before it is as
        // long as the wait for that frame. Lifted offsets move the media
        // edit, not the frames.
        int64_t const first = timeline.firstComposition();
        uint64_t const firstMagnitude =
            rescaleTime(uint64_t(first < 0 ? -first : first), mediaTimescale, movieTimescale);
        uint64_t lead = 0;
        uint64_t mediaTime = timeline.firstShown();
        if (first >= 0) {
            lead = saturatingAdd(late, firstMagnitude);
        } else if (late > firstMagnitude) {
            lead = late - firstMagnitude;
        } else {
            // Frames before the movie's start are not shown.
            mediaTime = timeline.mediaTimeOf(-int64_t(rescaleTime(late, movieTimescale, mediaTimescale)));
        }
        uint64_t const end = timeline.inputEnd();
        elst.SetMaxNumberOfEntries(2);
        if (lead != 0) {
            elst.addSample(lead, -1, 1, 0);
        }
        elst.addSample(editLengthToMediaEnd(end - std::min(mediaTime, end), mediaTimescale, movieTimescale),
                       int64_t(mediaTime), 1, 0);
        m_outputFiles.front()->m_openEndedEdits.insert(track->m_tkhd.getTrackID());
    }
}

void F4VFlattener::fitEditsToBreaks() {
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    for (auto const& track : movie.m_tracks) {
        uint32_t const trackId = track->m_tkhd.getTrackID();
        TrackTimeline const& timeline = timelineOf(trackId);
        if (timeline.breaks().empty() || !carries(*track)) {
            continue;
        }
        EditListBox& elst = track->m_edts.m_elst;
        // Without edits of its own the track shows its media to the end.
        if (elst.GetNumberOfEntries() == 0) {
            m_outputFiles.front()->m_openEndedEdits.insert(trackId);
        }
        elst.replaceEdits(
            timeline.mediaEdits(elst.m_entries, movieTimescale, track->m_mdia.m_mdhd.getDuration().m_timescale));
    }
}

void F4VFlattener::refuseTimesOutOfReach() {
    // Players count time in nanoseconds in 63 bits (292 years), and sum
    // durations in their timescales: 2^32 seconds leaves room for both.
    uint64_t const kLongestSeconds = uint64_t(1) << 32;
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    for (auto const& track : movie.m_tracks) {
        if (!carries(*track)) {
            continue;
        }
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        TrackTimeline const& timeline = timelineOf(track->m_tkhd.getTrackID());
        // Summed here without wrapping: the edits may be ages long.
        uint64_t edited = 0;
        for (EditListEntry const& edit : track->m_edts.m_elst.m_entries) {
            edited = saturatingAdd(edited, edit.segment_duration);
        }
        uint64_t const presented = std::max(edited, presentedDuration(*track, timeline.shownEnd(), movieTimescale));
        if (rescaleTime(movieSpan(*track, presented, movieTimescale), movieTimescale, 1) > kLongestSeconds ||
            rescaleTime(timeline.inputEnd(), mediaTimescale, 1) > kLongestSeconds) {
            orx::streams::fail(orx::streams::PARSE_TIMES_OUT_OF_REACH);
        }
    }
}

void F4VFlattener::updateDuration() {
    MovieBox& movie = *m_curFile->m_model->m_movieBox;
    uint32_t movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    // The media's and the track's durations are what readers count again
    // from the samples and the edits: the media's the sum of its samples',
    // the track's the sum of its edits (or its media's). The movie's is its
    // longest track's, or the end of an edit's media past it (movieSpan).
    uint64_t longest = 0;
    for (auto const& track : movie.m_tracks) {
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        // The timeline knows the share of every output, whatever part of the
        // track it holds.
        ChunkShare const share =
            track->m_sampleCount == 0
                ? ChunkShare()
                : m_splittingManager->chunkShare(int32_t(track->m_tkhd.getTrackID()), m_curFile->m_chunkNumber);
        uint64_t const mediaDuration = share.duration();
        track->m_mdia.m_mdhd.setDuration(Mp4Duration(mediaDuration, mediaTimescale));
        EditListBox& elst = track->m_edts.m_elst;
        // An edit that shows the rest of the media lasts until the last frame
        // this output holds ends being shown (B-frames end after their decode
        // end); any other keeps the end it has.
        if (m_curFile->m_openEndedEdits.count(track->m_tkhd.getTrackID()) != 0 && elst.GetNumberOfEntries() != 0) {
            uint64_t const mediaTime = uint64_t(std::max<int64_t>(elst.m_entries.back().media_time, 0));
            uint64_t const shown = share.shownDuration();
            uint64_t const rest = shown > mediaTime ? shown - mediaTime : 0;
            elst.UpdateLastSampleDuration(editLengthToMediaEnd(rest, mediaTimescale, movieTimescale));
        }
        // A track without samples here shows nothing, whatever its edits say.
        uint64_t const presented =
            track->m_sampleCount == 0 ? 0 : presentedDuration(*track, mediaDuration, movieTimescale);
        track->m_tkhd.setDuration(presented);
        if (track->m_sampleCount != 0) {
            longest = std::max(longest, movieSpan(*track, presented, movieTimescale));
        }
    }
    movie.m_mvhd.setDuration(Mp4Duration(longest, movieTimescale));
}

}  // namespace mp4
}  // namespace orx
