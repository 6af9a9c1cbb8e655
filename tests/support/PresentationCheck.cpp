/*
 * Holds what a run wrote against the input's presentation and gathers what differs into Findings.
 * compareRun reads a flat output and hands it to compareFlat; for a split run it finds the chunk
 * files by number, reads the playlist and passes them, with the console text, to compareChunks.
 * Both paths build Shares that pair an output track with the run of input samples it should hold.
 * chunkStart fixes one start per output, and compareShare checks each sample's bytes, key flag,
 * description, and whether and when it is shown against its input time minus that start.
 * compareChunks also checks the playlist against the chunks written, and looks in the console for
 * each chunk the playlist leaves out.
 */
#include "tests/support/PresentationCheck.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

namespace testsupport {

std::string Findings::text(size_t detailCap) const {
    std::string out;
    for (std::string const& line : summary) out += line + "\n";
    // Details are indented by two spaces; with 25 details and the default cap of 20, five are
    // dropped and "... and 5 more" follows the twentieth.
    for (size_t i = 0; i < details.size() && i < detailCap; ++i) out += "  " + details[i] + "\n";
    if (details.size() > detailCap) out += "  ... and " + std::to_string(details.size() - detailCap) + " more\n";
    for (std::string const& line : overview) out += line + "\n";
    return out;
}

namespace {

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept.
std::string baseName(std::string const& path) { return path.substr(path.rfind('/') + 1); }

std::string milliseconds(Rational t) {
    char text[48];
    // Signed with three decimals, so an offset of -1/48000 s reads "-0.021 ms".
    std::snprintf(text, sizeof text, "%+.3f ms", t.seconds() * 1000);
    return text;
}

bool isVideo(PresentedTrack const& t) { return t.handler == "vide"; }

std::string trackName(PresentedTrack const& t) {
    // A track whose handler was not read is named without one, as just "track 2".
    return "track " + std::to_string(t.trackId) + (t.handler.empty() ? "" : " (" + t.handler + ")");
}

// An MPEG-4 descriptor's length takes one to four bytes, seven bits each,
// so one length has several spellings. Appends each descriptor of
// [at, end) as its tag, its content's length in four bytes, and its
// content, with the descriptors it holds spelled the same way; false when
// the bytes are no descriptors.
bool appendDescriptors(Bytes const& b, size_t at, size_t end, Bytes& out) {
    while (at < end) {
        uint8_t const tag = b[at++];
        uint32_t length = 0;
        // Reads the length big-endian, seven bits per byte, while the high bit is set; a fifth
        // length byte or running past `end` fails. Both 0x80 0x80 0x80 0x16 and 0x16 give 22.
        for (int i = 0;; ++i) {
            if (i == 4 || at >= end) return false;
            uint8_t const byte = b[at++];
            length = length << 7 | (byte & 0x7Fu);
            if ((byte & 0x80) == 0) break;
        }
        // A descriptor claiming more content than the range has left is no descriptor.
        if (length > end - at) return false;
        size_t const contentEnd = at + length;
        // The fixed fields before the descriptors a descriptor holds.
        size_t fixed = length;
        // An ES descriptor (tag 3) has a fixed part of an ID and a flags byte. Flag 0x80 adds two
        // bytes for a dependency ID, flag 0x20 two bytes for an OCR ID, and flag 0x40 a URL with
        // its length byte.
        if (tag == 0x03 && length >= 3) {
            uint8_t const flags = b[at + 2];
            fixed = 3 + ((flags & 0x80) ? 2 : 0) + ((flags & 0x20) ? 2 : 0);
            // When the URL's length byte lies past the content, the whole content counts as fixed,
            // so none of it is read as nested descriptors.
            if (flags & 0x40) fixed += at + 3 < contentEnd ? 1 + size_t(b[at + 3]) : length;
        } else if (tag == 0x04) {
            // A decoder configuration descriptor (tag 4) has 13 bytes of fixed fields before the
            // descriptors it holds.
            fixed = 13;
        }
        // Any other tag keeps its whole content as fixed, and the clamp does the same for a
        // descriptor too short for its fixed fields, so such descriptors hold nothing nested.
        fixed = std::min(fixed, size_t(length));
        Bytes content(b.begin() + long(at), b.begin() + long(at + fixed));
        // The nested descriptors are rewritten into `content` first, so the four-byte length
        // written next counts their rewritten size.
        if (!appendDescriptors(b, at + fixed, contentEnd, content)) return false;
        out.push_back(tag);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(content.size() >> shift));
        out.insert(out.end(), content.begin(), content.end());
        at = contentEnd;
    }
    return true;
}

// What identifies a sample description: its type and its decoder
// configuration box, with the descriptors of an esds compared by what they
// say, not by how their lengths are spelled. The rest of an entry
// (reserved room, a channel count that the configuration also gives) may be
// written anew.
Bytes descriptionKey(Bytes const& entry) {
    // An entry too short for a size and a type is its own key.
    if (entry.size() < 8) return entry;
    // The key starts with the entry's type (bytes 4 to 8); the size before it is left out, since
    // it changes with the rest of the entry.
    Bytes key(entry.begin() + 4, entry.begin() + 8);
    for (char const* type : {"avcC", "esds"}) {
        // The whole avcC search runs before any esds search, so an entry holding both is keyed by
        // its avcC. `at` points at the four size bytes that come before the type.
        for (size_t at = 8; at + 8 <= entry.size(); ++at) {
            if (std::equal(type, type + 4, entry.begin() + long(at) + 4)) {
                uint32_t const size = uint32_t(entry[at]) << 24 | uint32_t(entry[at + 1]) << 16 |
                                      uint32_t(entry[at + 2]) << 8 | entry[at + 3];
                // A match whose size cannot be a box inside the entry ends the search with only
                // the type as the key.
                if (size < 8 || size > entry.size() - at) return key;
                Bytes descriptors;
                // An esds is a full box: its version and flags (bytes 8 to 12) are kept as they
                // are, and its descriptors are kept in the one spelling. Descriptors that do not
                // parse fall back to the raw box, size included.
                if (type[0] == 'e' && size >= 12 && appendDescriptors(entry, at + 12, at + size, descriptors)) {
                    key.insert(key.end(), entry.begin() + long(at + 8), entry.begin() + long(at + 12));
                    key.insert(key.end(), descriptors.begin(), descriptors.end());
                } else {
                    key.insert(key.end(), entry.begin() + long(at), entry.begin() + long(at + size));
                }
                return key;
            }
        }
    }
    return key;
}

// Rational() is zero.
Rational absolute(Rational t) { return t < Rational() ? Rational() - t : t; }

// One output's share of an input track: its samples are the input's from
// `first` on.
struct Share {
    std::string output;
    PresentedTrack const* out;
    PresentedTrack const* in;
    size_t first;
};

// Compares the samples of one share, their times against input time - start
// (exactly when the tolerance is 0).
void compareShare(Share const& s, Rational start, Rational tolerance, Findings& f) {
    size_t timeFaults = 0, shownFaults = 0, contentFaults = 0;
    std::set<std::string> offsets;
    std::string const where = s.output + " " + trackName(*s.out);
    for (size_t j = 0; j < s.out->samples.size(); ++j) {
        size_t const i = s.first + j;
        // Output samples past the input's end are not compared here; compareFlat and compareChunks
        // report the difference in counts.
        if (i >= s.in->samples.size()) break;
        PresentedSample const& got = s.out->samples[j];
        PresentedSample const& want = s.in->samples[i];
        std::string const at = where + " sample " + std::to_string(j) + " (input sample " + std::to_string(i) + "): ";
        if (got.bytes != want.bytes) {
            ++contentFaults;
            f.details.push_back(at + "bytes differ (" + std::to_string(got.bytes.size()) + " bytes, input " +
                                std::to_string(want.bytes.size()) + ")");
        }
        if (got.key != want.key) {
            ++contentFaults;
            f.details.push_back(at + (want.key ? "key frame marked as not a key frame" : "marked as a key frame"));
        }
        // A description index outside the track's list counts as a fault instead of being read.
        Bytes const* gotEntry = got.description >= 1 && got.description <= s.out->descriptions.size()
                                    ? &s.out->descriptions[got.description - 1]
                                    : nullptr;
        Bytes const* wantEntry = want.description >= 1 && want.description <= s.in->descriptions.size()
                                     ? &s.in->descriptions[want.description - 1]
                                     : nullptr;
        if (!gotEntry || !wantEntry || descriptionKey(*gotEntry) != descriptionKey(*wantEntry)) {
            ++contentFaults;
            f.details.push_back(at + "sample description " + std::to_string(got.description) +
                                " is not the input's description " + std::to_string(want.description));
        }
        if (got.shown != want.shown) {
            ++shownFaults;
            f.details.push_back(at + (want.shown
                                          ? "hidden, shown at " + secondsText(want.time - start) + " in the input"
                                          : "shown at " + secondsText(got.time) + ", hidden in the input"));
            // A sample shown on one side and hidden on the other has no time to compare.
            continue;
        }
        if (!got.shown) continue;
        Rational const expected = want.time - start;
        Rational const off = got.time - expected;
        // A zero tolerance asks for equality. Otherwise the offset must be strictly under it, so
        // with a movie timescale of 1000 an offset of exactly 1 ms is a fault.
        bool const exact = tolerance == Rational();
        if (exact ? off != Rational() : !(absolute(off) < tolerance)) {
            ++timeFaults;
            // Keeps at most five distinct offsets, sorted as text by the set: the summary prints
            // four, and "..." when there is a fifth.
            if (offsets.size() < 5) offsets.insert(milliseconds(off));
            f.details.push_back(at + "shown at " + secondsText(got.time) + ", expected " + secondsText(expected) +
                                " (" + milliseconds(off) + ")");
        }
    }
    if (timeFaults + shownFaults + contentFaults == 0) return;
    std::string line = where + ": ";
    if (timeFaults) {
        line += std::to_string(timeFaults) + " of " + std::to_string(s.out->samples.size()) + " samples mistimed, by";
        size_t shownOffsets = 0;
        for (std::string const& o : offsets) {
            if (shownOffsets++ < 4) line += " " + o;
        }
        if (offsets.size() > 4) line += " ...";
        line += "; ";
    }
    if (shownFaults) line += std::to_string(shownFaults) + " shown/hidden unlike the input; ";
    if (contentFaults) line += std::to_string(contentFaults) + " bytes/key/description faults; ";
    // Each part ends in "; ", so dropping the last two characters removes the final separator.
    f.summary.push_back(line.substr(0, line.size() - 2));
}

// The video key frame an output shows first, or without one the sample it
// shows first, fixes where the output (a flat one or a chunk) starts in the
// input.
bool chunkStart(std::vector<Share> const& shares, Rational& start, std::string& by) {
    bool found = false;
    Rational bestVisible;
    int bestRank = 0;
    for (Share const& s : shares) {
        for (size_t j = 0; j < s.out->samples.size() && s.first + j < s.in->samples.size(); ++j) {
            PresentedSample const& got = s.out->samples[j];
            PresentedSample const& want = s.in->samples[s.first + j];
            // A sample hidden in the output or in the input cannot fix the start.
            if (!got.shown || !want.shown) continue;
            // Rank 0, a video key frame, beats rank 1, anything else. Within a rank the earliest
            // visibleFrom wins, and on a tie the first one found is kept.
            int const rank = isVideo(*s.out) && got.key ? 0 : 1;
            if (found && (bestRank < rank || (bestRank == rank && !(got.visibleFrom < bestVisible)))) continue;
            found = true;
            bestVisible = got.visibleFrom;
            bestRank = rank;
            // The start is the input time that the output's time 0 stands for: input sample at
            // 10.5 s, shown at 0.5 s, gives a start of 10 s.
            start = want.time - got.time;
            by = trackName(*s.out) + " input sample " + std::to_string(s.first + j);
        }
    }
    return found;
}

void compareTrackSets(Presentation const& input, Presentation const& output, std::string const& name, Findings& f) {
    // Only output tracks that the input lacks are reported here; the callers report the input
    // tracks that an output lacks.
    for (PresentedTrack const& t : output.tracks) {
        if (!input.track(t.trackId)) f.summary.push_back(name + ": " + trackName(t) + " is not in the input");
    }
}

// Seconds given on one console line, in the order they appear.
std::vector<double> timesOn(std::string const& line) {
    std::vector<double> times;
    // A number with an optional "ms" or "s" unit; `\b` stops a unit from matching the start of a
    // longer word.
    static std::regex const number(R"((\d+(?:\.\d+)?)\s*(ms\b|s\b)?)");
    for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it) {
        std::string const digits = (*it)[1].str();
        std::string const unit = (*it)[2].str();
        // "chunk 3" gives no time; "0.5" and "500 ms" both give 0.5, and "3 s" gives 3.
        if (unit.empty() && digits.find('.') == std::string::npos) continue;  // a count, not a time
        double const value = std::atof(digits.c_str());
        times.push_back(unit == "ms" ? value / 1000 : value);
    }
    return times;
}

bool namesChunk(std::string const& line, std::string const& file, int number) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string const n = std::to_string(number);
    // The file name must match exactly. "[n]" and "chunk n" are matched case-blind, and `\b` stops
    // "chunk 1" from matching "chunk 12".
    return line.find(file) != std::string::npos || lower.find("[" + n + "]") != std::string::npos ||
           std::regex_search(lower, std::regex("chunk\\s*" + n + "\\b"));
}

// Looks for a line that names the chunk and holds two consecutive times enclosing [from, to], each
// widened by 1 ms. For samples from 2.0004 s to 3.5 s, the line "chunk 2 skipped 2.000 s to 3.5 s"
// matches, because 1.999 <= 2.0004 and 3.5 <= 3.501.
bool consoleNamesSpan(std::string const& console, std::string const& file, int number, Rational from, Rational to) {
    double const slack = 0.001;
    size_t begin = 0;
    while (begin < console.size()) {
        size_t end = console.find('\n', begin);
        if (end == std::string::npos) end = console.size();
        std::string const line = console.substr(begin, end - begin);
        begin = end + 1;
        if (!namesChunk(line, file, number)) continue;
        std::vector<double> const times = timesOn(line);
        for (size_t i = 0; i + 1 < times.size(); ++i) {
            if (times[i] - slack <= from.seconds() && to.seconds() <= times[i + 1] + slack) return true;
        }
    }
    return false;
}

// An edit's duration is counted in the movie's timescale: a time the input
// gives more finely may be off by less than one of its units.
Rational tickOf(Presentation const& output) {
    // A movie timescale of 0 (not read) falls back to a tick of one second.
    return Rational::of(1, output.movieTimescale ? output.movieTimescale : 1);
}

int chunkNumber(std::string const& path) {
    std::string const name = baseName(path);
    size_t const dot = name.rfind('.');
    // The number comes from the digits after the last underscore before the extension, so
    // "out_12.mp4" gives 12. A name without an underscore gives 0, and so do non-digits, through
    // atoi.
    size_t const underscore = name.rfind('_', dot == std::string::npos ? std::string::npos : dot);
    return underscore == std::string::npos ? 0 : std::atoi(name.c_str() + underscore + 1);
}

}  // namespace

Findings compareFlat(Presentation const& input, Presentation const& output, std::string const& outputName) {
    Findings f;
    for (std::string const& e : output.errors) f.summary.push_back(outputName + ": " + e);
    compareTrackSets(input, output, outputName, f);
    std::vector<Share> shares;
    for (PresentedTrack const& in : input.tracks) {
        PresentedTrack const* out = output.track(in.trackId);
        if (!out) {
            // A track without samples shows nothing: leaving it out loses nothing.
            if (!in.samples.empty()) f.summary.push_back(outputName + ": " + trackName(in) + " is missing");
            continue;
        }
        // The track is still compared, sample by sample, up to the length of the shorter track.
        if (out->samples.size() != in.samples.size())
            f.summary.push_back(outputName + " " + trackName(in) + ": " + std::to_string(out->samples.size()) +
                                " samples, the input has " + std::to_string(in.samples.size()));
        shares.push_back({outputName, out, &in, 0});
    }
    // One start for the whole movie, as for a chunk: every track is held
    // against it, so a track moved against the others is found, while a
    // time all tracks share may be taken away.
    Rational start;
    std::string by;
    // When no sample is shown in both the output and the input, there is no start and no timing is
    // compared.
    if (!chunkStart(shares, start, by)) return f;
    Findings movie;
    for (Share const& s : shares) compareShare(s, start, tickOf(output), movie);
    // Each summary line gets the start and the sample that fixed it appended; detail lines pass
    // through unchanged.
    for (std::string const& line : movie.summary) {
        f.summary.push_back(line + " (the output starts at input " + secondsText(start) + ", by " + by + ")");
    }
    f.details.insert(f.details.end(), movie.details.begin(), movie.details.end());
    return f;
}

Findings compareChunks(Presentation const& input, SplitRun const& run) {
    Findings f;
    std::vector<Presentation> chunks;
    for (std::string const& path : run.chunkPaths) {
        // A chunk that reads only in part still yields its tracks as far as they were read, and
        // its read errors are reported under its file name.
        chunks.push_back(readPresentationFile(path));
        for (std::string const& e : chunks.back().errors) f.summary.push_back(baseName(path) + ": " + e);
        compareTrackSets(input, chunks.back(), baseName(path), f);
    }
    // Each track's samples, chunk after chunk, are the input's in order.
    std::vector<std::vector<Share>> sharesOfChunk(chunks.size());
    for (PresentedTrack const& in : input.tracks) {
        // `next` is the input index where this track's samples in the following chunk must begin.
        // A chunk without the track, or without samples of it, is skipped and does not advance it.
        size_t next = 0;
        for (size_t c = 0; c < chunks.size(); ++c) {
            PresentedTrack const* out = chunks[c].track(in.trackId);
            if (!out || out->samples.empty()) continue;
            sharesOfChunk[c].push_back({baseName(run.chunkPaths[c]), out, &in, next});
            next += out->samples.size();
        }
        if (next != in.samples.size())
            f.summary.push_back(trackName(in) + ": the chunks hold " + std::to_string(next) + " samples, the input " +
                                std::to_string(in.samples.size()));
    }
    for (size_t c = 0; c < chunks.size(); ++c) {
        std::string line = baseName(run.chunkPaths[c]) + " holds";
        for (Share const& s : sharesOfChunk[c]) {
            // This is the last input sample the chunk pairs with, clamped to the input's end:
            // first 40 with 25 output samples gives 40-64.
            size_t const last = std::min(s.in->samples.size(), s.first + s.out->samples.size()) - 1;
            line += " " + trackName(*s.in) + " input samples " + std::to_string(s.first) + "-" + std::to_string(last) +
                    " (decoded " + secondsText(Rational::of(s.in->samples[s.first].decodeTime, s.in->timescale)) +
                    " to " + secondsText(Rational::of(s.in->samples[last].decodeTime, s.in->timescale)) + ");";
        }
        f.overview.push_back(line);
    }
    for (size_t c = 0; c < chunks.size(); ++c) {
        Rational start;
        std::string by;
        // A chunk with no sample shown in both itself and the input gets no timing comparison.
        if (!chunkStart(sharesOfChunk[c], start, by)) continue;
        // Each chunk is held to one tick of its own movie timescale.
        Rational const tick = tickOf(chunks[c]);
        Findings chunkFindings;
        for (Share const& s : sharesOfChunk[c]) compareShare(s, start, tick, chunkFindings);
        for (std::string& line : chunkFindings.summary) {
            f.summary.push_back(line + " (the chunk starts at input " + secondsText(start) + ", by " + by + ")");
        }
        f.details.insert(f.details.end(), chunkFindings.details.begin(), chunkFindings.details.end());
    }
    // The playlist names chunks that exist and show samples; whatever shown
    // content it leaves out, the console names.
    std::set<size_t> named;
    for (std::string const& name : run.playlist) {
        size_t c = 0;
        while (c < run.chunkPaths.size() && baseName(run.chunkPaths[c]) != name) ++c;
        if (c == run.chunkPaths.size()) {
            f.summary.push_back("the playlist names " + name + ", which was not written");
            continue;
        }
        named.insert(c);
        if (sharesOfChunk[c].empty()) f.summary.push_back("the playlist names " + name + ", which holds no sample");
        // What a chunk shows is what the input shows of its samples (the
        // chunk's own showing of them is compared above).
        bool shows = false;
        // Whether a chunk shows anything is judged by the input's shown flags of the samples the
        // chunk pairs with.
        for (Share const& s : sharesOfChunk[c]) {
            for (size_t j = 0; j < s.out->samples.size() && s.first + j < s.in->samples.size(); ++j)
                shows = shows || s.in->samples[s.first + j].shown;
        }
        if (!sharesOfChunk[c].empty() && !shows)
            f.summary.push_back("the playlist names " + name + ", which holds no sample the input shows");
        for (Share const& s : sharesOfChunk[c]) {
            // Every share holds at least one sample, since empty tracks were skipped when the
            // shares were built, so front() exists.
            if (isVideo(*s.out) && !s.out->samples.front().key)
                f.summary.push_back("the playlist names " + name +
                                    ", whose video begins with a frame that is not a key frame");
        }
    }
    // A chunk left out of the playlist that holds samples the input shows must be named on a
    // console line whose span covers the earliest and latest input time of those samples.
    for (size_t c = 0; c < chunks.size(); ++c) {
        if (named.count(c)) continue;
        bool any = false;
        Rational from, to;
        size_t count = 0;
        for (Share const& s : sharesOfChunk[c]) {
            for (size_t j = 0; j < s.out->samples.size() && s.first + j < s.in->samples.size(); ++j) {
                PresentedSample const& want = s.in->samples[s.first + j];
                if (!want.shown) continue;
                // The span runs across all the chunk's tracks: video at 4 s and 5.96 s with audio
                // at 3.98 s gives 3.98 s to 5.96 s.
                if (!any || want.time < from) from = want.time;
                if (!any || to < want.time) to = want.time;
                any = true;
                ++count;
            }
        }
        if (!any) continue;
        std::string const name = baseName(run.chunkPaths[c]);
        if (!consoleNamesSpan(run.console, name, chunkNumber(run.chunkPaths[c]), from, to))
            f.summary.push_back(
                name + " is not in the playlist, and the console names no span of it: " + std::to_string(count) +
                " shown samples starting between input " + secondsText(from) + " and " + secondsText(to) +
                " are left out silently");
    }
    return f;
}

std::vector<std::string> chunkFilesOf(std::string const& output) {
    size_t const slash = output.rfind('/');
    // Without a slash the directory is ".". The stem and extension split at the last dot, so
    // "out/run.mp4" looks in "out" for run_<digits>.mp4, and a name without a dot has no
    // extension.
    std::string const dir = slash == std::string::npos ? "." : output.substr(0, slash);
    std::string const name = output.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t const dot = name.rfind('.');
    std::string const stem = name.substr(0, dot) + "_";
    std::string const extension = dot == std::string::npos ? "" : name.substr(dot);
    std::map<int, std::string> found;
    // A directory that cannot be opened gives no chunk files.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string const file = e->d_name;
            if (file.size() <= stem.size() + extension.size() || file.compare(0, stem.size(), stem) != 0 ||
                file.compare(file.size() - extension.size(), extension.size(), extension) != 0)
                continue;
            std::string const digits = file.substr(stem.size(), file.size() - stem.size() - extension.size());
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            // The map orders by number, so out_2 comes before out_10. Of names with the same
            // number, such as out_1 and out_01, the one readdir lists last is kept.
            found[std::atoi(digits.c_str())] = dir + "/" + file;
        }
        ::closedir(d);
    }
    std::vector<std::string> paths;
    for (auto const& entry : found) paths.push_back(entry.second);
    return paths;
}

Findings compareRun(Presentation const& input, std::string const& output, bool split, std::string const& playlist,
                    std::string const& console) {
    // The flat output is named by its path after the last slash.
    if (!split) return compareFlat(input, readPresentationFile(output), output.substr(output.rfind('/') + 1));
    SplitRun run;
    run.chunkPaths = chunkFilesOf(output);
    // A playlist file that cannot be opened reads as empty text.
    std::ifstream file(playlist, std::ios::binary);
    run.playlist = playlistSources(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    run.console = console;
    return compareChunks(input, run);
}

}  // namespace testsupport
