// When each track is shown: edit lists carried over from the input, the
// start offsets of tracks that begin later, the durations of the movie, track
// and media headers, and the header versions their values need.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/f4vflattener.h"
#include "engine/timescale.h"

namespace orx {
namespace mp4 {

namespace {

const uint64_t kMax32 = 0xFFFFFFFFull;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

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
        uint64_t const mediaDuration = std::max(track->m_trackLength, presentationOf(*track).end);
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

uint64_t F4VFlattener::trackOrigin(uint32_t trackId) const {
    auto found = m_firstDecodeTime.find(trackId);
    return found == m_firstDecodeTime.end() ? 0 : found->second;
}

F4VFlattener::Presentation F4VFlattener::presentationOf(TrackBox const& track) const {
    uint32_t const trackId = track.m_tkhd.getTrackID();
    Presentation shown;
    auto decoded = m_decodeEnd.find(trackId);
    if (decoded != m_decodeEnd.end() && decoded->second > trackOrigin(trackId)) {
        shown.end = decoded->second - trackOrigin(trackId);
    }
    auto span = m_compositionSpans.find(trackId);
    if (span == m_compositionSpans.end()) {
        return shown;
    }
    int64_t const shift = compositionShift(trackId);
    shown.start = uint64_t(std::max<int64_t>(span->second.first + shift, 0));
    shown.end = std::max(shown.end, uint64_t(std::max<int64_t>(span->second.end + shift, 0)));
    return shown;
}

void F4VFlattener::resolveInputEdits() {
    m_openEndedEdits.clear();
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    for (auto const& track : movie.m_tracks) {
        EditListBox& elst = track->m_edts.m_elst;
        if (elst.GetNumberOfEntries() == 0) {
            continue;
        }
        uint32_t const trackId = track->m_tkhd.getTrackID();
        uint64_t const origin = trackOrigin(trackId);
        Presentation const shown = presentationOf(*track);
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        std::vector<EditListEntry> edits = elst.m_entries;
        for (size_t i = 0; i < edits.size(); ++i) {
            EditListEntry& edit = edits[i];
            if (edit.media_time == -1) {
                continue;
            }
            // Media times count from the media's first decode time, where
            // the flattened media starts. A time before it (a file cut from
            // a longer stream) has nothing to show before the first frame:
            // the edit starts there.
            uint64_t const mediaTime =
                uint64_t(edit.media_time) >= origin ? uint64_t(edit.media_time) - origin : shown.start;
            edit.media_time = int64_t(mediaTime);
            // A fragmented file's duration 0 means "up to the end of the
            // media", which is known now; in a flat file 0 would show nothing.
            if (edit.segment_duration == 0) {
                edit.segment_duration =
                    rescaleTime(shown.end > mediaTime ? shown.end - mediaTime : 0, mediaTimescale, movieTimescale);
                if (i + 1 == edits.size()) {
                    m_openEndedEdits.insert(trackId);
                }
            }
        }
        elst.replaceEdits(edits);
    }
}

void F4VFlattener::addStartOffsetEdits() {
    // Chunk files carry no edit lists, and the splitting takes every empty
    // edit for a cut: split outputs keep each track's own time line.
    if (m_job.m_split) {
        return;
    }
    MovieBox& movie = *m_outputFiles.front()->m_model->m_movieBox;
    uint32_t const movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    auto startOf = [&](TrackBox const& track) {
        return rescaleTime(trackOrigin(track.m_tkhd.getTrackID()), track.m_mdia.m_mdhd.getDuration().m_timescale,
                           movieTimescale);
    };
    // Tracks that end up without samples (none read, or hidden as unusable)
    // place nothing.
    auto placed = [](TrackBox const& track) { return track.m_sampleCount != 0 && track.isValid(); };
    // Only the offsets between the tracks matter: a recording whose tracks
    // all start at the same late time starts at once.
    uint64_t earliest = UINT64_MAX;
    for (auto const& track : movie.m_tracks) {
        if (placed(*track)) {
            earliest = std::min(earliest, startOf(*track));
        }
    }
    for (auto const& track : movie.m_tracks) {
        EditListBox& elst = track->m_edts.m_elst;
        // An edit list of the input places the track already.
        if (!placed(*track) || elst.GetNumberOfEntries() != 0 || startOf(*track) <= earliest) {
            continue;
        }
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        Presentation const shown = presentationOf(*track);
        // The media edit starts where the first frame is shown, not at media
        // time 0 where a track with B-frames shows nothing and has no key
        // frame; the empty edit is as much longer, so no frame moves.
        uint64_t const lead = saturatingAdd(startOf(*track) - earliest,
                                            rescaleTime(shown.start, mediaTimescale, movieTimescale));
        elst.SetMaxNumberOfEntries(2);
        elst.addSample(lead, -1, 1, 0);
        elst.addSample(rescaleTime(shown.end - std::min(shown.start, shown.end), mediaTimescale, movieTimescale),
                       int64_t(shown.start), 1, 0);
        m_openEndedEdits.insert(track->m_tkhd.getTrackID());
    }
}

void F4VFlattener::updateDuration() {
    MovieBox& movie = *m_curFile->m_model->m_movieBox;
    uint32_t movieTimescale = movie.m_mvhd.getDuration().m_timescale;
    uint64_t longest = 0;
    for (auto const& track : movie.m_tracks) {
        uint32_t const mediaTimescale = track->m_mdia.m_mdhd.getDuration().m_timescale;
        // Readers end a track at its media duration: it covers the frames
        // shown after their decode end (B-frames) as well.
        uint64_t const mediaDuration = std::max(track->m_trackLength, track->m_presentationEnd);
        track->m_mdia.m_mdhd.setDuration(Mp4Duration(mediaDuration, mediaTimescale));
        EditListBox& elst = track->m_edts.m_elst;
        if (m_openEndedEdits.count(track->m_tkhd.getTrackID()) != 0 && elst.GetNumberOfEntries() != 0) {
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
