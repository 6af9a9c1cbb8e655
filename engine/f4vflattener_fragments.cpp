#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "engine/BigEndian.h"
#include "engine/CountWords.h"
#include "engine/F4VRecordingError.h"
#include "engine/StatusCause.h"
#include "engine/StreamParseError.h"
#include "engine/UnitLengths.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"
#include "engine/splittingmanager.h"
#include "files/ORXSyncFileIo.h"
#include "files/WriteStream.h"

namespace orx {
namespace mp4 {

namespace {

const uint32_t kDataOffsetPresent = 0x1;
const uint32_t kFirstSampleFlagsPresent = 0x4;
const uint32_t kDurationPresent = 0x100;
const uint32_t kSizePresent = 0x200;
const uint32_t kFlagsPresent = 0x400;
const uint32_t kCompositionOffsetPresent = 0x800;

const uint32_t kBaseDataOffsetPresent = 0x1;
const uint32_t kDescIndexPresent = 0x2;
const uint32_t kDefaultDurationPresent = 0x8;
const uint32_t kDefaultSizePresent = 0x10;
const uint32_t kDefaultFlagsPresent = 0x20;
const uint32_t kDefaultBaseIsMoof = 0x020000;

const uint32_t kSampleIsNonSync = 0x10000;

// Media data no sample refers to is read this much at a time to tell
// padding from samples passed over.
const int64_t kZeroCheckBytes = 1 << 16;

// Samples that need no correction and lie one after the other in the input
// are copied file to file by the kernel in one go, up to this many bytes.
const uint32_t kMaxQueuedBytes = 1u << 30;

// The tables were given room for every sample pass 1 counted; an input that
// shows more in pass 2 must not overrun the room the movie box was written with.
template <class Table>
void requireRoom(Table const& table, uint64_t entryBytes) {
    if (table.getReserve() < entryBytes) {
        failRecording(Quenda_New::RECORDING_UNKNOWN_ERROR);
    }
}

// A sample is copied only when its track can describe it in this output.
bool describes(TrackBox const& track, uint32_t descIndex) {
    return track.isValid() && descIndex >= 1 && descIndex <= takenDescriptions(track.m_mdia.m_minf.m_stbl.m_stsd);
}

// The per-sample fields of one track run, in the order they are stored.
struct RunLayout {
    explicit RunLayout(uint32_t flags)
        : hasDuration(flags & kDurationPresent),
          hasSize(flags & kSizePresent),
          hasFlags(flags & kFlagsPresent),
          hasOffset(flags & kCompositionOffsetPresent),
          entryBytes(4u * (hasDuration + hasSize + hasFlags + hasOffset)) {}

    bool hasDuration;
    bool hasSize;
    bool hasFlags;
    bool hasOffset;
    uint32_t entryBytes;
};

MovieBoxSample sampleAt(RunLayout const& layout, uint8_t const* entry, TrackFragmentHeaderBox const& tfhd,
                        bool defaultDurationStated, bool first, bool hasFirstFlags, uint32_t firstFlags,
                        int64_t position) {
    MovieBoxSample sample;
    sample.position = position;
    sample.duration = layout.hasDuration ? bigEndian32(entry) : tfhd.getDefaultSampleDuration();
    sample.durationStated = layout.hasDuration || defaultDurationStated;
    entry += layout.hasDuration ? 4 : 0;
    sample.size = layout.hasSize ? bigEndian32(entry) : tfhd.getDefaultSampleSize();
    entry += layout.hasSize ? 4 : 0;
    uint32_t flags;
    if (layout.hasFlags) {
        flags = bigEndian32(entry);
        entry += 4;
    } else {
        flags = first && hasFirstFlags ? firstFlags : tfhd.getDefaultSampleFlags();
    }
    sample.sync = !(flags & kSampleIsNonSync);
    sample.compositionOffset = layout.hasOffset ? bigEndian32(entry) : 0;
    return sample;
}

}  // namespace

void F4VFlattener::parseMovieFragment(BoxHeader header) {
    if (!m_hasFragments) {
        orx::streams::fail(orx::streams::PARSE_UNEXPECTED_FRAGMENTS);
    }
    // Samples past the end of the input are a recording cut short only in
    // its last fragment, or in the samples its movie box lists when no
    // fragment follows them; followed by another, they are damage: of the
    // movie box's tables, or of the file.
    for (auto const& listed : m_movieBoxSamples) {
        if (listed.second.cutShort) orx::streams::fail(orx::streams::PARSE_MP4_TABLES_ERROR);
    }
    if (!m_cutTracks.empty()) {
        orx::streams::fail(orx::streams::PARSE_FILE_READ_ERROR);
    }
    m_moofStart = header.start.toINT64();
    m_moofEnd = header.end.toINT64();
    m_firstTrafInMoof = true;
    m_trafDataEnd = m_moofStart;
    m_runPlaceLost = false;
    if (m_pass == 1) {
        // Bytes passed over before a fragment read are what they say.
        m_walk.fragmentRead();
        m_moofExtents.push_back({m_moofStart, m_moofEnd});
        m_mediaData.addFragment(m_moofStart);
        m_curFile->m_model->m_movieFragmentBox.reset(new MovieFragmentBox());
    } else if (m_pass == 2) {
        doGarbageCollection();
        for (auto const& output : m_outputFiles) {
            output->m_model->m_movieFragmentBox.reset(new MovieFragmentBox());
        }
    }
    parseBoxes(header);
}

void F4VFlattener::parseMovieFragmentHeader(BoxHeader) {
    if (m_pass != 1) {
        return;
    }
    skip(4);
    uint32_t sequence = read<uint32_t>();
    // A file cut at a fragment boundary, or captured from the middle of a
    // stream, starts at any number; from there on none may be missing. A
    // box passed over that may have been a fragment was one where media
    // data after it lost its samples (announced with them): the numbering
    // starts again here.
    bool const lostBefore = m_walk.fragmentHeaderRead();
    if (m_fragmentCount != 0 && !lostBefore && uint64_t(sequence) != uint64_t(m_lastSequenceNumber) + 1) {
        orx::streams::fail(orx::streams::PARSE_OUT_OF_ORDER_FRAGMENTS);
    }
    m_lastSequenceNumber = sequence;
    ++m_fragmentCount;
}

void F4VFlattener::parseTrackFragment(BoxHeader header) {
    BoxHeader first = parseBoxHeader(header);
    if (first.type != fourCC("tfhd")) {
        // Only a header can open a track fragment.
        throw orx::streams::StreamParseError(orx::streams::PARSE_WARN_UNRECOGNIZED_BOX_VERSION, first.getBoxName());
    }
    {
        BoxScope const bound(*this, first);
        parseTrackFragmentHeader();
        // Eight bytes or more its fields leave unread: a flag of its fields
        // cleared (the base offset's, which every other field follows), so
        // that its defaults and base were read from other fields.
        m_trafHeaderLost = (first.end - curPos()).toINT64() >= 8;
    }
    skipTo(first.end);
    int64_t end = header.end.toINT64();
    // The decode time is that of the fragment's first sample wherever a
    // writer put it among the runs: it is taken before all of them, and the
    // children are read once. Where runs come first, pass 1 holds their
    // samples back from the timeline until the decode times after them are
    // reached, and pass 2 takes the decode times pass 1 found there. One
    // after the runs where one came before them is a second one, and not
    // taken.
    int64_t const start = header.start.toINT64();
    bool decodeTimeRead = false;
    bool runsBegun = false;
    std::vector<uint64_t> lateDecodeTimes;
    while (curPos().toINT64() + 8 <= end) {
        BoxHeader child = parseBoxHeader(header);
        BoxScope const bound(*this, child);
        if (child.type == fourCC("trun")) {
            if (!runsBegun && !decodeTimeRead) beginRunsBeforeDecodeTime(start);
            runsBegun = true;
            parseTrackFragmentRun();
        } else if (child.type == fourCC("tfdt")) {
            if (!runsBegun) {
                takeDecodeTime(readDecodeTime());
            } else if (!decodeTimeRead) {
                lateDecodeTimes.push_back(readDecodeTime());
            }
            decodeTimeRead = decodeTimeRead || !runsBegun;
        } else {
            passOverTrackFragmentChild(child);
        }
        skipTo(child.end);
    }
    if (runsBegun && !decodeTimeRead) endRunsBeforeDecodeTime(start, lateDecodeTimes);
    skipTo(header.end);
    m_trafDataEnd = m_runDataEnd;
    m_firstTrafInMoof = false;
    m_curTrack.reset();
    m_curTraf.reset();
}

void F4VFlattener::beginRunsBeforeDecodeTime(int64_t trafStart) {
    if (unnamedTrackSelected()) return;
    if (m_pass == 1) {
        m_timelines[m_curTraf->m_tfhd.getTrackID()].holdSamples();
        return;
    }
    auto const found = m_lateDecodeTimes.find(trafStart);
    if (found == m_lateDecodeTimes.end()) return;
    for (uint64_t const decodeTime : found->second) takeDecodeTime(decodeTime);
}

void F4VFlattener::endRunsBeforeDecodeTime(int64_t trafStart, std::vector<uint64_t> const& decodeTimes) {
    if (unnamedTrackSelected() || m_pass != 1) return;
    for (uint64_t const decodeTime : decodeTimes) takeDecodeTime(decodeTime);
    m_timelines[m_curTraf->m_tfhd.getTrackID()].releaseSamples();
    if (!decodeTimes.empty()) m_lateDecodeTimes[trafStart] = decodeTimes;
}

void F4VFlattener::passOverTrackFragmentChild(BoxHeader const& child) {
    // Boxes beside the runs that describe their samples further and carry
    // none of their own.
    static uint32_t const kBesideRuns[] = {fourCC("sdtp"), fourCC("sbgp"), fourCC("sgpd"), fourCC("subs"),
                                           fourCC("saiz"), fourCC("saio"), fourCC("senc"), fourCC("uuid"),
                                           fourCC("meta"), fourCC("free"), fourCC("skip")};
    if (std::find(std::begin(kBesideRuns), std::end(kBesideRuns), child.type) != std::end(kBesideRuns)) {
        return;
    }
    // Anything else stands where a run does: with -v it is named, and the
    // samples it may have held (a run's of this track, or those of a track
    // fragment that a damaged size put here) are laid to their track should
    // their media data be found without them.
    logWarning(orx::streams::PARSE_WARN_UNRECOGNIZED_BOX, child.getBoxName());
    notePassedOver(child);
}

bool F4VFlattener::trackFragmentFits(uint8_t const* box, uint64_t size, uint64_t available) {
    uint64_t const kFullBoxHead = 12;
    // A child's first 20 bytes hold what is judged of it.
    uint64_t const kChildHead = 20;
    if (size < 8 + kFullBoxHead + 4 || available < 8 + kFullBoxHead + 4) return false;
    uint8_t const* const header = box + 8;
    uint64_t const headerSize = bigEndian32(header);
    if (std::memcmp(header + 4, "tfhd", 4) != 0 || headerSize < kFullBoxHead + 4 || headerSize > size - 8) return false;
    uint32_t const flags = bigEndian32(header + 8) & 0xFFFFFF;
    uint64_t const fields = kFullBoxHead + 4 + ((flags & kBaseDataOffsetPresent) ? 8 : 0) +
                            4 * (((flags & kDescIndexPresent) != 0) + ((flags & kDefaultDurationPresent) != 0) +
                                 ((flags & kDefaultSizePresent) != 0) + ((flags & kDefaultFlagsPresent) != 0));
    uint32_t const trackId = bigEndian32(header + 12);
    // Before the movie box is read (its own size being searched) no track
    // is known yet.
    auto const& tracks = currentModel().m_movieBox->m_tracks;
    bool const known = !m_pastMovieBox || std::any_of(tracks.begin(), tracks.end(), [trackId](std::shared_ptr<TrackBox> const& track) {
        return track->m_tkhd.getTrackID() == trackId;
    });
    if (fields > headerSize || !known) return false;
    auto const timeline = m_timelines.find(trackId);
    for (uint64_t at = 8 + headerSize; at < size;) {
        if (available < size && at + kChildHead > available) return true;
        if (size - at < 8) return false;
        uint8_t const* const child = box + at;
        uint64_t const childSize = bigEndian32(child);
        if (childSize < 8 || childSize > size - at) return false;
        if (std::memcmp(child + 4, "trun", 4) == 0) {
            if (childSize < kFullBoxHead + 4) return false;
            uint32_t const runFlags = bigEndian32(child + 8) & 0xFFFFFF;
            uint64_t const runHeader = kFullBoxHead + 4 + ((runFlags & kDataOffsetPresent) ? 4 : 0) +
                                       ((runFlags & kFirstSampleFlagsPresent) ? 4 : 0);
            if (runHeader + uint64_t(bigEndian32(child + 12)) * RunLayout(runFlags).entryBytes > childSize) {
                return false;
            }
        } else if (std::memcmp(child + 4, "tfdt", 4) == 0) {
            bool const wide = child[8] == 1;
            if (childSize < kFullBoxHead + (wide ? 8 : 4)) return false;
            uint64_t const decodeTime = wide ? bigEndian64(child + 12) : bigEndian32(child + 12);
            if (timeline != m_timelines.end() && timeline->second.stepsBackTo(decodeTime)) return false;
        }
        at += childSize;
    }
    return true;
}

std::shared_ptr<TrackFragmentBox> F4VFlattener::setCurTraf(uint32_t trackId) {
    if (!m_curFile || !m_curFile->m_model) {
        orx::streams::fail(orx::streams::PARSE_UNKNOWN_ERROR);
    }
    if (trackId == 0) {
        m_curTraf.reset();
        return m_curTraf;
    }
    std::unique_ptr<MovieFragmentBox>& moof = m_curFile->m_model->m_movieFragmentBox;
    if (!moof) {
        orx::streams::fail(orx::streams::PARSE_UNKNOWN_ERROR);
    }
    for (auto const& traf : moof->m_trackFragments) {
        if (traf->m_tfhd.getTrackID() == trackId) {
            m_curTraf = traf;
            return m_curTraf;
        }
    }
    auto traf = std::make_shared<TrackFragmentBox>();
    traf->m_tfhd.setTrackID(trackId);
    moof->m_trackFragments.push_back(traf);
    m_curTraf = traf;
    return m_curTraf;
}

void F4VFlattener::parseTrackFragmentHeader() {
    uint32_t flags = read<uint32_t>() & 0xFFFFFF;
    uint32_t trackId = read<uint32_t>();
    if (trackId == 0) {
        selectUnnamedTrack();
    } else {
        selectFragmentTrack(trackId);
    }
    if (!m_curTrack || !m_curTraf || !m_curTrex) {
        orx::streams::fail(orx::streams::PARSE_UNKNOWN_ERROR);
    }
    TrackFragmentHeaderBox& tfhd = m_curTraf->m_tfhd;
    uint64_t base;
    if (flags & kBaseDataOffsetPresent) {
        base = read<uint64_t>();
    } else if ((flags & kDefaultBaseIsMoof) || m_firstTrafInMoof) {
        base = static_cast<uint64_t>(m_moofStart);
    } else {
        base = static_cast<uint64_t>(m_trafDataEnd);
    }
    tfhd.setBaseDataOffset(base);
    m_runDataEnd = static_cast<int64_t>(base);
    // Data that starts where the previous track fragment's ends starts
    // nowhere known when that end was lost.
    m_trafBaseLost = !(flags & (kBaseDataOffsetPresent | kDefaultBaseIsMoof)) && !m_firstTrafInMoof && m_runPlaceLost;
    m_runPlaceLost = m_trafBaseLost;

    uint32_t descIndex = (flags & kDescIndexPresent) ? read<uint32_t>() : m_curTrex->GetDefaultSampleDescIndex();
    descIndex = describingIndex(*m_curTrack, descIndex);
    tfhd.setSampleDescIndex(descIndex);
    if (m_pass == 1) {
        noteDescIndex(*m_curTrack, descIndex);
    }
    tfhd.setDefaultSampleDuration((flags & kDefaultDurationPresent) ? read<uint32_t>()
                                                                    : m_curTrex->GetDefaultSampleDuration());
    // A trex's default of 0 would make every sample of a run without
    // durations last no time: writers put it there when each fragment
    // states its own, so it states none (a track fragment header may give
    // one sample of a fragment no time, before one at the same decode time).
    bool const trexRead = m_trexRead.count(trackId) != 0;
    m_defaultDurationStated =
        (flags & kDefaultDurationPresent) || (trexRead && tfhd.getDefaultSampleDuration() != 0);
    tfhd.setDefaultSampleSize((flags & kDefaultSizePresent) ? read<uint32_t>() : m_curTrex->GetDefaultSampleSize());
    // So would a trex's default size of 0 make every sample of a run
    // without sizes empty: writers put it there when each run states its
    // own.
    m_defaultSizeStated = (flags & kDefaultSizePresent) || (trexRead && tfhd.getDefaultSampleSize() != 0);
    tfhd.setDefaultSampleFlags((flags & kDefaultFlagsPresent) ? read<uint32_t>()
                                                              : m_curTrex->GetDefaultSampleFlags());
    m_curTrex.reset();
}

void F4VFlattener::selectFragmentTrack(uint32_t trackId) {
    bool known = true;
    if (m_pass == 1) {
        known = false;
        for (auto const& track : m_curFile->m_model->m_movieBox->m_tracks) {
            known = known || track->m_tkhd.getTrackID() == trackId;
        }
        if (!known && m_trackCount >= m_job.m_maxTracks) {
            orx::streams::fail(orx::streams::PARSE_TOO_MANY_TRACKS);
        }
    }
    setCurTrack(trackId);
    if (!known) {
        // No trak describes these samples: the output cannot carry them.
        logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_INCOMPLETE_TRACK));
    }
    setCurTraf(trackId);
    setCurTrex(trackId);
}

void F4VFlattener::selectUnnamedTrack() {
    // ID 0 names no track, and no trak can take it: the samples are passed
    // over as an unknown track's are, with no record in the output, while
    // their data still places the track fragment after them.
    m_curTrack = std::make_shared<TrackBox>(0, 0);
    m_curTraf = std::make_shared<TrackFragmentBox>();
    m_curTrex = std::make_shared<TrackExtendsBox>(0, 0);
    logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_INCOMPLETE_TRACK));
}

bool F4VFlattener::unnamedTrackSelected() const { return m_curTrack && m_curTrack->m_tkhd.getTrackID() == 0; }

void F4VFlattener::parseTrackFragmentRun() {
    if (!m_curTrack || !m_curTraf) {
        orx::streams::fail(orx::streams::PARSE_UNKNOWN_ERROR);
    }
    uint32_t versionAndFlags = read<uint32_t>();
    uint32_t count = read<uint32_t>();
    if (unnamedTrackSelected()) {
        readRunSamples(versionAndFlags, count, [](MovieBoxSample const&) {});
    } else if (m_pass == 1) {
        countRun(*m_curTrack);
        readRunPass1(versionAndFlags, count);
    } else if (m_pass == 2) {
        ++m_curTrack->m_runCount;
        readRunPass2(versionAndFlags, count);
    }
}

uint64_t F4VFlattener::readDecodeTime() {
    uint8_t const version = read<uint8_t>();
    skip(3);
    return version == 1 ? read<uint64_t>() : read<uint32_t>();
}

void F4VFlattener::takeDecodeTime(uint64_t decodeTime) {
    if (!m_curTrack || !m_curTraf) {
        orx::streams::fail(orx::streams::PARSE_UNKNOWN_ERROR);
    }
    uint32_t const trackId = m_curTraf->m_tfhd.getTrackID();
    // Pass 2 only follows the timeline: the gap is in the durations it gives (copySample).
    if (unnamedTrackSelected()) {
        return;
    } else if (m_pass == 1) {
        TrackTimeline& timeline = m_timelines[trackId];
        // A track left out shows nothing, so none of its samples is hidden.
        if (timeline.reachDecodeTime(decodeTime) && carriesTrack(*m_curTrack, timeline)) {
            logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_DECODE_TIME_STEPS_BACK));
        }
    } else if (m_pass == 2) {
        timelineOf(trackId).reach(m_cursors[trackId], decodeTime);
    }
}

template <typename Take>
void F4VFlattener::readRunSamples(uint32_t versionAndFlags, uint32_t count, Take const& take) {
    uint32_t const flags = versionAndFlags & 0xFFFFFF;
    RunLayout const layout(flags);
    uint64_t const header = ((flags & kDataOffsetPresent) ? 4 : 0) + ((flags & kFirstSampleFlagsPresent) ? 4 : 0);
    uint64_t const runBytes = uint64_t(count) * layout.entryBytes;
    uint64_t const fileSize = static_cast<uint64_t>(m_mp4FileIo->Size(false));
    // Counts come from the input: a run must hold its entries, and a track
    // cannot have more samples than the input has bytes (countSample bounds
    // the bytes they claim).
    requireInBox(header + runBytes);
    if (uint64_t(m_curTrack->m_sampleCount) + count > std::min<uint64_t>(fileSize, 0xFFFFFFFFull)) {
        orx::streams::fail(orx::streams::PARSE_MP4_TABLES_ERROR);
    }
    // A copy: in pass 2 a change of output replaces the current fragment.
    TrackFragmentHeaderBox const tfhd = m_curTraf->m_tfhd;
    // Positions past the file are all one: nothing there is read, and the
    // sums below stay within 64 bits whatever the input says.
    constexpr uint64_t beyondFile = uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t position = std::min(uint64_t(m_runDataEnd), beyondFile);
    if (flags & kDataOffsetPresent) {
        int64_t const offset = read<int32_t>();
        uint64_t const base = tfhd.getBaseDataOffset();
        // The base is checked against the file before anything is added.
        if (base > fileSize || (offset < 0 && uint64_t(-offset) > base)) {
            position = beyondFile;
        } else {
            position = uint64_t(int64_t(base) + offset);
        }
    }
    uint32_t const firstFlags = (flags & kFirstSampleFlagsPresent) ? read<uint32_t>() : 0;
    m_runBuffer.resize(runBytes);
    if (runBytes != 0) {
        read(m_runBuffer.data(), orx::util::FilePos(static_cast<long>(runBytes)));
    }
    uint32_t const trackId = tfhd.getTrackID();
    bool const leftOut = leavesOutTrack(*m_curTrack);
    bool const placeLost = (flags & kDataOffsetPresent) ? m_trafBaseLost : m_runPlaceLost;
    bool const sizesLost = !layout.hasSize && !m_defaultSizeStated && count != 0;
    if (!leftOut && (m_trafHeaderLost || placeLost || sizesLost || layoutLost(layout.entryBytes, count))) {
        // Its sizes, times or data offset are read from other fields, or
        // it is placed after data whose end is lost: none of its samples
        // can be trusted, nor where the data of a run after it starts.
        // Their media data, which no run then refers to, is told as left
        // out with the rest.
        std::string const amount = countOf(count, "sample");
        logWarning(orx::streams::PARSE_WARN_DAMAGED_TRACK_RUN, NBString(amount.c_str()));
        m_runDataEnd = static_cast<int64_t>(position);
        m_runPlaceLost = true;
        return;
    }
    // The samples of a track the output leaves out whatever they hold are
    // neither read nor held against the file's end: a damaged size or
    // offset of theirs cuts nothing short. Only where their data lies
    // counts: it places the data of a track fragment after them, and is
    // media data a run refers to.
    bool held = !leftOut && m_cutTracks.count(trackId) == 0;
    uint64_t const runStart = position;
    uint64_t heldEnd = position;
    auto const past = [](uint64_t at, uint64_t bytes) {
        return bytes > beyondFile - at ? beyondFile : at + bytes;
    };
    if (leftOut && !layout.hasSize) {
        // All of the default size, however many the run counts.
        position = past(position, uint64_t(count) * tfhd.getDefaultSampleSize());
    } else {
        uint8_t const* entry = m_runBuffer.data();
        for (uint32_t i = 0; i < count; ++i, entry += layout.entryBytes) {
            MovieBoxSample const sample =
                sampleAt(layout, entry, tfhd, m_defaultDurationStated, i == 0, flags & kFirstSampleFlagsPresent,
                         firstFlags, static_cast<int64_t>(position));
            // Once a sample is missing the track ends there: a later one
            // would be shown at the missing one's time.
            held = held && heldWithin(sample, fileSize);
            if (held) {
                heldEnd = position + sample.size;
                take(sample);
            }
            position = past(position, sample.size);
        }
    }
    if (!held && !leftOut) {
        if (m_pass == 1 && !m_firstCutSample) m_firstCutSample = CutSample{trackId, int64_t(heldEnd)};
        noteCutTrack(trackId);
    }
    if (m_pass == 1 && heldEnd > runStart) {
        m_runExtents.push_back({{int64_t(runStart), int64_t(heldEnd)}, trackId, false});
    }
    if (m_pass == 1) {
        // Samples the file holds only in part refer to their bytes too: the
        // recording cut short is announced as such.
        m_mediaData.addReferred(int64_t(std::min(runStart, fileSize)), int64_t(std::min(position, fileSize)), trackId,
                                leftOut);
    }
    m_runDataEnd = static_cast<int64_t>(position);
    m_runPlaceLost = placeLost;
}

bool F4VFlattener::layoutLost(uint32_t entryBytes, uint32_t count) {
    // A run's fields fill its box. A flag cleared (one bit) makes them
    // leave what the missing field would fill: four bytes for each sample,
    // or four once for a field of the run's header. Four bytes over where
    // an entry is four bytes long may as well be a count one short: its
    // samples are read where they are stated then.
    int64_t const rest = (m_boundEnd - curPos()).toINT64();
    return rest > 0 && ((count != 0 && uint64_t(rest) == 4ull * count) || (rest == 4 && entryBytes != 4));
}

void F4VFlattener::noteCutTrack(uint32_t trackId) {
    if (m_cutTracks.insert(trackId).second) {
        logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_FILE_TRUNCATED));
    }
}

void F4VFlattener::readRunPass1(uint32_t versionAndFlags, uint32_t count) {
    bool const signedOffsets = (versionAndFlags >> 24) != 0;
    TrackBox& track = *m_curTrack;
    if (leavesOutTrack(track)) m_leftOutSamples[track.m_tkhd.getTrackID()] += count;
    uint32_t const descIndex = m_curTraf->m_tfhd.getSampleDescIndex();
    readRunSamples(versionAndFlags, count, [&](MovieBoxSample const& sample) {
        countSample(track, sample, signedOffsets);
        checkSampleForm(track, descIndex, sample);
    });
}

void F4VFlattener::checkRunsOutsideFragmentBoxes() {
    // Fragment boxes hold only tables: a run with bytes in one (its own, or
    // one it reaches by a damaged offset) would copy them out as media.
    // Sorted by end, for damaged files that nest one in another.
    std::sort(m_moofExtents.begin(), m_moofExtents.end(),
              [](Extent const& a, Extent const& b) { return a.second < b.second; });
    for (RunData const& run : m_runExtents) {
        auto const box = std::upper_bound(m_moofExtents.begin(), m_moofExtents.end(), run.bytes.first,
                                          [](int64_t at, Extent const& moof) { return at < moof.second; });
        if (box != m_moofExtents.end() && box->first < run.bytes.second) {
            refuseRunOverBox(run, *box);
        }
    }
}

void F4VFlattener::refuseRunOverBox(RunData const& run, Extent const& box) const {
    auto const bytes = [](Extent const& extent) {
        return "bytes " + std::to_string(extent.first) + " to " + std::to_string(extent.second - 1);
    };
    std::string const what =
        run.listed ? "a chunk that its movie box's chunk-offset table (stco or co64) lists" : "a track run";
    std::string const over = box.first == m_cutTailStart
                                 ? "the bytes from " + std::to_string(box.first) + " on, which are no whole box"
                                 : "the movie fragment box (moof) at " + bytes(box);
    std::string const offset =
        run.listed ? "its chunk offset" : "its data offset, or its track fragment's base data offset,";
    std::string const why = "Track ID " + std::to_string(run.trackId) + ": " + what + " puts its samples at " +
                            bytes(run.bytes) + ", over " + over + ": " + offset + " does not fit.";
    throw orx::streams::StreamParseError(orx::streams::PARSE_MP4_TABLES_ERROR, StatusCause::because(why.c_str()));
}

void F4VFlattener::checkRunsWithinTheirMediaData() {
    // Samples that share bytes, or take bytes from beside the media data
    // they lie in, were placed by a damaged offset or size: which of them
    // hold what they should cannot be told.
    MediaDataCoverage::Misplaced const run = m_mediaData.misplacedRun();
    if (!run.found) return;
    std::string const at = " from byte " + std::to_string(run.at) + " on.";
    std::string const why =
        !run.shared ? "Samples of track ID " + std::to_string(run.trackId) +
                          " lie partly outside the media data that holds them," + at
        : run.trackId == run.otherTrackId
            ? "Samples of track ID " + std::to_string(run.trackId) + " claim the same bytes twice," + at
            : "Samples of track IDs " + std::to_string(run.trackId) + " and " + std::to_string(run.otherTrackId) +
                  " claim the same bytes," + at;
    throw orx::streams::StreamParseError(orx::streams::PARSE_MP4_TABLES_ERROR, StatusCause::because(why.c_str()));
}

MediaDataCoverage::ZeroCheck F4VFlattener::zeroCheck() {
    return [this](int64_t from, int64_t to) { return holdsOnlyZeros(from, to); };
}

bool F4VFlattener::holdsOnlyZeros(int64_t from, int64_t to) {
    // What a search or an earlier check read is not read again.
    ScannedBytes::Zeros const known = m_walk.scanned().onlyZeros(from, to);
    if (known != ScannedBytes::Zeros::kUnknown) return known == ScannedBytes::Zeros::kAll;
    for (int64_t at = from; at < to;) {
        uint32_t const length = static_cast<uint32_t>(std::min<int64_t>(to - at, kZeroCheckBytes));
        readInputIntoBuffer(at, length);
        m_walk.scanned().note(at, m_sampleBuffer.data(), length);
        if (std::any_of(m_sampleBuffer.begin(), m_sampleBuffer.begin() + length, [](uint8_t b) { return b != 0; })) {
            return false;
        }
        at += length;
    }
    return true;
}

void F4VFlattener::announceUnreferencedMediaData() {
    m_curTrack.reset();
    for (MediaDataCoverage::Loss const& loss : m_mediaData.losses(zeroCheck())) {
        std::string amount = countOf(loss.bytes, "byte");
        for (size_t i = 0; i < loss.trackIds.size(); ++i) {
            amount += i != 0 ? ", " : loss.trackIds.size() == 1 ? " (track ID " : " (track IDs ";
            amount += std::to_string(loss.trackIds[i]);
        }
        if (!loss.trackIds.empty()) amount += ")";
        logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_UNREFERENCED_MEDIA_DATA,
                                                  NBString(amount.c_str())));
    }
    // Bytes that are no box may have been samples (a size one byte short):
    // said as often as any, in one line.
    if (uint64_t const noBox = m_mediaData.noBoxBytes()) {
        std::string const amount = countOf(noBox, "byte") + " between the boxes";
        logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_UNREFERENCED_MEDIA_DATA,
                                                  NBString(amount.c_str())));
    }
}

uint32_t F4VFlattener::describingIndex(TrackBox const& track, uint32_t descIndex) const {
    if (!track.isValid()) {
        return descIndex;
    }
    uint32_t const taken = takenDescriptions(track.m_mdia.m_minf.m_stbl.m_stsd);
    if (descIndex == 0 && taken == 1) {
        return 1;
    }
    // Pass 2 may read a chunk's track, which keeps one description only.
    if (m_pass == 1 && (descIndex == 0 || descIndex > taken)) {
        orx::streams::fail(orx::streams::PARSE_MP4_TABLES_ERROR);
    }
    return descIndex;
}

void F4VFlattener::noteDescIndex(TrackBox& track, uint32_t descIndex) {
    // A track left out (its description unreadable) cuts no chunk and names
    // no description: a split run goes on as a plain one does without it.
    if (leavesOutTrack(track)) {
        return;
    }
    uint32_t const trackId = track.m_tkhd.getTrackID();
    auto last = m_lastDescIndex.find(trackId);
    if (last == m_lastDescIndex.end() || last->second != descIndex) {
        if (last != m_lastDescIndex.end()) {
            m_timelines[trackId].startDescription();
        }
        m_lastDescIndex[trackId] = descIndex;
        m_descHistory[trackId].push_back(descIndex);
    }
}

void F4VFlattener::countRun(TrackBox& track) {
    ++track.m_runCount;
    m_timelines[track.m_tkhd.getTrackID()].startRun();
}

void F4VFlattener::countSample(TrackBox& track, MovieBoxSample const& sample, bool signedOffsets) {
    uint32_t const trackId = track.m_tkhd.getTrackID();
    // The samples of one track that lie in the input cannot claim more bytes
    // than it holds, however many runs they are spread over; checked here,
    // before pass 2 writes anything, so such input costs no output. Samples
    // of a track run past the end never come here (the run reader leaves
    // them out), nor do those of the movie box's tables (refused when read).
    uint64_t const inputSize = static_cast<uint64_t>(m_mp4FileIo->Size(false));
    uint64_t& claimed = m_claimedBytes[trackId];
    if (sample.position >= 0 && uint64_t(sample.position) <= inputSize &&
        sample.size <= inputSize - uint64_t(sample.position)) {
        claimed += sample.size;
    }
    if (claimed > inputSize || uint64_t(track.m_sampleCount) + 1 > std::min<uint64_t>(inputSize, 0xFFFFFFFFull)) {
        orx::streams::fail(orx::streams::PARSE_MP4_TABLES_ERROR);
    }
    ++track.m_sampleCount;
    TrackTimeline& timeline = m_timelines[trackId];
    if (sample.durationStated) {
        timeline.addSample(sample.duration, compositionOffsetOf(sample, signedOffsets), sample.sync,
                           track.m_videoDescRead);
    } else {
        timeline.addSampleOfUnstatedDuration(compositionOffsetOf(sample, signedOffsets), sample.sync,
                                             track.m_videoDescRead);
    }
}

void F4VFlattener::settleUnstatedDurations() {
    MovieBox const& movie = *m_curFile->m_model->m_movieBox;
    for (auto& entry : m_timelines) {
        TrackTimeline& timeline = entry.second;
        timeline.endSamples();
        m_curTrack.reset();
        for (auto const& track : movie.m_tracks) {
            if (track->m_tkhd.getTrackID() == entry.first) m_curTrack = track;
        }
        if (uint64_t const derived = timeline.derivedDurations()) {
            std::string const amount = countOf(derived, "sample");
            logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_DURATIONS_FROM_DECODE_TIMES,
                                                      NBString(amount.c_str())));
        }
        if (timeline.unknownDurations() != 0) {
            logWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_INVALID_SAMPLE_DURATION));
        }
    }
    m_curTrack.reset();
}

void F4VFlattener::readRunPass2(uint32_t versionAndFlags, uint32_t count) {
    bool const signedOffsets = (versionAndFlags >> 24) != 0;
    bool const hasOffsets = (versionAndFlags & kCompositionOffsetPresent) != 0;
    uint32_t const trackId = m_curTraf->m_tfhd.getTrackID();
    uint32_t const descIndex = m_job.m_split ? 1 : m_curTraf->m_tfhd.getSampleDescIndex();
    bool const correct = startCorrection(descIndex, m_curTraf->m_tfhd.getSampleDescIndex());
    m_runPrefixSize = checkedPrefixSize(correct);
    bool newChunk = true;
    readRunSamples(versionAndFlags, count, [&](MovieBoxSample const& sample) {
        copySample(trackId, descIndex, sample, hasOffsets, signedOffsets, correct, newChunk);
    });
    m_runPrefixSize = 0;
    endRun(descIndex);
}

void F4VFlattener::copySample(uint32_t trackId, uint32_t descIndex, MovieBoxSample const& sample, bool hasOffsets,
                              bool signedOffsets, bool correct, bool& newChunk) {
    TrackTimeline const& timeline = timelineOf(trackId);
    // A track left out has no output to go to: its times name no chunk.
    if (!carriesTrack(*m_curTrack, timeline)) {
        return;
    }
    TrackTimeline::Cursor& cursor = m_cursors[trackId];
    uint64_t const index = cursor.samples;
    int64_t const compositionOffset = compositionOffsetOf(sample, signedOffsets);
    // A duration no box states is the one pass 1 gave the sample.
    uint32_t const duration = sample.durationStated ? sample.duration : timeline.writtenDuration(index);
    int64_t const placement = timeline.place(cursor, duration, compositionOffset, sample.sync);
    if (setCurFile(trackId, placement)) {
        newChunk = true;
        if (!m_curFile->m_writeStream) {
            failRecording(Quenda_New::RECORDING_SPLIT_FAILED);
        }
    }
    TrackBox& track = *m_curTrack;
    if (describes(track, descIndex)) {
        SampleTableBox& stbl = track.m_mdia.m_minf.m_stbl;
        if (newChunk) {
            requireRoom(stbl.m_co64, 8);
            requireRoom(stbl.m_stsc, 12);
            // Queued samples of earlier runs come before this chunk.
            stbl.m_co64.addChunckOff(m_curFile->m_model->GetWritePos() + m_queuedLength);
            newChunk = false;
        }
        // The timeline gives every duration: a sample is written as the
        // last of this output, and lasts until this one once it is followed
        // here (over a gap, or samples of other chunks between).
        auto const before = m_curFile->m_lastSamples.find(trackId);
        if (before != m_curFile->m_lastSamples.end() && !stbl.m_stts.m_entries.empty()) {
            stbl.m_stts.m_entries.back().sample_delta = timeline.writtenDuration(before->second, index);
        }
        m_curFile->m_lastSamples[trackId] = index;
        ++track.m_sampleCount;
        requireRoom(stbl.m_stts, 8);
        stbl.m_stts.addSample(1, timeline.writtenDuration(index));
        if (sample.sync) {
            requireRoom(stbl.m_stss, 4);
            stbl.m_stss.addSyncSample(track.m_sampleCount);
        }
        // Once one sample has an offset every sample needs one: the
        // samples before it get one entry of no offset.
        if (hasOffsets || stbl.m_ctts.getEntryCount() != 0) {
            // Negative offsets are lifted so that the first presentation
            // time is not before the first decode time: readers of the
            // fragmented input show the samples that way.
            uint32_t const shift = timeline.compositionShift();
            if (stbl.m_ctts.getEntryCount() == 0 && track.m_sampleCount > 1) {
                requireRoom(stbl.m_ctts, 8);
                stbl.m_ctts.addSample(track.m_sampleCount - 1, shift);
            }
            // The lift leaves no offset negative, so the table stays in the
            // version whose offsets readers take as unsigned: a lifted offset
            // of 2^31 or more is a late frame, not an early one.
            requireRoom(stbl.m_ctts, 8);
            stbl.m_ctts.addSample(1, compositionOffset + int64_t(shift));
        }
        stbl.m_stsc.AddFrame();
        uint32_t written = readAndWriteOneSample(sample.position, sample.size, correct);
        requireRoom(stbl.m_stsz, 4);
        stbl.m_stsz.addSampleChunk(written);
    }
}

void F4VFlattener::endRun(uint32_t descIndex) {
    SampleToChunkBox& stsc = m_curTrack->m_mdia.m_minf.m_stbl.m_stsc;
    stsc.setSampleDesc(descIndex);
    stsc.MarkNextChunk();
}

bool F4VFlattener::setCurFile(uint32_t trackId, int64_t placement) {
    std::shared_ptr<OutputF4VFile> next =
        m_splittingManager->getFile(placement, static_cast<int32_t>(trackId), m_curFile->m_chunkNumber);
    if (next == m_curFile) {
        return false;
    }
    SampleToChunkBox& stsc = m_curTrack->m_mdia.m_minf.m_stbl.m_stsc;
    stsc.setSampleDesc(1);
    stsc.MarkNextChunk();
    leaveCurrentFile();
    notePlaylistChunk(*m_curFile);
    std::shared_ptr<OutputF4VFile> const left = m_curFile;
    m_curFile = next;
    if (!m_curFile->m_begun) {
        prepareForWriting(m_curFile);
        doInitialWriting(m_curFile);
    } else if (m_curFile->m_writeStream->open() != Quenda::kVWSOk || !m_curFile->m_writeStream->isOpen()) {
        failWriting(m_curFile->m_writeStream.get());
    }

    TrackFragmentHeaderBox tfhd = m_curTraf->m_tfhd;
    setCurTrack(trackId);
    setCurTraf(trackId);
    setCurTrex(trackId);
    m_curTrex.reset();
    if (!m_curTrack || !m_curTraf) {
        failRecording(Quenda_New::RECORDING_SPLIT_FAILED);
    }
    m_curTraf->m_tfhd = tfhd;
    dropIfDone(left);
    return true;
}

void F4VFlattener::leaveCurrentFile() {
    copyQueuedSamples();
    finishCurrentFile();
    // Only the current output keeps its file open.
    closeCurrentFile();
}

void F4VFlattener::queueSample(int64_t position, uint32_t size) {
    if (m_queuedLength != 0 &&
        (position != m_queuedFrom + int64_t(m_queuedLength) || uint64_t(m_queuedLength) + size > kMaxQueuedBytes)) {
        copyQueuedSamples();
    }
    if (m_queuedLength == 0) {
        m_queuedFrom = position;
    }
    if (m_runPrefixSize != 0) {
        m_checkedSamples.push_back({m_queuedLength, size, m_curTrack->m_tkhd.getTrackID(), m_runPrefixSize});
    }
    m_queuedLength += size;
}

uint8_t F4VFlattener::checkedPrefixSize(bool correct) const {
    // A rewrite reads its samples through its own rules.
    if (correct) return 0;
    auto const found =
        m_inputNaluLengthSizes.find({m_curTrack->m_tkhd.getTrackID(), m_curTraf->m_tfhd.getSampleDescIndex()});
    return found == m_inputNaluLengthSizes.end() ? 0 : found->second;
}

void F4VFlattener::copyCheckingUnits(int64_t from, uint32_t length, std::vector<CheckedSample> const& checked) {
    F4VFile& model = *m_curFile->m_model;
    auto sample = checked.begin();
    std::optional<UnitLengths> units;
    for (uint32_t copied = 0; copied < length;) {
        uint32_t const chunk = std::min<uint32_t>(length - copied, CWriteStream::kLargeBufferSize);
        readInputIntoBuffer(from + copied, chunk);
        uint64_t const end = uint64_t(copied) + chunk;
        // The checked samples whose bytes this piece holds, in part or whole.
        while (sample != checked.end() && sample->offset < end) {
            if (!units) units.emplace(sample->size, sample->prefixSize);
            uint64_t const start = std::max<uint64_t>(sample->offset, copied);
            uint64_t const stop = std::min<uint64_t>(sample->offset + sample->size, end);
            units->feed(m_sampleBuffer.data() + (start - copied), stop - start);
            if (stop < sample->offset + sample->size) break;
            if (!units->filled()) ++m_unfilledSamples[sample->trackId];
            units.reset();
            ++sample;
        }
        model.WriteOneSample(m_sampleBuffer.data(), chunk);
        throwIfStreamFailed(*model.m_writeStream);
        copied += chunk;
    }
}

void F4VFlattener::announceUnfilledSamples() {
    for (auto const& unfilled : m_unfilledSamples) {
        std::string const amount = countOf(unfilled.second, "sample");
        printWarning(orx::streams::StreamParseError(orx::streams::PARSE_WARN_UNFILLED_SAMPLES,
                                                    NBString(amount.c_str())),
                     unfilled.first);
    }
}

void F4VFlattener::copyQueuedSamples() {
    uint32_t length = m_queuedLength;
    int64_t from = m_queuedFrom;
    // Cleared first: a copy that fails is not tried again on the way out.
    m_queuedLength = 0;
    std::vector<CheckedSample> checked;
    checked.swap(m_checkedSamples);
    if (length == 0) {
        return;
    }
    // The bytes of samples to check pass through memory anyway.
    if (!checked.empty()) {
        copyCheckingUnits(from, length, checked);
        return;
    }
    F4VFile& model = *m_curFile->m_model;
    uint32_t copied = 0;
    if (m_kernelCopyWorks) {
        int64_t const moved =
            m_curFile->m_writeStream->CopyFromFile(m_mp4FileIo->GetFileDesc(), uint64_t(from), length);
        m_kernelCopyWorks = moved >= 0;
        if (moved > 0) {
            model.m_mediaDataBox->CountMediaData(uint64_t(moved));
            copied = static_cast<uint32_t>(moved);
        }
        throwIfStreamFailed(*model.m_writeStream);
    }
    // What the kernel did not copy goes through a read and a write: its
    // copy reports a failure of either file alike, and these say which file
    // failed, and why.
    while (copied < length) {
        uint32_t chunk = std::min<uint32_t>(length - copied, CWriteStream::kLargeBufferSize);
        readInputIntoBuffer(from + copied, chunk);
        model.WriteOneSample(m_sampleBuffer.data(), chunk);
        throwIfStreamFailed(*model.m_writeStream);
        copied += chunk;
    }
}

void F4VFlattener::readInputIntoBuffer(int64_t position, uint32_t length) {
    if (m_sampleBuffer.size() < length) {
        m_sampleBuffer.resize(length);
    }
    if (length == 0) {
        return;
    }
    // A read the system refused says why (readInputAt); an input that ends
    // early is a read error without a reason.
    if (readInputAt(position, m_sampleBuffer.data(), length, false) != int64_t(length)) {
        orx::streams::fail(orx::streams::PARSE_FILE_READ_ERROR);
    }
}

uint32_t F4VFlattener::readAndWriteOneSample(int64_t position, uint32_t size, bool correct) {
    int64_t fileSize = m_mp4FileIo->Size(false);
    if (position < 0 || position > fileSize || static_cast<int64_t>(size) > fileSize - position) {
        orx::streams::fail(orx::streams::PARSE_FILE_READ_ERROR);
    }
    if (!correct) {
        queueSample(position, size);
        return size;
    }
    copyQueuedSamples();
    readInputIntoBuffer(position, size);
    uint32_t length = CorrectAVCFrame(m_sampleBuffer, size);
    F4VFile& model = *m_curFile->m_model;
    if (!model.WriteOneSample(m_sampleBuffer.data(), length)) {
        failWriting(model.m_writeStream);
    }
    throwIfStreamFailed(*model.m_writeStream);
    return length;
}

}  // namespace mp4
}  // namespace orx
