#pragma once
// An independent reading of when a file shows each of its samples, made from
// the boxes alone: the movie box's own sample tables, then every movie
// fragment (track-fragment defaults and base offsets, decode times, signed
// composition offsets), with the track's edit list applied. It knows nothing
// of the tool, so tests can hold the tool's outputs against their input.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// An exact time in seconds, num / den, kept reduced (den > 0): the times of
// tracks of different timescales and of edits in the movie's timescale are
// added and compared without rounding.
struct Rational {
    int64_t num = 0;
    int64_t den = 1;

    static Rational of(int64_t num, int64_t den);
    double seconds() const { return double(num) / double(den); }
};
Rational operator+(Rational a, Rational b);
Rational operator-(Rational a, Rational b);
bool operator<(Rational a, Rational b);
bool operator==(Rational a, Rational b);
inline bool operator!=(Rational a, Rational b) { return !(a == b); }
inline bool operator<=(Rational a, Rational b) { return !(b < a); }
// "1.023220 s"
std::string secondsText(Rational t);
inline std::ostream& operator<<(std::ostream& out, Rational t) {
    return out << t.num << "/" << t.den << " (" << secondsText(t) << ")";
}

struct PresentedSample {
    Bytes bytes;
    uint64_t offset = 0;  // where the tables put its first byte in the file
    bool key = false;
    uint32_t description = 1;  // 1-based index into the track's descriptions
    int64_t decodeTime = 0;    // media timescale
    int64_t composition = 0;   // decode time + composition offset
    uint32_t duration = 0;
    // Whether the edit list lets any part of the sample be seen, and when
    // its start is shown relative to the presentation's start (before the
    // start of its edit when the edit cuts into the sample).
    bool shown = false;
    Rational time;
    Rational visibleFrom;  // the later of `time` and the start of the edit that shows it
};

struct PresentedTrack {
    uint32_t trackId = 0;
    std::string handler;  // "vide", "soun", ...
    uint32_t timescale = 0;
    std::vector<Bytes> descriptions;  // the sample entries, as bytes
    std::vector<PresentedSample> samples;
    bool hasEdits = false;
};

struct Presentation {
    uint32_t movieTimescale = 0;
    bool fragmented = false;  // the movie box announces fragments (mvex)
    std::vector<PresentedTrack> tracks;
    std::vector<std::string> errors;  // what could not be read; the rest is as far as it could be

    PresentedTrack const* track(uint32_t trackId) const;
};

// In a fragmented file an edit of duration 0 lasts to the end of the media;
// in a flat one it shows nothing.
Presentation readPresentation(Bytes const& file);
Presentation readPresentationFile(std::string const& path);
// A recording that stops early: cut short, or followed by bytes that are no
// box. What it holds whole is read: the movie fragments that are all there
// and, of each track, its samples up to the first whose bytes are not all
// there. Neither the rest nor the bytes after the last whole box are faults.
Presentation readCutPresentation(Bytes const& file);

// The chunk file names a SMIL playlist names, in its order, with the
// percent-encoding of their URLs undone (bytes, as the file system has them).
std::vector<std::string> playlistSources(std::string const& smilText);

}  // namespace testsupport
