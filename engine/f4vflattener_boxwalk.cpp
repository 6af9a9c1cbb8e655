// The recursive walk over the input's box tree and the primitive reads that
// every box reader is built on.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/BigEndian.h"
#include "engine/StatusCause.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"

namespace orx {
namespace mp4 {

using orx::streams::fail;
using orx::streams::ParseStatus;
using orx::streams::StreamParseError;
using orx::util::FilePos;

namespace {

// Containers nest no deeper than this in any real file; a deeper input is
// refused before the recursion can exhaust the stack.
constexpr int kMaxBoxDepth = 64;

constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kLargeHeaderSize = 16;

// Boxes that are known and of no use to the conversion.
bool isSilentlySkipped(uint32_t type) {
    static uint32_t const kSkipped[] = {
        fourCC("adaf"), fourCC("adkm"), fourCC("aeib"), fourCC("ahdr"), fourCC("akey"), fourCC("aprm"),
        fourCC("aps "), fourCC("asig"), fourCC("auth"), fourCC("chpl"), fourCC("cprt"), fourCC("dinf"),
        fourCC("dscp"), fourCC("free"), fourCC("frma"), fourCC("ftyp"), fourCC("gmhd"), fourCC("hmhd"),
        fourCC("iods"), fourCC("mdat"), fourCC("mfra"), fourCC("mfro"), fourCC("nmhd"), fourCC("pdin"),
        fourCC("schi"), fourCC("schm"), fourCC("sdtp"), fourCC("sinf"), fourCC("skip"), fourCC("smhd"),
        fourCC("tfra"), fourCC("titl"), fourCC("tref"), fourCC("vmhd")};
    for (uint32_t skipped : kSkipped) {
        if (skipped == type) return true;
    }
    return false;
}

// The boxes of the movie box's tree that describe the tracks and their
// defaults (a handler describes a track only inside its media box, and
// metadata boxes have handlers of their own anywhere).
bool belongsInMovieBox(uint32_t type) {
    static uint32_t const kMovieTree[] = {
        fourCC("mvhd"), fourCC("trak"), fourCC("tkhd"), fourCC("edts"), fourCC("elst"), fourCC("mdia"),
        fourCC("mdhd"), fourCC("minf"), fourCC("stbl"), fourCC("stsd"), fourCC("stts"), fourCC("ctts"),
        fourCC("stsc"), fourCC("stsz"), fourCC("stz2"), fourCC("stss"), fourCC("stco"), fourCC("co64"),
        fourCC("mvex"), fourCC("trex")};
    for (uint32_t member : kMovieTree) {
        if (member == type) return true;
    }
    return false;
}

// A type one byte off media data's: damaged media data, whatever refers
// into it.
bool nearlyMediaData(uint32_t type) {
    int differ = 0;
    for (uint32_t mask = 0xFF; mask != 0; mask <<= 8) differ += (type & mask) != (fourCC("mdat") & mask);
    return differ == 1;
}

// Boxes that stand at the top of a recording beside its fragments.
bool standsAtTop(uint32_t type) {
    static uint32_t const kTopLevel[] = {fourCC("mdat"), fourCC("mfra"), fourCC("free"), fourCC("skip"), fourCC("sidx"),
                                         fourCC("ssix"), fourCC("styp"), fourCC("emsg"), fourCC("prft")};
    return std::find(std::begin(kTopLevel), std::end(kTopLevel), type) != std::end(kTopLevel);
}

// A type a writer puts at the top after the movie box, or of a box that
// belongs elsewhere (damage, but a box).
bool knownAtTop(uint32_t type) { return isSilentlySkipped(type) || standsAtTop(type) || belongsInMovieBox(type); }

}  // namespace

bool F4VFlattener::opensFragment(uint8_t const* head) {
    return std::memcmp(head + 4, "moof", 4) == 0 && std::memcmp(head + 12, "mfhd", 4) == 0;
}

NBString nameOf(uint32_t type) {
    static wchar_t const kHex[] = L"0123456789abcdef";
    NBString name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint32_t const byte = (type >> shift) & 0xFF;
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            name += static_cast<wchar_t>(byte);
        } else {
            name += L"\\x";
            name += kHex[byte >> 4];
            name += kHex[byte & 0xF];
        }
    }
    return name;
}

NBString BoxHeader::getBoxName() const { return nameOf(type); }

NBString BoxHeader::getParentBoxName() const { return depth <= 1 ? NBString() : nameOf(parentType); }

bool BoxHeader::isFreeBox() const { return type == fourCC("skip") || type == fourCC("free"); }

F4VFile& F4VFlattener::currentModel() {
    if (!m_curFile || !m_curFile->m_model) fail(orx::streams::PARSE_UNKNOWN_ERROR);
    return *m_curFile->m_model;
}

void F4VFlattener::parse(int64_t offset) {
    currentModel();
    m_inMovieBox = false;
    if (offset == 0) checkForFLV();

    BoxHeader root;
    FilePos fileSize = m_mp4FileIo->Size(false);
    root.start = offset;
    root.size = fileSize - FilePos(offset);
    root.end = fileSize;
    m_pastMovieBox = false;
    skipTo(offset);

    parseBoxes(root);
    if (!m_movieSeen) fail(orx::streams::PARSE_NO_MOVIE_BOX);
}

void F4VFlattener::parseBoxes(BoxHeader parent) {
    currentModel();
    while (curPos() < parent.end) {
        FilePos const start = curPos();
        if (parent.depth == 0 && m_pastMovieBox && m_pass == 1 && goesBackToHiddenFragment(parent, start)) continue;
        if (BytesUntil(parent.end) < FilePos(kHeaderSize)) {
            if (endsAtCutTail(parent, start)) return;
            logWarning(StreamParseError(orx::streams::PARSE_WARN_EXTRANEOUS_BYTES));
            skipTo(parent.end);
            return;
        }
        BoxHeader child;
        if (!readWholeBoxHeader(parent, child)) {
            // Bytes that are no box before a whole fragment or media data
            // (a size one byte off, bytes overwritten) hide nothing of it.
            FilePos const after = passOverNoBox(parent, start);
            if (after < parent.end) {
                skipTo(after);
                continue;
            }
            if (endsAtCutTail(parent, start)) return;
            fail(orx::streams::PARSE_TRUNCATED_BOX);
        }
        uint32_t const t = child.type;
        BoxScope const bound(*this, child);

        if (!m_inMovieBox && belongsInMovieBox(t)) {
            // Between or inside fragments (damage) such a box describes
            // nothing: read, it would change the tracks or their defaults
            // there, and pass 2 would read the fragments before it by the
            // changed ones too.
            logWarning(orx::streams::PARSE_WARN_UNRECOGNIZED_BOX, child.getBoxName());
            child.end = passOver(parent, child);
        } else if (t == fourCC("moov")) {
            parseMovie(child);
        } else if (t == fourCC("mvhd")) {
            parseMovieHeader(child);
        } else if (t == fourCC("trak")) {
            parseTrack(child);
        } else if (t == fourCC("tkhd")) {
            parseTrackHeader(child);
        } else if (t == fourCC("mdhd")) {
            parseMediaHeader(child);
        } else if (t == fourCC("hdlr")) {
            parseHandlerBox(child);
        } else if (t == fourCC("elst")) {
            parseEditList(child);
        } else if (t == fourCC("mvex")) {
            parseMovieExtends(child);
        } else if (t == fourCC("trex")) {
            parseTrackExtends(child);
        } else if (t == fourCC("stsd")) {
            parseSampleDescription(child);
        } else if (t == fourCC("moof")) {
            requireFragmentPlace(child);
            parseMovieFragment(child);
        } else if (t == fourCC("mfhd")) {
            requireFragmentPlace(child);
            parseMovieFragmentHeader(child);
        } else if (t == fourCC("traf")) {
            requireFragmentPlace(child);
            parseTrackFragment(child);
        } else if (t == fourCC("meta")) {
            parseMetadata(child);
        } else if (t == fourCC("ilst")) {
            parseIlstBox(child);
        } else if (t == fourCC("uuid")) {
            parseUniversalUniqueIDBox(child);
        } else if (t == fourCC("edts") || t == fourCC("mdia") || t == fourCC("minf") || t == fourCC("stbl") ||
                   t == fourCC("udta")) {
            parseBoxes(child);
        } else if (t == fourCC("stts")) {
            parseTimeToSample(child);
        } else if (t == fourCC("ctts")) {
            parseCompositionToSample(child);
        } else if (t == fourCC("stsc")) {
            parseSampleToChunk(child);
        } else if (t == fourCC("stsz") || t == fourCC("stz2")) {
            parseSampleSize(child);
        } else if (t == fourCC("stss")) {
            parseSyncSample(child);
        } else if (t == fourCC("stco") || t == fourCC("co64")) {
            parseChunkOffset(child);
        } else {
            if (!isSilentlySkipped(t)) logWarning(orx::streams::PARSE_WARN_UNRECOGNIZED_BOX, child.getBoxName());
            child.end = passOver(parent, child);
        }

        skipTo(child.end);
    }
}

void F4VFlattener::requireFragmentPlace(BoxHeader const& box) {
    // The fragment readers take a box's place from the walk: a fragment
    // header and a track fragment stand in a movie fragment, which stands
    // at the top. Elsewhere (after a movie fragment whose size ends before
    // them, inside another fragment or inside the movie box) the
    // fragment's tables are damaged.
    bool const placed = box.type == fourCC("moof") ? box.depth == 1 : box.parentType == fourCC("moof");
    if (!placed) fail(orx::streams::PARSE_MP4_TABLES_ERROR);
}

template <class Decide>
FilePos F4VFlattener::walkGoesOn(FilePos otherwise, Decide const& decide) {
    if (m_pass == 1) {
        FilePos const goesOn = decide();
        m_walk.recordGoesOn(goesOn.toINT64());
        return goesOn;
    }
    // Pass 2 walks the boxes pass 1 walked, in the same order.
    std::optional<int64_t> const goesOn = m_walk.replayGoesOn();
    return goesOn ? FilePos(static_cast<long>(*goesOn)) : otherwise;
}

FilePos F4VFlattener::passOver(BoxHeader const& parent, BoxHeader const& box) {
    if (box.depth != 1 || !m_pastMovieBox) {
        notePassedOver(box);
        return box.end;
    }
    return walkGoesOn(box.end, [&] { return passOverAtTop(parent, box); });
}

FilePos F4VFlattener::passOverNoBox(BoxHeader const& parent, FilePos start) {
    if (parent.depth != 0 || !m_pastMovieBox) return parent.end;
    return walkGoesOn(parent.end,
                      [&] { return recordPassage(BoxHeader(), noBoxPassage(parent, start, parent.end)); });
}

FilePos F4VFlattener::passOverAtTop(BoxHeader const& parent, BoxHeader const& box) {
    return recordPassage(box, decidePassage(parent, box));
}

F4VFlattener::Passage F4VFlattener::decidePassage(BoxHeader const& parent, BoxHeader const& box) {
    FilePos const payload = curPos();
    // What a box hides may lie past its stated end: it is read within the
    // file.
    BoxScope const bound(*this, parent);
    bool const knownHere = knownAtTop(box.type);
    if (box.type == fourCC("mdat")) return mediaDataPassage(parent, box, payload);
    BoxHeader first;
    if ((!knownHere || box.isFreeBox()) && readWholeBoxHeader(box, first) && first.type == fourCC("mfhd")) {
        // A movie fragment passed over: its track fragments show whose
        // samples it held, and the numbers start again after it. Of a
        // damaged type (damage the input shows) its size may be damaged
        // too; a free box over it is what it says where its size leads on.
        Passage passage{box.end, Passage::Kind::kFragment};
        passage.firstChild = first.end.toINT64();
        if (first.size >= FilePos(16)) {
            skip(4);
            passage.number = read<uint32_t>();
        }
        if (!knownHere || !leadsToBox(parent, box.end)) {
            passage.goesOn = firstHiddenBox(box, first.end, Numbered::kAny);
        } else {
            passage.unsearched = {first.end.toINT64(), box.end.toINT64()};
        }
        return passage;
    }
    // A header of a type nothing writes here whose size ran past the file
    // is no box.
    if (!knownHere && !sizeAsStated(box)) return noBoxPassage(parent, box.start, box.end);
    // Media data of a damaged type still shows by the samples that refer
    // into it, whatever its type (one that holds nothing, free space, is
    // told: else nothing would), or by a type one byte off: it is judged as
    // any other.
    bool const referred = m_mediaData.referredEnd(payload.toINT64(), box.end.toINT64()) >= 0;
    if (referred || (!knownHere && nearlyMediaData(box.type))) {
        if (isSilentlySkipped(box.type)) logWarning(orx::streams::PARSE_WARN_UNRECOGNIZED_BOX, box.getBoxName());
        return mediaDataPassage(parent, box, payload);
    }
    // A type that nothing writes here may be a movie fragment's, damaged:
    // whether it was shows in the media data after it.
    Passage::Kind const kind = knownHere ? Passage::Kind::kOther : Passage::Kind::kMayBeFragment;
    if (leadsToBox(parent, box.end)) {
        Passage passage{box.end, kind};
        passage.unsearched = {payload.toINT64(), box.end.toINT64()};
        return passage;
    }
    // A box of a known type ends where its size says unless it hides a
    // fragment or media data; a header of a type nothing writes here whose
    // size leads nowhere is no box, and the walk goes on at the first one
    // after it.
    if (knownHere) return {firstHiddenBox(box, payload), kind};
    Passage passage = noBoxPassage(parent, box.start, box.end);
    passage.kind = kind;
    return passage;
}

F4VFlattener::Passage F4VFlattener::mediaDataPassage(BoxHeader const& parent, BoxHeader const& box, FilePos payload) {
    refuseSamplesPastWholeMediaData(box, payload);
    // Media data grown over the boxes after it (a damaged size) holds
    // them after the last sample that refers into it.
    int64_t const samplesEnd = m_mediaData.referredEnd(payload.toINT64(), box.end.toINT64());
    Passage passage{box.end, Passage::Kind::kMediaData};
    passage.payload = payload.toINT64();
    if (samplesEnd >= payload.toINT64() && FilePos(samplesEnd) < box.end) {
        if (leadsToBox(parent, box.end)) {
            passage.unsearched = {samplesEnd, box.end.toINT64()};
        } else {
            passage.goesOn = firstHiddenBox(box, FilePos(samplesEnd));
        }
    }
    return passage;
}

void F4VFlattener::refuseSamplesPastWholeMediaData(BoxHeader const& box, FilePos payload) {
    if (!m_firstCutSample || m_firstCutSample->at < payload.toINT64() || m_firstCutSample->at >= box.end.toINT64()) {
        return;
    }
    // The size as its header states it: 0 (a writer that never came back to
    // it) or one past the file is media data cut short with the recording.
    uint8_t head[16] = {};
    int64_t const got = readInputAt(box.start.toINT64(), head, sizeof head);
    uint64_t const stated = statedBoxSize(head, got, 0);
    if (stated == 0 || stated != uint64_t((box.end - box.start).toINT64())) return;
    std::string const why = "Samples of track ID " + std::to_string(m_firstCutSample->trackId) +
                            " lie partly outside the media data that holds them, from byte " +
                            std::to_string(box.end.toINT64()) + " on.";
    throw orx::streams::StreamParseError(orx::streams::PARSE_MP4_TABLES_ERROR, StatusCause::because(why.c_str()));
}

F4VFlattener::Passage F4VFlattener::noBoxPassage(BoxHeader const& parent, FilePos start, FilePos otherwise) {
    FilePos const found = fragmentAfterNoBox(parent, start);
    Passage passage{found < parent.end ? found : otherwise, Passage::Kind::kOther};
    if (found < parent.end) passage.noBox = {start.toINT64(), found.toINT64()};
    return passage;
}

FilePos F4VFlattener::recordPassage(BoxHeader const& box, Passage const& passage) {
    switch (passage.kind) {
        case Passage::Kind::kMediaData:
            // After a box that may have been a movie fragment, media data
            // that lost samples shows it was one.
            if (m_walk.mayBeFragmentPassed() &&
                m_mediaData.holdsUnreferredBytes(passage.payload, passage.goesOn.toINT64(), zeroCheck())) {
                m_walk.noteFragmentLost();
            }
            m_mediaData.addMediaData(box.start.toINT64(), passage.payload, passage.goesOn.toINT64());
            break;
        case Passage::Kind::kMayBeFragment:
            m_mediaData.addFragment(box.start.toINT64());
            m_walk.notePassedMayBeFragment();
            break;
        case Passage::Kind::kFragment: {
            notePassedOverFragment(box.start, passage.number);
            BoxHeader fragment = box;
            fragment.end = passage.goesOn;
            notePassedOverTrackFragments(fragment, FilePos(static_cast<long>(passage.firstChild)));
            break;
        }
        case Passage::Kind::kOther:
            break;
    }
    m_mediaData.addNoBox(passage.noBox.first, passage.noBox.second);
    m_walk.noteUnsearched(passage.unsearched.first, passage.unsearched.second);
    return passage.goesOn;
}

FilePos F4VFlattener::fragmentAfterNoBox(BoxHeader const& parent, FilePos start) {
    // The box before may have stated a size a few bytes too large: the
    // fragment or media data after it then starts before the bytes read as
    // a header. The walk goes back only once from one place, and never to
    // where it went on before, so it always gets on.
    int64_t const kLookBack = 7;
    bool const again = !m_walk.firstLookBackFrom(start.toINT64());
    int64_t const earliest = again ? start.toINT64() + 1 : start.toINT64() - kLookBack;
    FilePos const from(static_cast<long>(std::max(earliest, m_walk.wentOnAfterNoBox() + 1)));
    // There any box that stands at the top and leads to another is the
    // one after it.
    for (int64_t at = from.toINT64(); at < start.toINT64(); ++at) {
        int64_t const end = topLevelBoxEnd(at, parent.end.toINT64());
        if (end >= 0 && leadsToBox(parent, FilePos(static_cast<long>(end)))) {
            m_walk.wentOnAfterNoBoxAt(at);
            return FilePos(static_cast<long>(at));
        }
    }
    FilePos const found = fragmentAfter(parent, from);
    if (found < parent.end) m_walk.wentOnAfterNoBoxAt(found.toINT64());
    return found;
}

FilePos F4VFlattener::fragmentAfter(BoxHeader const& parent, FilePos from) {
    // Once a search found nothing, none after it can.
    if (m_walk.noBoxHiddenFrom() >= 0 && from.toINT64() >= m_walk.noBoxHiddenFrom()) return parent.end;
    int64_t const end = parent.end.toINT64();
    int64_t const hidden = hiddenBoxIn({from.toINT64(), end, end, Numbered::kLater, true});
    if (hidden >= end) m_walk.noBoxHiddenFromAt(from.toINT64());
    return FilePos(static_cast<long>(hidden));
}

void F4VFlattener::notePassedOver(BoxHeader const& box) {
    if (m_pass != 1) return;
    if (box.type == fourCC("mdat")) {
        // Media data in a movie fragment is what a damaged size of the
        // fragment swallowed.
        if (box.depth == 1 || box.parentType == fourCC("moof")) {
            m_mediaData.addMediaData(box.start.toINT64(), curPos().toINT64(), box.end.toINT64());
        }
        return;
    }
    // Where a movie fragment or a track fragment stands, a box of another
    // type (a damaged one) still shows by the header its payload opens with
    // whose samples it held; where a run stands, a box that shows none held
    // the track fragment's own.
    bool const inMovieFragment = box.parentType == fourCC("moof");
    bool const inTrackFragment = box.parentType == fourCC("traf");
    if (!inMovieFragment && !inTrackFragment) return;
    BoxHeader first;
    if (readWholeBoxHeader(box, first) && first.type == fourCC("tfhd")) {
        notePassedOverTrackFragment(box, first);
    } else if (inTrackFragment) {
        m_mediaData.addPassedOver(box.start.toINT64(), m_curTraf->m_tfhd.getTrackID());
    }
}

void F4VFlattener::notePassedOverFragment(FilePos at, std::optional<uint32_t> number) {
    m_mediaData.addFragment(at.toINT64());
    // The lost one is announced with its samples. Where its header states
    // the number after the last one read, it keeps the count: the next
    // fragment must follow it, so that one lost after it shows as any gap
    // does. Otherwise (a copy of another, or no number) the fragments after
    // it are numbered on from the next one read, as in a recording captured
    // from the middle of a stream.
    bool const follows = number && (m_fragmentCount == 0 || uint64_t(*number) == uint64_t(m_lastSequenceNumber) + 1);
    if (!follows) {
        m_fragmentCount = 0;
        return;
    }
    m_lastSequenceNumber = *number;
    m_fragmentCount = std::max(m_fragmentCount, 1);
}

bool F4VFlattener::endsWhereBoxesRunOverStart(BoxHeader const& parent, BoxHeader& header, bool sizeUnknown) {
    // A size of 0 is what a writer leaves until it knows the size, and one
    // past the end of the file cannot be; at the top of a recording, whole
    // boxes of it inside (a fragment, media data) show where the box ends.
    // The movie box itself is one such box: the fragments it would run over
    // are no part of it.
    if (parent.depth != 0 || !(m_pastMovieBox || header.type == fourCC("moov"))) return false;
    FilePos const payload = curPos();
    // A size past the file's end in a header of a type nothing writes
    // there (and no movie fragment's, by the header it opens with) makes
    // it no box.
    uint8_t opening[8] = {};
    bool const knownHere = knownAtTop(header.type) || header.type == fourCC("moov") || header.type == fourCC("moof") ||
                           (readInputAt(payload.toINT64(), opening, sizeof opening) == int64_t(sizeof opening) &&
                            std::memcmp(opening + 4, "mfhd", 4) == 0);
    if (!sizeUnknown && !knownHere) return false;
    header.end = parent.end;
    FilePos hidden = parent.end;
    if (m_pass == 1) {
        hidden = firstHiddenBox(header, payload);
        m_walk.noteRunOverEnd(header.start.toINT64(), hidden.toINT64());
    } else if (std::optional<int64_t> const end = m_walk.runOverEnd(header.start.toINT64())) {
        hidden = FilePos(static_cast<long>(*end));
    }
    skipTo(payload);
    if (hidden >= parent.end) return false;
    header.end = hidden;
    header.size = hidden - header.start;
    return true;
}

int64_t F4VFlattener::topLevelBoxEnd(int64_t at, int64_t end) {
    uint8_t head[16] = {};
    if (end - at < int64_t(kHeaderSize)) return -1;
    int64_t const length = std::min<int64_t>(end - at, sizeof head);
    skipTo(at);
    if (read(head, FilePos(static_cast<long>(length))) != length) return -1;
    uint64_t const size = statedBoxSize(head, length, uint64_t(end - at));
    bool const stands = (length == int64_t(sizeof head) && opensFragment(head)) || standsAtTop(bigEndian32(head + 4));
    return stands && size >= 8 && size <= uint64_t(end - at) ? at + int64_t(size) : -1;
}

bool F4VFlattener::topLevelBoxStartsAt(int64_t at, int64_t end) { return topLevelBoxEnd(at, end) >= 0; }

bool F4VFlattener::sizeAsStated(BoxHeader const& box) {
    uint8_t head[16] = {};
    int64_t const got = readInputAt(box.start.toINT64(), head, sizeof head);
    uint64_t const size = uint64_t(box.size.toINT64());
    return statedBoxSize(head, got, size) == size;
}

bool F4VFlattener::leadsToBox(BoxHeader const& parent, FilePos at) {
    int64_t const end = parent.end.toINT64();
    if (!(at < parent.end) || topLevelBoxStartsAt(at.toINT64(), end)) return true;
    // Any box a writer may put there (metadata, a box of its own) leads on
    // where it is well formed and so is what its size leads to: a damaged
    // size that lands in media data seldom meets two such headers.
    int64_t const next = wellFormedBoxEnd(at.toINT64(), end);
    return next >= 0 && (next == end || wellFormedBoxEnd(next, end) >= 0);
}

int64_t F4VFlattener::wellFormedBoxEnd(int64_t at, int64_t end) {
    uint8_t head[16] = {};
    if (end - at < int64_t(kHeaderSize)) return -1;
    int64_t const got = readInputAt(at, head, std::min<int64_t>(end - at, sizeof head));
    uint64_t const size = statedBoxSize(head, got, uint64_t(end - at));
    bool const wellFormed = got >= int64_t(kHeaderSize) && printableType(head + 4) && size >= kHeaderSize &&
                            size <= uint64_t(end - at);
    return wellFormed ? at + int64_t(size) : -1;
}

void F4VFlattener::notePassedOverTrackFragments(BoxHeader const& fragment, FilePos from) {
    for (FilePos next = from; next < fragment.end;) {
        skipTo(next);
        BoxHeader trackFragment;
        BoxHeader trackHeader;
        if (!readWholeBoxHeader(fragment, trackFragment)) return;
        next = trackFragment.end;
        if (readWholeBoxHeader(trackFragment, trackHeader)) notePassedOverTrackFragment(trackFragment, trackHeader);
    }
}

void F4VFlattener::notePassedOverTrackFragment(BoxHeader const& box, BoxHeader const& first) {
    if (first.type != fourCC("tfhd") || BytesUntil(first.end) < FilePos(8)) return;
    skip(4);
    m_mediaData.addPassedOver(box.start.toINT64(), read<uint32_t>());
}

bool F4VFlattener::endsAtCutTail(BoxHeader const& parent, FilePos tailStart) {
    // A recording cut short inside its last fragment, or with bytes appended
    // to it, ends in bytes that are no whole box: what comes before them is
    // the recording. Before the movie box there is nothing to keep, and
    // inside a box the overrun is damage.
    if (parent.depth != 0 || !m_pastMovieBox) return false;
    logWarning(StreamParseError(orx::streams::PARSE_WARN_FILE_TRUNCATED));
    if (m_pass == 1) {
        m_moofExtents.push_back({tailStart.toINT64(), parent.end.toINT64()});
        m_cutTailStart = tailStart.toINT64();
    }
    skipTo(parent.end);
    return true;
}

BoxHeader F4VFlattener::parseBoxHeader(BoxHeader parent) {
    BoxHeader header;
    if (!readWholeBoxHeader(parent, header)) fail(orx::streams::PARSE_TRUNCATED_BOX);
    return header;
}

bool F4VFlattener::readWholeBoxHeader(BoxHeader const& parent, BoxHeader& header) {
    if (parent.depth >= kMaxBoxDepth) fail(orx::streams::PARSE_TRUNCATED_BOX);

    header.start = curPos();
    // Everything is compared as distances from the box's start, which are
    // never negative here, so no sum of input values can overflow.
    int64_t const room = (parent.end - header.start).toINT64();
    if (room < static_cast<int64_t>(kHeaderSize)) return false;

    uint64_t size = read<uint32_t>();
    header.type = read<uint32_t>();
    header.parentType = parent.type;
    header.depth = parent.depth + 1;

    uint64_t headerLength = kHeaderSize;
    int64_t const toEndOfFile = (m_mp4FileIo->Size(false) - header.start).toINT64();
    if (size == 1) {
        if (room < static_cast<int64_t>(kLargeHeaderSize)) return false;
        size = read<uint64_t>();
        headerLength = kLargeHeaderSize;
    }
    bool const sizeUnknown = size == 0;
    if (sizeUnknown) size = static_cast<uint64_t>(toEndOfFile);
    if (size < headerLength) return false;

    bool const overruns = size > static_cast<uint64_t>(room);
    if ((sizeUnknown || overruns) && endsWhereBoxesRunOverStart(parent, header, sizeUnknown)) return true;
    if (overruns) {
        // A media-data box of an unfinished recording may claim more bytes
        // than the file holds; its end is the end of the file, and whatever
        // it claims beyond is not there.
        bool const unfinishedMediaData =
            header.type == fourCC("mdat") && parent.end == m_mp4FileIo->Size(false);
        if (!unfinishedMediaData) return false;
        logWarning(orx::streams::PARSE_WARN_FILE_TRUNCATED, NBString());
        header.size = size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                          ? std::numeric_limits<int64_t>::max()
                          : static_cast<int64_t>(size);
        header.end = parent.end;
        return true;
    }
    header.size = static_cast<int64_t>(size);
    header.end = header.start + header.size;
    return true;
}

F4VFlattener::BoxScope::BoxScope(F4VFlattener& flattener, BoxHeader const& box)
    : m_flattener(flattener), m_outerEnd(flattener.m_boundEnd), m_outerType(flattener.m_boundType) {
    flattener.m_boundEnd = box.end;
    flattener.m_boundType = box.type;
}

F4VFlattener::BoxScope::~BoxScope() {
    m_flattener.m_boundEnd = m_outerEnd;
    m_flattener.m_boundType = m_outerType;
}

void F4VFlattener::requireInBox(uint64_t bytes) {
    // A reader may have skipped past the end already: what is left is then
    // negative, and no field fits.
    int64_t const left = (m_boundEnd - curPos()).toINT64();
    if (left >= 0 && bytes <= uint64_t(left)) return;
    std::string const box = nameOf(m_boundType).toMultiByte().c_str();
    std::string const why = "The " + box + " box is too short for the fields it declares";
    throw StreamParseError(orx::streams::PARSE_MP4_TABLES_ERROR, StatusCause::because(why.c_str()));
}

uint64_t F4VFlattener::readUInt(uint64_t byteCount) {
    requireInBox(byteCount);
    return m_mp4FileIo->readInt(byteCount);
}

uint32_t F4VFlattener::read(uint8_t* buffer, FilePos length) {
    if (length > FilePos(0)) requireInBox(uint64_t(length.toINT64()));
    return m_mp4FileIo->Read(buffer, length.toINT64());
}

NBMBString F4VFlattener::readString(uint32_t count) {
    NBMBString text;
    for (uint32_t i = 0; i < count; ++i) {
        char c = static_cast<char>(read<uint8_t>());
        if (c == 0) break;
        text += c;
    }
    return text;
}

uint32_t F4VFlattener::parseVarLenInt() {
    uint32_t value = 0;
    uint8_t byte = 0;
    do {
        byte = read<uint8_t>();
        value = (value << 7) | (byte & 0x7F);
    } while ((byte & 0x80) != 0);
    return value;
}

FilePos F4VFlattener::curPos() { return m_mp4FileIo->Tell(); }

void F4VFlattener::skipTo(FilePos position) { m_mp4FileIo->Seek(position.toINT64(), SWOOP_SEEK_SET); }

void F4VFlattener::skip(FilePos delta) { m_mp4FileIo->Seek(delta.toINT64(), SWOOP_SEEK_CUR); }

FilePos F4VFlattener::BytesUntil(FilePos position) { return position - curPos(); }

bool F4VFlattener::skipToBox(uint32_t type, FilePos end) {
    if (BytesUntil(end) < FilePos(kHeaderSize)) return false;
    // A match at the current position would put the box's size field before
    // the scan's start, so the first candidate type is 4 bytes in; and no
    // candidate is read past the end.
    while (BytesUntil(end) >= FilePos(4)) {
        FilePos const candidate = curPos();
        if (read<uint32_t>() == type && (candidate - FilePos(4)) >= FilePos(0)) {
            skipTo(candidate - FilePos(4));
            return true;
        }
        skipTo(candidate + FilePos(1));
    }
    return false;
}

void F4VFlattener::checkForFLV() {
    skipTo(0);
    if (m_mp4FileIo->Size(false) >= FilePos(3)) {
        uint8_t signature[3] = {};
        read(signature, 3);
        if (signature[0] == 'F' && signature[1] == 'L' && signature[2] == 'V')
            fail(orx::streams::PARSE_FLV_WITH_WRONG_EXTENSION);
    }
    skipTo(0);
}

void F4VFlattener::verifyBoxVersion(uint8_t expected) {
    uint8_t const version = read<uint8_t>();
    if (version != expected) orx::streams::failBoxVersion(version);
    skip(3);
}

uint32_t F4VFlattener::parseNumEntries(bool allowZero) {
    uint32_t count = read<uint32_t>();
    if (count == 0 && !allowZero) fail(orx::streams::PARSE_INVALID_ENTRY_COUNT);
    return count;
}

}  // namespace mp4
}  // namespace orx
