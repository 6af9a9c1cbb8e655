// Sample entries of real recordings keep what readers show of them: the
// pixel aspect, colour and bit-rate boxes beside the configuration, the
// elementary-stream descriptor with every field its flags announce and an
// AAC configuration of any length, the channels and rate decoders put out,
// and every description of a track. Inputs are made at test time, by ffmpeg
// or with its AAC frames by the crafted-file builder, and checked with
// ffprobe and, when installed, GStreamer. Skipped without ffmpeg and ffprobe.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/driver/OutputReader.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TableExactness.h"
#include "tests/tool/cli/ProcessRun.h"

namespace {

bool mediaToolsMissing() {
    static bool const missing = !testproc::haveProgram("ffmpeg") || !testproc::haveProgram("ffprobe");
    return missing;
}

uint64_t be(std::string const& d, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(d[at + size_t(i)]);
    return value;
}

struct Child {
    std::string type;
    size_t start;
    size_t end;
};

// The boxes reached from [from, to) through a path of types ("moov", "trak").
std::vector<Child> boxesAt(std::string const& d, size_t from, size_t to, std::vector<std::string> const& path,
                           size_t step = 0) {
    std::vector<Child> found;
    while (from + 8 <= to) {
        uint64_t const size = be(d, from, 4);
        if (size < 8 || size > to - from) break;
        Child const box{d.substr(from + 4, 4), from, from + size};
        if (box.type == path[step]) {
            if (step + 1 == path.size()) {
                found.push_back(box);
            } else {
                for (Child const& deeper : boxesAt(d, box.start + 8, box.end, path, step + 1)) found.push_back(deeper);
            }
        }
        from += size;
    }
    return found;
}

// The sample entry of the first track of a kind ("vide", "soun"): the boxes
// after its fixed fields, as whole boxes, padding left out.
std::vector<std::string> entryChildren(std::string const& d, std::string const& handler) {
    std::vector<std::string> result;
    for (Child const& mdia : boxesAt(d, 0, d.size(), {"moov", "trak", "mdia"})) {
        std::vector<Child> const hdlr = boxesAt(d, mdia.start + 8, mdia.end, {"hdlr"});
        if (hdlr.empty() || d.compare(hdlr[0].start + 16, 4, handler) != 0) continue;
        std::vector<Child> const stsd = boxesAt(d, mdia.start + 8, mdia.end, {"minf", "stbl", "stsd"});
        if (stsd.empty() || stsd[0].end < stsd[0].start + 24) return result;
        size_t const entry = stsd[0].start + 16;
        size_t const fixed = handler == "vide" ? 8 + 8 + 70 : 8 + 8 + 20;
        size_t const entryEnd = entry + be(d, entry, 4);
        for (size_t at = entry + fixed; at + 8 <= entryEnd && be(d, at, 4) >= 8; at += be(d, at, 4)) {
            std::string const box = d.substr(at, be(d, at, 4));
            if (box.compare(4, 4, "skip") != 0 && box.compare(4, 4, "free") != 0) result.push_back(box);
        }
        return result;
    }
    return result;
}

// What ffprobe shows of the streams' shape, colour and configuration.
std::vector<std::string> streamFields(std::string const& path) {
    testproc::Result r = testproc::run(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_name,profile,width,height,sample_aspect_ratio,display_aspect_ratio,color_range,color_space,"
         "color_transfer,color_primaries,field_order,sample_rate,channels,extradata_size",
         "-of", "csv=p=0", path});
    EXPECT_EQ(0, r.status) << r.err;
    return testproc::lines(r.out);
}

// ffmpeg's per-packet list: stream headers (with the configuration hashes)
// and dts, pts, size and hash of every packet.
std::vector<std::string> packets(std::string const& path) {
    testproc::Result r =
        testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> result;
    for (std::string const& line : testproc::lines(r.out)) {
        if (line.rfind("#software", 0) == 0) continue;
        if (line[0] == '#') {
            result.push_back(line);
            continue;
        }
        // stream, dts, pts, duration, size, hash: the duration is left out
        // (it follows the timing, which other tests check).
        size_t const third = line.find(',', line.find(',', line.find(',') + 1) + 1);
        size_t const fourth = line.find(',', third + 1);
        result.push_back(line.substr(0, third) + line.substr(fourth));
    }
    return result;
}

// The caps GStreamer's demuxer gives the streams: aspect, colour, codec data.
// One pipeline a stream: with both streams in one pipeline, the launcher now
// and then printed only one stream's caps on a loaded machine.
std::set<std::string> gstCaps(std::string const& path) {
    std::set<std::string> found;
    for (char const* pad : {"d.video_0", "d.audio_0"}) {
        testproc::Result r = testproc::runReader(
            {"gst-launch-1.0", "-v", "filesrc", "location=" + path, "!", "qtdemux", "name=d", pad, "!", "queue", "!", "fakesink"});
        EXPECT_EQ(0, r.status) << r.err;
        for (char const* key : {"pixel-aspect-ratio=", "colorimetry=", "codec_data=", "profile="}) {
            for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1)) {
                found.insert(r.out.substr(at, r.out.find_first_of(",\n", at) - at));
            }
        }
    }
    return found;
}

// The channel count and sample rate the first audio entry states.
struct AudioEntry {
    uint64_t channels = 0;
    uint64_t rate = 0;
    bool operator==(AudioEntry const& o) const { return channels == o.channels && rate == o.rate; }
};

std::ostream& operator<<(std::ostream& os, AudioEntry const& e) {
    return os << e.channels << " channels at " << e.rate << " Hz";
}

AudioEntry audioEntry(std::string const& d) {
    for (Child const& mdia : boxesAt(d, 0, d.size(), {"moov", "trak", "mdia"})) {
        std::vector<Child> const hdlr = boxesAt(d, mdia.start + 8, mdia.end, {"hdlr"});
        if (hdlr.empty() || d.compare(hdlr[0].start + 16, 4, "soun") != 0) continue;
        std::vector<Child> const stsd = boxesAt(d, mdia.start + 8, mdia.end, {"minf", "stbl", "stsd"});
        if (stsd.empty() || stsd[0].end < stsd[0].start + 16 + 36) break;
        size_t const entry = stsd[0].start + 16;
        return {be(d, entry + 24, 2), be(d, entry + 32, 4) >> 16};
    }
    return {};
}

// The decoder configuration descriptor holding these bytes, as written.
std::string specificInfo(testsupport::Bytes const& config) {
    return std::string{5, char(0x80), char(0x80), char(0x80), char(config.size())} +
           std::string(config.begin(), config.end());
}

// What a decoder makes of the first audio stream, as ffprobe shows it.
std::string probedRateAndChannels(std::string const& path) {
    testproc::Result r = testproc::run(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels", "-of",
         "csv=p=0", path});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> const shown = testproc::lines(r.out);
    return shown.empty() ? std::string() : shown[0];
}

// The rate and channels of GStreamer's caps for the first audio stream.
std::string gstAudioCaps(std::string const& path) {
    testproc::Result r = testproc::runReader(
        {"gst-launch-1.0", "-v", "filesrc", "location=" + path, "!", "qtdemux", "name=d", "d.audio_0", "!", "queue",
         "!", "fakesink"});
    EXPECT_EQ(0, r.status) << r.err;
    size_t const rate = r.out.find("rate=(int)");
    if (rate == std::string::npos) return std::string();
    size_t const channels = r.out.find("channels=(int)", rate);
    if (channels == std::string::npos) return std::string();
    return r.out.substr(rate, r.out.find_first_of(",\n", channels) - rate);
}

// The packets ffprobe reads of the first audio stream: pts in seconds, size.
std::vector<std::pair<double, size_t>> probedPackets(std::string const& path) {
    std::vector<std::pair<double, size_t>> result;
    for (std::string const& line : mediatools::packets(path, "a:0")) {
        size_t const comma = line.find(',');
        size_t const second = line.find(',', comma + 1);
        if (comma == std::string::npos || second == std::string::npos) continue;
        result.emplace_back(std::atof(line.c_str()), std::strtoul(line.c_str() + second + 1, nullptr, 10));
    }
    return result;
}

class SampleEntries : public ::testing::Test {
protected:
    void SetUp() override {
        if (mediaToolsMissing()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        m_dir = testproc::makeTempDir("unfrag-entries");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { testproc::removeTree(m_dir); }

    // A second of H.264 and AAC, fragmented by ffmpeg with the given
    // options of the fragmenting remux (stream copy: whatever they set lives
    // in the container only).
    std::string makeInput(std::vector<std::string> const& remuxOptions) {
        std::string const plain = m_dir + "/plain.mp4";
        testproc::Result r = testproc::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
             "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "libx264", "-pix_fmt",
             "yuv420p", "-c:a", "aac", plain});
        EXPECT_EQ(0, r.status) << r.err;
        std::string const input = m_dir + "/in.mp4";
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain, "-c", "copy"};
        args.insert(args.end(), remuxOptions.begin(), remuxOptions.end());
        for (char const* arg : {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"})
            args.push_back(arg);
        args.push_back(input);
        r = testproc::run(args);
        EXPECT_EQ(0, r.status) << r.err;
        return input;
    }

    std::string flatten(std::string const& input, bool split = false) {
        std::string const output = m_dir + "/out.mp4";
        std::vector<std::string> args{mediatools::toolPath(), "-f", "-i", input, "-o", output};
        if (split) args.push_back("-s");
        testproc::Result r = testproc::run(args);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Warning")) << r.out;
        return output;
    }

    // Half a second of a tone in the given layout, encoded by ffmpeg's AAC
    // encoder at `rate` and fragmented.
    std::string makeAudioInput(std::string const& layout, uint32_t rate = 48000) {
        std::string const input = m_dir + "/in.mp4";
        testproc::Result r = testproc::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=" + std::to_string(rate), "-t", "0.5", "-af", "aformat=channel_layouts=" + layout, "-c:a", "aac", "-movflags",
             "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "100000", "-f", "mp4", input});
        EXPECT_EQ(0, r.status) << r.err;
        return input;
    }

    // AAC LC frames of a tone as ffmpeg's encoder makes them, taken out of
    // their ADTS headers; each lasts `duration`.
    std::vector<testsupport::SampleSpec> aacFrames(int rate, int channels, uint32_t duration) {
        std::string const adts = m_dir + "/frames.aac";
        testproc::Result r = testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=" + std::to_string(rate), "-t", "0.6",
                                            "-ac", std::to_string(channels), "-c:a", "aac", "-f", "adts", adts});
        EXPECT_EQ(0, r.status) << r.err;
        std::string const d = testproc::readFile(adts);
        std::vector<testsupport::SampleSpec> frames;
        for (size_t at = 0; at + 7 <= d.size();) {
            size_t const length = (be(d, at + 3, 1) & 3) << 11 | be(d, at + 4, 1) << 3 | be(d, at + 5, 1) >> 5;
            size_t const header = (be(d, at + 1, 1) & 1) ? 7 : 9;
            if (length <= header || at + length > d.size()) break;
            testsupport::SampleSpec frame;
            frame.data.assign(d.begin() + long(at + header), d.begin() + long(at + length));
            frame.duration = duration;
            frames.push_back(frame);
            at += length;
        }
        return frames;
    }

    // Everything a reader shows of the entries is the same in both files;
    // the children of the entries are the same bytes (but for the esds,
    // which is written anew, when `esdsRewritten`).
    void expectSameEntries(std::string const& input, std::string const& output, bool esdsRewritten = false) {
        std::string const in = testproc::readFile(input);
        std::string const out = testproc::readFile(output);
        EXPECT_EQ(entryChildren(in, "vide"), entryChildren(out, "vide"));
        std::vector<std::string> inAudio = entryChildren(in, "soun");
        std::vector<std::string> outAudio = entryChildren(out, "soun");
        if (esdsRewritten) {
            auto isEsds = [](std::string const& box) { return box.compare(4, 4, "esds") == 0; };
            inAudio.erase(std::remove_if(inAudio.begin(), inAudio.end(), isEsds), inAudio.end());
            outAudio.erase(std::remove_if(outAudio.begin(), outAudio.end(), isEsds), outAudio.end());
        }
        EXPECT_EQ(inAudio, outAudio);
        for (std::string const& fault : testsupport::sampleTableFaults(out)) ADD_FAILURE() << fault;
        EXPECT_EQ(streamFields(input), streamFields(output));
        EXPECT_EQ(packets(input), packets(output));
        EXPECT_EQ("", mediatools::strictProbe(output));
        if (testproc::haveProgram("gst-launch-1.0")) {
            EXPECT_EQ(gstCaps(input), gstCaps(output));
        }
    }

    std::string m_dir;
};

TEST_F(SampleEntries, AspectAndColourSetInTheContainerAreKept) {
    std::string const input = makeInput({"-aspect", "16:9", "-color_primaries", "bt709", "-color_trc", "bt709",
                                          "-colorspace", "bt709", "-color_range", "tv"});
    std::string const fields = testproc::readFile(input);
    ASSERT_NE(std::string::npos, fields.find("pasp"));
    ASSERT_NE(std::string::npos, fields.find("colr"));
    std::string const output = flatten(input);
    expectSameEntries(input, output);
    std::vector<std::string> const shown = streamFields(output);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(std::string::npos, shown[0].find("4:3,16:9")) << shown[0];
    EXPECT_NE(std::string::npos, shown[0].find("bt709")) << shown[0];
}

// Rewrites the first esds of a file in place, at the same length: every
// optional field of the ES descriptor present (dependsOn_ES_ID, a URL,
// OCR_ES_ID), the reserved bit of the stream-type byte clear. The room comes
// from writing the descriptor sizes in their one-byte form.
bool announceEveryField(std::string& file) {
    size_t const type = file.find("esds");
    if (type == std::string::npos || type < 4) return false;
    size_t const start = type - 4;
    size_t const end = start + be(file, start, 4);
    size_t at = start + 12;
    // A descriptor header: tag, then an expandable size.
    auto header = [&](uint8_t tag) -> uint32_t {
        if (static_cast<uint8_t>(file[at++]) != tag) return 0;
        uint32_t size = 0;
        uint8_t byte = 0;
        do {
            byte = static_cast<uint8_t>(file[at++]);
            size = (size << 7) | (byte & 0x7F);
        } while (byte & 0x80);
        return size;
    };
    if (header(3) == 0) return false;
    std::string const esId = file.substr(at, 2);
    at += 3;
    uint32_t const configSize = header(4);
    if (configSize < 13) return false;
    std::string config = file.substr(at, 13);
    config[1] = static_cast<char>(config[1] & ~1);
    at += 13;
    uint32_t const infoSize = header(5);
    std::string const info = file.substr(at, infoSize);

    std::string const decoder = std::string{4, char(13 + 2 + infoSize)} + config + std::string{5, char(infoSize)} + info;
    std::string const sl{6, 1, 2};
    size_t const fixed = 2 + 1 + 2 + 1 + 2;  // ES_ID, flags, dependsOn_ES_ID, URL length, OCR_ES_ID
    size_t const room = end - (start + 12);
    if (room < 2 + fixed + decoder.size() + sl.size()) return false;
    size_t const urlLength = room - 2 - fixed - decoder.size() - sl.size();
    if (urlLength > 100) return false;
    std::string es = esId + char(0xE0) + std::string{0, 7} + char(urlLength) + std::string(urlLength, 'u') +
                     std::string{0, 9} + decoder + sl;
    std::string const rewritten = std::string{3, char(es.size())} + es;
    file.replace(start + 12, rewritten.size(), rewritten);
    return rewritten.size() == room;
}

TEST_F(SampleEntries, EsDescriptorKeepsEveryAnnouncedFieldAndItsConfiguration) {
    std::string const input = makeInput({});
    std::string file = testproc::readFile(input);
    ASSERT_TRUE(announceEveryField(file));
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out << file;
    }
    std::vector<std::string> const before = streamFields(input);
    ASSERT_EQ(2u, before.size());
    ASSERT_NE(std::string::npos, before[1].find("aac,LC")) << before[1];
    std::string const output = flatten(input);
    expectSameEntries(input, output, true);
    std::string const fields = std::string{char(0xE0), 0, 7, 7} + "uuuuuuu" + std::string{0, 9};
    EXPECT_NE(std::string::npos, testproc::readFile(output).find(fields)) << "the announced fields are written";
}


// ffmpeg's AAC encoder describes 6.1, 2.1 and hexagonal layouts by a program
// config element (25 to 27 configuration bytes), 7.1 by configuration 7
// (eight channels). Each is carried whole, and the entry states the
// channels decoders put out (ffmpeg's fragmented entries say 2), at every
// rate the encoder takes. The entry's 16.16 rate cannot hold 88.2 or 96 kHz:
// it says 0 there, as ffmpeg's own entry does, and readers take the rate
// from the configuration.
TEST_F(SampleEntries, AacLayoutsKeepTheirConfigurationAndChannels) {
    struct Case {
        char const* layout;
        uint64_t channels;
        uint32_t rate;
    } const cases[] = {{"6.1", 7, 48000},    {"2.1", 3, 48000},   {"hexagonal", 6, 48000}, {"7.1", 8, 48000},
                       {"mono", 1, 8000},    {"stereo", 2, 11025}, {"5.1", 6, 22050},      {"quad", 4, 32000},
                       {"5.0", 5, 44100},    {"6.1", 7, 88200},   {"7.1", 8, 96000}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " at " + std::to_string(c.rate));
        std::string const input = makeAudioInput(c.layout, c.rate);
        std::string const shown = std::to_string(c.rate) + "," + std::to_string(c.channels);
        ASSERT_EQ(shown, probedRateAndChannels(input));
        std::string const output = flatten(input);
        EXPECT_EQ(shown, probedRateAndChannels(output));
        EXPECT_EQ(streamFields(input), streamFields(output)) << "the same configuration";
        EXPECT_EQ(packets(input), packets(output));
        EXPECT_EQ("", mediatools::strictProbe(output));
        std::string const out = testproc::readFile(output);
        for (std::string const& fault : testsupport::sampleTableFaults(out)) ADD_FAILURE() << fault;
        uint32_t const entryRate = c.rate < 65536 ? c.rate : 0;
        EXPECT_EQ((AudioEntry{c.channels, entryRate}), audioEntry(out));
        if (entryRate != 0 && testproc::haveProgram("gst-launch-1.0")) {
            EXPECT_EQ("rate=(int)" + std::to_string(c.rate) + ", channels=(int)" + std::to_string(c.channels),
                      gstAudioCaps(output));
        }
    }
}

// HE-AAC and HE-AACv2 over a 24 kHz mono core, signalled explicitly and for
// older decoders (7 bytes with PS): the entry states the SBR rate, and two
// channels where PS is signalled, whatever the input's entry said.
TEST_F(SampleEntries, HeAacEntriesStateWhatDecodersPutOut) {
    using testsupport::Signalling;
    std::vector<testsupport::SampleSpec> const frames = aacFrames(24000, 1, 2048);
    ASSERT_GE(frames.size(), 10u);
    for (bool ps : {false, true}) {
        for (Signalling signalling : {Signalling::Explicit, Signalling::BackwardCompatible}) {
            SCOPED_TRACE(std::string(ps ? "HE-AACv2" : "HE-AAC") +
                         (signalling == Signalling::Explicit ? " explicit" : " backward compatible"));
            testsupport::Bytes const config = testsupport::heAacConfig(24000, 1, 48000, ps, signalling);
            testsupport::FragmentedFileBuilder b;
            testsupport::TrackSpec& track = b.addAudioTrack(2, 48000);
            track.descriptions[0].type = "mp4a";
            track.descriptions[0].audioSpecificConfig = config;
            track.descriptions[0].sampleRate = 48000;
            track.descriptions[0].channels = 2;
            size_t const half = frames.size() / 2;
            b.addFragment(2, {frames.begin(), frames.begin() + long(half)});
            b.addFragment(2, {frames.begin() + long(half), frames.end()});
            std::string const input = m_dir + "/he.mp4";
            b.writeTo(input);
            std::string const output = flatten(input);

            enginetest::OutputFile const flat = enginetest::readBack(output);
            ASSERT_TRUE(flat.track(2));
            EXPECT_EQ(enginetest::dataOf(frames), flat.track(2)->samples);
            EXPECT_EQ(std::vector<uint32_t>(frames.size(), 2048), flat.track(2)->durations);
            std::string const out = testproc::readFile(output);
            EXPECT_NE(std::string::npos, out.find(specificInfo(config))) << "the configuration is written whole";
            uint64_t const channels = ps ? 2 : 1;
            EXPECT_EQ((AudioEntry{channels, 48000}), audioEntry(out));

            std::vector<std::pair<double, size_t>> const shown = probedPackets(output);
            ASSERT_EQ(frames.size(), shown.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_NEAR(2048.0 * double(i) / 48000, shown[i].first, 1e-6) << i;
                EXPECT_EQ(frames[i].data.size(), shown[i].second) << i;
            }
            EXPECT_EQ("48000", probedRateAndChannels(output).substr(0, 5));
            EXPECT_EQ("", mediatools::strictProbe(output));
            if (testproc::haveProgram("gst-launch-1.0")) {
                EXPECT_EQ("rate=(int)48000, channels=(int)" + std::to_string(channels), gstAudioCaps(output));
            }
        }
    }
}

// A track with more descriptions than any fixed room: the output lists each,
// every run names the one its fragment named, and a split run gives each
// its own chunk.
TEST_F(SampleEntries, ElevenAndTwelveDescriptionsInOneTrack) {
    std::vector<testsupport::SampleSpec> const frames = aacFrames(48000, 2, 1024);
    for (uint32_t count : {11u, 12u}) {
        SCOPED_TRACE(count);
        ASSERT_GE(frames.size(), 2 * size_t(count));
        testsupport::FragmentedFileBuilder b;
        testsupport::TrackSpec& track = b.addAudioTrack(2, 48000);
        testsupport::SampleEntrySpec entry;
        entry.type = "mp4a";
        entry.sampleRate = 48000;
        track.descriptions.assign(count, entry);
        std::vector<testsupport::SampleSpec> used;
        for (uint32_t k = 0; k < count; ++k) {
            std::vector<testsupport::SampleSpec> const pair(frames.begin() + long(2 * k),
                                                            frames.begin() + long(2 * k + 2));
            b.addFragment(2, pair, k + 1);
            used.insert(used.end(), pair.begin(), pair.end());
        }
        std::string const input = m_dir + "/many.mp4";
        b.writeTo(input);

        std::string const output = flatten(input);
        enginetest::OutputFile const flat = enginetest::readBack(output);
        ASSERT_TRUE(flat.track(2));
        EXPECT_EQ(count, flat.track(2)->stsdEntries);
        EXPECT_EQ(enginetest::dataOf(used), flat.track(2)->samples);
        std::vector<uint32_t> named;
        for (auto const& run : flat.track(2)->stsc) named.push_back(run.descIndex);
        std::vector<uint32_t> expected(count);
        for (uint32_t k = 0; k < count; ++k) expected[k] = k + 1;
        EXPECT_EQ(expected, named);
        std::vector<std::pair<double, size_t>> const shown = probedPackets(output);
        ASSERT_EQ(used.size(), shown.size());
        for (size_t i = 0; i < used.size(); ++i) EXPECT_EQ(used[i].data.size(), shown[i].second) << i;
        EXPECT_EQ("", mediatools::strictProbe(output));

        flatten(input, true);
        for (uint32_t k = 0; k < count; ++k) {
            enginetest::OutputFile const chunk = enginetest::readBack(m_dir + "/out_" + std::to_string(k + 1) + ".mp4");
            ASSERT_TRUE(chunk.track(2)) << k;
            EXPECT_EQ(1u, chunk.track(2)->stsdEntries);
            EXPECT_EQ(enginetest::dataOf({used.begin() + long(2 * k), used.begin() + long(2 * k + 2)}),
                      chunk.track(2)->samples);
        }
        struct stat st;
        EXPECT_NE(0, ::stat((m_dir + "/out_" + std::to_string(count + 1) + ".mp4").c_str(), &st));
    }
}

}  // namespace
