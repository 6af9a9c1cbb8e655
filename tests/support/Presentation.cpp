/*
 * Parses an ISO base media file held in memory into a Presentation: its tracks, their samples with
 * bytes, decode and composition times and presentation times, and a list of errors collected
 * instead of thrown. Reader walks the top-level boxes, reads the movie box, then each movie
 * fragment in file order, appending samples and their file locations to per-track state. Only
 * after all boxes are read does it copy each sample's bytes and apply the edit list. Times use
 * Rational, whose arithmetic goes through 128-bit intermediates and reduces every result. Helpers
 * at the end pull stream names out of a SMIL playlist.
 */
#include "tests/support/Presentation.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <stdexcept>

#include "tests/support/BoxWalk.h"
#include "tests/support/FragmentedFileBuilder.h"

namespace testsupport {

namespace {

using Wide = __int128;

// Moves the sign into the numerator, then divides both by the gcd found by Euclid on the
// magnitudes; e.g. (4, -6) becomes (-4, 6), the gcd is 2, giving -2/3.
Rational reduced(Wide num, Wide den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    Wide a = num < 0 ? -num : num, b = den;
    while (b != 0) {
        Wide const r = a % b;
        a = b;
        b = r;
    }
    if (a > 1) {
        num /= a;
        den /= a;
    }
    Rational r;
    r.num = int64_t(num);
    r.den = int64_t(den);
    return r;
}

}  // namespace

// A zero denominator is replaced by 1, so of(5, 0) is 5.
Rational Rational::of(int64_t num, int64_t den) { return reduced(num, den == 0 ? 1 : den); }

// Cross-multiplies in 128 bits so the products of two 64-bit values cannot overflow before
// reduction; e.g. 1/2 + 1/3 gives 5/6.
Rational operator+(Rational a, Rational b) {
    return reduced(Wide(a.num) * b.den + Wide(b.num) * a.den, Wide(a.den) * b.den);
}

Rational operator-(Rational a, Rational b) {
    return reduced(Wide(a.num) * b.den - Wide(b.num) * a.den, Wide(a.den) * b.den);
}

// Cross-multiplying keeps the order only because reduced leaves denominators positive.
bool operator<(Rational a, Rational b) { return Wide(a.num) * b.den < Wide(b.num) * a.den; }

// Comparing fields works only for reduced values, where equal fractions have equal fields.
bool operator==(Rational a, Rational b) { return a.num == b.num && a.den == b.den; }

std::string secondsText(Rational t) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f s", t.seconds());
    return text;
}

// Linear search; the first track with the id, or null when there is none.
PresentedTrack const* Presentation::track(uint32_t trackId) const {
    for (PresentedTrack const& t : tracks) {
        if (t.trackId == trackId) return &t;
    }
    return nullptr;
}

namespace {

// One edit list entry, as read by readEdits.
struct Edit {
    uint64_t duration;  // movie timescale
    int64_t mediaTime;  // media timescale; -1: empty
    int16_t rate;
};

// Sample defaults taken from trex and overridden per track fragment by tfhd; the description index
// starts at 1, the first sample entry.
struct Defaults {
    uint32_t description = 1, duration = 0, size = 0, flags = 0;
};

// Where a sample's bytes lie in the file; copySamples resolves it once all boxes are read.
struct Located {
    uint64_t offset;
    uint32_t size;
};

// Working state of one track; nextDecodeTime is the running decode clock carried across the sample
// tables and every fragment run, and reset by tfdt.
struct TrackState {
    PresentedTrack track;
    std::vector<Edit> edits;
    Defaults trex;
    std::vector<Located> where;  // one per sample
    int64_t nextDecodeTime = 0;
};

// Bit 16 of the fragment sample flags marks a sample that is not a sync sample.
bool isNonSync(uint32_t sampleFlags) { return (sampleFlags & 0x10000) != 0; }

class Reader {
   public:
    Reader(Bytes const& file, bool cutShort) : m_b(file), m_cutShort(cutShort) {}

    // In cut-short mode the top level is walked without the misfit fault, so a file cut mid-box is
    // not reported. The movie box is read first because fragments find their tracks and trex
    // defaults through it; bytes are copied before the edits are applied so a cut track presents
    // only the samples it kept.
    Presentation read() {
        ChildBoxes const top = m_cutShort ? childBoxes(m_b.data(), 0, m_b.size()) : children(0, m_b.size());
        ChildBox const* moov = findBox(top.boxes, "moov");
        if (!moov) {
            fault("no movie box");
            return std::move(m_p);
        }
        readMovie(*moov);
        for (ChildBox const& box : top.boxes) {
            if (box.type == "moof") readFragment(box);
        }
        for (TrackState& t : m_tracks) {
            copySamples(t);
            present(t);
            m_p.tracks.push_back(std::move(t.track));
        }
        return std::move(m_p);
    }

   private:
    void fault(std::string const& what) { m_p.errors.push_back(what); }

    // Checks at <= end first so end - at cannot wrap; e.g. at 10, bytes 4, end 12 fails.
    bool fits(size_t at, size_t bytes, size_t end) const { return at <= end && bytes <= end - at; }

    // A field that runs past its box reads as 0 and reports one fault per reader, so a damaged
    // file gives a single error instead of one per field.
    uint64_t be(size_t at, int bytes, size_t end) {
        if (!fits(at, size_t(bytes), end)) {
            if (!m_truncated) fault("a box ends before its fields");
            m_truncated = true;
            return 0;
        }
        return bigEndianAt(m_b.data(), at, bytes);
    }
    uint32_t u32(size_t at, size_t end) { return uint32_t(be(at, 4, end)); }
    uint64_t u64(size_t at, size_t end) { return be(at, 8, end); }

    // Unlike a bare childBoxes call, records a fault when a child box overruns its parent.
    ChildBoxes children(size_t from, size_t to) {
        ChildBoxes walk = childBoxes(m_b.data(), from, to);
        if (walk.misfit) fault("a box does not fit its parent at " + std::to_string(walk.stoppedAt));
        return walk;
    }

    void readMovie(ChildBox const& moov) {
        ChildBoxes const kids = children(moov.payload, moov.end);
        for (ChildBox const& box : kids.boxes) {
            if (box.type == "mvhd") {
                // The first payload byte is the version; version 1 has 64-bit creation and
                // modification times, so the timescale sits at offset 20 instead of 12.
                bool const v1 = m_b[box.payload] == 1;
                m_p.movieTimescale = u32(box.payload + (v1 ? 20 : 12), box.end);
            } else if (box.type == "trak") {
                readTrack(box);
            } else if (box.type == "mvex") {
                m_p.fragmented = true;
                ChildBoxes const extends = children(box.payload, box.end);
                for (ChildBox const& trex : extends.boxes) {
                    if (trex.type != "trex") continue;
                    // Skips version and flags; trex then holds the track id, default description
                    // index, duration, size and flags. Only tracks already read from a trak
                    // earlier in moov get these defaults.
                    size_t const p = trex.payload + 4;
                    if (TrackState* t = stateOf(u32(p, trex.end))) {
                        t->trex = {u32(p + 4, trex.end), u32(p + 8, trex.end), u32(p + 12, trex.end),
                                   u32(p + 16, trex.end)};
                    }
                }
            }
        }
        // The fault does not stop parsing; present falls back to a movie timescale of 1.
        if (m_p.movieTimescale == 0) fault("no movie timescale");
    }

    TrackState* stateOf(uint32_t trackId) {
        for (TrackState& t : m_tracks) {
            if (t.track.trackId == trackId) return &t;
        }
        return nullptr;
    }

    void readTrack(ChildBox const& trak) {
        TrackState t;
        ChildBoxes const kids = children(trak.payload, trak.end);
        if (ChildBox const* tkhd = findBox(kids.boxes, "tkhd")) {
            // The track id sits where mvhd keeps its timescale: offset 20 for version 1, 12
            // otherwise.
            t.track.trackId = u32(tkhd->payload + (m_b[tkhd->payload] == 1 ? 20 : 12), tkhd->end);
        }
        if (ChildBox const* edts = findBox(kids.boxes, "edts")) {
            ChildBoxes const edits = children(edts->payload, edts->end);
            if (ChildBox const* elst = findBox(edits.boxes, "elst")) readEdits(*elst, t);
        }
        ChildBox const* mdia = findBox(kids.boxes, "mdia");
        if (!mdia) {
            // A track without a media box is not kept, so its fragments later report an unknown
            // track.
            fault("track " + std::to_string(t.track.trackId) + " has no media box");
            return;
        }
        ChildBoxes const media = children(mdia->payload, mdia->end);
        if (ChildBox const* mdhd = findBox(media.boxes, "mdhd")) {
            t.track.timescale = u32(mdhd->payload + (m_b[mdhd->payload] == 1 ? 20 : 12), mdhd->end);
        }
        if (ChildBox const* hdlr = findBox(media.boxes, "hdlr")) {
            // The handler type is 8 bytes into the payload, after version, flags and a 4-byte
            // field.
            if (fits(hdlr->payload + 8, 4, hdlr->end))
                t.track.handler.assign(reinterpret_cast<char const*>(&m_b[hdlr->payload + 8]), 4);
        }
        if (t.track.timescale == 0) fault("track " + std::to_string(t.track.trackId) + " has no timescale");
        ChildBox const* minf = findBox(media.boxes, "minf");
        ChildBoxes const information = minf ? children(minf->payload, minf->end) : ChildBoxes{};
        ChildBox const* stbl = findBox(information.boxes, "stbl");
        if (stbl) readTables(*stbl, t);
        m_tracks.push_back(std::move(t));
    }

    // hasEdits is set even for an edit list with no entries; present treats such a track as
    // unedited.
    void readEdits(ChildBox const& elst, TrackState& t) {
        t.track.hasEdits = true;
        bool const v1 = m_b[elst.payload] == 1;
        uint32_t const count = u32(elst.payload + 4, elst.end);
        size_t const entry = v1 ? 20 : 12;
        // Entries are 12 bytes in version 0 and 20 in version 1; a count larger than the box holds
        // stops at the last entry that fits, without a fault.
        for (uint32_t i = 0; i < count && fits(elst.payload + 8 + entry * i, entry, elst.end); ++i) {
            size_t const at = elst.payload + 8 + entry * i;
            Edit e;
            e.duration = v1 ? u64(at, elst.end) : u32(at, elst.end);
            // Version 0 media times are sign-extended, so 0xFFFFFFFF becomes -1, an empty edit.
            e.mediaTime = v1 ? int64_t(u64(at + 8, elst.end)) : int64_t(int32_t(u32(at + 4, elst.end)));
            // Only the integer half of the 16.16 rate is kept, so a rate of 0.5 reads as 0 and
            // counts as a dwell.
            e.rate = int16_t(be(at + (v1 ? 16 : 8), 2, elst.end));
            t.edits.push_back(e);
        }
    }

    // The samples the movie box's own tables list.
    void readTables(ChildBox const& stbl, TrackState& t) {
        // Each table is first expanded to one entry per sample, then the stsc runs walk the chunks
        // to place the samples; p skips the version and flags of every full box.
        std::vector<uint32_t> durations, sizes, syncs;
        std::vector<int64_t> offsets;
        std::vector<uint64_t> chunks;
        struct ChunkRun {
            uint32_t first, perChunk, description;
        };
        std::vector<ChunkRun> runs;
        bool haveSyncTable = false;
        ChildBoxes const tables = children(stbl.payload, stbl.end);
        for (ChildBox const& box : tables.boxes) {
            size_t const p = box.payload + 4;
            uint8_t const version = m_b[box.payload];
            if (box.type == "stsd") {
                // Skips the entry count; each sample entry is kept whole, header included, in
                // order, so description index 1 means descriptions[0].
                ChildBoxes const entries = children(p + 4, box.end);
                for (ChildBox const& e : entries.boxes)
                    t.track.descriptions.emplace_back(m_b.begin() + long(e.start), m_b.begin() + long(e.end));
            } else if (box.type == "stts") {
                uint32_t const n = u32(p, box.end);
                for (uint32_t i = 0; i < n && fits(p + 4 + 8 * i, 8, box.end); ++i) {
                    uint32_t const count = u32(p + 4 + 8 * i, box.end);
                    if (count > m_b.size()) break;  // no table lists more samples than the file has bytes
                    // Run-length expansion: an entry (3, 1000) adds three samples of duration
                    // 1000.
                    durations.insert(durations.end(), count, u32(p + 8 + 8 * i, box.end));
                }
            } else if (box.type == "ctts") {
                uint32_t const n = u32(p, box.end);
                for (uint32_t i = 0; i < n && fits(p + 4 + 8 * i, 8, box.end); ++i) {
                    uint32_t const count = u32(p + 4 + 8 * i, box.end);
                    uint32_t const raw = u32(p + 8 + 8 * i, box.end);
                    if (count > m_b.size()) break;
                    // Version 1 composition offsets are signed, version 0 offsets unsigned.
                    offsets.insert(offsets.end(), count, version == 1 ? int64_t(int32_t(raw)) : int64_t(raw));
                }
            } else if (box.type == "stsz") {
                uint32_t const constant = u32(p, box.end);
                uint32_t const n = u32(p + 4, box.end);
                // A constant size needs no table, so n copies of it are added, capped by the file
                // size.
                for (uint32_t i = 0; i < n && (constant != 0 || fits(p + 8 + 4 * i, 4, box.end)); ++i) {
                    if (constant != 0 && i > m_b.size()) break;
                    sizes.push_back(constant != 0 ? constant : u32(p + 8 + 4 * i, box.end));
                }
            } else if (box.type == "stsc") {
                // Each stsc entry gives a first chunk, samples per chunk and a description index.
                uint32_t const n = u32(p, box.end);
                for (uint32_t i = 0; i < n && fits(p + 4 + 12 * i, 12, box.end); ++i) {
                    size_t const at = p + 4 + 12 * i;
                    runs.push_back({u32(at, box.end), u32(at + 4, box.end), u32(at + 8, box.end)});
                }
            } else if (box.type == "stco" || box.type == "co64") {
                bool const wide = box.type == "co64";
                uint32_t const n = u32(p, box.end);
                for (uint32_t i = 0; i < n && fits(p + 4 + (wide ? 8 : 4) * i, wide ? 8 : 4, box.end); ++i)
                    chunks.push_back(wide ? u64(p + 4 + 8 * i, box.end) : u32(p + 4 + 4 * i, box.end));
            } else if (box.type == "stss") {
                haveSyncTable = true;
                uint32_t const n = u32(p, box.end);
                for (uint32_t i = 0; i < n && fits(p + 4 + 4 * i, 4, box.end); ++i)
                    syncs.push_back(u32(p + 4 + 4 * i, box.end));
            }
        }
        std::string const name = "track " + std::to_string(t.track.trackId);
        if (durations.size() != sizes.size()) fault(name + ": stts and stsz count different samples");
        if (!offsets.empty() && offsets.size() != sizes.size()) fault(name + ": ctts does not cover every sample");
        size_t sample = 0;
        for (size_t r = 0; r < runs.size() && sample < sizes.size(); ++r) {
            // A run lasts until the chunk before the next run's first; the last run reaches the
            // final chunk. E.g. runs starting at chunks 1 and 3 with 4 chunks cover 1-2 and 3-4.
            uint32_t const last = r + 1 < runs.size() ? runs[r + 1].first - 1 : uint32_t(chunks.size());
            for (uint32_t chunk = runs[r].first; chunk <= last && sample < sizes.size(); ++chunk) {
                if (chunk == 0 || chunk > chunks.size()) {
                    fault(name + ": stsc names a chunk that co64/stco does not have");
                    break;
                }
                // Samples in a chunk lie back to back, each starting where the previous one ends.
                uint64_t offset = chunks[chunk - 1];
                for (uint32_t k = 0; k < runs[r].perChunk && sample < sizes.size(); ++k, ++sample) {
                    PresentedSample s;
                    s.duration = sample < durations.size() ? durations[sample] : 0;
                    s.decodeTime = t.nextDecodeTime;
                    s.composition = s.decodeTime + (sample < offsets.size() ? offsets[sample] : 0);
                    s.description = runs[r].description;
                    // Without stss every sample is a sync sample; stss numbers samples from 1,
                    // hence sample + 1.
                    s.key =
                        !haveSyncTable || std::find(syncs.begin(), syncs.end(), uint32_t(sample + 1)) != syncs.end();
                    t.nextDecodeTime += s.duration;
                    t.track.samples.push_back(std::move(s));
                    t.where.push_back({offset, sizes[sample]});
                    offset += sizes[sample];
                }
            }
        }
        // Reached when the chunks run out before the samples do.
        if (sample != sizes.size())
            fault(name + ": stsc places " + std::to_string(sample) + " of " + std::to_string(sizes.size()) +
                  " samples");
    }

    // The first track fragment's default base is the start of the moof; each later one continues
    // where the previous one's data ended.
    void readFragment(ChildBox const& moof) {
        uint64_t previousTrafDataEnd = moof.start;
        bool first = true;
        ChildBoxes const trafs = children(moof.payload, moof.end);
        for (ChildBox const& traf : trafs.boxes) {
            if (traf.type != "traf") continue;
            previousTrafDataEnd = readTrackFragment(moof, traf, first, previousTrafDataEnd);
            first = false;
        }
    }

    // Returns where the fragment's data ends, the base of a next track
    // fragment that names none.
    uint64_t readTrackFragment(ChildBox const& moof, ChildBox const& traf, bool firstInMoof, uint64_t previousEnd) {
        ChildBoxes const kids = children(traf.payload, traf.end);
        ChildBox const* tfhd = findBox(kids.boxes, "tfhd");
        if (!tfhd) {
            fault("a track fragment without tfhd");
            return previousEnd;
        }
        uint32_t const flags = u32(tfhd->payload, tfhd->end) & 0xFFFFFF;
        uint32_t const trackId = u32(tfhd->payload + 4, tfhd->end);
        TrackState* t = stateOf(trackId);
        if (!t) {
            fault("a track fragment of unknown track " + std::to_string(trackId));
            return previousEnd;
        }
        size_t at = tfhd->payload + 8;
        // Flag 0x20000 makes the moof start the base even for a later track fragment; an explicit
        // base offset (flag 0x1) overrides both.
        uint64_t base = firstInMoof || (flags & 0x20000) ? moof.start : previousEnd;
        if (flags & 0x1) {
            base = u64(at, tfhd->end);
            at += 8;
        }
        Defaults d = t->trex;
        // The optional tfhd fields follow in fixed order, each flag adding 4 bytes, so at must
        // advance past every field present.
        if (flags & 0x2) d.description = u32(at, tfhd->end), at += 4;
        if (flags & 0x8) d.duration = u32(at, tfhd->end), at += 4;
        if (flags & 0x10) d.size = u32(at, tfhd->end), at += 4;
        if (flags & 0x20) d.flags = u32(at, tfhd->end), at += 4;
        // Without tfdt, decode times continue from the previous run or fragment of the track.
        if (ChildBox const* tfdt = findBox(kids.boxes, "tfdt")) {
            bool const v1 = m_b[tfdt->payload] == 1;
            t->nextDecodeTime = int64_t(v1 ? u64(tfdt->payload + 4, tfdt->end) : u32(tfdt->payload + 4, tfdt->end));
        }
        uint64_t dataEnd = base;
        bool firstRun = true;
        for (ChildBox const& trun : kids.boxes) {
            if (trun.type != "trun") continue;
            // The first run starts at the base; a later one continues at the previous run's end
            // unless it carries its own data offset.
            dataEnd = readRun(trun, *t, d, firstRun ? base : dataEnd, base);
            firstRun = false;
        }
        return dataEnd;
    }

    uint64_t readRun(ChildBox const& trun, TrackState& t, Defaults const& d, uint64_t position, uint64_t base) {
        uint8_t const version = m_b[trun.payload];
        uint32_t const flags = u32(trun.payload, trun.end) & 0xFFFFFF;
        uint32_t const count = u32(trun.payload + 4, trun.end);
        size_t at = trun.payload + 8;
        // The data offset is signed and relative to the base, not to the running position.
        if (flags & 0x1) {
            position = uint64_t(int64_t(base) + int32_t(u32(at, trun.end)));
            at += 4;
        }
        bool const firstFlagsGiven = (flags & 0x4) != 0;
        uint32_t const firstFlags = firstFlagsGiven ? u32(at, trun.end) : 0;
        if (firstFlagsGiven) at += 4;
        // Four bytes per per-sample field present; e.g. flags 0x301 give duration and size, 8
        // bytes per entry.
        size_t const entry =
            4 * size_t(((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) + ((flags >> 11) & 1));
        // A run listing more entries than its box holds is faulted before adding any sample; with
        // no per-sample fields every sample takes the defaults.
        if (entry != 0 && (trun.end - at) / entry < count) {
            fault("track " + std::to_string(t.track.trackId) + ": a track run lists more samples than it holds");
            return position;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t duration = d.duration, size = d.size, sampleFlags = d.flags;
            int64_t offset = 0;
            if (flags & 0x100) duration = u32(at, trun.end), at += 4;
            if (flags & 0x200) size = u32(at, trun.end), at += 4;
            if (flags & 0x400) sampleFlags = u32(at, trun.end), at += 4;
            if (flags & 0x800) {
                uint32_t const raw = u32(at, trun.end);
                // Version 0 composition offsets are unsigned, version 1 signed.
                offset = version == 0 ? int64_t(raw) : int64_t(int32_t(raw));
                at += 4;
            }
            // The first-sample flags replace whatever flags the first entry or the defaults give.
            if (i == 0 && firstFlagsGiven) sampleFlags = firstFlags;
            PresentedSample s;
            s.duration = duration;
            s.decodeTime = t.nextDecodeTime;
            s.composition = s.decodeTime + offset;
            s.description = d.description;
            s.key = !isNonSync(sampleFlags);
            t.nextDecodeTime += duration;
            t.track.samples.push_back(std::move(s));
            t.where.push_back({position, size});
            position += size;
        }
        return position;
    }

    // where and samples grow together, so index i names the same sample in both.
    void copySamples(TrackState& t) {
        for (size_t i = 0; i < t.where.size(); ++i) {
            Located const w = t.where[i];
            t.track.samples[i].offset = w.offset;
            // Written as a subtraction so offset + size cannot overflow.
            if (w.offset > m_b.size() || w.size > m_b.size() - w.offset) {
                // A cut file drops this sample and every later one of the track; otherwise the
                // sample is faulted and kept without bytes.
                if (m_cutShort) {
                    t.track.samples.resize(i);
                    return;
                }
                fault("track " + std::to_string(t.track.trackId) + ": sample " + std::to_string(i) +
                      " lies beyond the file's end");
                continue;
            }
            t.track.samples[i].bytes.assign(m_b.begin() + long(w.offset), m_b.begin() + long(w.offset + w.size));
        }
    }

    // Applies the edit list: every sample whose composition interval meets
    // a media edit is shown, at the edit's movie time plus its distance from
    // the edit's media time; a sample two edits meet is taken at the first.
    // An empty edit, and a dwell (rate 0), show nothing new. Without edits
    // the media timeline is the movie's.
    void present(TrackState& t) {
        // A zero timescale is treated as 1.
        uint32_t const ts = t.track.timescale ? t.track.timescale : 1;
        auto& samples = t.track.samples;
        if (t.edits.empty()) {
            for (PresentedSample& s : samples) {
                s.shown = true;
                s.time = s.visibleFrom = Rational::of(s.composition, ts);
            }
            return;
        }
        uint32_t const movieTs = m_p.movieTimescale ? m_p.movieTimescale : 1;
        // The latest composition end, used when a fragmented movie's edit of duration 0 runs to
        // the end of the media.
        int64_t mediaEnd = 0;
        for (PresentedSample const& s : samples) mediaEnd = std::max(mediaEnd, s.composition + int64_t(s.duration));
        Rational position;  // seconds of the movie's timeline
        for (Edit const& e : t.edits) {
            Rational const editStart = position;
            if (e.mediaTime == -1 || e.rate == 0) {
                // An empty edit or a dwell only advances the movie clock.
                position = position + Rational::of(int64_t(e.duration), movieTs);
                continue;
            }
            Rational const from = Rational::of(e.mediaTime, ts);
            // from and to are media times in seconds; e.g. media time 9000 at timescale 90000 and
            // duration 2000 at movie timescale 1000 give from 1/10 and to 21/10.
            Rational to = from + Rational::of(int64_t(e.duration), movieTs);
            // Runs to the end of the media, or stays empty when the edit starts at or after it.
            if (e.duration == 0 && m_p.fragmented) {
                Rational const end = Rational::of(mediaEnd, ts);
                to = from < end ? end : from;
            }
            for (PresentedSample& s : samples) {
                // A sample shown by an earlier edit is not moved by a later one.
                if (s.shown) continue;
                Rational const start = Rational::of(s.composition, ts);
                Rational const end = Rational::of(s.composition + int64_t(s.duration), ts);
                // Half-open intervals [start, end) and [from, to) overlap; a zero-duration sample
                // counts when from <= start < to.
                bool const meets = start < to && (from < end || (s.duration == 0 && from <= start));
                if (!meets) continue;
                s.shown = true;
                // A sample starting before the edit's media time gets a time before editStart;
                // e.g. from 1/10 and start 1/15 give editStart - 1/30, while visibleFrom is
                // clamped to editStart.
                s.time = editStart + (start - from);
                s.visibleFrom = s.time < editStart ? editStart : s.time;
            }
            // The movie clock advances by the media span, which equals the edit's duration except
            // for the open-ended fragmented case.
            position = position + (to - from);
        }
    }

    // The file is referenced, not copied, so it must outlive the Reader.
    Bytes const& m_b;
    bool const m_cutShort;
    Presentation m_p;
    std::vector<TrackState> m_tracks;
    // Keeps the truncation fault to one per file.
    bool m_truncated = false;
};

// -1 for a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the five predefined XML entities are replaced; anything else, numeric references included,
// passes through unchanged, e.g. "a&amp;b" becomes "a&b".
std::string xmlUnescaped(std::string const& text) {
    static std::pair<char const*, char> const entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (auto const& e : entities) {
            std::string const name = e.first;
            if (text.compare(i, name.size(), name) == 0) {
                out += e.second;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string percentDecoded(std::string const& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after '%'; e.g. "a%20b" becomes "a b", and a malformed
        // escape is copied as is.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Reports boxes that overrun their parent and samples lying past the end of the file.
Presentation readPresentation(Bytes const& file) { return Reader(file, false).read(); }

// For a file cut short: no misfit fault at the top level, and samples past the end are dropped
// silently.
Presentation readCutPresentation(Bytes const& file) { return Reader(file, true).read(); }

// A read failure becomes the Presentation's only error instead of an exception.
Presentation readPresentationFile(std::string const& path) {
    Bytes file;
    try {
        file = readFile(path);
    } catch (std::exception const& e) {
        Presentation p;
        p.errors.push_back(e.what());
        return p;
    }
    return readPresentation(file);
}

std::vector<std::string> playlistSources(std::string const& smilText) {
    std::vector<std::string> names;
    std::string const attribute = "src=\"";
    for (size_t at = smilText.find(attribute); at != std::string::npos; at = smilText.find(attribute, at + 1)) {
        size_t const from = at + attribute.size();
        size_t const to = smilText.find('"', from);
        if (to == std::string::npos) break;
        std::string url = xmlUnescaped(smilText.substr(from, to - from));
        // rtmp://host/app/mp4:name: the stream name after the last '/', without its type prefix.
        url = url.substr(url.rfind('/') + 1);
        if (url.compare(0, 4, "mp4:") == 0) url.erase(0, 4);
        names.push_back(percentDecoded(url));
    }
    return names;
}

}  // namespace testsupport
