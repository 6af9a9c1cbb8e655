// Writes a small movie with the box model (one H.264 and one AAC track, an
// edit list, metadata and XMP) and has ffprobe read it back: it must open
// without a single warning under strict checking, and its packets must be the
// samples written. The elementary streams are made by ffmpeg.

#include "mp4/f4vboxes.h"
#include "tests/support/BoxBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace orx::mp4;
using boxbytes::Bytes;
using testsupport::MemoryWriteStream;

namespace {

// One sample's payload and whether it is a sync sample. splitAnnexB starts each sample as non-key
// and sets the flag only when the access unit holds an IDR slice (type 5). ADTS frames are always
// key.
struct Sample {
    Bytes data;
    bool key = true;
};

// Asks the shell's "command -v" for the tool with all output discarded, so an exit status of 0
// means it is on PATH. The test skips rather than fails when either tool is missing.
bool haveTool(char const* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

Bytes readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects only the command's standard output through popen and returns an empty string if the
// pipe cannot be opened. Callers that want stderr must redirect it themselves: "2>&1 >/dev/null"
// sends stderr into the pipe and then discards stdout, in that order.
std::string run(std::string const& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

// Annex B access units (each begins with an access unit delimiter) become
// length-prefixed samples; the parameter sets go to the configuration record.
void splitAnnexB(Bytes const& stream, std::vector<Sample>& samples, Bytes& avcC) {
    // Each pair is the half-open [start, end) range of one NAL payload, with its start code
    // excluded.
    std::vector<std::pair<size_t, size_t>> nals;  // start, end
    size_t i = 0, start = std::string::npos;
    // Searches for 00 00 01 only. A four-byte start code 00 00 00 01 is matched at its last three
    // bytes, and its leading zero is then trimmed from the previous NAL.
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && stream[end - 1] == 0) --end;
                nals.push_back({start, end});
            }
            // The payload begins just after the start code. Stepping over all three bytes keeps
            // the 01 from being scanned again.
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    // The last NAL has no following start code, so it runs to the end of the stream untrimmed.
    if (start != std::string::npos) nals.push_back({start, stream.size()});

    Bytes sps, pps;
    for (auto const& [from, to] : nals) {
        Bytes nal(stream.begin() + from, stream.begin() + to);
        // The low five bits of the first NAL byte are the H.264 nal_unit_type. A delimiter (9)
        // opens a new sample, the first SPS (7) and PPS (8) go only to the configuration record,
        // and every other NAL is appended to the current sample.
        int type = nal[0] & 0x1F;
        if (type == 9) {
            samples.push_back(Sample{{}, false});
            continue;
        }
        if (type == 7) {
            if (sps.empty()) sps = nal;
            continue;
        }
        if (type == 8) {
            if (pps.empty()) pps = nal;
            continue;
        }
        // Guards against NALs that come before any delimiter, so there is always a sample to
        // append to.
        if (samples.empty()) samples.push_back(Sample{{}, false});
        Bytes& data = samples.back().data;
        uint32_t length = uint32_t(nal.size());
        // Big-endian four-byte length prefix. For example, a 300-byte NAL gets 00 00 01 2C.
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(uint8_t(length >> shift));
        data.insert(data.end(), nal.begin(), nal.end());
        if (type == 5) samples.back().key = true;
    }
    // AVC configuration record: version 1, then profile, compatibility and level copied from SPS
    // bytes 1 to 3. 0xFF declares four-byte NAL lengths, matching the prefix written above, and
    // 0xE1 declares one SPS; each count is followed by a 16-bit size and the parameter set.
    avcC = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
    avcC.insert(avcC.end(), sps.begin(), sps.end());
    avcC.push_back(1);
    avcC.push_back(uint8_t(pps.size() >> 8));
    avcC.push_back(uint8_t(pps.size()));
    avcC.insert(avcC.end(), pps.begin(), pps.end());
}

// ADTS frames become raw AAC samples; the header gives the audio config.
void splitAdts(Bytes const& stream, std::vector<Sample>& samples, uint8_t config[2]) {
    // Walks back-to-back ADTS frames. Each frame's 13-bit length includes its own header, so
    // adding it to the offset lands on the next header.
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        // The low bit of header byte 1 is protection_absent. When it is 0 a CRC follows and the
        // header is 9 bytes rather than 7.
        bool hasCrc = (stream[at + 1] & 1) == 0;
        uint32_t profile = stream[at + 2] >> 6;
        uint32_t rateIndex = (stream[at + 2] >> 2) & 0xF;
        uint32_t channels = ((stream[at + 2] & 1) << 2) | (stream[at + 3] >> 6);
        // For example, bytes 3 to 5 of 0x80 0x2F 0x60 give (0<<11) | (0x2F<<3) | (0x60>>5) = 376 +
        // 3 = 379 bytes, so a CRC-less frame yields a 372-byte sample.
        size_t frame = ((stream[at + 3] & 3) << 11) | (stream[at + 4] << 3) | (stream[at + 5] >> 5);
        size_t header = hasCrc ? 9 : 7;
        samples.push_back(Sample{Bytes(stream.begin() + at + header, stream.begin() + at + frame), true});
        // Two-byte AudioSpecificConfig made of a 5-bit object type (ADTS profile + 1), a 4-bit
        // frequency index and a 4-bit channel configuration. AAC-LC, index 4 and mono give
        // (2<<11)|(4<<7)|(1<<3) = 0x1208. Each frame overwrites it, so the last header wins.
        uint32_t asc = ((profile + 1) << 11) | (rateIndex << 7) | (channels << 3);
        config[0] = uint8_t(asc >> 8);
        config[1] = uint8_t(asc);
        at += frame;
    }
}

// Adler-32, computed so the samples can be compared with ffprobe's adler32 data_hash. 65521 is the
// largest prime below 2^16. A single byte 0x61 gives a = 98, b = 98, so the result is 0x00620062.
uint32_t adler32(Bytes const& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Builds a track with zero duration in the given timescale and sizes every sample table for
// sampleCount entries before any sample is added. The real durations are set only after all media
// is written. Flags 3 marks the track enabled and in the movie.
std::shared_ptr<TrackBox> makeTrack(uint32_t id, uint32_t timescale, uint32_t handler, char const* name,
                                    minfHeaderType kind, uint32_t sampleCount) {
    auto track = std::make_shared<TrackBox>(0, 0);
    track->m_tkhd.setTrackID(id);
    track->m_tkhd.SetFlags(3);
    track->m_mdia.m_mdhd.setDuration(Mp4Duration(0, timescale));
    track->m_mdia.m_mdhd.setLanguage(0x55C4);  // "und"
    track->m_mdia.m_hdlr.setHandlerType(handler);
    track->m_mdia.m_hdlr.setHandlerName(name);
    track->m_mdia.m_minf.setMediaType(kind);
    SampleTableBox& stbl = track->m_mdia.m_minf.m_stbl;
    stbl.m_stts.setMaxNumSamples(sampleCount);
    stbl.m_ctts.setMaxNumSamples(sampleCount);
    stbl.m_stsz.setMaxNumSamples(sampleCount);
    stbl.m_stsc.setMaxNumSamples(sampleCount);
    stbl.m_co64.setMaxNumSamples(sampleCount);
    stbl.m_stss.setMaxNumSamples(sampleCount);
    return track;
}

// Owns a unique directory made by mkdtemp and removes it recursively on destruction. If creation
// fails the path stays empty, the test asserts on that, and the destructor then does nothing.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/mp4a_probe_XXXXXX";
        char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

TEST(SmallMovieProbe, OpensCleanlyAndHoldsTheSamplesWritten) {
    if (!haveTool("ffprobe") || !haveTool("ffmpeg")) GTEST_SKIP() << "ffprobe or ffmpeg not installed";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string const h264 = dir.path() + "/v.h264";
    std::string const adts = dir.path() + "/a.aac";
    std::string const movie = dir.path() + "/movie.mp4";
    // Twelve 64x48 frames at 10 fps with no B-frames. aud=1 makes x264 start every access unit
    // with a delimiter, which is what splitAnnexB uses to cut samples.
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 12 "
                              "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 5 -x264-params aud=1 -f h264 '" +
                              h264 + "'")
                                 .c_str()));
    // One second of a mono 44.1 kHz tone as ADTS, so that splitAdts can derive the decoder config
    // from the frame headers.
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                              "-t 1 -ac 1 -c:a aac -b:a 64k -f adts '" +
                              adts + "'")
                                 .c_str()));

    std::vector<Sample> video, audio;
    Bytes avcC;
    uint8_t audioConfig[2] = {};
    splitAnnexB(readFile(h264), video, avcC);
    splitAdts(readFile(adts), audio, audioConfig);
    // Exactly 12 samples shows the delimiter split matched the encoded frame count. The audio
    // bound is loose because the AAC frame count depends on the encoder.
    ASSERT_EQ(12u, video.size());
    ASSERT_GT(audio.size(), 10u);

    // The model, as the output files make it.
    FileTypeBox ftyp(fourCC("f4v "), 0);
    ftyp.AddCompatibleBrand(fourCC("isom"));
    ftyp.AddCompatibleBrand(fourCC("mp42"));
    ftyp.AddCompatibleBrand(fourCC("m4v "));
    MovieBox moov(0, 0);

    auto videoTrack = makeTrack(1, 1000, fourCC("vide"), "VideoHandler", kMinfVideo, uint32_t(video.size()));
    videoTrack->m_tkhd.setTrackVolume(0);
    videoTrack->m_tkhd.setDimension(64, 48);
    SampleTableBox& vstbl = videoTrack->m_mdia.m_minf.m_stbl;
    // Both flags must be set before samples are added, because the addSample lambda below writes
    // ctts and stss entries only when they are present.
    vstbl.setSyncSamplePresent(1);
    vstbl.setCTTSPresent(1);
    vstbl.m_stsd.setSampleDescType(kSampleDescVideo, 2);
    // The new description is expected at index 0, and it is read back from m_videoEntries[0]
    // below.
    ASSERT_EQ(0, vstbl.m_stsd.addNewVideoSampleDesc());
    VideoSampleDescBox& avc1 = vstbl.m_stsd.m_videoEntries[0];
    avc1.setDataRefIndex(1);
    avc1.setDimension(64, 48);
    ASSERT_EQ(1u, avc1.m_avcC.setConfigBuffer(avcC.data(), uint32_t(avcC.size())));
    avc1.setAVCInfoPresent(1);
    // Every frame shown one frame late; the edit hides the delay.
    ASSERT_EQ(1u, videoTrack->m_edts.m_elst.addSample(0, 100, 1, 0));

    auto audioTrack = makeTrack(2, 44100, fourCC("soun"), "SoundHandler", kMinfSound, uint32_t(audio.size()));
    audioTrack->m_tkhd.m_alternateGroup = 1;
    SampleTableBox& astbl = audioTrack->m_mdia.m_minf.m_stbl;
    astbl.m_stsd.setSampleDescType(kSampleDescSound, 1);
    ASSERT_EQ(0, astbl.m_stsd.addNewAudioSampleDesc());
    AudioSampleDescBox& mp4a = astbl.m_stsd.m_audioEntries[0];
    mp4a.setDataRefIndex(1);
    mp4a.setChannelCnt(1);
    mp4a.setSampleSize(16);
    mp4a.setSampleRate(44100);
    mp4a.setESDSPresent(1);
    ESDescriptor& es = mp4a.m_esds.m_esDescriptor;
    es.setESID(2);
    es.m_decoderConfig.setProfileAndLevelIndication(0x40);
    es.m_decoderConfig.setStreamType(5);
    es.m_decoderConfig.setBufferSizeDB(6144);
    // The two bytes built by splitAdts from the last ADTS header become the decoder-specific info.
    ASSERT_EQ(1u, es.m_decoderConfig.m_specificInfo.setSpecificInfo(audioConfig, 2));
    ASSERT_EQ(1u, audioTrack->m_edts.m_elst.addSample(0, 0, 1, 0));

    moov.m_tracks.push_back(videoTrack);
    moov.m_tracks.push_back(audioTrack);
    // The movie duration is zero here; it is set after all samples are in.
    moov.m_mvhd.setDuration(Mp4Duration(0, 1000));
    std::string const title = "Probe title";
    // The title goes into the item list, and the format_tags=title probe below looks for it.
    moov.m_udta.getItemList().AddMetadataBox(fourCC("\251nam"), reinterpret_cast<uint8_t const*>(title.data()),
                                             uint32_t(title.size()));
    moov.enableUntimedMeta(1);
    XMPDataBox xmp;
    std::string const packet = "<x:xmpmeta xmlns:x=\"urn:example:meta\"></x:xmpmeta>";
    xmp.SetXMPBlob(reinterpret_cast<uint8_t const*>(packet.data()), packet.size());

    // Layout is ftyp, moov, XMP, then the mdat header with samples appended after it. moov is
    // written while its tables are still empty, and its size is kept so the final rewrite can be
    // checked to fill exactly the same bytes. Otherwise every recorded sample offset would shift.
    MemoryWriteStream ws;
    ftyp.DumpBox(&ws);
    uint64_t const moovSize = moov.DumpBox(&ws);
    xmp.DumpBox(&ws);
    MediaDataBox mdat;
    mdat.DumpBox(&ws);

    // Each sample becomes its own chunk. The stream position taken before writing is the chunk
    // offset, and stts, stsz, co64 and stsc each get one entry. ctts and stss are touched only if
    // enabled, with number being the 1-based sample index.
    auto addSample = [&](TrackBox& track, Sample const& sample, uint32_t delta, uint32_t offset, uint32_t number) {
        uint64_t position = 0;
        ws.GetPos(&position);
        ASSERT_EQ(sample.data.size(), mdat.WriteMediaData(&ws, sample.data.data(), uint32_t(sample.data.size())));
        SampleTableBox& stbl = track.m_mdia.m_minf.m_stbl;
        ASSERT_EQ(1u, stbl.m_stts.addSample(1, delta));
        ASSERT_EQ(1u, stbl.m_stsz.addSampleChunk(uint32_t(sample.data.size())));
        ASSERT_EQ(1u, stbl.m_co64.addChunckOff(position));
        stbl.m_stsc.AddFrame();
        ASSERT_EQ(1u, stbl.m_stsc.MarkNextChunk());
        if (stbl.m_cttsPresent != 0) {
            ASSERT_EQ(1u, stbl.m_ctts.addSample(1, offset));
        }
        if (stbl.m_stssPresent != 0 && sample.key) {
            ASSERT_EQ(1u, stbl.m_stss.addSyncSample(number));
        }
    };
    // Interleaved by time: a video frame (100 ms), then the audio up to it.
    size_t nextAudio = 0;
    for (size_t v = 0; v < video.size(); ++v) {
        addSample(*videoTrack, video[v], 100, 100, uint32_t(v + 1));
        // An audio frame is added while its start time, nextAudio*1024/44100 s, lies before the
        // end of the current video frame, (v+1)/10 s. Both sides are multiplied by 441000 to stay
        // in integers. For v = 0 this takes frames 0 to 4, since 4*10240 = 40960 < 44100 but
        // 5*10240 = 51200 is not.
        while (nextAudio < audio.size() && nextAudio * 1024 * 10 < (v + 1) * 44100) {
            addSample(*audioTrack, audio[nextAudio], 1024, 0, uint32_t(nextAudio + 1));
            ++nextAudio;
        }
    }
    // Audio that runs past the last video frame is appended at the end.
    while (nextAudio < audio.size()) {
        addSample(*audioTrack, audio[nextAudio], 1024, 0, uint32_t(nextAudio + 1));
        ++nextAudio;
    }

    // Finishing: durations, then the movie box rewritten in place.
    uint64_t const videoMs = video.size() * 100;
    uint64_t const audioUnits = audio.size() * 1024;
    videoTrack->m_mdia.m_mdhd.setDuration(Mp4Duration(video.size() * 100, 1000));
    audioTrack->m_mdia.m_mdhd.setDuration(Mp4Duration(audio.size() * 1024, 44100));
    videoTrack->m_edts.m_elst.UpdateLastSampleDuration(videoMs);
    audioTrack->m_edts.m_elst.UpdateLastSampleDuration(audioUnits * 1000 / 44100);
    videoTrack->m_tkhd.setDuration(videoMs);
    audioTrack->m_tkhd.setDuration(audioUnits * 1000 / 44100);
    moov.m_mvhd.setDuration(Mp4Duration(std::max(videoMs, audioUnits * 1000 / 44100), 1000));
    // Rewrites moov at its first position. The size must equal the first write, or the boxes and
    // sample offsets after it would be overwritten or wrong.
    ASSERT_EQ(moovSize, moov.UpdateDumpedBox(&ws));
    ASSERT_EQ(0, ws.GetError());

    {
        std::ofstream out(movie, std::ios::binary);
        out.write(reinterpret_cast<char const*>(ws.bytes().data()), std::streamsize(ws.bytes().size()));
    }

    // Any warning ffprobe prints under strict checking lands in this string and fails the
    // expectation.
    std::string const warnings =
        run("ffprobe -v warning -strict strict -show_streams -show_format '" + movie + "' 2>&1 >/dev/null");
    EXPECT_EQ("", warnings);

    std::string const streams = run("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate "
                                    "-show_entries format_tags=title -of csv=p=0 '" +
                                    movie + "'");
    EXPECT_NE(std::string::npos, streams.find("h264,64,48")) << streams;
    EXPECT_NE(std::string::npos, streams.find("aac,44100")) << streams;
    EXPECT_NE(std::string::npos, streams.find(title)) << streams;

    // Each packet row carries stream index, size, flags and hash. The hash is found by its
    // "adler32:" prefix rather than by position, and rows not for stream 0 or 1 are skipped.
    std::string const packets = run("ffprobe -v error -strict strict -show_packets -show_data_hash adler32 "
                                    "-show_entries packet=stream_index,size,flags,data_hash -of csv=p=0 '" +
                                    movie + "'");
    // Per stream: "size key hash".
    std::vector<std::string> got[2];
    std::istringstream lines(packets);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (fields.size() < 3 || (fields[0] != "0" && fields[0] != "1")) continue;
        std::string hash;
        for (std::string const& field : fields) {
            if (field.rfind("adler32:", 0) == 0) hash = field.substr(8);
        }
        // The bool index puts video (stream 0) in got[0] and audio in got[1]. A flags field
        // starting with K marks a key packet.
        got[fields[0] == "1"].push_back(fields[1] + " " + (fields[2][0] == 'K' ? "key" : "-") + " " + hash);
    }
    // Builds the same "size key hash" lines from the written samples, printing the hash as eight
    // lowercase hex digits.
    auto expected = [](std::vector<Sample> const& samples) {
        std::vector<std::string> lines;
        for (Sample const& sample : samples) {
            char hash[32];
            std::snprintf(hash, sizeof hash, "%08x", adler32(sample.data));
            lines.push_back(std::to_string(sample.data.size()) + " " + (sample.key ? "key" : "-") + " " + hash);
        }
        return lines;
    };
    // Equal vectors mean every packet matches its sample in order, size, content and sync flag,
    // which also checks the stss entries.
    EXPECT_EQ(expected(video), got[0]);
    EXPECT_EQ(expected(audio), got[1]);
}
