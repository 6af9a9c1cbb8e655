// Reading of the movie box and its structural children: the movie and track
// headers, media header, handler, edit list and the track-extends defaults.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CountWords.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"
#include "engine/timescale.h"

namespace orx {
namespace mp4 {

using orx::streams::Mp4TrackError;
using orx::streams::fail;
using orx::streams::ParseStatus;
using orx::streams::StreamParseError;
using orx::util::FilePos;

namespace {

// The longest handler name the media box's reserve can make up for.
constexpr int64_t kMaxHandlerName = 1024;

// The handler type of a track of a kind the output carries none of
// (subtitles, chapters, timecode, hints, timed metadata, ...); 0 for a
// video, sound or data track, and for one whose handler is not known.
uint32_t uncarriedKind(TrackBox const& track) {
    uint32_t const handler = track.m_mdia.m_hdlr.getHandlerType();
    bool const carried = handler == fourCC("vide") || handler == fourCC("soun") || handler == fourCC("data");
    return carried ? 0 : handler;
}

}  // namespace

void F4VFlattener::setCurTrack(uint32_t trackId) {
    MovieBox& movie = *currentModel().m_movieBox;
    if (trackId == 0) {
        m_curTrack.reset();
        return;
    }
    for (std::shared_ptr<TrackBox> const& track : movie.m_tracks) {
        if (track->m_tkhd.getTrackID() == trackId) {
            m_curTrack = track;
            return;
        }
    }
    // Track fragments can name tracks that no trak declared; those count
    // against the limit as well, so no input can make tracks without bound.
    if (m_trackCount >= m_job.m_maxTracks) fail(orx::streams::PARSE_TOO_MANY_TRACKS);
    auto track = std::make_shared<TrackBox>(0, 0);
    track->m_tkhd.setTrackID(trackId);
    movie.m_tracks.push_back(track);
    m_curTrack = track;
    ++m_trackCount;
}

void F4VFlattener::setCurTrex(uint32_t trackId) {
    MovieExtendsBox& mvex = currentModel().m_movieBox->m_mvex;
    if (trackId == 0) {
        m_curTrex.reset();
        return;
    }
    for (std::shared_ptr<TrackExtendsBox> const& trex : mvex.m_trackExtends) {
        if (trex->GetTrackID() == trackId) {
            m_curTrex = trex;
            return;
        }
    }
    auto trex = std::make_shared<TrackExtendsBox>(0, 0);
    trex->SetTrackID(trackId);
    mvex.m_trackExtends.push_back(trex);
    m_curTrex = trex;
}

void F4VFlattener::parseMovie(BoxHeader header) {
    if (m_pass == 1 && m_movieSeen) fail(orx::streams::PARSE_DUPLICATE_BOX);
    m_movieSeen = true;
    m_pastMovieBox = true;
    m_inMovieBox = true;
    parseBoxes(header);
    endTrackOutsideTrak();
    m_inMovieBox = false;
    // Edit lists and the output's durations count in the movie's timescale:
    // a movie without its header has none, no better than a timescale of 0.
    if (m_pass == 1 && currentModel().m_movieBox->m_mvhd.getDuration().m_timescale == 0) {
        fail(orx::streams::PARSE_INVALID_MOVIE_TIMESCALE);
    }
    validateMovie();
    if (m_pass == 2) copyMovieBoxSamples();
}

void F4VFlattener::validateMovie() {
    MovieBox& movie = *currentModel().m_movieBox;
    bool const anyUsable = std::any_of(movie.m_tracks.begin(), movie.m_tracks.end(),
                                       [](std::shared_ptr<TrackBox> const& t) { return t->m_usable; });
    if (!anyUsable) throw orx::streams::NoTracksError();
}

Mp4Duration F4VFlattener::readHeaderDuration() {
    uint8_t const version = read<uint8_t>();
    skip(3);
    uint32_t timescale = 0;
    uint64_t duration = 0;
    if (version == 0) {
        skip(8);
        timescale = read<uint32_t>();
        duration = read<uint32_t>();
    } else if (version == 1) {
        skip(16);
        timescale = read<uint32_t>();
        duration = read<uint64_t>();
    } else {
        orx::streams::failBoxVersion(version);
    }
    return Mp4Duration(duration, timescale);
}

void F4VFlattener::parseMovieHeader(BoxHeader) {
    if (m_pass != 1) return;
    MovieHeaderBox& mvhd = currentModel().m_movieBox->m_mvhd;
    if (mvhd.getDuration().m_duration != 0) fail(orx::streams::PARSE_DUPLICATE_BOX);

    Mp4Duration const duration = readHeaderDuration();
    if (duration.m_timescale == 0) fail(orx::streams::PARSE_INVALID_MOVIE_TIMESCALE);
    mvhd.setDuration(duration);
}

void F4VFlattener::parseTrack(BoxHeader header) {
    endTrackOutsideTrak();
    if (m_pass == 1 && m_trackCount >= m_job.m_maxTracks) fail(orx::streams::PARSE_TOO_MANY_TRACKS);
    bool const inOuterTrack = m_inTrack;
    m_inTrack = true;
    try {
        parseBoxes(header);
        if (m_pass == 1) {
            if (!m_curTrack || !m_curTrack->isValid()) throw Mp4TrackError(orx::streams::PARSE_WARN_INCOMPLETE_TRACK);
            countMovieBoxSamples(*m_curTrack);
        }
    } catch (Mp4TrackError const& error) {
        if (m_pass == 1) leaveCurrentTrackOut(error);
    }
    m_inTrack = inOuterTrack;
    m_curTrack.reset();
}

void F4VFlattener::endTrackOutsideTrak() {
    std::shared_ptr<TrackBox> const track = std::move(m_trackOutsideTrak);
    if (!track) return;
    m_curTrack = track;
    if (track->isValid()) {
        countMovieBoxSamples(*track);
    } else {
        // No line named it (a damaged description would have): its samples
        // are announced with the fragments', once those are read. Its data
        // in the movie box cannot be told from data no sample refers to.
        uint32_t const trackId = track->m_tkhd.getTrackID();
        auto const listed = m_movieBoxSamples.find(trackId);
        if (listed != m_movieBoxSamples.end() && listed->second.listsSamples())
            m_leftOutSamples[trackId] += listed->second.sampleCount;
        m_mediaData.leaveMovieBoxDataUnjudged();
    }
    m_curTrack.reset();
}

void F4VFlattener::leaveCurrentTrackOut(Mp4TrackError const& error) {
    // The warning says the track is left out: a description read whole
    // before the damaged one must not carry the track into the output.
    if (m_curTrack) m_curTrack->m_usable = false;
    // Its samples in the movie box are not counted: their data cannot be
    // told from data that no sample refers to.
    m_mediaData.leaveMovieBoxDataUnjudged();
    // A whole track of a kind the output does not carry is left out
    // for its kind, not for what its descriptions hold.
    uint32_t const kind = m_curTrack ? uncarriedKind(*m_curTrack) : 0;
    if (kind != 0) {
        logWarning(StreamParseError(orx::streams::PARSE_WARN_UNSUPPORTED_TRACK_TYPE, nameOf(kind)));
    } else {
        logWarning(error);
    }
}

void F4VFlattener::announceSilentlyLeftOutTracks() {
    for (auto const& track : m_curFile->m_model->m_movieBox->m_tracks) {
        uint32_t const trackId = track->m_tkhd.getTrackID();
        auto const samples = m_leftOutSamples.find(trackId);
        if (samples == m_leftOutSamples.end() || samples->second == 0 || m_tracksToldLeftOut.count(trackId) != 0)
            continue;
        m_curTrack = track;
        std::string const count = countOf(samples->second, "sample");
        logWarning(StreamParseError(orx::streams::PARSE_WARN_INCOMPLETE_TRACK), ", " + count);
    }
    m_curTrack.reset();
}

void F4VFlattener::parseTrackHeader(BoxHeader) {
    if (m_pass != 1) return;
    uint8_t const version = read<uint8_t>();
    uint32_t const flags = static_cast<uint32_t>(readUInt(3));
    if (version == 0) {
        skip(8);
    } else if (version == 1) {
        skip(16);
    } else {
        orx::streams::failBoxVersion(version);
    }
    uint32_t const trackId = read<uint32_t>();
    // ID 0 names no track; such a header is passed over.
    if (trackId == 0) return;
    // A track header in the movie box itself (a size before it swallowed
    // its trak header) opens a track that ends where the next track, the
    // movie-extends box or the movie box ends.
    bool const outsideTrak = !m_inTrack && m_inMovieBox;
    if (outsideTrak) endTrackOutsideTrak();
    setCurTrack(trackId);
    if (outsideTrak) m_trackOutsideTrak = m_curTrack;
    TrackBox& track = *m_curTrack;
    TrackHeaderBox& tkhd = track.m_tkhd;
    // Enabled, in movie, in preview: as the input has them.
    tkhd.SetFlags(flags);

    skip(4);
    tkhd.setDuration(version == 0 ? read<uint32_t>() : read<uint64_t>());
    skip(12);
    tkhd.setTrackVolume(read<uint16_t>());
    skip(2);

    int32_t matrix[9];
    for (int32_t& value : matrix) value = read<int32_t>();
    tkhd.setMatrix(matrix, 9);
    track.m_transform = VideoTransform(matrix[0], matrix[1], matrix[3], matrix[4]);

    uint32_t const width = read<uint32_t>() >> 16;
    uint32_t const height = read<uint32_t>() >> 16;
    tkhd.setDimension(width, height);
}

void F4VFlattener::parseMediaHeader(BoxHeader) {
    if (m_pass != 1) return;
    // Outside a track (a movie-level box or one before the track header)
    // there is nothing to apply it to.
    if (!m_curTrack) return;
    MediaHeaderBox& mdhd = m_curTrack->m_mdia.m_mdhd;
    if (mdhd.getDuration().m_duration != 0) fail(orx::streams::PARSE_DUPLICATE_BOX);

    Mp4Duration const duration = readHeaderDuration();
    uint16_t const language = read<uint16_t>();
    mdhd.setDuration(duration);
    mdhd.setLanguage(language);
    if (duration.m_timescale == 0) fail(orx::streams::PARSE_INVALID_MOVIE_TIMESCALE);
}

void F4VFlattener::parseHandlerBox(BoxHeader header) {
    if (m_pass != 1) return;
    // Handlers of metadata boxes (movie-level udta/meta, as every common
    // muxer writes one) describe no track.
    if (!m_curTrack || header.depth <= 1 || header.parentType != fourCC("mdia")) return;

    verifyBoxVersion(0);
    skip(4);
    HandlerBox& hdlr = m_curTrack->m_mdia.m_hdlr;
    hdlr.setHandlerType(read<uint32_t>());
    skip(12);

    int64_t const length = std::min(std::max<int64_t>(BytesUntil(header.end).toINT64(), 0), kMaxHandlerName);
    std::vector<uint8_t> name(static_cast<size_t>(length) + 1, 0);
    if (length > 0) read(name.data(), length);
    hdlr.setHandlerName(reinterpret_cast<char const*>(name.data()));
}

void F4VFlattener::parseEditList(BoxHeader header) {
    if (m_pass != 1) return;
    if (!m_curTrack) return;
    currentModel();
    EditListBox& elst = m_curTrack->m_edts.m_elst;
    if (elst.GetNumberOfEntries() != 0) fail(orx::streams::PARSE_DUPLICATE_BOX);

    // Nothing is kept of a list that cannot be carried over whole: a part of
    // it would show another stretch of the media, or none of it.
    auto unsupported = [this] { logWarning(StreamParseError(orx::streams::PARSE_WARN_UNSUPPORTED_EDIT_LIST)); };
    uint8_t const version = read<uint8_t>();
    skip(3);
    if (version > 1) return unsupported();
    uint32_t const count = read<uint32_t>();
    // The count comes from the input: its entries must lie in the box.
    requireInBox(uint64_t(count) * (version == 0 ? 12 : 20));
    if (count > uint32_t(INT32_MAX)) return unsupported();

    std::vector<EditListEntry> edits;
    edits.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        EditListEntry edit{};
        if (version == 0) {
            edit.segment_duration = read<uint32_t>();
            edit.media_time = read<int32_t>();
        } else {
            edit.segment_duration = read<uint64_t>();
            edit.media_time = read<int64_t>();
        }
        edit.media_rate_integer = read<uint16_t>();
        edit.media_rate_fraction = read<uint16_t>();
        // An empty edit shows nothing at any rate. A flat file plays its
        // media edits at the media's own speed only: another rate, or a
        // dwell (rate 0), cannot be carried over.
        bool const empty = edit.media_time == -1;
        bool const normalRate = edit.media_rate_integer == 1 && edit.media_rate_fraction == 0;
        if (edit.media_time < -1 || (!empty && !normalRate)) return unsupported();
        edits.push_back(edit);
    }
    elst.replaceEdits(edits);

    // Keep the room the recorder left inside the input's edit list.
    if (BytesUntil(header.end) > FilePos(8)) {
        BoxHeader padding;
        if (!readWholeBoxHeader(header, padding)) {
            logWarning(StreamParseError(orx::streams::PARSE_TRUNCATED_BOX));
        } else if (padding.isFreeBox()) {
            elst.m_reserve.setSkipSize((padding.size - FilePos(8)).toINT64());
        }
    }
}

void F4VFlattener::parseMovieExtends(BoxHeader header) {
    endTrackOutsideTrak();
    m_hasFragments = true;
    parseBoxes(header);
}

void F4VFlattener::parseTrackExtends(BoxHeader) {
    if (m_pass != 1) return;
    skip(4);
    setCurTrex(read<uint32_t>());
    if (!m_curTrex) fail(orx::streams::PARSE_WARN_INVALID_TRACK_EXTENDS);
    m_curTrex->SetDefaultSampleDescIndex(read<uint32_t>());
    m_curTrex->SetDefaultSampleDuration(read<uint32_t>());
    m_curTrex->SetDefaultSampleSize(read<uint32_t>());
    m_trexRead.insert(m_curTrex->GetTrackID());
    m_curTrex->SetDefaultSampleFlags(read<uint32_t>());
    m_curTrack.reset();
}

}  // namespace mp4
}  // namespace orx
