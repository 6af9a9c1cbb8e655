// A real multi-slice H.264 stream in Annex-B form (x264 with slices, through
// ffmpeg's mp4-to-Annex-B filter: a four-byte start code before the first
// unit of a sample, three-byte codes before the others) put into a
// fragmented file: with --correct the flattened file decodes to exactly the
// frames of the original, also when the input's configuration declares
// lengths of one byte. Skipped when ffmpeg or libx264 is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/MediaTools.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/tool/cli/ProcessRun.h"

using namespace testsupport;

namespace {

struct Packet {
    uint32_t duration = 0;
    uint32_t size = 0;
    bool key = false;
};

// The packets ffmpeg's frame checksum lists: duration, size, key flag.
std::vector<Packet> packetsOf(std::string const& framecrc, uint32_t& timescale) {
    std::vector<Packet> packets;
    for (std::string const& line : testproc::lines(framecrc)) {
        if (line.rfind("#tb 0: 1/", 0) == 0) timescale = static_cast<uint32_t>(std::stoul(line.substr(9)));
        if (line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
        if (fields.size() < 6) continue;
        Packet p;
        p.duration = static_cast<uint32_t>(std::stoul(fields[3]));
        p.size = static_cast<uint32_t>(std::stoul(fields[4]));
        p.key = fields.size() == 6;  // only packets that are not key frames carry ", F=0x0"
        packets.push_back(p);
    }
    return packets;
}

// The payload of the first box of the given type found anywhere in the file.
Bytes payloadOf(Bytes const& file, char const* type) {
    for (size_t at = 4; at + 4 <= file.size(); ++at) {
        if (std::equal(type, type + 4, file.begin() + static_cast<long>(at))) {
            uint32_t const size = (uint32_t(file[at - 4]) << 24) | (uint32_t(file[at - 3]) << 16) |
                                  (uint32_t(file[at - 2]) << 8) | file[at - 1];
            if (size >= 8 && at - 4 + size <= file.size()) {
                return Bytes(file.begin() + static_cast<long>(at + 4), file.begin() + static_cast<long>(at - 4 + size));
            }
        }
    }
    return {};
}

// Three-byte start codes: 00 00 01 without a zero before it.
size_t threeByteCodes(Bytes const& sample) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < sample.size(); ++i) {
        if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1 && (i == 0 || sample[i - 1] != 0)) ++n;
    }
    return n;
}

// True when the sample is whole four-byte length-prefixed units, none of
// which holds a start code (00 00 00, 00 00 01 or 00 00 02 never occur inside
// a unit).
bool cleanUnits(Bytes const& sample) {
    size_t at = 0;
    while (at < sample.size()) {
        if (sample.size() - at < 4) return false;
        size_t const unit = (size_t(sample[at]) << 24) | (size_t(sample[at + 1]) << 16) |
                            (size_t(sample[at + 2]) << 8) | sample[at + 3];
        at += 4;
        if (unit == 0 || unit > sample.size() - at) return false;
        for (size_t i = at; i + 2 < at + unit; ++i) {
            if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] <= 2) return false;
        }
        at += unit;
    }
    return true;
}

// The checksums of the decoded frames, in order.
std::vector<std::string> decodedFrames(std::string const& path) {
    testproc::Result r = testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f",
                                        "framemd5", "-"});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> hashes;
    for (std::string const& line : testproc::lines(r.out)) {
        if (line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// With split, the playlist is the output's name with ".smil" instead of ".mp4".
int flatten(std::string const& input, std::string const& output, bool split = false) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(output.c_str());
    job.m_correct = true;
    job.m_force = true;
    job.m_split = split;
    if (split) job.m_smilFileName = NBString((output.substr(0, output.size() - 4) + ".smil").c_str());
    return runConversion(job).status;
}

// One second of x264 video with three slices a frame, as an mp4 file and as
// the Annex-B stream of its samples.
struct Encoded {
    std::string dir;
    std::string original;
    uint32_t timescale = 0;
    std::vector<Packet> packets;
    Bytes stream;
    Bytes avcC;
    ~Encoded() { testproc::removeTree(dir); }
};

// Empty when made; otherwise why the test cannot run here.
std::string encode(Encoded& e) {
    if (!testproc::haveProgram("ffmpeg")) return "ffmpeg is not installed";
    e.dir = testproc::makeTempDir("unfrag-annexb");
    if (e.dir.empty()) return "no scratch directory";
    e.original = e.dir + "/original.mp4";
    std::vector<std::string> const common{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    auto ffmpeg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), common.begin(), common.end());
        return testproc::run(args);
    };
    testproc::Result made = ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", "-g", "10", "-bf", "0", "-x264-params", "slices=3",
                                    "-flags", "+bitexact", "-fflags", "+bitexact", "-threads", "1", e.original});
    if (made.status != 0) return "no H.264 encoder: " + made.err;
    std::vector<std::string> const toAnnexB{"-i",   e.original, "-map",  "0:v",
                                            "-c",   "copy",     "-bsf:v", "h264_mp4toannexb"};
    std::vector<std::string> rawArgs = toAnnexB, crcArgs = toAnnexB;
    rawArgs.insert(rawArgs.end(), {"-f", "h264", e.dir + "/annexb.h264"});
    crcArgs.insert(crcArgs.end(), {"-f", "framecrc", e.dir + "/annexb.crc"});
    EXPECT_EQ(0, ffmpeg(rawArgs).status);
    EXPECT_EQ(0, ffmpeg(crcArgs).status);
    e.packets = packetsOf(testproc::readFile(e.dir + "/annexb.crc"), e.timescale);
    e.stream = readFile(e.dir + "/annexb.h264");
    e.avcC = payloadOf(readFile(e.original), "avcC");
    size_t total = 0;
    for (Packet const& p : e.packets) total += p.size;
    EXPECT_FALSE(e.packets.empty());
    EXPECT_NE(0u, e.timescale);
    EXPECT_FALSE(e.avcC.empty());
    EXPECT_EQ(e.stream.size(), total);
    return std::string();
}

// The units of an Annex-B sample, without their start codes.
std::vector<Bytes> unitsOf(Bytes const& sample) {
    std::vector<size_t> codes;  // where each unit begins
    for (size_t i = 0; i + 2 < sample.size(); ++i) {
        if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1) codes.push_back(i + 3);
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < codes.size(); ++k) {
        size_t end = k + 1 < codes.size() ? codes[k + 1] - 3 : sample.size();
        if (end > codes[k] && sample[end - 1] == 0 && k + 1 < codes.size()) --end;  // a four-byte code's zero
        units.emplace_back(sample.begin() + long(codes[k]), sample.begin() + long(end));
    }
    return units;
}

// Decodes the file's video: the checksums of its frames, and what ffmpeg
// said while decoding.
struct Decoded {
    std::vector<std::string> frames;
    std::string said;
};

Decoded decode(std::string const& path) {
    testproc::Result r = testproc::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f",
                                        "framemd5", "-"});
    EXPECT_EQ(0, r.status) << r.err;
    Decoded d;
    for (std::string const& line : testproc::lines(r.out)) {
        if (line[0] != '#') d.frames.push_back(line.substr(line.rfind(',') + 1));
    }
    d.said = r.err;
    return d;
}

// The avcC box's payload within a sample entry, for changing its fields.
uint8_t* avcCPayload(Bytes& entry) {
    for (size_t at = 8; at + 8 <= entry.size(); ++at) {
        if (std::equal(entry.begin() + long(at) + 4, entry.begin() + long(at) + 8, "avcC")) return &entry[at + 8];
    }
    return nullptr;
}

}  // namespace

TEST(SlicedAnnexB, CorrectedSamplesDecodeToTheOriginalFrames) {
    Encoded e;
    std::string const missing = encode(e);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_FALSE(HasFailure());
    std::string const& dir = e.dir;
    std::string const& original = e.original;
    std::vector<Packet> const& packets = e.packets;
    Bytes const& stream = e.stream;

    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, e.timescale);
    SampleEntrySpec entry;
    entry.avcC = e.avcC;
    video.descriptions = {entry};
    std::vector<SampleSpec> samples;
    std::vector<size_t> grows;
    size_t offset = 0;
    for (Packet const& p : packets) {
        ASSERT_LE(offset + p.size, stream.size());
        SampleSpec s;
        s.data.assign(stream.begin() + static_cast<long>(offset), stream.begin() + static_cast<long>(offset + p.size));
        s.duration = p.duration;
        s.flags = p.key ? kSyncFlags : kNonSyncFlags;
        grows.push_back(threeByteCodes(s.data));
        samples.push_back(s);
        offset += p.size;
        if (samples.size() == 5) {
            b.addFragment(1, samples);
            samples.clear();
        }
    }
    if (!samples.empty()) b.addFragment(1, samples);
    ASSERT_EQ(stream.size(), offset);
    ASSERT_GT(threeByteCodes(stream), packets.size()) << "the slices are not behind three-byte codes";

    std::string const input = dir + "/annexb_fragmented.mp4";
    std::string const output = dir + "/flat.mp4";
    b.writeTo(input);
    ASSERT_EQ(0, flatten(input, output));

    // Each sample grew by one byte per three-byte code; the tables and the
    // media data agree with what was written.
    enginetest::OutputFile const flat = enginetest::readBack(output);
    ASSERT_TRUE(flat.track(1));
    ASSERT_EQ(packets.size(), flat.track(1)->sizes.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].size + grows[i], flat.track(1)->sizes[i]) << "sample " << i;
        EXPECT_TRUE(cleanUnits(flat.track(1)->samples[i])) << "sample " << i;
    }

    std::vector<std::string> const expected = decodedFrames(original);
    ASSERT_EQ(packets.size(), expected.size());
    EXPECT_EQ(expected, decodedFrames(output));
}

// A configuration may declare lengths of one byte, which cannot hold the
// length of most slices of a frame. The corrected output declares four-byte
// lengths under it and writes every sample with them: those that came with
// start codes and those that came with one-byte lengths alike. A recording
// whose configuration changes to one-byte lengths midway keeps its first
// configuration as it is, flat and split at the change.
TEST(SlicedAnnexB, OneByteLengthsAreWrittenAsFourByteLengths) {
    Encoded e;
    std::string const missing = encode(e);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_FALSE(HasFailure());

    Bytes oneByte = e.avcC;
    oneByte[4] &= 0xFC;  // lengthSizeMinusOne 0
    for (size_t from : {size_t(0), size_t(10)}) {
        SCOPED_TRACE("one-byte lengths from sample " + std::to_string(from));
        ASSERT_LT(from, e.packets.size());
        ASSERT_TRUE(e.packets[from].key);
        FragmentedFileBuilder b;
        TrackSpec& video = b.addVideoTrack(1, e.timescale);
        SampleEntrySpec entry;
        if (from > 0) {
            entry.avcC = e.avcC;
            video.descriptions.push_back(entry);
        }
        entry.avcC = oneByte;
        video.descriptions.push_back(entry);
        uint32_t const oneByteIndex = static_cast<uint32_t>(video.descriptions.size());

        std::vector<SampleSpec> samples;
        std::vector<Bytes> corrected;
        size_t offset = 0, longUnits = 0, lengthPrefixedSamples = 0;
        for (size_t i = 0; i < e.packets.size(); ++i) {
            Packet const& p = e.packets[i];
            SampleSpec s;
            s.data.assign(e.stream.begin() + long(offset), e.stream.begin() + long(offset + p.size));
            offset += p.size;
            s.duration = p.duration;
            s.flags = p.key ? kSyncFlags : kNonSyncFlags;
            std::vector<Bytes> const units = unitsOf(s.data);
            size_t const fitting =
                size_t(std::count_if(units.begin(), units.end(), [](Bytes const& unit) { return unit.size() <= 255; }));
            // Under one-byte lengths, every other sample that they can hold
            // comes length-prefixed.
            if (i >= from) {
                longUnits += units.size() - fitting;
                if (fitting == units.size() && i % 2 == 1) {
                    s.data = h264::lengthPrefixed(units, 1);
                    ++lengthPrefixedSamples;
                }
            }
            corrected.push_back(h264::lengthPrefixed(units, 4));
            samples.push_back(s);
            if (samples.size() == 5) {
                b.addFragment(1, samples, i < from ? 1 : oneByteIndex);
                samples.clear();
            }
        }
        if (!samples.empty()) b.addFragment(1, samples, oneByteIndex);
        ASSERT_GT(longUnits, 0u) << "no unit is too long for a one-byte length";
        ASSERT_GT(lengthPrefixedSamples, 0u) << "no sample fits one-byte lengths";

        std::string const stem = e.dir + "/one_byte_from_" + std::to_string(from);
        std::string const input = stem + ".mp4";
        std::string const output = stem + "_flat.mp4";
        std::string const chunks = stem + "_split.mp4";
        b.writeTo(input);
        ASSERT_EQ(0, flatten(input, output));
        ASSERT_EQ(0, flatten(input, chunks, true));

        // The input as its own boxes present it, its samples with four-byte
        // lengths and its one-byte configuration saying four bytes.
        Presentation want = readPresentationFile(input);
        ASSERT_TRUE(want.errors.empty());
        ASSERT_EQ(1u, want.tracks.size());
        ASSERT_EQ(corrected.size(), want.tracks[0].samples.size());
        for (size_t i = 0; i < corrected.size(); ++i) want.tracks[0].samples[i].bytes = corrected[i];
        ASSERT_EQ(oneByteIndex, want.tracks[0].descriptions.size());
        uint8_t* config = avcCPayload(want.tracks[0].descriptions.back());
        ASSERT_NE(nullptr, config);
        config[4] |= 3;

        Findings const flat = compareFlat(want, readPresentationFile(output), "flat");
        EXPECT_TRUE(flat.empty()) << flat.text();
        SplitRun split;
        split.chunkPaths = chunkFilesOf(chunks);
        EXPECT_EQ(from > 0 ? 2u : 1u, split.chunkPaths.size());
        split.playlist = playlistSources(testproc::readFile(stem + "_split.smil"));
        Findings const chunked = compareChunks(want, split);
        EXPECT_TRUE(chunked.empty()) << chunked.text();

        EXPECT_EQ("", mediatools::strictProbe(output));
        for (std::string const& chunk : split.chunkPaths) EXPECT_EQ("", mediatools::strictProbe(chunk)) << chunk;
        EXPECT_EQ(decodedFrames(e.original), decodedFrames(output));
        if (mediatools::haveGStreamerDecoders()) {
            EXPECT_EQ(mediatools::shownFrames(e.original, "video"), mediatools::shownFrames(output, "video"));
        }
    }
}

// Under a configuration of two-byte lengths, every sample comes
// length-prefixed, some with two zero bytes of padding after their last unit.
// The corrected output declares four-byte lengths only if every sample can
// be written so: padding after the units is dropped then. A sample whose
// last unit runs past its end has no such form: the configuration keeps its
// two-byte lengths and every sample is copied as it is. Either way no sample
// is written in a form its configuration does not declare, flat or split.
TEST(SlicedAnnexB, EverySampleIsInTheFormItsConfigurationDeclares) {
    Encoded e;
    std::string const missing = encode(e);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_FALSE(HasFailure());
    Bytes twoBytes = e.avcC;
    twoBytes[4] = static_cast<uint8_t>((twoBytes[4] & 0xFC) | 1);  // lengthSizeMinusOne 1

    for (bool cutUnit : {false, true}) {
        SCOPED_TRACE(cutUnit ? "a unit runs past its sample" : "zero padding after the units");
        FragmentedFileBuilder b;
        TrackSpec& video = b.addVideoTrack(1, e.timescale);
        SampleEntrySpec entry;
        entry.avcC = twoBytes;
        video.descriptions = {entry};
        std::vector<SampleSpec> samples;
        std::vector<Bytes> written;
        size_t offset = 0;
        for (size_t i = 0; i < e.packets.size(); ++i) {
            Packet const& p = e.packets[i];
            std::vector<Bytes> const units =
                unitsOf(Bytes(e.stream.begin() + long(offset), e.stream.begin() + long(offset + p.size)));
            offset += p.size;
            SampleSpec s;
            s.duration = p.duration;
            s.flags = p.key ? kSyncFlags : kNonSyncFlags;
            s.data = h264::lengthPrefixed(units, 2);
            if (i % 3 == 1) s.data.insert(s.data.end(), {0, 0});
            if (cutUnit && i == 7) s.data.insert(s.data.end(), {0, 9, 0x06, 0x05});
            written.push_back(cutUnit ? s.data : h264::lengthPrefixed(units, 4));
            samples.push_back(s);
            if (samples.size() == 5) {
                b.addFragment(1, samples);
                samples.clear();
            }
        }
        if (!samples.empty()) b.addFragment(1, samples);

        std::string const stem = e.dir + (cutUnit ? "/cut_unit" : "/padded");
        std::string const input = stem + ".mp4";
        std::string const output = stem + "_flat.mp4";
        std::string const chunks = stem + "_split.mp4";
        b.writeTo(input);
        ASSERT_EQ(0, flatten(input, output));
        ASSERT_EQ(0, flatten(input, chunks, true));

        Presentation want = readPresentationFile(input);
        ASSERT_TRUE(want.errors.empty());
        ASSERT_EQ(1u, want.tracks.size());
        ASSERT_EQ(written.size(), want.tracks[0].samples.size());
        for (size_t i = 0; i < written.size(); ++i) want.tracks[0].samples[i].bytes = written[i];
        uint8_t* config = avcCPayload(want.tracks[0].descriptions.back());
        ASSERT_NE(nullptr, config);
        if (!cutUnit) config[4] |= 3;

        Findings const flat = compareFlat(want, readPresentationFile(output), "flat");
        EXPECT_TRUE(flat.empty()) << flat.text();
        SplitRun split;
        split.chunkPaths = chunkFilesOf(chunks);
        split.playlist = playlistSources(testproc::readFile(stem + "_split.smil"));
        Findings const chunked = compareChunks(want, split);
        EXPECT_TRUE(chunked.empty()) << chunked.text();

        // The output decodes as the input does; without the damaged unit,
        // without a word and to the original's frames.
        Decoded const in = decode(input), out = decode(output);
        EXPECT_EQ(in.frames, out.frames);
        if (!cutUnit) {
            EXPECT_EQ(decodedFrames(e.original), out.frames);
            EXPECT_EQ("", in.said);
            EXPECT_EQ("", out.said);
        }
        EXPECT_EQ("", mediatools::strictProbe(output));
        for (std::string const& chunk : split.chunkPaths) {
            EXPECT_EQ("", mediatools::strictProbe(chunk)) << chunk;
            if (!cutUnit) {
                EXPECT_EQ("", decode(chunk).said) << chunk;
            }
        }
        if (mediatools::haveGStreamerDecoders()) {
            EXPECT_EQ(mediatools::shownFrames(cutUnit ? input : e.original, "video"),
                      mediatools::shownFrames(output, "video"));
        }
    }
}
