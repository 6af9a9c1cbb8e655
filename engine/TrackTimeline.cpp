#include "engine/TrackTimeline.h"

#include <algorithm>

#include "engine/timescale.h"

namespace orx {
namespace mp4 {

namespace {

// Far beyond any real media; keeps sums of times and offsets within 64 bits.
const uint64_t kTimeLimit = uint64_t(1) << 62;

int64_t bounded(uint64_t time) { return int64_t(std::min(time, kTimeLimit)); }

}  // namespace

void TrackTimeline::reachDecodeTime(uint64_t inputDecodeTime) {
    if (!m_originKnown) {
        m_origin = inputDecodeTime;
        m_originKnown = true;
        return;
    }
    uint64_t const dropped = m_cursor.dropped;
    reach(m_cursor, inputDecodeTime);
    if (m_cursor.dropped != dropped) {
        if (!m_longGaps.empty() && m_longGaps.back().at == m_cursor.decode) {
            m_longGaps.back().excess += m_cursor.dropped - dropped;
        } else {
            m_longGaps.push_back(LongGap{m_cursor.decode, m_cursor.dropped - dropped});
        }
    }
}

uint64_t TrackTimeline::reach(Cursor& cursor, uint64_t inputDecodeTime) const {
    // A decode time behind the samples cannot shorten what is written.
    uint64_t const reached = cursor.decode + cursor.dropped;
    if (inputDecodeTime < m_origin || inputDecodeTime - m_origin <= reached) {
        return 0;
    }
    uint64_t const gap = inputDecodeTime - m_origin - reached;
    uint64_t const room = cursor.started ? UINT32_MAX - std::min<uint64_t>(cursor.lastDelta, UINT32_MAX) : 0;
    uint64_t const carried = std::min(gap, room);
    cursor.decode += carried;
    cursor.lastDelta += carried;
    cursor.dropped += gap - carried;
    return carried;
}

int64_t TrackTimeline::place(Cursor& cursor, uint32_t duration, int64_t compositionOffset, bool sync) const {
    if (sync) {
        cursor.anchorOffset = compositionOffset;
    }
    int64_t const placement = std::max(bounded(cursor.decode) + cursor.anchorOffset, cursor.lastPlacement);
    cursor.lastPlacement = placement;
    cursor.decode += duration;
    cursor.lastDelta = duration;
    cursor.started = true;
    return placement;
}

void TrackTimeline::addSample(uint32_t duration, int64_t compositionOffset, bool sync, bool keepKeyFrames) {
    m_originKnown = true;
    uint64_t const decode = m_cursor.decode;
    int64_t const placement = place(m_cursor, duration, compositionOffset, sync);
    int64_t const delay = placement - bounded(decode);
    bool extends = false;
    if (!m_stretches.empty() && !m_runPending) {
        Stretch const& last = m_stretches.back();
        extends = last.duration == duration && last.delay == delay && last.count != UINT32_MAX &&
                  last.decodeTime(last.count) == decode;
    }
    if (extends) {
        ++m_stretches.back().count;
    } else {
        m_stretches.push_back(Stretch{decode, duration, 1, delay, m_runPending});
    }
    m_runPending = false;
    if (m_switchPending) {
        m_descriptionStarts.push_back(placement);
        m_switchPending = false;
    }
    if (keepKeyFrames && sync) {
        m_keyFrames.push_back(placement);
    }
    int64_t const composition = bounded(decode) + compositionOffset;
    if (!m_hasComposition) {
        m_firstComposition = composition;
        m_compositionEnd = composition + duration;
        m_hasComposition = true;
    }
    m_firstComposition = std::min(m_firstComposition, composition);
    m_compositionEnd = std::max(m_compositionEnd, composition + int64_t(duration));
    if (compositionOffset < 0) {
        m_shift = std::max(m_shift, uint32_t(std::min<int64_t>(-compositionOffset, UINT32_MAX)));
    }
}

uint64_t TrackTimeline::mediaTimeOf(int64_t composition) const {
    return uint64_t(std::max<int64_t>(composition + int64_t(m_shift), 0));
}

uint64_t TrackTimeline::firstShown() const { return m_hasComposition ? mediaTimeOf(m_firstComposition) : 0; }

uint64_t TrackTimeline::shownEnd() const {
    uint64_t const end = m_hasComposition ? mediaTimeOf(m_compositionEnd) : 0;
    return std::max(end, m_cursor.decode);
}

std::vector<EditListEntry> TrackTimeline::carryLongGaps(std::vector<EditListEntry> const& edits,
                                                        uint32_t movieTimescale, uint32_t mediaTimescale) const {
    if (m_longGaps.empty()) {
        return edits;
    }
    std::vector<EditListEntry> whole = edits;
    if (whole.empty()) {
        whole.push_back(EditListEntry{0, 0, 1, 0});
    }
    // Each long gap in the time the edits count: [from, from + excess).
    struct Hole {
        uint64_t from;
        uint64_t excess;
    };
    std::vector<Hole> holes;
    uint64_t before = 0;
    for (LongGap const& gap : m_longGaps) {
        holes.push_back(Hole{gap.at + before, gap.excess});
        before += gap.excess;
    }
    auto inMedia = [&](uint64_t time) {
        uint64_t left = 0;
        for (Hole const& hole : holes) {
            if (time >= hole.from + hole.excess) {
                left += hole.excess;
            } else if (time > hole.from) {
                left += time - hole.from;
            }
        }
        return time - left;
    };
    auto toMovie = [&](uint64_t media) { return rescaleTime(media, mediaTimescale, movieTimescale); };
    std::vector<EditListEntry> out;
    for (size_t i = 0; i < whole.size(); ++i) {
        EditListEntry const& edit = whole[i];
        bool const open = edit.segment_duration == 0 && i + 1 == whole.size();
        if (edit.media_time < 0) {
            out.push_back(edit);
            continue;
        }
        uint64_t const start = uint64_t(edit.media_time);
        uint64_t const end =
            open ? UINT64_MAX : start + rescaleTime(edit.segment_duration, movieTimescale, mediaTimescale);
        uint64_t at = start;
        for (Hole const& hole : holes) {
            if (hole.from + hole.excess <= at || hole.from >= end) {
                continue;
            }
            // The media before the hole is rounded down, so that it never
            // shows the first sample after the hole; the hole makes up for it.
            uint64_t shown = 0;
            if (hole.from > at) {
                shown = uint64_t((unsigned __int128)(hole.from - at) * movieTimescale / std::max(mediaTimescale, 1u));
                out.push_back(EditListEntry{shown, int64_t(inMedia(at)), 1, 0});
            }
            uint64_t const holeEnd = std::min(end, hole.from + hole.excess);
            out.push_back(EditListEntry{toMovie(holeEnd - std::min(at, hole.from)) - shown, -1, 1, 0});
            at = hole.from + hole.excess;
        }
        if (at < end) {
            out.push_back(EditListEntry{open ? 0 : toMovie(end - at), int64_t(inMedia(at)), 1, 0});
        }
    }
    return out;
}

void TrackTimeline::setEdits(std::vector<EditListEntry> const& edits, uint32_t movieTimescale,
                             uint32_t mediaTimescale) {
    m_movieTimescale = movieTimescale;
    m_mediaTimescale = mediaTimescale;
    m_edits.clear();
    uint64_t start = 0;
    for (EditListEntry const& edit : edits) {
        m_edits.push_back(Span{start, edit.segment_duration, edit.media_time});
        start += std::min(edit.segment_duration, kTimeLimit);
    }
    // Without an edit list the media is shown as it stands, to its end.
    if (m_edits.empty()) {
        m_edits.push_back(Span{0, 0, 0});
    }
}

uint64_t TrackTimeline::presentationOf(uint64_t mediaTime, uint32_t timescale) const {
    // A track the output does not describe has no edits: its media as it stands.
    if (m_edits.empty()) {
        return rescaleTime(mediaTime, m_mediaTimescale, timescale);
    }
    for (size_t i = 0; i < m_edits.size(); ++i) {
        Span const& span = m_edits[i];
        if (span.mediaTime < 0) {
            continue;
        }
        uint64_t const mediaStart = uint64_t(span.mediaTime);
        uint64_t const startThere = rescaleTime(span.start, m_movieTimescale, timescale);
        if (mediaTime < mediaStart) {
            return startThere;
        }
        bool const last = i + 1 == m_edits.size();
        bool const open = last && span.duration == 0;
        uint64_t const length = rescaleTime(span.duration, m_movieTimescale, m_mediaTimescale);
        if (open || mediaTime - mediaStart < length) {
            return startThere + rescaleTime(mediaTime - mediaStart, m_mediaTimescale, timescale);
        }
    }
    // Media beyond the edits is not shown: it is placed where the edits end.
    return rescaleTime(m_edits.back().start + m_edits.back().duration, m_movieTimescale, timescale);
}

std::vector<uint64_t> TrackTimeline::pauseEnds(uint32_t timescale) const {
    std::vector<uint64_t> ends;
    bool shown = false;
    for (size_t i = 0; i < m_edits.size(); ++i) {
        Span const& span = m_edits[i];
        if (span.mediaTime >= 0) {
            shown = true;
        } else if (shown && span.duration != 0 && i + 1 < m_edits.size()) {
            ends.push_back(rescaleTime(span.start + span.duration, m_movieTimescale, timescale));
        }
    }
    return ends;
}

std::vector<EditListEntry> TrackTimeline::editsBetween(uint64_t from, uint64_t until, uint64_t mediaStart,
                                                       uint32_t timescale) const {
    std::vector<EditListEntry> out;
    auto add = [&](uint64_t duration, int64_t mediaTime) { out.push_back(EditListEntry{duration, mediaTime, 1, 0}); };
    for (size_t i = 0; i < m_edits.size(); ++i) {
        Span const& span = m_edits[i];
        uint64_t const start = rescaleTime(span.start, m_movieTimescale, timescale);
        if (start >= until) {
            break;
        }
        bool const toMediaEnd = i + 1 == m_edits.size() && span.duration == 0;
        uint64_t const end =
            toMediaEnd ? UINT64_MAX : rescaleTime(span.start + span.duration, m_movieTimescale, timescale);
        // An edit that reaches the output's end shows all the media the
        // output holds: its duration is given when the output is finished.
        // One that ends right at the output's end keeps its end when the
        // input shows nothing of the media after it there (the next edit
        // shows other media or none, or there is no next edit), as the
        // samples after its end that the output holds are hidden in the input.
        bool const hidesWhatFollows =
            i + 1 == m_edits.size()
                ? !toMediaEnd
                : span.mediaTime < 0 ||
                      m_edits[i + 1].mediaTime !=
                          span.mediaTime + int64_t(rescaleTime(span.duration, m_movieTimescale, m_mediaTimescale));
        bool const open = end > until || (end == until && !hidesWhatFollows);
        if (!open && end <= from) {
            continue;
        }
        uint64_t const clipped = std::max(start, from);
        uint64_t const duration = open ? 0 : rescaleTime(end - clipped, timescale, m_movieTimescale);
        if (!open && duration == 0) {
            continue;
        }
        if (span.mediaTime < 0) {
            if (!open) {
                add(duration, -1);
            }
            continue;
        }
        uint64_t const shownFrom = uint64_t(span.mediaTime) + rescaleTime(clipped - start, timescale, m_mediaTimescale);
        if (shownFrom >= mediaStart) {
            add(duration, int64_t(shownFrom - mediaStart));
            continue;
        }
        // The output's media begins after this point: nothing is shown until
        // its first sample.
        uint64_t const blank = rescaleTime(mediaStart - shownFrom, m_mediaTimescale, m_movieTimescale);
        if (!open && blank >= duration) {
            add(duration, -1);
            continue;
        }
        if (blank != 0) {
            add(blank, -1);
        }
        add(open ? 0 : duration - blank, 0);
    }
    // A trailing pause shows nothing of this output.
    while (!out.empty() && out.back().media_time < 0) {
        out.pop_back();
    }
    // One edit from media time 0 to the end shows the media as it stands.
    if (out.size() == 1 && out.front().media_time == 0 && out.front().segment_duration == 0) {
        out.clear();
    }
    return out;
}

}  // namespace mp4
}  // namespace orx
