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

}  // namespace

void F4VFlattener::chooseHeaderVersions() {
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    uint64_t longest = 0;
    for (auto const& track : movie.m_tracks) {
        uint64_t const mediaDuration = timelineOf(track->m_tkhd.getTrackID()).shownEnd();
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
        longest = std::max(longest, movieSpan(*track, presented, movieTimescale));
    }
    if (longest > kMax32) {
        movie.m_mvhd.SetVersion(1);
    }
}

TrackTimeline const& F4VFlattener::timelineOf(uint32_t trackId) { return m_timelines[trackId]; }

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
        uint64_t const origin = timeline.origin();
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        std::vector<EditListEntry> edits = elst.m_entries;
        for (size_t i = 0; i < edits.size(); ++i) {
            EditListEntry& edit = edits[i];
            if (edit.media_time == -1) {
                continue;
            }
            // Media times count from the media's first decode time, where
            // the flattened media starts, and move with the composition
            // shift. A time before it (a file cut from a longer stream) has
            // nothing to show before the first frame: the edit starts there.
            uint64_t const mediaTime = uint64_t(edit.media_time) >= origin
                                           ? uint64_t(edit.media_time) - origin + timeline.compositionShift()
                                           : timeline.firstShown();
            edit.media_time = int64_t(mediaTime);
            // A fragmented file's duration 0 means "up to the end of the
            // media", which is known now; in a flat file 0 would show nothing.
            if (edit.segment_duration == 0) {
                uint64_t const end = timeline.inputEnd();
                edit.segment_duration =
                    rescaleTime(end > mediaTime ? end - mediaTime : 0, mediaTimescale, movieTimescale);
                if (i + 1 == edits.size()) {
                    openEnded.insert(trackId);
                }
            }
        }
        elst.replaceEdits(edits);
    }
}

void F4VFlattener::addStartOffsetEdits() {
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    // In 128 bits: a start near the end of its field, rescaled, would
    // saturate and lose its distance to the others.
    auto startOf = [&](TrackBox const& track) {
        uint32_t const mediaTimescale = track.m_mdia.m_mdhd.getDuration().m_timescale;
        return rescaleTimeWide(timelineOf(track.m_tkhd.getTrackID()).origin(), mediaTimescale, movieTimescale);
    };
    // Tracks that end up without samples (none read, or hidden as unusable)
    // place nothing.
    auto placed = [](TrackBox const& track) { return track.m_sampleCount != 0 && track.isValid(); };
    // Only the offsets between the tracks matter: a recording whose tracks
    // all start at the same late time starts at once.
    unsigned __int128 earliest = ~(unsigned __int128)0;
    for (auto const& track : movie.m_tracks) {
        if (placed(*track)) {
            earliest = std::min(earliest, startOf(*track));
        }
    }
    for (auto const& track : movie.m_tracks) {
        EditListBox& elst = track->m_edts.m_elst;
        TrackTimeline const& timeline = timelineOf(track->m_tkhd.getTrackID());
        // An edit list of the input places the track already.
        if (!placed(*track) || elst.GetNumberOfEntries() != 0 ||
            (startOf(*track) <= earliest && timeline.compositionShift() == 0)) {
            continue;
        }
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        // A sample is shown at its decode time plus its offset, counted from
        // the earliest track's start. The media edit starts where the first
        // frame is shown, not at media time 0 where a track with B-frames
        // shows nothing and has no key frame; the empty edit before it is as
        // long as the wait for that frame. Lifted offsets move the media
        // edit, not the frames.
        unsigned __int128 const lateBy = startOf(*track) - std::min(earliest, startOf(*track));
        uint64_t const late = lateBy > UINT64_MAX ? UINT64_MAX : uint64_t(lateBy);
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
        elst.addSample(rescaleTime(end - std::min(mediaTime, end), mediaTimescale, movieTimescale),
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
        if (timeline.breaks().empty() || track->m_sampleCount == 0) {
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
        if (track->m_sampleCount == 0) {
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
    uint64_t longest = 0;
    for (auto const& track : movie.m_tracks) {
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        // Readers end a track at its media duration: it covers the frames
        // shown after their decode end (B-frames) as well. The timeline
        // knows it for every output, whatever part of the track it holds.
        uint64_t const mediaDuration =
            track->m_sampleCount == 0
                ? 0
                : m_splittingManager->chunkShare(int32_t(track->m_tkhd.getTrackID()), m_curFile->m_chunkNumber)
                      .duration();
        track->m_mdia.m_mdhd.setDuration(Mp4Duration(mediaDuration, mediaTimescale));
        EditListBox& elst = track->m_edts.m_elst;
        // An edit that shows the rest of the media lasts as long as what this
        // output holds; any other keeps the end it has.
        if (m_curFile->m_openEndedEdits.count(track->m_tkhd.getTrackID()) != 0 && elst.GetNumberOfEntries() != 0) {
            uint64_t const mediaTime = uint64_t(std::max<int64_t>(elst.m_entries.back().media_time, 0));
            uint64_t const rest = mediaDuration > mediaTime ? mediaDuration - mediaTime : 0;
            elst.UpdateLastSampleDuration(rescaleTime(rest, mediaTimescale, movieTimescale));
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
