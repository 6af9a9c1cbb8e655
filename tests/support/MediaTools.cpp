/*
 * Test helpers that patch fragmented files in place and run external readers on them. eachBox
 * walks 32-bit box headers, and the patch helpers nest it to reach moof/traf/tfdt or
 * moov/trak/tkhd, then rewrite fields and parent sizes by offset. The reader helpers run ffprobe,
 * gst-launch-1.0 or gst-inspect-1.0 through testproc and reduce the output to lines that tests can
 * compare. toolPath chooses the unfrag binary and reports a stale default build.
 */
#include "tests/support/MediaTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "tests/tool/cli/ProcessRun.h"

namespace mediatools {

namespace {

uint32_t be32(Bytes const& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

void putBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

std::string toolPath() {
    char const* fromEnv = std::getenv("UNFRAG_BIN");
    // A non-empty UNFRAG_BIN overrides the build tree's binary; the staleness check below applies
    // only to the default path.
    std::string const path = fromEnv && *fromEnv ? fromEnv : UNFRAG_BINARY_DIR "/bin/unfrag";
    // The build's own tool links the engine these tests link: older than
    // that library, it runs code the tests were not built with (a test
    // target that runs it must depend on it, see unfrag_test).
    struct stat tool, engine;
    // Compares modification times to the nanosecond, and skips the check if either stat fails.
    // ADD_FAILURE records a non-fatal failure, and the path is still returned.
    if (path == UNFRAG_BINARY_DIR "/bin/unfrag" && ::stat(path.c_str(), &tool) == 0 &&
        ::stat(UNFRAG_ENGINE_LIBRARY, &engine) == 0 &&
        std::make_pair(tool.st_mtim.tv_sec, tool.st_mtim.tv_nsec) <
            std::make_pair(engine.st_mtim.tv_sec, engine.st_mtim.tv_nsec)) {
        ADD_FAILURE() << path << " is older than the engine it links (" << UNFRAG_ENGINE_LIBRARY
                      << "): build the unfrag target";
    }
    return path;
}

void eachBox(Bytes const& file, size_t from, size_t to,
             std::function<void(std::string const&, size_t, size_t)> const& visit) {
    // Stops at a size below 8, which also ends the walk at a size-0 (to end of file) or size-1
    // (64-bit) header. It also stops at a box that would run past `to`.
    for (size_t at = from; at + 8 <= to;) {
        uint32_t size = be32(file, at);
        if (size < 8 || at + size > to) return;
        visit(std::string(reinterpret_cast<char const*>(&file[at + 4]), 4), at, at + size);
        at += size;
    }
}

void delayTrack(Bytes& file, uint32_t trackId, uint64_t delta) {
    eachBox(file, 0, file.size(), [&](std::string const& type, size_t start, size_t end) {
        if (type != "moof") return;
        eachBox(file, start + 8, end, [&](std::string const& type, size_t start, size_t end) {
            if (type != "traf") return;
            uint32_t id = 0;
            // Relies on tfhd coming before tfdt in each traf, and id starts at 0 for each traf.
            // The track ID sits at start+12, after the 8-byte header and the 4 bytes of
            // version/flags.
            eachBox(file, start + 8, end, [&](std::string const& type, size_t start, size_t) {
                if (type == "tfhd") id = be32(file, start + 12);
                if (type != "tfdt" || id != trackId) return;
                size_t const at = start + 12;
                // A version-1 tfdt holds a 64-bit time split over two 32-bit words. Version 0
                // holds 32 bits, and the addition there is modulo 2^32.
                if (file[start + 8] == 1) {
                    uint64_t t = (uint64_t(be32(file, at)) << 32 | be32(file, at + 4)) + delta;
                    putBe32(file, at, uint32_t(t >> 32));
                    putBe32(file, at + 4, uint32_t(t));
                } else {
                    putBe32(file, at, be32(file, at) + uint32_t(delta));
                }
            });
        });
    });
}

void setEditList(Bytes& file, uint32_t trackId, std::vector<Edit> const& edits) {
    testsupport::ByteWriter list;
    // Builds a version-0 elst: the count, then for each edit a 32-bit duration, a 32-bit media
    // time (-1 is written as 0xFFFFFFFF) and a rate of 1.0 in 16.16 form.
    list.u32(uint32_t(edits.size()));
    for (Edit const& edit : edits) {
        list.u32(edit.duration);
        list.u32(uint32_t(edit.mediaTime));
        list.u16(1);
        list.u16(0);
    }
    Bytes const edts = testsupport::makeBox("edts", testsupport::makeFullBox("elst", 0, 0, list.data()));
    size_t moov = 0, moovEnd = 0, trak = 0, insertAt = 0;
    eachBox(file, 0, file.size(), [&](std::string const& type, size_t start, size_t end) {
        if (type == "moov") {
            moov = start;
            moovEnd = end;
        }
    });
    // With no moov both bounds stay 0, so this walk visits nothing and the file is returned
    // unchanged.
    eachBox(file, moov + 8, moovEnd, [&](std::string const& type, size_t start, size_t end) {
        if (type != "trak") return;
        eachBox(file, start + 8, end, [&](std::string const& type, size_t at, size_t tkhdEnd) {
            // tkhd's track ID lies 20 bytes from the box start in version 0 and 28 bytes in
            // version 1. edts is inserted right after the matching tkhd.
            size_t const idAt = at + (file[at + 8] == 1 ? 28 : 20);
            if (type == "tkhd" && be32(file, idAt) == trackId) {
                trak = start;
                insertAt = tkhdEnd;
            }
        });
    });
    if (insertAt == 0) return;
    // Both sizes are patched before the insert, while trak and moov still sit at their old offsets
    // ahead of insertAt. Every byte after insertAt then moves by edts.size().
    putBe32(file, trak, be32(file, trak) + uint32_t(edts.size()));
    putBe32(file, moov, be32(file, moov) + uint32_t(edts.size()));
    file.insert(file.begin() + long(insertAt), edts.begin(), edts.end());
}

std::vector<std::string> packets(std::string const& path, char const* stream) {
    testproc::Result r = testproc::run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                        "packet=pts_time,dts_time,size", "-of", "csv=p=0", path});
    std::vector<std::string> result;
    if (r.status != 0) return {"ffprobe failed: " + r.err};
    // Side data that a reader attaches to a packet (samples to skip) follows
    // the fields asked for; only those are compared.
    for (std::string const& line : testproc::lines(r.out)) {
        // Keeps the first three comma-separated fields: third is the second comma and end is the
        // third comma. So "0.0,0.0,512,skip" gives "0.0,0.0,512", a line without a third comma is
        // kept whole, and a line with fewer than two commas is dropped.
        size_t third = line.find(',', line.find(',') + 1);
        size_t const end = line.find(',', third + 1);
        if (third != std::string::npos) result.push_back(line.substr(0, end));
    }
    return result;
}

namespace {

// GStreamer's parser and decoder of the file's first stream of a kind, by
// the codec ffprobe names (AAC for audio it does not name, H.264 for video);
// empty for a codec that GStreamer's demuxer hands to no decoder.
std::string decoderOf(std::string const& path, char const* kind) {
    bool const video = std::string(kind) == "video";
    testproc::Result const r = testproc::run({"ffprobe", "-v", "error", "-select_streams", video ? "v:0" : "a:0",
                                              "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    std::string const codec = r.out.substr(0, r.out.find_first_of("\r\n"));
    // Any video codec other than h263 gets the H.264 decoder.
    if (video) return codec == "h263" ? "avdec_h263" : "avdec_h264";
    if (codec == "mp3") return "mpegaudioparse ! avdec_mp3";
    if (codec == "nellymoser") return "";
    return "aacparse ! avdec_aac";
}

}  // namespace

std::vector<std::string> shownFrames(std::string const& path, char const* kind) {
    std::string const decode = decoderOf(path, kind);
    testproc::Result r = testproc::runReader({"sh", "-c",
                                              "exec gst-launch-1.0 -v filesrc location='" + path + "' ! qtdemux name=d d." +
                                                  kind + "_0 ! queue ! " + decode + " ! fakesink silent=false"});
    std::vector<std::string> times;
    for (std::string const& line : testproc::lines(r.out)) {
        // Only lines that contain "last-message = chain" and, after it, "pts: " count; the time is
        // the text from there up to the next comma.
        size_t const chain = line.find("last-message = chain");
        size_t const pts = line.find("pts: ", chain);
        if (chain == std::string::npos || pts == std::string::npos) continue;
        times.push_back(line.substr(pts + 5, line.find(',', pts) - pts - 5));
    }
    return times;
}

bool gstreamerDecodes(std::string const& path, char const* kind) {
    std::string const decode = decoderOf(path, kind);
    if (decode.empty()) return false;
    // The element to look up is the chain's last word: "aacparse ! avdec_aac" gives avdec_aac. A
    // one-word chain is taken whole, because rfind's npos plus one is 0. gst-inspect-1.0 exits
    // with 0 when it knows the element.
    std::string const decoder = decode.substr(decode.rfind(' ') + 1);
    return testproc::run({"gst-inspect-1.0", decoder}).status == 0;
}

bool haveGStreamerDecoders() {
    return testproc::haveProgram("gst-launch-1.0") &&
           testproc::run({"gst-inspect-1.0", "avdec_h264"}).status == 0 &&
           testproc::run({"gst-inspect-1.0", "avdec_aac"}).status == 0;
}

std::string strictProbe(std::string const& path) {
    testproc::Result r = testproc::run({"ffprobe", "-v", "warning", "-strict", "strict", path});
    // At warning level stderr carries only warnings and errors, so on success the result is empty
    // when ffprobe has nothing to report. A failure returns stderr with a prefix.
    return r.status == 0 ? r.err : "ffprobe failed: " + r.err;
}

}  // namespace mediatools
