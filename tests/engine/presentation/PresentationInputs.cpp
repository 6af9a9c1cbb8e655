#include "tests/engine/presentation/PresentationInputs.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "tests/support/BoxBytes.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/MediaTools.h"
#include "tests/support/Presentation.h"
#include "tests/tool/cli/ProcessRun.h"

namespace presentationtest {

using namespace testsupport;

namespace {

// ---- ffmpeg ----------------------------------------------------------------

bool haveFfmpeg() {
    static bool const have = testproc::haveProgram("ffmpeg");
    return have;
}

MadeInput failed(std::string const& what) { return {"", what}; }

InputMaker correctedToo(InputMaker input) {
    input.correctToo = true;
    return input;
}

std::vector<std::string> plus(std::vector<std::string> a, std::vector<std::string> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}


// What ffmpeg encodes: a test pattern and a sine tone, bit-exact and
// single-threaded.
struct Encoding {
    int bframes = 2;  // B-frames between references
    double seconds = 2;
    std::string rate = "25";  // frames a second
    std::string size = "160x120";
    int gop = 25;             // frames from one key frame to the next
    int audioRate = 44100;
    std::string videoCodec = "libx264";
    std::string audioCodec = "aac";
    bool video = true;
    bool audio = true;
};

std::vector<std::string> encode(Encoding const& e) {
    std::string const length = std::to_string(e.seconds);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                     "-y",     "-fflags",      "+bitexact", "-threads", "1"};
    if (e.video) {
        args = plus(args, {"-f", "lavfi", "-i", "testsrc=size=" + e.size + ":rate=" + e.rate + ":duration=" + length});
    }
    if (e.audio) {
        args = plus(args, {"-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=" + std::to_string(e.audioRate) + ":duration=" + length});
    }
    if (e.video) {
        args = plus(args, {"-map", "0:v", "-c:v", e.videoCodec, "-pix_fmt", "yuv420p", "-g", std::to_string(e.gop),
                           "-bf", std::to_string(e.bframes), "-flags:v", "+bitexact"});
    }
    if (e.audio) {
        args = plus(args, {"-map", e.video ? "1:a" : "0:a", "-c:a", e.audioCodec, "-flags:a", "+bitexact", "-b:a", "64k"});
    }
    return args;
}

// Two seconds of a test pattern (25 fps, a key frame a second) and a sine
// tone at 44.1 kHz; `bframes` B-frames between references.
std::vector<std::string> encode(int bframes, double seconds = 2) {
    Encoding e;
    e.bframes = bframes;
    e.seconds = seconds;
    return encode(e);
}

// Whether this ffmpeg has an encoder ("libx265", "aac", ...).
bool haveEncoder(std::string const& name) {
    static std::set<std::string> const encoders = [] {
        std::set<std::string> names;
        for (std::string const& line : testproc::lines(testproc::run({"ffmpeg", "-hide_banner", "-encoders"}).out)) {
            // " V....D libx264   description": the flags, then the name.
            size_t const flags = line.find_first_not_of(' ');
            size_t const name = line.find(' ', flags);
            if (name == std::string::npos) continue;
            names.insert(line.substr(name + 1, line.find(' ', name + 1) - name - 1));
        }
        return names;
    }();
    return encoders.count(name) != 0;
}

MadeInput runFfmpeg(std::vector<std::string> args, std::string const& path) {
    if (!haveFfmpeg()) return failed("ffmpeg is not installed");
    // Every encoder a codec option names ("-c:v", "-c:a:1", ...) must be built in.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i].compare(0, 3, "-c:") == 0 && args[i + 1] != "copy" && !haveEncoder(args[i + 1]))
            return failed("ffmpeg's encoder " + args[i + 1] + " is not installed");
    }
    args.push_back(path);
    testproc::Result const r = testproc::run(args);
    if (r.status != 0) return failed("ffmpeg failed: " + r.err);
    return {path, ""};
}

InputMaker muxed(std::string const& name, int bframes, std::vector<std::string> muxer) {
    return {name, [=](std::string const& dir) {
                std::vector<std::string> args = encode(bframes);
                args.insert(args.end(), muxer.begin(), muxer.end());
                return runFfmpeg(args, dir + "/" + name + ".mp4");
            }};
}

std::vector<std::string> const kFragmented = {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"};

InputMaker leavingOut(std::vector<uint32_t> trackIds, InputMaker input) {
    input.leftOut = std::move(trackIds);
    return input;
}

Encoding withAudio(std::string const& codec, int rate = 44100) {
    Encoding e;
    e.audioCodec = codec;
    e.audioRate = rate;
    return e;
}

InputMaker muxedWith(std::string const& name, Encoding const& e, std::vector<std::string> muxer) {
    return {name, [=](std::string const& dir) { return runFfmpeg(plus(encode(e), muxer), dir + "/" + name + ".mp4"); }};
}

// Where in the last top-level box of a type a recording stops.
struct CutPoint {
    char const* box;  // "moof", "mdat"
    double at;        // the part of the box that is kept, 0 to 1
    // In the first box of the type instead: what follows it is lost too.
    bool first = false;
};

// The file as a recorder that stopped at `where` leaves it.
MadeInput cutShort(MadeInput made, CutPoint where) {
    if (made.path.empty()) return made;
    Bytes file = readFile(made.path);
    size_t start = 0, end = 0;
    mediatools::eachBox(file, 0, file.size(), [&](std::string const& type, size_t from, size_t to) {
        if (type == where.box && (end == 0 || !where.first)) start = from, end = to;
    });
    if (end == 0) return failed(std::string("no ") + where.box + " to cut in");
    file.resize(start + size_t(double(end - start) * where.at));
    writeFile(made.path, file);
    made.cutShort = true;
    return made;
}

// The file with the last track fragment of a track decoded at time: a
// recorder whose clock for that track jumped.
MadeInput lastDecodeTimeAt(MadeInput made, uint32_t trackId, uint64_t time) {
    if (made.path.empty()) return made;
    Bytes file = readFile(made.path);
    size_t last = 0;
    mediatools::eachBox(file, 0, file.size(), [&](std::string const& type, size_t from, size_t to) {
        if (type != "moof") return;
        mediatools::eachBox(file, from + 8, to, [&](std::string const& type, size_t from, size_t to) {
            if (type != "traf") return;
            uint32_t id = 0;
            mediatools::eachBox(file, from + 8, to, [&](std::string const& type, size_t from, size_t) {
                if (type == "tfhd") id = boxbytes::be32(file, from + 12);
                if (type == "tfdt" && id == trackId) last = from;
            });
        });
    });
    if (last == 0) return failed("no decode time of track " + std::to_string(trackId));
    int const bytes = file[last + 8] == 1 ? 8 : 4;
    if (bytes == 4 && time > UINT32_MAX) return failed("a 32-bit decode time cannot hold the time");
    for (int i = 0; i < bytes; ++i) file[last + 12 + size_t(i)] = uint8_t(time >> (8 * (bytes - 1 - i)));
    writeFile(made.path, file);
    return made;
}

// Joins files into one, in order.
MadeInput joined(std::vector<std::string> const& parts, std::string const& path) {
    Bytes all;
    for (std::string const& part : parts) {
        Bytes const bytes = readFile(part);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    writeFile(path, all);
    return {path, ""};
}

// An HLS stream of fMP4 segments: the initialisation segment and every
// media segment, in the playlist's order, in one file.
MadeInput hlsJoined(std::string const& dir) {
    std::string const hls = dir + "/hls";
    testproc::run({"mkdir", "-p", hls});
    MadeInput made = runFfmpeg(plus(encode(2), {"-f", "hls", "-hls_segment_type", "fmp4", "-hls_time", "1",
                                                "-hls_playlist_type", "vod", "-hls_fmp4_init_filename", "init.mp4"}),
                               hls + "/stream.m3u8");
    if (made.path.empty()) return made;
    std::vector<std::string> parts = {hls + "/init.mp4"};
    for (std::string const& line : testproc::lines(testproc::readFile(made.path))) {
        if (line[0] != '#') parts.push_back(hls + "/" + line);
    }
    if (parts.size() < 3) return failed("the HLS playlist names fewer than two segments");
    return joined(parts, dir + "/hls_fmp4_joined.mp4");
}

// One DASH representation: its initialisation segment and its media
// segments in one file (the muxer writes every representation apart).
MadeInput dashJoined(std::string const& dir, int stream) {
    std::string const dash = dir + "/dash";
    testproc::run({"mkdir", "-p", dash});
    MadeInput made = runFfmpeg(plus(encode(2), {"-f", "dash", "-seg_duration", "1"}), dash + "/stream.mpd");
    if (made.path.empty()) return made;
    std::string const prefix = "chunk-stream" + std::to_string(stream) + "-";
    std::vector<std::string> parts = {dash + "/init-stream" + std::to_string(stream) + ".m4s"};
    for (std::string const& name : testsupport::namesIn(dash)) {
        if (name.compare(0, prefix.size(), prefix) == 0) parts.push_back(dash + "/" + name);
    }
    if (parts.size() < 3) return failed("the DASH muxer wrote fewer than two segments");
    return joined(parts, dir + "/dash_stream" + std::to_string(stream) + ".mp4");
}

// A video recording that paused: two MPEG-TS recordings, the second 5 s
// later by its clock, one after the other in one file as a recorder appends
// them, copied into fragments as they are (the decode times keep the pause).
MadeInput mpegtsPause(std::string const& dir) {
    Encoding e;
    e.seconds = 1;
    e.audio = false;
    MadeInput const first = runFfmpeg(plus(encode(e), {"-f", "mpegts"}), dir + "/first.ts");
    if (first.path.empty()) return first;
    MadeInput const second = runFfmpeg(plus(encode(e), {"-output_ts_offset", "5", "-f", "mpegts"}), dir + "/second.ts");
    if (second.path.empty()) return second;
    MadeInput const both = joined({first.path, second.path}, dir + "/paused.ts");
    return runFfmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", both.path, "-c", "copy",
                      "-movflags", "+frag_keyframe+empty_moov+default_base_moof"},
                     dir + "/mpegts_pause.mp4");
}

// Subtitles (mov_text) beside the picture and the tone.
MadeInput movText(std::string const& dir) {
    std::string const srt = dir + "/subtitles.srt";
    std::string const text = "1\n00:00:00,200 --> 00:00:00,900\nOne\n\n2\n00:00:01,100 --> 00:00:01,800\nTwo\n";
    writeFile(srt, Bytes(text.begin(), text.end()));
    std::vector<std::string> args = encode(2);
    auto const firstMap = std::find(args.begin(), args.end(), "-map");
    args.insert(firstMap, {"-i", srt});
    return runFfmpeg(plus(plus(args, {"-map", "2:s", "-c:s", "mov_text"}), kFragmented), dir + "/mov_text.mp4");
}

// A fragmented recording copied by ffmpeg into another fragmented file.
MadeInput fragmentedRemuxed(std::string const& dir) {
    MadeInput const source = runFfmpeg(plus(encode(2), kFragmented), dir + "/source.mp4");
    if (source.path.empty()) return source;
    return runFfmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", source.path, "-c", "copy",
                      "-movflags", "+frag_keyframe+empty_moov+default_base_moof"},
                     dir + "/remuxed.mp4");
}

// An MPEG-TS recording copied into fragments from `seek` seconds on, as a
// recorder's transport stream is remuxed: the stream's start offset and the
// cut become edits. The movie box waits for the first packets, which give
// the AAC configuration that ADTS headers carry.
MadeInput mpegtsCopied(std::string const& dir, std::string const& seek) {
    Encoding e;
    e.audioRate = 48000;
    MadeInput const ts = runFfmpeg(plus(encode(e), {"-f", "mpegts"}), dir + "/recording.ts");
    if (ts.path.empty()) return ts;
    return runFfmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", seek, "-i", ts.path,
                      "-c", "copy", "-bsf:a", "aac_adtstoasc", "-movflags",
                      "+frag_keyframe+empty_moov+default_base_moof+delay_moov"},
                     dir + "/mpegts_copied.mp4");
}

// ---- two recordings joined ---------------------------------------------------

uint32_t be32(Bytes const& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

struct Box {
    std::string type;
    size_t start = 0, end = 0;
};

std::vector<Box> children(Bytes const& file, size_t from, size_t to) {
    std::vector<Box> boxes;
    mediatools::eachBox(file, from, to, [&](std::string const& type, size_t start, size_t end) {
        boxes.push_back({type, start, end});
    });
    return boxes;
}

std::optional<Box> child(Bytes const& file, Box const& parent, std::string const& type, size_t header = 8) {
    for (Box const& b : children(file, parent.start + header, parent.end))
        if (b.type == type) return b;
    return std::nullopt;
}

// The boxes from the movie box down to the sample descriptions of the
// track of a handler ("vide", "soun").
std::vector<Box> descriptionPath(Bytes const& file, std::string const& handler) {
    for (Box const& moov : children(file, 0, file.size())) {
        if (moov.type != "moov") continue;
        for (Box const& trak : children(file, moov.start + 8, moov.end)) {
            if (trak.type != "trak") continue;
            std::optional<Box> const mdia = child(file, trak, "mdia");
            std::optional<Box> const hdlr = mdia ? child(file, *mdia, "hdlr") : std::nullopt;
            if (!hdlr || std::string(file.begin() + long(hdlr->start + 16), file.begin() + long(hdlr->start + 20)) != handler)
                continue;
            std::optional<Box> const minf = child(file, *mdia, "minf");
            std::optional<Box> const stbl = minf ? child(file, *minf, "stbl") : std::nullopt;
            std::optional<Box> const stsd = stbl ? child(file, *stbl, "stsd") : std::nullopt;
            if (stsd) return {moov, trak, *mdia, *minf, *stbl, *stsd};
        }
    }
    return {};
}

// One movie fragment of the second recording as the first one's sequel:
// its decode times moved on by each track's end in the first, its sequence
// numbers after the first's, and the tracks in `switched` naming
// description 2 (where the track fragment header lacks that field it grows
// by it, and the run offsets, counted from the fragment's start, by what the
// fragment grew).
Bytes asSequel(Bytes const& file, Box const& moof, std::vector<uint32_t> const& switched,
               std::map<uint32_t, uint64_t> const& shift,
               uint32_t sequences, bool& ok) {
    ByteWriter w;
    size_t const top = w.beginBox("moof");
    for (Box const& c : children(file, moof.start + 8, moof.end)) {
        if (c.type != "traf") {
            Bytes box(file.begin() + long(c.start), file.begin() + long(c.end));
            if (c.type == "mfhd") putBe32(box, 12, be32(box, 12) + sequences);
            w.bytes(box);
            continue;
        }
        size_t const traf = w.beginBox("traf");
        std::optional<Box> const tfhd = child(file, c, "tfhd");
        uint32_t const id = tfhd ? be32(file, tfhd->start + 12) : 0;
        for (Box const& t : children(file, c.start + 8, c.end)) {
            Bytes box(file.begin() + long(t.start), file.begin() + long(t.end));
            uint32_t const flags = be32(box, 8) & 0xFFFFFF;
            if (t.type == "tfhd" && std::count(switched.begin(), switched.end(), id) != 0) {
                ok = ok && (flags & kTfhdBaseDataOffset) == 0 && (flags & kTfhdDefaultBaseIsMoof);
                if (flags & kTfhdDescIndex) {
                    putBe32(box, 16, 2);
                } else {
                    putBe32(box, 8, (box[8] << 24) | flags | kTfhdDescIndex);
                    Bytes const index = {0, 0, 0, 2};
                    box.insert(box.begin() + 16, index.begin(), index.end());
                    putBe32(box, 0, uint32_t(box.size()));
                }
            } else if (t.type == "tfdt") {
                uint64_t const add = shift.count(id) ? shift.at(id) : 0;
                if (box[8] == 1) {
                    uint64_t const time = (uint64_t(be32(box, 12)) << 32 | be32(box, 16)) + add;
                    putBe32(box, 12, uint32_t(time >> 32));
                    putBe32(box, 16, uint32_t(time));
                } else {
                    putBe32(box, 12, be32(box, 12) + uint32_t(add));
                }
            }
            w.bytes(box);
        }
        w.endBox(traf);
    }
    w.endBox(top);
    Bytes out = w.data();
    uint32_t const grown = uint32_t(out.size() - (moof.end - moof.start));
    for (Box const& traf : children(out, 8, out.size())) {
        for (Box const& trun : children(out, traf.start + 8, traf.end)) {
            if (trun.type == "trun" && (be32(out, trun.start + 8) & kTrunDataOffset))
                putBe32(out, trun.start + 16, be32(out, trun.start + 16) + grown);
        }
    }
    return out;
}

// Two recordings, the second's fragments after the first's, as a recorder
// that restarted its encoders writes them: the second's picture is larger,
// and with `audioToo` its audio has two channels instead of one. Each
// track that changes gains the second recording's description and its
// fragments name it, so a split run cuts there.
MadeInput joinedRecordings(std::string const& dir, bool audioToo, std::vector<std::string> const& muxer = kFragmented,
                           int bframes = 2) {
    auto record = [&](std::string const& size, bool stereo, std::string const& name) {
        Encoding e;
        e.size = size;
        e.seconds = 1;
        e.bframes = bframes;
        std::vector<std::string> args = encode(e);
        if (stereo) args = plus(args, {"-ac", "2"});
        return runFfmpeg(plus(args, muxer), dir + "/" + name);
    };
    MadeInput const first = record("160x120", false, "small.mp4");
    if (first.path.empty()) return first;
    MadeInput const second = record("320x240", audioToo, "large.mp4");
    if (second.path.empty()) return second;
    Bytes a = readFile(first.path);
    Bytes const b = readFile(second.path);

    std::map<uint32_t, uint64_t> shift;
    for (PresentedTrack const& t : readPresentation(a).tracks) {
        for (PresentedSample const& s : t.samples)
            shift[t.trackId] = std::max(shift[t.trackId], uint64_t(s.decodeTime) + s.duration);
    }
    uint32_t sequences = 0;
    for (Box const& box : children(a, 0, a.size())) sequences += box.type == "moof" ? 1 : 0;

    std::vector<uint32_t> switched;
    std::vector<std::string> handlers = {"vide"};
    if (audioToo) handlers.push_back("soun");
    for (std::string const& handler : handlers) {
        std::vector<Box> const ours = descriptionPath(a, handler);
        std::vector<Box> const theirs = descriptionPath(b, handler);
        std::optional<Box> const tkhd = ours.empty() ? std::nullopt : child(a, ours[1], "tkhd");
        if (ours.size() != 6 || theirs.size() != 6 || !tkhd || a[tkhd->start + 8] != 0)
            return failed("no " + handler + " sample descriptions to join");
        switched.push_back(be32(a, tkhd->start + 20));
        Box const& stsd = ours.back();
        Bytes const entry(b.begin() + long(theirs.back().start + 16), b.begin() + long(theirs.back().end));
        a.insert(a.begin() + long(stsd.end), entry.begin(), entry.end());
        putBe32(a, stsd.start + 12, be32(a, stsd.start + 12) + 1);
        for (Box const& box : ours) putBe32(a, box.start, be32(a, box.start) + uint32_t(entry.size()));
    }

    bool ok = true;
    for (Box const& box : children(b, 0, b.size())) {
        if (box.type == "moof") {
            Bytes const sequel = asSequel(b, box, switched, shift, sequences, ok);
            a.insert(a.end(), sequel.begin(), sequel.end());
        } else if (box.type == "mdat") {
            a.insert(a.end(), b.begin() + long(box.start), b.begin() + long(box.end));
        }
    }
    if (!ok) return failed("the muxer wrote track fragment headers this join does not handle");
    Presentation const joinedUp = readPresentation(a);
    for (uint32_t id : switched) {
        PresentedTrack const* t = joinedUp.track(id);
        if (!joinedUp.errors.empty() || !t || t->descriptions.size() != 2 || t->samples.empty() ||
            t->samples.back().description != 2)
            return failed("the joined recording does not read back with two descriptions in each track that changes");
    }
    std::string const path = dir + "/joined.mp4";
    writeFile(path, a);
    return {path, ""};
}

// ---- tracks that start apart -------------------------------------------------

// A recording whose video starts 0.8 s after its audio, in a transport
// stream whose clock starts at 10 s, copied into fragments with the
// stream's own times (-copyts): each track's first decode time is its own,
// and the movie box (written once the first fragment is known) gives each
// an edit of its own from media time 0, the video's hiding its two-frame
// delay.
MadeInput transportTimesKept(std::string const& dir) {
    MadeInput const recording = runFfmpeg(plus(encode(2, 3), {"-f", "mpegts"}), dir + "/recording.ts");
    if (recording.path.empty()) return recording;
    MadeInput const offset = runFfmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-itsoffset",
                                        "0.8", "-i", recording.path, "-i", recording.path, "-map", "0:v", "-map",
                                        "1:a", "-c", "copy", "-output_ts_offset", "10", "-f", "mpegts"},
                                       dir + "/late_video.ts");
    if (offset.path.empty()) return offset;
    return runFfmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-copyts", "-i", offset.path,
                      "-c", "copy", "-bsf:a", "aac_adtstoasc", "-movflags",
                      "+frag_keyframe+empty_moov+delay_moov+frag_discont"},
                     dir + "/transport_times_kept.mp4");
}

// As a DASH packager writes a stream it joined at 1 s: every track's
// fragments start at 1 s, and the movie box's edits skip 1024 units of each
// track (the video's two-frame delay at 12800 units a second, the audio's
// priming frame at 44100): the audio is shown 23 ms before the video.
MadeInput packagedFromOneSecond(std::string const& dir) {
    MadeInput const source = runFfmpeg(plus(encode(2), kFragmented), dir + "/unpackaged.mp4");
    if (source.path.empty()) return source;
    Bytes file = readFile(source.path);
    for (PresentedTrack const& t : readPresentation(file).tracks) {
        mediatools::delayTrack(file, t.trackId, t.timescale);
        mediatools::setEditList(file, t.trackId, {{0, 1024}});
    }
    std::string const path = dir + "/packaged_from_1s.mp4";
    writeFile(path, file);
    return {path, ""};
}

// A copy that starts 0.5 s into a flat file, between key frames: the frames
// before the cut stay in the media and an edit list (media time past them,
// to the end of the media) hides them; the first fragment's samples are
// listed in the movie box itself.
MadeInput cut(std::string const& dir) {
    MadeInput source = runFfmpeg(encode(2, 3), dir + "/source.mp4");
    if (source.path.empty()) return source;
    return runFfmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", "0.5", "-i", source.path,
                      "-c", "copy", "-use_editlist", "1", "-movflags", "+frag_keyframe+default_base_moof"},
                     dir + "/ss_cut.mp4");
}

// ---- GStreamer ---------------------------------------------------------------

bool haveGstElements(std::vector<std::string> const& elements, std::string& missing) {
    if (!testproc::haveProgram("gst-launch-1.0")) {
        missing = "gst-launch-1.0 is not installed";
        return false;
    }
    for (std::string const& element : elements) {
        if (testproc::run({"gst-inspect-1.0", element}).status != 0) {
            missing = "GStreamer element " + element + " is not installed";
            return false;
        }
    }
    return true;
}

// Two seconds of a test pattern (x264, a key frame every 30 frames,
// `bframes` B-frames) and of a tone (`audioEncoder` at `audioRate`, AAC by
// default), in fragments of half a second as the muxer (`muxerElement`) cuts
// them.
struct GstRecipe {
    bool video = true;
    bool audio = true;
    int bframes = 2;
    std::vector<std::string> muxer;  // the muxer's own settings
    std::string muxerElement = "mp4mux";
    std::string audioEncoder = "avenc_aac";
    int audioRate = 44100;
};

MadeInput gstRecording(std::string const& path, GstRecipe const& r) {
    std::vector<std::string> elements = {r.muxerElement};
    if (r.video) elements = plus(elements, {"videotestsrc", "x264enc"});
    if (r.audio) elements = plus(elements, {"audiotestsrc", r.audioEncoder});
    std::string missing;
    if (!haveGstElements(elements, missing)) return failed(missing);
    std::vector<std::string> args =
        plus(plus({"gst-launch-1.0", "-q", r.muxerElement, "fragment-duration=500"}, r.muxer),
             {"name=m", "!", "filesink", "location=" + path});
    if (r.video) {
        args = plus(args, {"videotestsrc", "num-buffers=50", "!", "video/x-raw,width=160,height=120,framerate=25/1",
                           "!", "x264enc", "bframes=" + std::to_string(r.bframes), "key-int-max=30", "!", "m."});
    }
    if (r.audio) {
        int const buffers = 2 * r.audioRate / 1024;
        args = plus(args, {"audiotestsrc", "num-buffers=" + std::to_string(buffers), "!",
                           "audio/x-raw,rate=" + std::to_string(r.audioRate), "!", r.audioEncoder, "!", "m."});
    }
    testproc::Result const run = testproc::runReader(args);
    if (run.status != 0) return failed("gst-launch-1.0 failed: " + run.err);
    return {path, ""};
}

InputMaker gstMuxed(std::string const& name, GstRecipe const& recipe) {
    return {name, [=](std::string const& dir) { return gstRecording(dir + "/" + name + ".mp4", recipe); }};
}

InputMaker gstMuxed(std::string const& name, bool video, bool audio, int bframes,
                    std::vector<std::string> const& muxer = {}) {
    GstRecipe r;
    r.video = video;
    r.audio = audio;
    r.bframes = bframes;
    r.muxer = muxer;
    return gstMuxed(name, r);
}

InputMaker gstCut(std::string const& name, CutPoint where) {
    return {name, [=](std::string const& dir) {
                return cutShort(gstRecording(dir + "/" + name + ".mp4", GstRecipe()), where);
            }};
}

// Every track's last edit made to last 0: in a fragmented file, up to the
// end of its media.
Bytes lastEditsOpen(Bytes file) {
    auto const within = [&](size_t from, size_t to, char const* type, std::function<void(size_t, size_t)> const& f) {
        mediatools::eachBox(file, from, to, [&](std::string const& t, size_t start, size_t end) {
            if (t == type) f(start, end);
        });
    };
    within(0, file.size(), "moov", [&](size_t moov, size_t moovEnd) {
        within(moov + 8, moovEnd, "trak", [&](size_t trak, size_t trakEnd) {
            within(trak + 8, trakEnd, "edts", [&](size_t edts, size_t edtsEnd) {
                within(edts + 8, edtsEnd, "elst", [&](size_t elst, size_t) {
                    uint32_t const count = boxbytes::be32(file, elst + 12);
                    size_t const entry = file[elst + 8] == 1 ? 20 : 12;
                    if (count == 0) return;
                    size_t const last = elst + 16 + entry * (count - 1);
                    putBe32(file, last, 0);
                    if (entry == 20) putBe32(file, last + 4, 0);
                });
            });
        });
    });
    return file;
}

// A recording killed while the muxer (`muxerElement`) still wrote it, in the
// mode that lists the first fragment's samples in the movie box and carries
// the rest in fragments: that box's edits show only those samples, as the
// muxer rewrites them when it finishes. Made without a clock from a
// finished recording: finishing renames the first movie box `hoov`, makes the
// media data before it run over every fragment and appends the final movie
// box; undone, those bytes are what a kill after the last fragment leaves
// (media data that no fragment describes yet at their end). Its outputs show
// every track to the end of its media, as the finished recording does.
InputMaker gstUnfinished(std::string const& name, std::string const& muxerElement) {
    return {name, [=](std::string const& dir) {
                GstRecipe r;
                r.muxerElement = muxerElement;
                r.muxer = {"fragment-duration=700", "fragment-mode=first-moov-then-finalise"};
                MadeInput made = gstRecording(dir + "/" + name + ".mp4", r);
                if (made.path.empty()) return made;
                Bytes file = readFile(made.path);
                size_t mediaData = 0, finalMovie = 0;
                mediatools::eachBox(file, 0, file.size(), [&](std::string const& type, size_t start, size_t) {
                    if (type == "mdat" && mediaData == 0) mediaData = start;
                    if (type == "moov") finalMovie = start;
                });
                size_t const hidden = boxbytes::find(file, "hoov", mediaData + 8);
                if (mediaData == 0 || hidden == std::string::npos || hidden > finalMovie ||
                    boxbytes::type(file, hidden + 8) != "mvhd") {
                    return failed(muxerElement + " left no first movie box in its media data");
                }
                file.resize(finalMovie);
                putBe32(file, mediaData, uint32_t(hidden - mediaData));
                std::copy_n("moov", 4, file.begin() + long(hidden + 4));
                writeFile(made.path, file);
                made.shownAs = dir + "/" + name + "_shown.mp4";
                writeFile(made.shownAs, lastEditsOpen(file));
                return made;
            }};
}

// ---- crafted ----------------------------------------------------------------

// Adds a track's samples as fragments of `perFragment` samples, every one
// with its decode time stated, from `start` on; returns the time after them.
uint64_t addFragments(FragmentedFileBuilder& b, uint32_t trackId, std::vector<SampleSpec> const& samples,
                      size_t perFragment, uint64_t start, uint32_t description = 1) {
    uint64_t time = start;
    for (size_t from = 0; from < samples.size(); from += perFragment) {
        std::vector<SampleSpec> const part(samples.begin() + long(from),
                                           samples.begin() + long(std::min(samples.size(), from + perFragment)));
        FragmentSpec& f = b.addFragment(trackId, part, description);
        f.trafs[0].baseMediaDecodeTime = time;
        bool offsets = false;
        for (SampleSpec const& s : part) {
            time += s.duration;
            offsets |= s.compositionOffset != 0;
        }
        if (offsets) f.trafs[0].runs[0].flags |= kTrunCompositionOffset;
    }
    return time;
}

// I P B B, P P B B, ... at `duration` a frame: shown two frames after they
// are decoded, so the first frame is shown at 2 * duration.
std::vector<SampleSpec> bFrameVideo(size_t count, uint32_t duration, size_t gop = 8) {
    std::vector<SampleSpec> samples = videoSamples(count, duration, gop);
    int32_t const pattern[] = {2, 4, 1, 1};
    for (size_t i = 0; i < samples.size(); ++i) samples[i].compositionOffset = pattern[i % 4] * int32_t(duration);
    return samples;
}

MadeInput written(FragmentedFileBuilder const& b, std::string const& path) {
    b.writeTo(path);
    return {path, ""};
}

InputMaker crafted(std::string const& name, std::function<FragmentedFileBuilder()> build) {
    return {name, [=](std::string const& dir) { return written(build(), dir + "/" + name + ".mp4"); }, false};
}

// A recorder that was paused twice: each track shows 0.1 s of nothing, one
// second, 0.5 s of nothing and the rest of its media; the video shows its
// frames two frames after their decode time.
FragmentedFileBuilder pauseEdits() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).edits = {{100, -1}, {1000, 80}, {500, -1}, {920, 1080}};
    b.addAudioTrack(2, 44100).edits = {{100, -1}, {1000, 0}, {500, -1}, {996, 44100}};
    addFragments(b, 1, bFrameVideo(50, 40), 8, 0);
    addFragments(b, 2, audioSamples(86, 1024), 20, 0);
    return b;
}

// The audio starts half a second after the video: by its first decode
// time, or by a leading empty edit of the audio.
FragmentedFileBuilder lateAudio(bool byEdit) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    TrackSpec& audio = b.addAudioTrack(2, 44100);
    if (byEdit) audio.edits = {{500, -1}, {0, 0}};
    addFragments(b, 1, videoSamples(50, 40, 10), 10, 0);
    addFragments(b, 2, audioSamples(64, 1024), 16, byEdit ? 0 : 22050);
    return b;
}

// Each track shows its media from a media time of its own to the end (one
// edit of duration 0): B-frame video in fragments of 8 frames, audio in
// frames of 1024, both first decoded at firstSecond.
FragmentedFileBuilder fromMediaTimes(uint32_t videoTimescale, int64_t videoMediaTime, int64_t audioMediaTime,
                                     std::vector<SampleSpec> const& video, size_t audioFrames,
                                     size_t audioFramesPerFragment, uint64_t firstSecond = 0) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, videoTimescale).edits = {{0, videoMediaTime}};
    b.addAudioTrack(2, 44100).edits = {{0, audioMediaTime}};
    addFragments(b, 1, video, 8, videoTimescale * firstSecond);
    addFragments(b, 2, audioSamples(audioFrames, 1024), audioFramesPerFragment, 44100 * firstSecond);
    return b;
}

// Edits that hide the first 1.2 s of both tracks and show the rest of the
// media.
FragmentedFileBuilder hiddenLeadIn() { return fromMediaTimes(1000, 1280, 52920, bFrameVideo(75, 40), 129, 20); }

// As DASH packagers write them: media time 1024 on both tracks, the video's
// two-frame delay at 12800 units a second and the audio's priming frame.
FragmentedFileBuilder aacPriming() { return fromMediaTimes(12800, 1024, 1024, bFrameVideo(50, 512), 88, 22); }

// The same edits over fragments that start at 1 s, as a packager writes a
// stream it joined later: each edit starts before its media, which it waits
// for. The video's first frame is shown at 1 s, the audio's 1024 / 44100 s
// before it.
FragmentedFileBuilder aacPrimingFromOneSecond() {
    return fromMediaTimes(12800, 1024, 1024, bFrameVideo(50, 512), 88, 22, 1);
}

// A pause in both tracks that is longer than 2^32 units of the video's
// timescale: 48240 s (13.4 h) at 90 kHz, 500 s at 10 MHz (the smooth-
// streaming timescale). Ten frames of each track before it, ten after it.
FragmentedFileBuilder longGap(uint32_t videoTimescale, uint64_t pauseSeconds) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, videoTimescale);
    b.addAudioTrack(2, 44100);
    uint32_t const frame = videoTimescale / 25;
    uint64_t const videoEnd = addFragments(b, 1, videoSamples(10, frame, 5), 10, 0);
    uint64_t const audioEnd = addFragments(b, 2, audioSamples(10, 1024), 10, 0);
    addFragments(b, 1, videoSamples(10, frame, 5), 10, videoEnd + videoTimescale * pauseSeconds);
    addFragments(b, 2, audioSamples(10, 1024), 10, audioEnd + 44100 * pauseSeconds);
    return b;
}

SampleEntrySpec wideVideo() {
    SampleEntrySpec e;
    e.width = 640;
    e.height = 480;
    e.avcC = h264::avcC(66, 4, 640, 480);
    return e;
}

SampleEntrySpec monoAudio(uint32_t rate) {
    SampleEntrySpec e;
    e.type = "mp4a";
    e.sampleRate = rate;
    e.channels = 1;
    return e;
}

// A video first decoded at 10 s whose first edit (0.1 s from media time 0)
// ends before its media starts: it shows its first frame at 0.1 s, by its
// second edit, and the audio without edits at its first decode time, 5 s.
FragmentedFileBuilder editEndingBeforeLateMedia() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).edits = {{100, 0}, {0, 10000}};
    b.addAudioTrack(2, 44100);
    addFragments(b, 1, videoSamples(50, 40, 10), 10, 10000);
    addFragments(b, 2, audioSamples(86, 1024), 20, 220500);
    return b;
}

// Tracks whose first decode times differ under edits of their own, as
// ffmpeg copies a transport stream with its times: the video (90 kHz, its
// two-frame delay hidden) first decoded at 12.2 s, the audio at 11.377 s,
// both edits from media time 0 on: the video is shown 0.823 s after the
// audio. With newDescription the video takes another description at its
// key frame of 13.16 s, where a split run cuts.
FragmentedFileBuilder lateVideoUnderEdits(bool newDescription) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 90000);
    video.edits = {{0, 7200}};
    if (newDescription) video.descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 44100).edits = {{0, 0}};
    std::vector<SampleSpec> const frames = bFrameVideo(56, 3600);
    addFragments(b, 1, std::vector<SampleSpec>(frames.begin(), frames.begin() + 24), 8, 1098000, 1);
    addFragments(b, 1, std::vector<SampleSpec>(frames.begin() + 24, frames.end()), 8, 1098000 + 24 * 3600,
                 newDescription ? 2 : 1);
    addFragments(b, 2, audioSamples(120, 1024), 20, 501716);
    return b;
}

// The audio changes its description with its first frame that starts
// after the video key frame at 0.8 s, 1.1 ms after it in decode time (the
// audio starts 11.8 ms after the video); the video changes its own at that
// key frame, or not at all.
FragmentedFileBuilder descriptionChangeAfterKeyFrame(bool videoChanges) {
    FragmentedFileBuilder b;
    if (videoChanges) {
        b.addVideoTrack(1, 48000).descriptions = {SampleEntrySpec(), wideVideo()};
    } else {
        b.addVideoTrack(1, 48000);
    }
    b.addAudioTrack(2, 48000).descriptions.push_back(monoAudio(48000));
    addFragments(b, 1, videoSamples(20, 1920, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(30, 1920, 10, 20), 10, 38400, videoChanges ? 2 : 1);
    uint64_t const audioStart = 38400 + 53 - 37 * 1024;
    uint64_t const switched = addFragments(b, 2, audioSamples(37, 1024), 20, audioStart, 1);
    addFragments(b, 2, audioSamples(56, 1024), 20, switched, 2);
    return b;
}

// One second of video and 1.09 s of audio, a 3 s recording gap, and one
// second more of both with new descriptions.
FragmentedFileBuilder gapThenNewDescription() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 48000).descriptions.push_back(monoAudio(48000));
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 4000, 2);
    addFragments(b, 2, audioSamples(51, 1024), 20, 0, 1);
    addFragments(b, 2, audioSamples(47, 1024), 20, 4 * 48000, 2);
    return b;
}

// The same recording with its pause kept by the edit lists instead: the
// media runs on and an empty edit of about 3 s stands between the parts.
FragmentedFileBuilder pauseThenNewDescription() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec(), wideVideo()};
    video.edits = {{1000, 0}, {3000, -1}, {0, 1000}};
    TrackSpec& audio = b.addAudioTrack(2, 48000);
    audio.descriptions.push_back(monoAudio(48000));
    audio.edits = {{1088, 0}, {2912, -1}, {0, 51 * 1024}};
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(25, 40, 10), 10, 1000, 2);
    addFragments(b, 2, audioSamples(51, 1024), 20, 0, 1);
    addFragments(b, 2, audioSamples(47, 1024), 20, 51 * 1024, 2);
    return b;
}

// ---- crafted: recordings cut short --------------------------------------------

// One track's samples in a movie fragment.
struct Piece {
    uint32_t trackId;
    std::vector<SampleSpec> samples;
    uint64_t start;  // decode time
    uint32_t description = 1;
};

// One movie fragment with a track fragment per piece, as recorders that
// write all tracks together make them.
void addJointFragment(FragmentedFileBuilder& b, std::vector<Piece> const& pieces) {
    FragmentSpec f;
    for (Piece const& piece : pieces) {
        TrafSpec t;
        t.trackId = piece.trackId;
        t.tfhdFlags = kTfhdBaseDataOffset | kTfhdDescIndex;
        t.sampleDescIndex = piece.description;
        t.baseMediaDecodeTime = piece.start;
        RunSpec r;
        r.samples = piece.samples;
        t.runs.push_back(r);
        f.trafs.push_back(t);
    }
    b.fragments.push_back(f);
}

MadeInput writtenCut(FragmentedFileBuilder const& b, std::string const& path, CutPoint where) {
    return cutShort(written(b, path), where);
}

InputMaker craftedCut(std::string const& name, std::function<FragmentedFileBuilder()> build, CutPoint where) {
    return {name, [=](std::string const& dir) { return writtenCut(build(), dir + "/" + name + ".mp4", where); },
            false};
}

// Video (key frames every 0.4 s) and 48 kHz audio in fragments of their
// own, one track after the other, 0.4 s each; the video takes a new
// description at its key frame at `videoChange` seconds, the audio with
// its first frame that starts at or after `audioChange` seconds (0: no
// change). The audio starts `audioDelay` seconds late by its decode time.
FragmentedFileBuilder interleavedRecording(double videoChange, double audioChange, double audioDelay = 0,
                                           size_t videoFrames = 50, size_t audioFrames = 94) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 48000).descriptions.push_back(monoAudio(48000));
    std::vector<SampleSpec> const video = videoSamples(videoFrames, 40, 10);
    std::vector<SampleSpec> const audio = audioSamples(audioFrames, 1024);
    uint64_t const audioStart = uint64_t(audioDelay * 48000);
    size_t v = 0, a = 0;
    for (double until = 0.4; v < video.size() || a < audio.size(); until += 0.4) {
        size_t const vFrom = v;
        while (v < video.size() && double(v) * 0.04 < until - 1e-9) ++v;
        if (v > vFrom) {
            uint32_t const d = videoChange > 0 && double(vFrom) * 0.04 >= videoChange - 1e-9 ? 2 : 1;
            addFragments(b, 1, std::vector<SampleSpec>(video.begin() + long(vFrom), video.begin() + long(v)), 10,
                         vFrom * 40, d);
        }
        // The audio is cut where its description changes.
        size_t const aFrom = a;
        auto at = [&](size_t i) { return double(audioStart + i * 1024) / 48000; };
        auto descriptionOf = [&](size_t i) { return audioChange > 0 && at(i) >= audioChange ? 2u : 1u; };
        while (a < audio.size() && at(a) < until - 1e-9 && descriptionOf(a) == descriptionOf(aFrom)) ++a;
        if (a > aFrom) {
            addFragments(b, 2, std::vector<SampleSpec>(audio.begin() + long(aFrom), audio.begin() + long(a)), 40,
                         audioStart + aFrom * 1024, descriptionOf(aFrom));
        }
    }
    return b;
}

// Joint fragments of 0.4 s of video and 19 frames of audio, four of them;
// then the video has ended and two fragments hold only audio, which takes a
// new description with the first of them.
FragmentedFileBuilder audioOutlastsVideo() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 48000).descriptions.push_back(monoAudio(48000));
    for (size_t k = 0; k < 4; ++k) {
        addJointFragment(b, {{1, videoSamples(10, 40, 10, 10 * k), k * 400},
                             {2, audioSamples(19, 1024), k * 19 * 1024}});
    }
    for (size_t k = 0; k < 2; ++k) addJointFragment(b, {{2, audioSamples(10, 1024), (76 + k * 10) * 1024, 2}});
    return b;
}

// An MP4Box recording of 22,050 Hz audio whose last fragment holds a sample
// of 2 units (0.09 ms), less than a tick of the movie's timescale (1/1000
// s): the audio's media ends 0.24 ms past a tick, its last sample starts
// 0.15 ms past it. The audio waits 0.2 s, then shows its media to the end
// (an edit of duration 0), the last sample too. With newDescription the
// audio changes its description half way: a split run's last chunk, from
// 3 s on, ends 0.41 ms past a tick, its last sample 0.32 ms past it.
FragmentedFileBuilder tinyLastAudioSample(bool newDescription) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).edits = {{0, 0}};
    TrackSpec& audio = b.addAudioTrack(2, 22050);
    audio.edits = {{200, -1}, {0, 0}};
    if (newDescription) audio.descriptions.push_back(monoAudio(22050));
    addFragments(b, 1, videoSamples(100, 40, 25), 25, 0);
    uint64_t const half = addFragments(b, 2, audioSamples(45, 1024), 15, 0, 1);
    uint64_t const whole = addFragments(b, 2, audioSamples(44, 1024), 15, half, newDescription ? 2 : 1);
    addFragments(b, 2, audioSamples(1, 2), 1, whole, newDescription ? 2 : 1);
    return b;
}

// Two seconds of video with one key frame, at its start (one group of
// pictures), and audio that changes its description at 1 s: the chunk
// after that change cannot start with a key frame.
FragmentedFileBuilder audioChangeMidGop(double audioDelay) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 48000).descriptions.push_back(monoAudio(48000));
    addFragments(b, 1, videoSamples(50, 40, 0), 10, 0);
    uint64_t const start = uint64_t(audioDelay * 48000);
    size_t const before = size_t((48000 - start + 1023) / 1024);
    uint64_t const changed = addFragments(b, 2, audioSamples(before, 1024), 20, start, 1);
    addFragments(b, 2, audioSamples(94 - before, 1024), 20, changed, 2);
    return b;
}

// Video shown with negative composition offsets (I at its decode time, the
// B-frames before theirs) that takes a new description at its key frame at
// 1.28 s; the audio starts 0.2 s late.
FragmentedFileBuilder negativeOffsetsThenNewDescription() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 48000);
    std::vector<SampleSpec> video = bFrameVideo(64, 40);
    for (SampleSpec& sample : video) sample.compositionOffset -= 80;
    addFragments(b, 1, std::vector<SampleSpec>(video.begin(), video.begin() + 32), 8, 0, 1);
    addFragments(b, 1, std::vector<SampleSpec>(video.begin() + 32, video.end()), 8, 32 * 40, 2);
    addFragments(b, 2, audioSamples(110, 1024), 20, 9600);
    return b;
}

// Movie fragments that each hold two track fragments of the video, the
// second with a new description from its first sample (a key frame), and
// one of the audio.
FragmentedFileBuilder twoVideoFragmentsPerMovieFragment() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 44100);
    addJointFragment(b, {{1, videoSamples(10, 40, 10), 0, 1},
                         {1, videoSamples(10, 40, 10, 10), 400, 2},
                         {2, audioSamples(35, 1024), 0}});
    addJointFragment(b, {{1, videoSamples(10, 40, 10, 20), 800, 2},
                         {1, videoSamples(10, 40, 10, 30), 1200, 1},
                         {2, audioSamples(35, 1024), 35 * 1024}});
    return b;
}

// Audio alone, 48 kHz, that changes its description with the frame at 1 s.
FragmentedFileBuilder audioOnlyChange() {
    FragmentedFileBuilder b;
    b.addAudioTrack(1, 48000).descriptions.push_back(monoAudio(48000));
    uint64_t const changed = addFragments(b, 1, audioSamples(47, 1024), 20, 0, 1);
    addFragments(b, 1, audioSamples(47, 1024), 20, changed, 2);
    return b;
}

// As DASH packagers write them (media time 1024 on both tracks), and both
// tracks take new descriptions: the video at its key frame at 1.28 s of
// decode time, the audio with its first frame after that.
FragmentedFileBuilder aacPrimingThenNewDescriptions() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 12800);
    video.edits = {{0, 1024}};
    video.descriptions = {SampleEntrySpec(), wideVideo()};
    TrackSpec& audio = b.addAudioTrack(2, 44100);
    audio.edits = {{0, 1024}};
    audio.descriptions.push_back(monoAudio(44100));
    std::vector<SampleSpec> const frames = bFrameVideo(64, 512);
    addFragments(b, 1, std::vector<SampleSpec>(frames.begin(), frames.begin() + 32), 8, 0, 1);
    addFragments(b, 1, std::vector<SampleSpec>(frames.begin() + 32, frames.end()), 8, 32 * 512, 2);
    size_t const before = (size_t(1.28 * 44100) + 1023) / 1024;
    uint64_t const changed = addFragments(b, 2, audioSamples(before, 1024), 20, 0, 1);
    addFragments(b, 2, audioSamples(112 - before, 1024), 20, changed, 2);
    return b;
}

// Edits that hide the first 1.2 s of both tracks, and a new video
// description at the key frame at 0.8 s, inside the hidden part, and at the
// one at 1.6 s.
FragmentedFileBuilder newDescriptionWhileHidden() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.edits = {{0, 1200}};
    video.descriptions = {SampleEntrySpec(), wideVideo(), SampleEntrySpec()};
    b.addAudioTrack(2, 44100).edits = {{0, 52920}};
    addFragments(b, 1, videoSamples(20, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(20, 40, 10, 20), 10, 800, 2);
    addFragments(b, 1, videoSamples(20, 40, 10, 40), 10, 1600, 3);
    addFragments(b, 2, audioSamples(104, 1024), 20, 0);
    return b;
}

// The video starts 0.5 s after the audio by its first decode time, and
// takes a new description at its key frame at 1.3 s.
FragmentedFileBuilder lateVideoThenNewDescription() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 44100);
    addFragments(b, 1, videoSamples(20, 40, 10), 10, 500, 1);
    addFragments(b, 1, videoSamples(20, 40, 10, 20), 10, 1300, 2);
    addFragments(b, 2, audioSamples(90, 1024), 18, 0);
    return b;
}

// Edits that hide the first second of the video, which changes its
// description twice in that second (at its key frames at 0.4 s and 0.8 s)
// and once more at 1.6 s.
FragmentedFileBuilder twoNewDescriptionsWhileHidden() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.edits = {{0, 1000}};
    video.descriptions = {SampleEntrySpec(), wideVideo(), SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 44100);
    addFragments(b, 1, videoSamples(10, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(10, 40, 10, 10), 10, 400, 2);
    addFragments(b, 1, videoSamples(20, 40, 10, 20), 10, 800, 3);
    addFragments(b, 1, videoSamples(20, 40, 10, 40), 10, 1600, 4);
    addFragments(b, 2, audioSamples(60, 1024), 20, 0);
    return b;
}

// Edits that show the first second of the media and the media from 1.5 s
// on: the video changes its description at its key frame at 1.2 s, in the
// part that is not shown.
// With `audioToo`, the audio changes its own with its first frame at or
// after 1.3 s, also unseen.
FragmentedFileBuilder newDescriptionInHiddenMiddle(bool audioToo) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.edits = {{1000, 0}, {0, 1500}};
    video.descriptions = {SampleEntrySpec(), wideVideo()};
    TrackSpec& audio = b.addAudioTrack(2, 44100);
    audio.edits = {{1000, 0}, {0, 66150}};
    audio.descriptions.push_back(monoAudio(44100));
    addFragments(b, 1, videoSamples(30, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(30, 40, 10, 30), 10, 1200, 2);
    size_t const before = audioToo ? (size_t(1.3 * 44100) + 1023) / 1024 : 104;
    uint64_t const changed = addFragments(b, 2, audioSamples(before, 1024), 20, 0, 1);
    if (audioToo) addFragments(b, 2, audioSamples(104 - before, 1024), 20, changed, 2);
    return b;
}

// Edits that show the first 1.5 s of each track and nothing after; the
// video takes a new description at its key frame at 1.6 s, unseen.
FragmentedFileBuilder newDescriptionAfterTheEdits() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.edits = {{1500, 0}};
    video.descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 44100).edits = {{1500, 0}};
    addFragments(b, 1, videoSamples(40, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(10, 40, 10, 40), 10, 1600, 2);
    addFragments(b, 2, audioSamples(86, 1024), 20, 0);
    return b;
}

// Edits that show the first second of each track and then nothing for
// half a second, the end of the list; the video takes a new description at
// its key frame at 1.6 s, unseen.
FragmentedFileBuilder trailingPauseThenNewDescription() {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.edits = {{1000, 0}, {500, -1}};
    video.descriptions = {SampleEntrySpec(), wideVideo()};
    b.addAudioTrack(2, 44100).edits = {{1000, 0}, {500, -1}};
    addFragments(b, 1, videoSamples(40, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(10, 40, 10, 40), 10, 1600, 2);
    addFragments(b, 2, audioSamples(86, 1024), 20, 0);
    return b;
}

// The audio starts half a second late by a leading empty edit; both
// tracks take new descriptions at 1.2 s of the presentation: the video at
// its key frame, the audio with its first frame shown at or after it.
FragmentedFileBuilder lateAudioByEditThenNewDescriptions() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
    TrackSpec& audio = b.addAudioTrack(2, 44100);
    audio.edits = {{500, -1}, {0, 0}};
    audio.descriptions.push_back(monoAudio(44100));
    addFragments(b, 1, videoSamples(30, 40, 10), 10, 0, 1);
    addFragments(b, 1, videoSamples(20, 40, 10, 30), 10, 1200, 2);
    size_t const before = (size_t(0.7 * 44100) + 1023) / 1024;
    uint64_t const changed = addFragments(b, 2, audioSamples(before, 1024), 16, 0, 1);
    addFragments(b, 2, audioSamples(64 - before, 1024), 16, changed, 2);
    return b;
}

}  // namespace

std::vector<InputMaker> ffmpegInputs() {
    return {
        muxed("ffmpeg_frag_bf2", 2, kFragmented),
        muxed("ffmpeg_frag_bf3", 3, kFragmented),
        muxed("ffmpeg_cmaf_bf2", 2, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+cmaf"}),
        muxed("ffmpeg_cmaf_bf3", 3, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+cmaf"}),
        muxed("ffmpeg_negative_cts_bf2", 2,
              {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"}),
        muxed("ffmpeg_negative_cts_bf3", 3,
              {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"}),
        muxed("ffmpeg_ismv_bf2", 2, {"-f", "ismv"}),
        {"ffmpeg_hls_fmp4_joined", hlsJoined},
        {"ffmpeg_dash_video_joined", [](std::string const& dir) { return dashJoined(dir, 0); }},
        {"ffmpeg_dash_audio_joined", [](std::string const& dir) { return dashJoined(dir, 1); }},
        {"ffmpeg_ss_cut", cut},
        muxed("ffmpeg_frag_every_frame", 2, {"-movflags", "+frag_every_frame+empty_moov+default_base_moof"}),
        muxed("ffmpeg_separate_moof", 2, {"-movflags", "+frag_keyframe+empty_moov+separate_moof"}),
        muxed("ffmpeg_frag_duration_200ms", 2, {"-frag_duration", "200000", "-movflags", "+empty_moov"}),
        muxedWith("ffmpeg_video_only", [] {
            Encoding e;
            e.audio = false;
            return e;
        }(), kFragmented),
        muxedWith("ffmpeg_audio_only", [] {
            Encoding e;
            e.video = false;
            return e;
        }(), kFragmented),
        muxedWith("ffmpeg_48khz_2997fps", [] {
            Encoding e;
            e.rate = "30000/1001";
            e.gop = 30;
            e.audioRate = 48000;
            return e;
        }(), kFragmented),
        muxedWith("ffmpeg_48khz_30fps_frag_200ms", [] {
            Encoding e;
            e.rate = "30";
            e.gop = 30;
            e.audioRate = 48000;
            return e;
        }(), {"-frag_duration", "200000", "-movflags", "+empty_moov+default_base_moof"}),
        muxedWith("ffmpeg_48khz_2997fps_bf3_timescale_1000", [] {
            Encoding e;
            e.rate = "30000/1001";
            e.gop = 30;
            e.bframes = 3;
            e.audioRate = 48000;
            return e;
        }(), {"-video_track_timescale", "1000", "-frag_duration", "200000", "-movflags", "+empty_moov+default_base_moof"}),
        muxedWith("ffmpeg_mp3", [] {
            Encoding e;
            e.audioCodec = "libmp3lame";
            return e;
        }(), kFragmented),
        muxedWith("ffmpeg_bf0_long_gop", [] {
            Encoding e;
            e.bframes = 0;
            e.gop = 250;
            return e;
        }(), {"-frag_duration", "500000", "-movflags", "+empty_moov+default_base_moof"}),
        muxedWith("ffmpeg_aac_8khz", [] {
            Encoding e;
            e.audioRate = 8000;
            return e;
        }(), kFragmented),
        muxedWith("ffmpeg_23976fps_timescale_600", [] {
            Encoding e;
            e.rate = "24000/1001";
            e.gop = 12;
            return e;
        }(), plus({"-video_track_timescale", "600"}, kFragmented)),
        muxed("ffmpeg_timescale_90000", 2, plus({"-video_track_timescale", "90000"}, kFragmented)),
        // Frames 20 to 24 held longer, then every frame a little later than
        // the one before: no constant frame duration.
        muxed("ffmpeg_variable_frame_rate", 2,
              plus({"-vf", "setpts='N*0.04/TB+gte(N,20)*0.3/TB+gte(N,35)*0.013*N/TB'", "-fps_mode", "vfr"},
                   kFragmented)),
        muxed("ffmpeg_no_edit_list", 2, plus({"-use_editlist", "0"}, kFragmented)),
        muxed("ffmpeg_video_1s_late", 2, plus({"-vf", "setpts=PTS+1/TB"}, kFragmented)),
        // Track IDs as the streams name them: the audio track comes first.
        muxed("ffmpeg_track_ids_100_and_7", 2,
              plus({"-streamid", "0:100", "-streamid", "1:7", "-use_stream_ids_as_track_ids", "1"}, kFragmented)),
        {"ffmpeg_mpegts_copy_paused", mpegtsPause},
        muxed("ffmpeg_omit_tfhd_offset", 2, {"-movflags", "+frag_keyframe+empty_moov+omit_tfhd_offset"}),
        // Runs of the two tracks by turns inside each fragment, three
        // samples each, and a producer reference time before every one.
        muxed("ffmpeg_interleaved_runs_prft", 2,
              {"-frag_interleave", "3", "-write_prft", "pts", "-movflags",
               "+frag_keyframe+empty_moov+default_base_moof+delay_moov"}),
        muxed("ffmpeg_absolute_base_offsets", 2, {"-movflags", "+frag_keyframe+empty_moov"}),
        muxed("ffmpeg_first_fragment_in_moov", 2, {"-movflags", "+frag_keyframe"}),
        muxed("ffmpeg_dash_global_sidx", 2, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+dash+global_sidx"}),
        {"ffmpeg_joined_resolution_change", [](std::string const& dir) { return joinedRecordings(dir, false); }},
        {"ffmpeg_joined_resolution_and_channels_change",
         [](std::string const& dir) { return joinedRecordings(dir, true); }},
        {"ffmpeg_joined_cmaf_bf3",
         [](std::string const& dir) {
             return joinedRecordings(dir, true, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+cmaf"}, 3);
         }},
        correctedToo({"ffmpeg_joined_changes_cut_in_last_mdat",
                      [](std::string const& dir) { return cutShort(joinedRecordings(dir, true), {"mdat", 0.6}); }}),
        correctedToo({"ffmpeg_cut_in_last_mdat",
                      [](std::string const& dir) {
                          return cutShort(runFfmpeg(plus(encode(2), kFragmented), dir + "/cut_mdat.mp4"), {"mdat", 0.5});
                      }}),
        // The movie box lists the first fragment's samples: the recorder
        // stopped while writing their media data.
        correctedToo({"ffmpeg_first_fragment_in_moov_cut_in_its_mdat",
                      [](std::string const& dir) {
                          return cutShort(runFfmpeg(plus(encode(2), {"-movflags", "+frag_keyframe"}),
                                                    dir + "/cut_moov_mdat.mp4"),
                                          {"mdat", 0.5, true});
                      }}),
        correctedToo({"ffmpeg_cut_in_last_moof",
                      [](std::string const& dir) {
                          return cutShort(runFfmpeg(plus(encode(2), kFragmented), dir + "/cut_moof.mp4"), {"moof", 0.5});
                      }}),
        {"ffmpeg_ismv_cut_in_last_mdat",
         [](std::string const& dir) {
             return cutShort(runFfmpeg(plus(encode(2), {"-f", "ismv"}), dir + "/ismv_cut.mp4"), {"mdat", 0.4});
         }},
        {"ffmpeg_hls_fmp4_joined_cut_in_last_mdat",
         [](std::string const& dir) { return cutShort(hlsJoined(dir), {"mdat", 0.5}); }},
        // Muxer options that change how fragments and boxes are laid out.
        muxed("ffmpeg_frag_discont", 2, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+frag_discont"}),
        muxed("ffmpeg_delay_moov", 2, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+delay_moov"}),
        muxed("ffmpeg_frag_size_4000", 2, {"-frag_size", "4000", "-movflags", "+empty_moov+default_base_moof"}),
        muxed("ffmpeg_frag_interleave", 2, plus({"-frag_interleave", "2"}, kFragmented)),
        muxed("ffmpeg_skip_trailer", 2, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+skip_trailer"}),
        muxed("ffmpeg_prft", 2, plus({"-write_prft", "wallclock"}, kFragmented)),
        muxed("ffmpeg_dash_skip_sidx", 2, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+dash+skip_sidx"}),
        muxed("ffmpeg_rotated", 2, plus({"-metadata:s:v", "rotate=90"}, kFragmented)),
        muxed("ffmpeg_tags", 2,
              plus({"-metadata", "title=Hello", "-metadata", "artist=Me", "-metadata:s:a", "language=deu"},
                   kFragmented)),
        muxed("ffmpeg_f4v", 2, plus({"-f", "f4v"}, kFragmented)),
        muxed("ffmpeg_3gp", 2, plus({"-f", "3gp"}, kFragmented)),
        // Decode times past 32 bits from the first fragment on.
        muxed("ffmpeg_tfdt_past_32_bits", 2,
              plus({"-video_track_timescale", "90000", "-output_ts_offset", "50000"}, kFragmented)),
        {"ffmpeg_fragmented_remuxed", fragmentedRemuxed},
        {"ffmpeg_mpegts_copied", [](std::string const& dir) { return mpegtsCopied(dir, "0"); }},
        {"ffmpeg_mpegts_copied_from_0_7s", [](std::string const& dir) { return mpegtsCopied(dir, "0.7"); }},
        {"ffmpeg_transport_times_kept", transportTimesKept},
        {"ffmpeg_packaged_from_1s", packagedFromOneSecond},
        muxedWith("ffmpeg_one_frame", [] {
            Encoding e;
            e.audio = false;
            e.seconds = 0.04;
            return e;
        }(), kFragmented),
        muxedWith("ffmpeg_one_audio_packet", [] {
            Encoding e;
            e.video = false;
            e.seconds = 0.02;
            return e;
        }(), kFragmented),
        // Audio configurations: rates, channels, object types, a program
        // config element, and the sample entries of QuickTime files.
        muxedWith("ffmpeg_aac_96khz", withAudio("aac", 96000), kFragmented),
        muxedWith("ffmpeg_aac_5_1", withAudio("aac", 48000), plus({"-ac", "6"}, kFragmented)),
        muxedWith("ffmpeg_aac_7_1_wide_program_config", withAudio("aac", 48000),
                  plus({"-af", "pan=7.1(wide)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0"}, kFragmented)),
        muxedWith("ffmpeg_aac_main", withAudio("aac"), plus({"-profile:a", "aac_main"}, kFragmented)),
        muxedWith("ffmpeg_mp3_22khz", withAudio("libmp3lame", 22050), kFragmented),
        muxedWith("ffmpeg_mov_mp3", withAudio("libmp3lame"), plus({"-f", "mov"}, kFragmented)),
        // A rate past 16 bits: a version 2 sound description.
        muxedWith("ffmpeg_mov_aac_96khz", withAudio("aac", 96000), plus({"-f", "mov"}, kFragmented)),
        correctedToo(muxedWith("ffmpeg_mov_h263_nellymoser", [] {
            Encoding e = withAudio("nellymoser", 22050);
            e.videoCodec = "h263";
            e.size = "176x144";
            e.bframes = 0;
            return e;
        }(), plus({"-f", "mov"}, kFragmented))),
        // Tracks the tool does not carry: other codecs, subtitles, timecode,
        // a second track of a kind (after one it leaves out, the next of the
        // kind is carried).
        leavingOut({1}, muxedWith("ffmpeg_hevc", [] {
            Encoding e;
            e.videoCodec = "libx265";
            return e;
        }(), plus({"-x265-params", "log-level=error", "-tag:v", "hvc1"}, kFragmented))),
        leavingOut({1}, muxedWith("ffmpeg_hevc_then_h264", [] {
            Encoding e;
            e.videoCodec = "libx265";
            return e;
        }(), plus({"-x265-params", "log-level=error", "-map", "0:v", "-c:v:1", "libx264"}, kFragmented))),
        leavingOut({2}, muxedWith("ffmpeg_opus_then_aac", withAudio("libopus", 48000),
                                  plus({"-map", "1:a", "-c:a:1", "aac"}, kFragmented))),
        leavingOut({2}, muxedWith("ffmpeg_flac", withAudio("flac"), plus({"-strict", "-2"}, kFragmented))),
        leavingOut({2}, muxedWith("ffmpeg_ac3", withAudio("ac3", 48000),
                                  {"-movflags", "+frag_keyframe+empty_moov+default_base_moof+delay_moov"})),
        leavingOut({2}, muxedWith("ffmpeg_alac", withAudio("alac"), kFragmented)),
        leavingOut({2}, muxedWith("ffmpeg_mov_pcm", withAudio("pcm_s16le"), plus({"-f", "mov"}, kFragmented))),
        // A track left out decides nothing: its clock jumping far ahead at
        // its last fragment cuts no chunk, makes none of its own and meets
        // no limit of time.
        leavingOut({1}, {"ffmpeg_hevc_left_out_jumps",
                         [](std::string const& dir) {
                             Encoding e;
                             e.videoCodec = "libx265";
                             return lastDecodeTimeAt(
                                 runFfmpeg(plus(encode(e), {"-x265-params", "log-level=error", "-tag:v", "hvc1",
                                                            "-frag_duration", "500000", "-movflags",
                                                            "+empty_moov+default_base_moof"}),
                                           dir + "/hevc_jumps.mp4"),
                                 1, 2200000000);
                         }}),
        leavingOut({2}, {"ffmpeg_opus_left_out_jumps_to_32_bits",
                         [](std::string const& dir) {
                             return lastDecodeTimeAt(runFfmpeg(plus(encode(withAudio("libopus", 48000)), kFragmented),
                                                               dir + "/opus_jumps.mp4"),
                                                     2, UINT32_MAX);
                         }}),
        leavingOut({2}, {"ffmpeg_opus_left_out_jumps_to_63_bits",
                         [](std::string const& dir) {
                             return lastDecodeTimeAt(runFfmpeg(plus(encode(withAudio("libopus", 48000)), kFragmented),
                                                               dir + "/opus_jumps_far.mp4"),
                                                     2, uint64_t(1) << 63);
                         }}),
        leavingOut({3}, {"ffmpeg_mov_text", movText}),
        leavingOut({3}, muxed("ffmpeg_mov_timecode", 2,
                              plus({"-timecode", "01:00:00:00", "-write_tmcd", "1", "-f", "mov"}, kFragmented))),
        leavingOut({3}, muxed("ffmpeg_two_audio_tracks", 2, plus({"-map", "1:a"}, kFragmented))),
        leavingOut({3}, muxed("ffmpeg_two_video_tracks", 2, plus({"-map", "0:v"}, kFragmented))),
        {"ffmpeg_frag_200ms_cut_in_last_mdat",
         [](std::string const& dir) {
             return cutShort(runFfmpeg(plus(encode(2), {"-frag_duration", "200000", "-movflags", "+empty_moov"}),
                                       dir + "/cut_200ms.mp4"),
                             {"mdat", 0.3});
         }},
    };
}

std::vector<InputMaker> cutSweepInputs() {
    Encoding small;
    small.seconds = 0.6;
    small.size = "64x48";
    small.gop = 5;
    small.audioRate = 8000;
    return {
        muxedWith("ffmpeg_small_aac", small, kFragmented),
        crafted("crafted_two_descriptions", [] {
            // Video and audio fragments by turns, the video's description
            // changing at its second fragment; shown frames before decode
            // time (negative offsets).
            FragmentedFileBuilder b;
            b.addVideoTrack(1, 1000).descriptions = {SampleEntrySpec(), wideVideo()};
            b.addAudioTrack(2, 48000);
            std::vector<SampleSpec> video = bFrameVideo(12, 40, 4);
            for (SampleSpec& sample : video) sample.compositionOffset -= 80;
            std::vector<SampleSpec> const audio = audioSamples(21, 1024);
            uint64_t videoTime = 0, audioTime = 0;
            for (size_t f = 0; f < 3; ++f) {
                videoTime = addFragments(b, 1, {video.begin() + long(4 * f), video.begin() + long(4 * f + 4)}, 4,
                                         videoTime, f == 0 ? 1 : 2);
                audioTime = addFragments(b, 2, {audio.begin() + long(7 * f), audio.begin() + long(7 * f + 7)}, 7,
                                         audioTime);
            }
            return b;
        }),
    };
}

std::vector<InputMaker> gstreamerInputs() {
    return {
        correctedToo(gstMuxed("gst_bf2", true, true, 2)),
        gstMuxed("gst_bf0", true, true, 0),
        gstMuxed("gst_video_only_bf2", true, false, 2),
        gstMuxed("gst_audio_only", false, true, 0),
        gstMuxed("gst_streamable", true, true, 2, {"streamable=true"}),
        gstMuxed("gst_fragments_40ms_streamable", true, true, 2, {"fragment-duration=40", "streamable=true"}),
        gstMuxed("gst_trak_timescale_90000", true, true, 2, {"trak-timescale=90000"}),
        gstMuxed("gst_qtmux", [] {
            GstRecipe r;
            r.muxerElement = "qtmux";
            return r;
        }()),
        gstMuxed("gst_mp3", [] {
            GstRecipe r;
            r.audioEncoder = "lamemp3enc";
            return r;
        }()),
        gstMuxed("gst_movie_timescale_1000", true, true, 2, {"movie-timescale=1000"}),
        correctedToo(gstCut("gst_cut_in_last_mdat", {"mdat", 0.5})),
        gstCut("gst_cut_in_last_moof", {"moof", 0.5}),
        gstUnfinished("gst_unfinished_mp4mux", "mp4mux"),
        gstUnfinished("gst_unfinished_qtmux", "qtmux"),
    };
}

std::vector<InputMaker> craftedInputs() {
    return {
        crafted("crafted_pause_edits", pauseEdits),
        crafted("crafted_late_audio", [] { return lateAudio(false); }),
        crafted("crafted_late_audio_by_edit", [] { return lateAudio(true); }),
        crafted("crafted_hidden_lead_in", hiddenLeadIn),
        crafted("crafted_aac_priming", aacPriming),
        crafted("crafted_aac_priming_from_1s", aacPrimingFromOneSecond),
        crafted("crafted_late_video_under_edits", [] { return lateVideoUnderEdits(false); }),
        crafted("crafted_edit_ending_before_late_media", editEndingBeforeLateMedia),
        crafted("crafted_late_video_under_edits_then_new_description", [] { return lateVideoUnderEdits(true); }),
        crafted("crafted_long_gap_90khz", [] { return longGap(90000, 48240); }),
        crafted("crafted_long_gap_10mhz", [] { return longGap(10000000, 500); }),
        crafted("crafted_description_changes_after_key_frame", [] { return descriptionChangeAfterKeyFrame(true); }),
        crafted("crafted_audio_description_change_after_key_frame",
                [] { return descriptionChangeAfterKeyFrame(false); }),
        crafted("crafted_gap_then_new_description", gapThenNewDescription),
        crafted("crafted_pause_then_new_description", pauseThenNewDescription),
        crafted("crafted_audio_change_mid_gop", [] { return audioChangeMidGop(0); }),
        crafted("crafted_late_audio_change_mid_gop", [] { return audioChangeMidGop(0.3); }),
        crafted("crafted_interleaved_changes", [] { return interleavedRecording(0.8, 0.8); }),
        correctedToo(
            craftedCut("crafted_cut_in_changed_video", [] { return interleavedRecording(0.8, 0); }, {"mdat", 0.5})),
        craftedCut("crafted_cut_at_changed_video_mdat", [] { return interleavedRecording(0.8, 0); }, {"mdat", 0}),
        craftedCut("crafted_cut_in_changed_audio", [] { return interleavedRecording(0, 1.2, 0, 45, 94); },
                   {"mdat", 0.5}),
        craftedCut("crafted_cut_in_moof_after_changes", [] { return interleavedRecording(1.2, 1.2); }, {"moof", 0.6}),
        craftedCut("crafted_late_audio_cut_changes", [] { return interleavedRecording(1.2, 1.2, 0.5, 50, 70); },
                   {"mdat", 0.5}),
        crafted("crafted_negative_offsets_then_new_description", negativeOffsetsThenNewDescription),
        craftedCut("crafted_negative_offsets_then_new_description_cut", negativeOffsetsThenNewDescription,
                   {"mdat", 0.5}),
        crafted("crafted_two_video_fragments_per_movie_fragment", twoVideoFragmentsPerMovieFragment),
        crafted("crafted_audio_only_change", audioOnlyChange),
        crafted("crafted_late_audio_by_edit_then_new_descriptions", lateAudioByEditThenNewDescriptions),
        craftedCut("crafted_late_audio_by_edit_then_new_descriptions_cut", lateAudioByEditThenNewDescriptions,
                   {"mdat", 0.5}),
        crafted("crafted_new_description_after_the_edits", newDescriptionAfterTheEdits),
        crafted("crafted_trailing_pause_then_new_description", trailingPauseThenNewDescription),
        craftedCut("crafted_pause_then_new_description_cut", pauseThenNewDescription, {"mdat", 0.5}),
        craftedCut("crafted_aac_priming_cut", aacPrimingThenNewDescriptions, {"mdat", 0.5}),
        craftedCut("crafted_long_gap_90khz_cut", [] { return longGap(90000, 48240); }, {"mdat", 0.5}),
        craftedCut("crafted_pause_edits_cut", pauseEdits, {"mdat", 0.5}),
        crafted("crafted_aac_priming_then_new_descriptions", aacPrimingThenNewDescriptions),
        crafted("crafted_new_description_while_hidden", newDescriptionWhileHidden),
        crafted("crafted_two_new_descriptions_while_hidden", twoNewDescriptionsWhileHidden),
        crafted("crafted_new_description_in_hidden_middle", [] { return newDescriptionInHiddenMiddle(false); }),
        crafted("crafted_new_descriptions_in_hidden_middle", [] { return newDescriptionInHiddenMiddle(true); }),
        craftedCut("crafted_new_descriptions_in_hidden_middle_cut", [] { return newDescriptionInHiddenMiddle(true); },
                   {"mdat", 0.5}),
        crafted("crafted_late_video_then_new_description", lateVideoThenNewDescription),
        craftedCut("crafted_late_video_then_new_description_cut", lateVideoThenNewDescription, {"mdat", 0.5}),
        crafted("crafted_audio_outlasts_video", audioOutlastsVideo),
        crafted("crafted_tiny_last_audio_sample", [] { return tinyLastAudioSample(false); }),
        crafted("crafted_tiny_last_audio_sample_after_new_description", [] { return tinyLastAudioSample(true); }),
        correctedToo(craftedCut("crafted_audio_outlasts_video_cut", audioOutlastsVideo, {"mdat", 0.5})),
    };
}

std::vector<InputMaker> bundledFixtures() {
    std::string const dir = UNFRAG_SOURCE_DIR "/tests/fixtures";
    std::vector<InputMaker> fixtures;
    for (std::string const& file : testsupport::namesIn(dir)) {
        size_t const dot = file.rfind('.');
        if (dot == std::string::npos || (file.substr(dot) != ".mp4" && file.substr(dot) != ".f4v")) continue;
        std::string name = "fixture_" + file;
        std::replace(name.begin(), name.end(), '.', '_');
        fixtures.push_back({name, [=](std::string const&) { return MadeInput{dir + "/" + file, ""}; }});
    }
    return fixtures;
}

}  // namespace presentationtest
