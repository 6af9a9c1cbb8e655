#pragma once
// Writes fragmented MP4/F4V files byte by byte for tests: every box, flag and
// count is under the test's control, including broken ones.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Big-endian byte writer with nested boxes whose sizes are patched on close.
class ByteWriter {
public:
    void u8(uint32_t v);
    void u16(uint32_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void fourcc(const char* type);
    void bytes(const Bytes& b);
    void bytes(const void* p, size_t n);
    void zeros(size_t n);

    // Opens a box (32-bit size patched by endBox); returns its start offset.
    size_t beginBox(const char* type);
    size_t beginFullBox(const char* type, uint8_t version, uint32_t flags);
    // Opens a box with a 64-bit size (size field 1), patched by endBox too.
    size_t beginLargeBox(const char* type);
    void endBox(size_t start);

    void patchU32(size_t offset, uint32_t v);
    void patchU64(size_t offset, uint64_t v);
    size_t size() const { return m_data.size(); }
    Bytes& data() { return m_data; }
    const Bytes& data() const { return m_data; }

private:
    Bytes m_data;
};

// A whole box as bytes: header (size and type) followed by the payload.
Bytes makeBox(const char* type, const Bytes& payload);
Bytes makeFullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& payload);

// H.264 helpers. Units are NAL units without any prefix.
namespace h264 {
Bytes sps(uint16_t width = 320, uint16_t height = 240, uint8_t profile = 66);
Bytes pps();
Bytes sei(size_t payloadBytes = 2);
Bytes idrSlice(size_t totalBytes = 16);
// slice_type 0..9 (0/5 P, 1/6 B, 2/7 I, ...); nal_ref_idc 2 unless B.
Bytes nonIdrSlice(uint32_t sliceType, size_t totalBytes = 16);
// 00 00 00 01 before every unit.
Bytes annexB(const std::vector<Bytes>& units);
// Big-endian length of lengthSize bytes before every unit.
Bytes lengthPrefixed(const std::vector<Bytes>& units, int lengthSize = 4);
// AVCDecoderConfigurationRecord with one SPS and one PPS.
Bytes avcC(uint8_t profile = 66, int lengthSize = 4, uint16_t width = 320, uint16_t height = 240);
}  // namespace h264

// Bits, most significant first, into bytes; the last byte is padded with zeros.
class BitWriter {
public:
    void bit(uint32_t b);
    void bits(uint32_t v, int n);
    void ue(uint32_t v);  // Exp-Golomb
    void se(int32_t v);
    void trailing();   // a one bit, then zeros up to the byte's end
    void byteAlign();  // zeros up to the byte's end
    Bytes take() { return m_out; }

private:
    Bytes m_out;
    int m_used = 0;
};

// AudioSpecificConfig for AAC LC (object type 2) at a table frequency.
Bytes aacConfig(uint32_t sampleRate = 44100, uint32_t channels = 2, uint32_t objectType = 2);

// How an AudioSpecificConfig announces SBR and PS: by its first object type
// (5 or 29), or after a plain AAC LC configuration, where decoders that do
// not know them stop reading.
enum class Signalling { Explicit, BackwardCompatible };
// HE-AAC (SBR, with ps: HE-AACv2) over an AAC LC core at coreRate, the SBR
// at sbrRate; explicit frequencies where no table index fits.
Bytes heAacConfig(uint32_t coreRate, uint32_t channels, uint32_t sbrRate, bool ps, Signalling signalling);

struct SampleEntrySpec {
    std::string type = "avc1";  // four characters
    // Video
    uint16_t width = 320;
    uint16_t height = 240;
    std::optional<Bytes> avcC;  // default: h264::avcC(); empty optional + noAvcC to leave it out
    bool noAvcC = false;
    // Audio
    uint16_t channels = 2;
    uint16_t sampleSize = 16;
    uint32_t sampleRate = 44100;
    uint16_t audioVersion = 0;
    std::optional<Bytes> audioSpecificConfig;  // default: aacConfig(sampleRate, channels)
    bool noEsds = false;
    // ES_Descriptor flag byte (dependence, URL, OCR, priority); the fields the
    // flags announce follow it: ES_ID 7, the URL "abc", OCR_ES_ID 9.
    uint8_t esFlags = 0;
    uint8_t streamTypeByte = 0x15;  // audio stream, reserved bit set
    // Whole boxes written before and after the configuration box (avcC, esds).
    std::vector<Bytes> childrenBefore;
    std::vector<Bytes> childrenAfter;
    // Anything: replaces the payload after the 8 entry-header bytes.
    std::optional<Bytes> rawPayload;
};

struct EditSpec {
    uint64_t segmentDuration = 0;
    int64_t mediaTime = -1;
    int16_t rateInteger = 1;
    int16_t rateFraction = 0;
};

enum class TrackKind { Video, Audio, Data };

struct TrackSpec {
    uint32_t trackId = 1;
    TrackKind kind = TrackKind::Video;
    uint32_t timescale = 1000;
    uint64_t mdhdDuration = 0;
    uint8_t mdhdVersion = 0;
    uint8_t tkhdVersion = 0;
    uint32_t tkhdFlags = 3;  // enabled, in movie
    uint64_t tkhdDuration = 0;
    uint16_t language = 0x55C4;  // "und"
    uint16_t volume = 0;
    int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    uint32_t width = 320;   // tkhd, whole pixels
    uint32_t height = 240;
    std::string handlerType;  // default from kind
    std::string handlerName = "TestHandler";
    std::vector<SampleEntrySpec> descriptions;  // default: one entry of the kind
    std::vector<EditSpec> edits;                // no edts when empty
    uint8_t elstVersion = 0;
    uint32_t elstReserve = 0;  // > 0: a skip box of this payload inside elst
    uint32_t stsdReserve = 0;  // > 0: a skip box of this payload inside stsd
    // trex
    bool writeTrex = true;
    uint32_t trexDescIndex = 1;
    uint32_t trexDuration = 0;
    uint32_t trexSize = 0;
    uint32_t trexFlags = 0;
    // Raw boxes appended inside the trak and inside the stbl.
    std::vector<Bytes> extraTrakBoxes;
    std::vector<Bytes> extraStblBoxes;
    bool omitMdhd = false;
    bool omitStsd = false;
    // No empty stts/stsc/stco/stsz: extraStblBoxes brings the tables.
    bool omitSampleTables = false;
};

struct SampleSpec {
    Bytes data;
    uint32_t duration = 0;
    uint32_t flags = 0;         // 0x10000: not a key frame
    int32_t compositionOffset = 0;
};

// trun flags
constexpr uint32_t kTrunDataOffset = 0x1;
constexpr uint32_t kTrunFirstSampleFlags = 0x4;
constexpr uint32_t kTrunDuration = 0x100;
constexpr uint32_t kTrunSize = 0x200;
constexpr uint32_t kTrunFlags = 0x400;
constexpr uint32_t kTrunCompositionOffset = 0x800;
// tfhd flags
constexpr uint32_t kTfhdBaseDataOffset = 0x1;
constexpr uint32_t kTfhdDescIndex = 0x2;
constexpr uint32_t kTfhdDefaultDuration = 0x8;
constexpr uint32_t kTfhdDefaultSize = 0x10;
constexpr uint32_t kTfhdDefaultFlags = 0x20;
constexpr uint32_t kTfhdDefaultBaseIsMoof = 0x20000;
// sample flags
constexpr uint32_t kNonSync = 0x10000;
constexpr uint32_t kSyncFlags = 0x02000000;           // depends on no other sample
constexpr uint32_t kNonSyncFlags = 0x01010000;        // depends on others, not sync

struct RunSpec {
    uint32_t flags = kTrunDataOffset | kTrunDuration | kTrunSize | kTrunFlags;
    uint32_t firstSampleFlags = 0;
    std::vector<SampleSpec> samples;
    std::optional<uint32_t> sampleCountOverride;  // written instead of samples.size()
    std::optional<int32_t> dataOffsetOverride;    // written instead of the computed offset
    std::optional<uint8_t> versionOverride;       // default: 1 when an offset is negative, else 0
};

struct TrafSpec {
    uint32_t trackId = 1;
    uint32_t tfhdFlags = kTfhdBaseDataOffset;
    uint32_t sampleDescIndex = 1;
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlags = 0;
    bool writeTfdt = true;
    std::optional<uint64_t> baseMediaDecodeTime;  // default: the track's time so far
    std::vector<RunSpec> runs;
    std::optional<uint64_t> baseDataOffsetOverride;
    // Whole boxes after the tfdt (or tfhd) and after the runs.
    std::vector<Bytes> boxesBeforeRuns;
    std::vector<Bytes> boxesAfterRuns;
};

struct FragmentSpec {
    std::optional<uint32_t> sequenceNumber;  // default: 1, 2, 3, ...
    std::vector<TrafSpec> trafs;
    std::vector<Bytes> boxesBefore;   // top-level boxes before the moof (styp, sidx, ...)
    std::vector<Bytes> moofBoxes;     // inside the moof, after the mfhd
    bool largeSizes = false;          // 64-bit box sizes for the moof and its mdat
};

struct MetadataItem {
    std::string tag;  // four characters, e.g. "\xa9too"
    Bytes value;
};

class FragmentedFileBuilder {
public:
    std::string majorBrand = "isom";
    uint32_t movieTimescale = 1000;
    uint64_t movieDuration = 0;
    uint8_t mvhdVersion = 0;
    std::vector<TrackSpec> tracks;
    std::vector<FragmentSpec> fragments;
    // Per track ID: the decode time of the track's first fragment (default
    // 0); the fragments after it follow on from there.
    std::map<uint32_t, uint64_t> trackStartTimes;
    bool writeMvex = true;
    bool writeMoov = true;
    std::vector<MetadataItem> movieMetadata;  // udta/meta(hdlr, ilst) after the tracks
    bool movieMetaHandler = true;            // an hdlr inside that meta box
    std::optional<Bytes> xmp;                // XMP uuid box after moov
    std::vector<Bytes> extraMoovBoxes;       // raw boxes at the end of moov
    std::vector<Bytes> extraMvexBoxes;       // raw boxes at the start of mvex
    std::vector<Bytes> extraTopLevelBoxes;   // raw boxes at the end of the file
    std::vector<Bytes> leadingTopLevelBoxes; // raw boxes right after ftyp
    // Called on the finished bytes (e.g. to corrupt a size) before returning.
    std::function<void(Bytes&)> postProcess;

    TrackSpec& addVideoTrack(uint32_t trackId = 1, uint32_t timescale = 1000);
    TrackSpec& addAudioTrack(uint32_t trackId = 2, uint32_t timescale = 44100);
    // One fragment of one traf with one run of the given samples.
    FragmentSpec& addFragment(uint32_t trackId, const std::vector<SampleSpec>& samples,
                              uint32_t sampleDescIndex = 1);

    Bytes build() const;
    void writeTo(const std::string& path) const;

    // Offsets found while building, for tests that corrupt particular boxes.
    mutable size_t moovOffset = 0;
    mutable std::vector<size_t> moofOffsets;
    mutable std::vector<size_t> mdatOffsets;

private:
    void writeTrack(ByteWriter& w, const TrackSpec& t) const;
    void writeSampleEntry(ByteWriter& w, const TrackSpec& t, const SampleEntrySpec& e) const;
    void writeFragment(ByteWriter& w, const FragmentSpec& f, uint32_t sequence) const;
    uint32_t trexDuration(uint32_t trackId) const;
    mutable std::map<uint32_t, uint64_t> m_trackTimes;
};

// Samples of `count` frames: video key frame every `gop` frames (IDR first),
// each a length-prefixed unit; durations `duration`.
std::vector<SampleSpec> videoSamples(size_t count, uint32_t duration, size_t gop = 10,
                                     size_t firstIndex = 0);
std::vector<SampleSpec> audioSamples(size_t count, uint32_t duration, size_t size = 20);
// A video track whose description changes after its first fragment of five
// frames, so a split run writes two chunks.
void writeTwoChunkInput(std::string const& path);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);
// A fresh path under the build tree's test scratch directory.
std::string scratchPath(const std::string& name);
// scratchPath(name) with whatever an earlier run left there removed.
std::string freshScratchPath(const std::string& name);

}  // namespace testsupport
