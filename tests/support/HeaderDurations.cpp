/*
 * Reads a flat file's moov box and checks its mvhd, tkhd and mdhd durations against the totals a
 * reader recomputes. HeaderReader walks each trak through tkhd, edts/elst and mdia/minf/stbl. It
 * fills a Track with the header values, the decoded edit list, the stts total and the latest
 * composition end. durationFaults then compares these values for each track, and compares the
 * longest track and the furthest edited media against the movie header. Fields are read at fixed
 * offsets, and each full box's version byte chooses between the 32-bit and 64-bit layouts.
 */
#include "tests/support/HeaderDurations.h"

#include <algorithm>
#include <cstdint>

#include "tests/support/BoxWalk.h"
#include "tests/support/FragmentedFileBuilder.h"

namespace testsupport {

namespace {

struct Edit {
    uint64_t duration;
    int64_t mediaTime;
};

// Holds the header values and recounted totals of one trak. Fields stay 0 or false when their box
// is absent or too short, and durationFaults skips a track without samples.
struct Track {
    uint32_t id = 0;
    uint64_t trackDuration = 0;
    uint32_t timescale = 0;
    uint64_t mediaDuration = 0;
    std::vector<Edit> edits;
    // Set by any elst, even one with zero entries, so an empty list makes the track duration be
    // checked against an edit sum of 0.
    bool hasEdits = false;
    uint64_t samplesDuration = 0;  // stts
    int64_t compositionEnd = 0;    // the latest decode time + offset + duration
    bool hasSamples = false;
};

class HeaderReader {
   public:
    explicit HeaderReader(Bytes const& file) : m_file(file), m_d(file.data()) {}

    // Reads 8 bytes big-endian when wide, otherwise 4, at an absolute file offset.
    uint64_t field(size_t at, bool wide) const { return bigEndianAt(m_d, at, wide ? 8 : 4); }
    // Tests whether `bytes` bytes at `at` end before `end`; the check is written as a subtraction
    // so that at + bytes cannot overflow.
    bool fits(size_t at, size_t bytes, size_t end) const { return at <= end && bytes <= end - at; }

    Track track(ChildBox const& trak) const {
        Track t;
        for (ChildBox const& part : childBoxes(m_d, trak.payload, trak.end).boxes) {
            // The version byte of a full box: 1 selects the 64-bit layout. tkhd version 0 puts the
            // ID at 12 and a 4-byte duration at 20; version 1 moves them to 20 and 28, past its
            // two 64-bit times.
            bool const wide = m_d[part.payload] == 1;
            if (part.type == "tkhd" && fits(part.payload, wide ? 36 : 24, part.end)) {
                t.id = uint32_t(field(part.payload + (wide ? 20 : 12), false));
                t.trackDuration = field(part.payload + (wide ? 28 : 20), wide);
            } else if (part.type == "edts") {
                for (ChildBox const& elst : childBoxes(m_d, part.payload, part.end).boxes) {
                    if (elst.type != "elst" || !fits(elst.payload, 8, elst.end)) continue;
                    bool const v1 = m_d[elst.payload] == 1;
                    // Entries are 12 bytes in version 0 (a 32-bit duration, a signed 32-bit media
                    // time, the rate) and 20 bytes in version 1 (two 64-bit fields, the rate). The
                    // 8 bytes before them hold version/flags and the entry count.
                    size_t const entry = v1 ? 20 : 12;
                    uint64_t const count = field(elst.payload + 4, false);
                    t.hasEdits = true;
                    // Stops at the announced count or at the first entry that would run past the
                    // box, whichever comes first.
                    for (uint64_t i = 0; i < count && fits(elst.payload + 8 + entry * i, entry, elst.end); ++i) {
                        size_t const at = elst.payload + 8 + entry * i;
                        t.edits.push_back({field(at, v1), v1 ? int64_t(field(at + 8, true))
                                                             : int64_t(int32_t(field(at + 4, false)))});
                    }
                }
            } else if (part.type == "mdia") {
                media(part, t);
            }
        }
        return t;
    }

   private:
    void media(ChildBox const& mdia, Track& t) const {
        for (ChildBox const& m : childBoxes(m_d, mdia.payload, mdia.end).boxes) {
            bool const wide = m_d[m.payload] == 1;
            // mdhd holds the timescale at 12 and a 32-bit duration at 16 in version 0, and at 20
            // and 24 (64-bit) in version 1.
            if (m.type == "mdhd" && fits(m.payload, wide ? 32 : 20, m.end)) {
                t.timescale = uint32_t(field(m.payload + (wide ? 20 : 12), false));
                t.mediaDuration = field(m.payload + (wide ? 24 : 16), wide);
            }
            if (m.type != "minf") continue;
            for (ChildBox const& n : childBoxes(m_d, m.payload, m.end).boxes) {
                if (n.type == "stbl") tables(childBoxes(m_d, n.payload, n.end).boxes, t);
            }
        }
    }

    // Run-length entries (count, value) of a table, expanded up to `limit`.
    std::vector<int64_t> expanded(ChildBox const& box, bool signedValues, size_t limit) const {
        std::vector<int64_t> values;
        if (!fits(box.payload, 8, box.end)) return values;
        uint64_t const count = field(box.payload + 4, false);
        for (uint64_t i = 0; i < count && fits(box.payload + 8 + 8 * i, 8, box.end); ++i) {
            uint64_t const samples = field(box.payload + 8 + 8 * i, false);
            uint32_t const raw = uint32_t(field(box.payload + 12 + 8 * i, false));
            // Stops before a run that would pass limit and keeps what came before it: with limit
            // 10 and runs of 4 and 7 samples, 4 values come back. values.size() never exceeds
            // limit, so the subtraction cannot wrap.
            if (samples > limit - values.size()) return values;
            values.insert(values.end(), samples, signedValues ? int64_t(int32_t(raw)) : int64_t(raw));
        }
        return values;
    }

    void tables(std::vector<ChildBox> const& boxes, Track& t) const {
        ChildBox const* stts = findBox(boxes, "stts");
        ChildBox const* ctts = findBox(boxes, "ctts");
        if (!stts) return;
        // No table lists more samples than the file has bytes.
        std::vector<int64_t> const durations = expanded(*stts, false, m_file.size());
        // ctts values are signed only in version 1. ctts expands to no more samples than stts has,
        // and samples without an offset count as 0.
        std::vector<int64_t> const offsets =
            ctts ? expanded(*ctts, m_d[ctts->payload] == 1, durations.size()) : std::vector<int64_t>();
        int64_t decode = 0;
        for (size_t i = 0; i < durations.size(); ++i) {
            int64_t const offset = i < offsets.size() ? offsets[i] : 0;
            // Example: durations 10,10,10 with offsets 20,0,0 end at 30, 20 and 30, so
            // compositionEnd is 30 and samplesDuration is 30.
            t.compositionEnd = std::max(t.compositionEnd, decode + offset + durations[i]);
            decode += durations[i];
        }
        t.samplesDuration = uint64_t(decode);
        t.hasSamples = !durations.empty();
    }

    Bytes const& m_file;
    uint8_t const* m_d;
};

uint64_t rescaled(uint64_t time, uint32_t from, uint32_t to) {
    // A zero source timescale returns the time unchanged. The 128-bit product keeps time*to from
    // overflowing, and the division truncates: 90000 ticks at 90000 rescaled to 1000 gives 1000.
    return from == 0 ? time : uint64_t((unsigned __int128)time * to / from);
}

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::vector<std::string> durationFaults(std::string const& path) {
    Bytes const file = readFile(path);
    std::vector<std::string> faults;
    ChildBoxes const top = childBoxes(file.data(), 0, file.size());
    ChildBox const* moov = findBox(top.boxes, "moov");
    if (!moov) return faults;
    HeaderReader const reader(file);
    // Set when the loop reaches mvhd, so a trak that comes before mvhd is rescaled against a movie
    // timescale of 0.
    uint32_t movieTimescale = 0;
    uint64_t movieDuration = 0;
    // longest is the largest tkhd duration. span is the furthest movie-time end of media shown by
    // an edit that starts later in its media than in the movie.
    uint64_t longest = 0, span = 0;
    for (ChildBox const& box : childBoxes(file.data(), moov->payload, moov->end).boxes) {
        if (box.type == "mvhd") {
            bool const wide = file[box.payload] == 1;
            movieTimescale = uint32_t(reader.field(box.payload + (wide ? 20 : 12), false));
            movieDuration = reader.field(box.payload + (wide ? 24 : 16), wide);
        }
        if (box.type != "trak") continue;
        Track const t = reader.track(box);
        if (!t.hasSamples) continue;
        std::string const name = "track " + std::to_string(t.id) + ": ";
        if (t.mediaDuration != t.samplesDuration)
            faults.push_back(name + "the media header says " + std::to_string(t.mediaDuration) +
                             ", its samples last " + std::to_string(t.samplesDuration));
        uint64_t edited = 0;
        for (Edit const& e : t.edits) edited += e.duration;
        // With edits, the track header must equal their sum exactly. Without edits, it must match
        // the media duration rescaled to the movie timescale, within one tick to allow for
        // truncation.
        uint64_t const presented = t.hasEdits ? edited : rescaled(t.samplesDuration, t.timescale, movieTimescale);
        if (t.hasEdits ? t.trackDuration != edited : distance(t.trackDuration, presented) > 1)
            faults.push_back(name + "the track header says " + std::to_string(t.trackDuration) + ", " +
                             (t.hasEdits ? "its edits last " : "its media lasts ") + std::to_string(presented));
        longest = std::max(longest, t.trackDuration);
        // The movie time at which edit i begins: the sum of the earlier edits' durations, empty
        // edits included.
        uint64_t start = 0;
        for (size_t i = 0; i < t.edits.size(); ++i) {
            Edit const& e = t.edits[i];
            if (e.mediaTime >= 0) {
                uint64_t const mediaStart = rescaled(uint64_t(e.mediaTime), t.timescale, movieTimescale);
                // Example with both timescales at 1000: an edit at movie time 0 that shows media
                // from 2000 for 5000 sets span to 7000, so the movie header must say at least
                // 7000.
                if (mediaStart > start) span = std::max(span, mediaStart + e.duration);
                // The last edit shows the rest of the media when it reaches
                // the last frame's end; one that ends before it hides the tail.
                uint64_t const shownEnd = rescaled(uint64_t(t.compositionEnd), t.timescale, movieTimescale);
                uint64_t const editEnd = rescaled(uint64_t(e.mediaTime), t.timescale, movieTimescale) + e.duration;
                if (i + 1 == t.edits.size() && editEnd > shownEnd + 1)
                    faults.push_back(name + "its last edit shows media up to " + std::to_string(editEnd) +
                                     ", its frames end at " + std::to_string(shownEnd));
            }
            start += e.duration;
        }
    }
    // The movie header must equal the later of the two exactly; this comparison allows no tick of
    // tolerance.
    uint64_t const movie = std::max(longest, span);
    if (movieDuration != movie)
        faults.push_back("the movie header says " + std::to_string(movieDuration) + ", its tracks last " +
                         std::to_string(longest) + (span > longest ? " and their media " + std::to_string(span) : ""));
    return faults;
}

}  // namespace testsupport
