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

bool TrackTimeline::reachDecodeTime(uint64_t inputDecodeTime) {
    settle(true, inputDecodeTime);
    if (!m_originKnown) {
        m_origin = inputDecodeTime;
        m_originKnown = true;
        return false;
    }
    uint64_t const before = m_cursor.inputAt;
    reach(m_cursor, inputDecodeTime);
    noteBreak();
    return m_cursor.started && m_cursor.inputAt < before;
}

bool TrackTimeline::stepsBackTo(uint64_t inputDecodeTime) const {
    if (!m_originKnown || !m_cursor.started) return false;
    Cursor cursor = m_cursor;
    reach(cursor, inputDecodeTime);
    return cursor.inputAt < m_cursor.inputAt;
}

void TrackTimeline::noteBreak() {
    // Where the input's clock would stand had it run with the media.
    Break const& last = lastBreak();
    uint64_t const running = saturatingAdd(last.inputTime, m_cursor.decode - last.at);
    if (m_cursor.inputAt == running) {
        return;
    }
    if (!m_breaks.empty() && m_breaks.back().at == m_cursor.decode) {
        m_breaks.back().inputTime = m_cursor.inputAt;
    } else {
        m_breaks.push_back(Break{m_cursor.decode, m_cursor.inputAt});
    }
}

void TrackTimeline::reach(Cursor& cursor, uint64_t inputDecodeTime) const {
    // A time before the origin is taken as the origin.
    uint64_t const reached = inputDecodeTime > m_origin ? inputDecodeTime - m_origin : 0;
    if (reached < cursor.inputAt) {
        // A step back lengthens nothing: the samples after it keep their times.
        cursor.inputAt = reached;
        return;
    }
    uint64_t const gap = reached - cursor.inputAt;
    uint64_t const room = cursor.started ? kLongestDuration - std::min(cursor.lastDelta, kLongestDuration) : 0;
    uint64_t const carried = std::min(gap, room);
    cursor.decode += carried;
    cursor.lastDelta += carried;
    cursor.inputAt = reached;
}

int64_t TrackTimeline::place(Cursor& cursor, uint32_t duration, int64_t compositionOffset, bool sync) const {
    if (sync) {
        cursor.anchorOffset = compositionOffset;
    }
    int64_t const placement = std::max(bounded(cursor.decode) + cursor.anchorOffset, cursor.lastPlacement);
    cursor.lastPlacement = placement;
    cursor.decode += writable(duration);
    cursor.inputAt = saturatingAdd(cursor.inputAt, duration);
    cursor.lastDelta = writable(duration);
    ++cursor.samples;
    cursor.started = true;
    return placement;
}

void TrackTimeline::addSample(uint32_t duration, int64_t compositionOffset, bool sync, bool keepKeyFrames) {
    if (m_waiting.empty() && !m_holding) {
        take(duration, compositionOffset, sync, keepKeyFrames);
    } else {
        wait(Waiting{duration, true, compositionOffset, sync, keepKeyFrames, false, false});
    }
}

void TrackTimeline::addSampleOfUnstatedDuration(int64_t compositionOffset, bool sync, bool keepKeyFrames) {
    // The first decode time after the samples is measured from the origin;
    // held, they may come after the first one.
    m_originKnown = m_originKnown || !m_holding;
    wait(Waiting{0, false, compositionOffset, sync, keepKeyFrames, false, false});
}

void TrackTimeline::wait(Waiting waiting) {
    // A run or a description begins at the sample that came after the call,
    // which is placed later: the call is kept with it.
    waiting.opensRun = m_runPending;
    waiting.opensDescription = m_switchPending;
    m_runPending = false;
    m_switchPending = false;
    (m_holding ? m_held : m_waiting).push_back(waiting);
}

void TrackTimeline::releaseSamples() {
    m_holding = false;
    std::vector<Waiting> held;
    held.swap(m_held);
    bool const runPending = m_runPending;
    bool const switchPending = m_switchPending;
    for (Waiting const& sample : held) {
        m_runPending = sample.opensRun;
        m_switchPending = sample.opensDescription;
        if (sample.stated) {
            addSample(sample.duration, sample.compositionOffset, sample.sync, sample.keepKeyFrames);
        } else {
            addSampleOfUnstatedDuration(sample.compositionOffset, sample.sync, sample.keepKeyFrames);
        }
    }
    m_runPending = m_runPending || runPending;
    m_switchPending = m_switchPending || switchPending;
}

void TrackTimeline::settle(bool endKnown, uint64_t end) {
    if (m_waiting.empty()) return;
    uint64_t stated = 0;
    uint64_t unstated = 0;
    for (Waiting const& waiting : m_waiting) {
        stated += waiting.duration;
        unstated += waiting.stated ? 0 : 1;
    }
    uint64_t const reached = end > m_origin ? end - m_origin : 0;
    uint64_t const span = endKnown && reached > m_cursor.inputAt ? reached - m_cursor.inputAt : 0;
    uint64_t const left = span > stated ? span - stated : 0;
    // Shared evenly, the last one taking what the division leaves.
    uint64_t const each = std::min(left / unstated, kLongestDuration);
    uint64_t const last = std::min(left - each * (unstated - 1), kLongestDuration);
    (each != 0 ? m_derived : m_unknown) += unstated;
    // What the calls before the next sample asked stays asked.
    bool const runPending = m_runPending;
    bool const switchPending = m_switchPending;
    std::vector<Waiting> waiting;
    waiting.swap(m_waiting);
    uint64_t seen = 0;
    for (Waiting const& sample : waiting) {
        uint32_t duration = sample.duration;
        if (!sample.stated) duration = uint32_t(each == 0 ? 0 : ++seen == unstated ? last : each);
        m_runPending = sample.opensRun;
        m_switchPending = sample.opensDescription;
        take(duration, sample.compositionOffset, sample.sync, sample.keepKeyFrames);
    }
    m_runPending = m_runPending || runPending;
    m_switchPending = m_switchPending || switchPending;
}

void TrackTimeline::take(uint32_t duration, int64_t compositionOffset, bool sync, bool keepKeyFrames) {
    m_originKnown = true;
    // The sample before may have lasted longer than its media holds.
    noteBreak();
    uint64_t const decode = m_cursor.decode;
    uint64_t const index = m_cursor.samples;
    int64_t const placement = place(m_cursor, duration, compositionOffset, sync);
    // What the media holds of it.
    uint32_t const held = writable(duration);
    int64_t const delay = placement - bounded(decode);
    int64_t const composition = bounded(decode) + compositionOffset;
    int64_t const compositionEnd = composition + int64_t(held);
    bool extends = false;
    if (!m_stretches.empty() && !m_runPending) {
        Stretch const& last = m_stretches.back();
        // A key frame of a video track whose frames are shown out of their
        // order opens a stretch: cuts fall on key frames, so a chunk's
        // latest composition is that of its stretches.
        bool const reordered = compositionOffset != 0 || last.compositionEnd != bounded(last.end());
        extends = last.duration == held && last.delay == delay && last.count != UINT32_MAX &&
                  last.end() == decode && !(keepKeyFrames && sync && reordered);
    }
    if (extends) {
        ++m_stretches.back().count;
        m_stretches.back().compositionEnd = std::max(m_stretches.back().compositionEnd, compositionEnd);
    } else {
        m_stretches.push_back(Stretch{decode, held, 1, delay, m_runPending, compositionEnd, index});
    }
    m_samplesEnd = m_cursor.decode;
    m_runPending = false;
    if (m_switchPending) {
        m_descriptionStarts.push_back(placement);
        m_switchPending = false;
    }
    if (keepKeyFrames && sync) {
        m_keyFrames.push_back(placement);
    }
    if (!m_hasComposition) {
        m_firstComposition = composition;
        m_compositionEnd = composition + held;
        m_hasComposition = true;
    }
    m_firstComposition = std::min(m_firstComposition, composition);
    m_compositionEnd = std::max(m_compositionEnd, composition + int64_t(held));
    Break& piece = m_breaks.empty() ? m_lead : m_breaks.back();
    piece.firstComposition = std::min(piece.firstComposition, composition);
    piece.compositionEnd = std::max(piece.compositionEnd, compositionEnd);
    if (compositionOffset < 0) {
        m_shift = std::max(m_shift, uint32_t(std::min<int64_t>(-compositionOffset, UINT32_MAX)));
    }
}

TrackTimeline::Stretch const& TrackTimeline::stretchOf(uint64_t sample) const {
    static Stretch const none{0, 0, 0, 0, false, 0, 0};
    auto const after = std::upper_bound(m_stretches.begin(), m_stretches.end(), sample,
                                        [](uint64_t index, Stretch const& stretch) { return index < stretch.first; });
    return after == m_stretches.begin() ? none : *(after - 1);
}

uint64_t TrackTimeline::decodeTimeOf(uint64_t sample) const {
    Stretch const& stretch = stretchOf(sample);
    return stretch.start + uint64_t(stretch.duration) * (sample - stretch.first);
}

uint32_t TrackTimeline::writtenDuration(uint64_t sample) const { return stretchOf(sample).duration; }

uint32_t TrackTimeline::writtenDuration(uint64_t sample, uint64_t next) const {
    uint64_t const from = decodeTimeOf(sample);
    uint64_t const until = decodeTimeOf(next);
    return writable(until > from ? until - from : 0);
}

uint64_t TrackTimeline::mediaTimeOf(int64_t composition) const {
    return uint64_t(std::max<int64_t>(composition + int64_t(m_shift), 0));
}

uint64_t TrackTimeline::firstShown() const { return m_hasComposition ? mediaTimeOf(m_firstComposition) : 0; }

uint64_t TrackTimeline::shownEnd() const {
    uint64_t const end = m_hasComposition ? mediaTimeOf(m_compositionEnd) : 0;
    return std::max(end, m_samplesEnd);
}

uint64_t TrackTimeline::shownEndOf(Stretch const& stretch, uint32_t count) const {
    uint64_t const decodeEnd = stretch.decodeTime(count);
    uint64_t const shown = mediaTimeOf(stretch.compositionEnd);
    if (count >= stretch.count) {
        return std::max(shown, decodeEnd);
    }
    return decodeEnd + (shown > stretch.end() ? shown - stretch.end() : 0);
}

uint64_t TrackTimeline::inputEnd() const {
    Break const& last = lastBreak();
    uint64_t const end = std::max(shownEnd(), last.at);
    return saturatingAdd(last.inputTime, end - last.at);
}

std::vector<EditListEntry> TrackTimeline::mediaEdits(std::vector<EditListEntry> const& edits,
                                                     uint32_t movieTimescale, uint32_t mediaTimescale) const {
    if (m_breaks.empty()) {
        return edits;
    }
    std::vector<EditListEntry> whole = edits;
    if (whole.empty()) {
        whole.push_back(EditListEntry{0, 0, 1, 0});
    }
    // The media between two breaks, and the input time it is shown at: from
    // where its samples are first shown, up to where they end, or where
    // the samples after a later break that steps back are first shown. So
    // what a step back hides is found in presentation time: a sample
    // decoded before it is shown at its own time unless a sample after it
    // is shown then.
    struct Piece {
        uint64_t media;
        uint64_t from;
        uint64_t until;
    };
    std::vector<Break> starts = m_breaks;
    if (starts.front().at != 0) {
        starts.insert(starts.begin(), m_lead);
    }
    // Where the media of a break's samples is first shown, in media time
    // and in input time: before the first frame of a track with B-frames
    // nothing is shown, and a reader finds no key frame to start from.
    std::vector<Piece> pieces(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        Break const& start = starts[i];
        uint64_t media = start.at;
        if (start.firstComposition <= start.compositionEnd) {
            media = std::max(media, mediaTimeOf(start.firstComposition));
        }
        pieces[i] = Piece{media, saturatingAdd(start.inputTime, media - start.at), UINT64_MAX};
    }
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        Break const& start = starts[i];
        uint64_t end = starts[i + 1].at;
        if (start.firstComposition <= start.compositionEnd) {
            end = std::max(end, mediaTimeOf(start.compositionEnd));
        }
        uint64_t until = saturatingAdd(start.inputTime, end - start.at);
        for (size_t j = i + 1; j < starts.size(); ++j) until = std::min(until, pieces[j].from);
        pieces[i].until = until;
    }
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](Piece const& piece) { return piece.until <= piece.from; }),
                 pieces.end());
    std::stable_sort(pieces.begin(), pieces.end(), [](Piece const& a, Piece const& b) { return a.from < b.from; });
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
            open ? UINT64_MAX : saturatingAdd(start, rescaleTime(edit.segment_duration, movieTimescale, mediaTimescale));
        // Where an input time falls in the edit's own time, rounded down, so
        // that what comes before a boundary never shows a sample after it.
        auto position = [&](uint64_t time) {
            return uint64_t((unsigned __int128)(time - start) * movieTimescale / std::max(mediaTimescale, 1u));
        };
        uint64_t at = start;
        for (Piece const& piece : pieces) {
            uint64_t const from = std::max(at, piece.from);
            uint64_t const until = std::min(end, piece.until);
            if (from >= until) {
                continue;
            }
            if (from > at) {
                out.push_back(EditListEntry{position(from) - position(at), -1, 1, 0});
            }
            bool const last = until == end;
            uint64_t const duration = !last ? position(until) - position(from)
                                      : open ? 0
                                             : edit.segment_duration - std::min(edit.segment_duration, position(from));
            out.push_back(EditListEntry{duration, int64_t(piece.media + (from - piece.from)), 1, 0});
            at = until;
        }
        // The edit ends in a gap.
        if (!open && at < end) {
            out.push_back(EditListEntry{edit.segment_duration - std::min(edit.segment_duration, position(at)), -1, 1, 0});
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
    m_mediaSpans.clear();
    m_reach.clear();
    m_inOrder = true;
    uint64_t shownUntil = 0;
    uint64_t reach = 0;
    for (size_t i = 0; i < m_edits.size(); ++i) {
        Span const& span = m_edits[i];
        bool const toMediaEnd = i + 1 == m_edits.size() && span.duration == 0;
        reach = std::max(reach, toMediaEnd ? UINT64_MAX : saturatingAdd(span.start, span.duration));
        m_reach.push_back(reach);
        if (span.mediaTime < 0) {
            continue;
        }
        m_mediaSpans.push_back(i);
        m_inOrder = m_inOrder && uint64_t(span.mediaTime) >= shownUntil;
        shownUntil = uint64_t(span.mediaTime) + rescaleTime(span.duration, m_movieTimescale, m_mediaTimescale);
    }
}

TrackTimeline::Span const* TrackTimeline::spanShowing(uint64_t mediaTime, Span const*& next) const {
    next = nullptr;
    auto shows = [&](size_t i) {
        Span const& span = m_edits[i];
        bool const open = i + 1 == m_edits.size() && span.duration == 0;
        uint64_t const length = rescaleTime(span.duration, m_movieTimescale, m_mediaTimescale);
        return open || mediaTime - uint64_t(span.mediaTime) < length;
    };
    if (m_inOrder) {
        // The spans show media one after the other: only the last that
        // starts at or before the media time can show it, and the one after
        // it shows the media that follows.
        auto const after = std::upper_bound(m_mediaSpans.begin(), m_mediaSpans.end(), mediaTime,
                                            [&](uint64_t time, size_t i) { return time < uint64_t(m_edits[i].mediaTime); });
        if (after != m_mediaSpans.begin() && shows(*(after - 1))) {
            return &m_edits[*(after - 1)];
        }
        next = after == m_mediaSpans.end() ? nullptr : &m_edits[*after];
        return nullptr;
    }
    // Out of its order, any span may show the media time.
    for (size_t i : m_mediaSpans) {
        Span const& span = m_edits[i];
        uint64_t const mediaStart = uint64_t(span.mediaTime);
        if (mediaTime < mediaStart) {
            if (next == nullptr || mediaStart < uint64_t(next->mediaTime)) {
                next = &span;
            }
            continue;
        }
        if (shows(i)) {
            return &span;
        }
    }
    return nullptr;
}

uint64_t TrackTimeline::presentationOf(uint64_t mediaTime, uint32_t timescale) const {
    // A track the output does not describe has no edits: its media as it stands.
    if (m_edits.empty()) {
        return rescaleTime(mediaTime, m_mediaTimescale, timescale);
    }
    Span const* next = nullptr;
    if (Span const* span = spanShowing(mediaTime, next)) {
        return rescaleTime(span->start, m_movieTimescale, timescale) +
               rescaleTime(mediaTime - uint64_t(span->mediaTime), m_mediaTimescale, timescale);
    }
    // A media time no edit shows is placed where the edit that shows the
    // media after it begins, or where the edits end.
    if (next != nullptr) {
        return rescaleTime(next->start, m_movieTimescale, timescale);
    }
    return rescaleTime(m_edits.back().start + m_edits.back().duration, m_movieTimescale, timescale);
}

bool TrackTimeline::showsMediaInOrder() const { return m_inOrder; }

size_t TrackTimeline::firstSpanReaching(uint64_t at, uint32_t timescale) const {
    return size_t(std::partition_point(m_reach.begin(), m_reach.end(),
                                       [&](uint64_t reach) { return rescaleTime(reach, m_movieTimescale, timescale) < at; }) -
                  m_reach.begin());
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
                                                       uint32_t timescale, uint64_t mediaEnd) const {
    std::vector<EditListEntry> out;
    auto add = [&](uint64_t duration, int64_t mediaTime) { out.push_back(EditListEntry{duration, mediaTime, 1, 0}); };
    bool const inOrder = showsMediaInOrder();
    // The spans that end before the output's start show nothing of it.
    for (size_t i = firstSpanReaching(std::min(from, until), timescale); i < m_edits.size(); ++i) {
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
        // Media shown out of its order may lie in the output after the
        // edit's media: there the edit ends at the output's end.
        bool const reaches = end > until || (end == until && !hidesWhatFollows);
        bool const open = reaches && (inOrder || until == UINT64_MAX);
        if (!open && end <= from) {
            continue;
        }
        uint64_t const clipped = std::max(start, from);
        // Counted in the movie's timescale, as the flat output's edits are:
        // only where the output's start or end cuts an edit is that cut
        // rescaled, so an edit the output holds whole keeps its duration.
        uint64_t const shownFromMovie = start >= from ? span.start : rescaleTime(from, timescale, m_movieTimescale);
        uint64_t const shownUntilMovie = end <= until ? saturatingAdd(span.start, span.duration)
                                                      : rescaleTime(until, timescale, m_movieTimescale);
        uint64_t const duration = open ? 0 : shownUntilMovie - std::min(shownFromMovie, shownUntilMovie);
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
        if (!open && shownFrom >= mediaEnd) {
            add(duration, -1);
            continue;
        }
        uint64_t const held =
            open || mediaEnd == UINT64_MAX
                ? duration
                : std::min(duration, editLengthToMediaEnd(mediaEnd - shownFrom, m_mediaTimescale, m_movieTimescale));
        if (shownFrom >= mediaStart) {
            add(held, int64_t(shownFrom - mediaStart));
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
        add(open ? 0 : std::min(duration - blank, held), 0);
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
