/*
 * Builds fragmented MP4 files byte by byte for tests, with hand-made H.264 parameter sets, slices
 * and AAC configurations as sample payloads. ByteWriter writes big-endian fields and boxes whose
 * size is left as a placeholder and patched when the box is closed; BitWriter packs bit fields
 * MSB-first for codec headers. FragmentedFileBuilder::build writes ftyp, an optional moov built
 * from TrackSpecs, then each FragmentSpec as a moof followed by its mdat. Trun data offsets and
 * tfhd base offsets are patched only after the moof is closed, since the mdat position is unknown
 * until then. Decode times are carried per track across fragments. File helpers read, write and
 * place outputs in a per-process scratch directory.
 */
#include "tests/support/FragmentedFileBuilder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testsupport {

// Every multi-byte writer below is built from this one, high byte first, so all fields come out
// big-endian.
void ByteWriter::u8(uint32_t v) { m_data.push_back(static_cast<uint8_t>(v)); }
void ByteWriter::u16(uint32_t v) { u8(v >> 8); u8(v); }
void ByteWriter::u24(uint32_t v) { u8(v >> 16); u16(v); }
void ByteWriter::u32(uint32_t v) { u16(v >> 16); u16(v); }
void ByteWriter::u64(uint64_t v) { u32(static_cast<uint32_t>(v >> 32)); u32(static_cast<uint32_t>(v)); }

// Copies exactly four characters and ignores any terminator, so type must point at four or more
// readable bytes.
void ByteWriter::fourcc(const char* type) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(type[i]));
}

void ByteWriter::bytes(const Bytes& b) { m_data.insert(m_data.end(), b.begin(), b.end()); }

void ByteWriter::bytes(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    m_data.insert(m_data.end(), c, c + n);
}

void ByteWriter::zeros(size_t n) { m_data.insert(m_data.end(), n, 0); }

// Writes a zero size as a placeholder and returns where the box starts; endBox later fills in the
// size. Boxes must be closed inner first, because endBox measures up to the current end of the
// data.
size_t ByteWriter::beginBox(const char* type) {
    size_t start = m_data.size();
    u32(0);
    fourcc(type);
    return start;
}

// Version and 24-bit flags follow the header, so the returned start covers the full-box header as
// well.
size_t ByteWriter::beginFullBox(const char* type, uint8_t version, uint32_t flags) {
    size_t start = beginBox(type);
    u8(version);
    u24(flags);
    return start;
}

// Size field 1 marks the 64-bit form; the real size goes into the eight bytes after the type,
// which start zeroed.
size_t ByteWriter::beginLargeBox(const char* type) {
    size_t start = m_data.size();
    u32(1);
    fourcc(type);
    u64(0);
    return start;
}

// Size counts the whole box from its start, header included, up to the current end of the data.
void ByteWriter::endBox(size_t start) {
    // The placeholder tells the two forms apart: 1 opens a 64-bit size.
    bool const large = m_data.at(start + 3) == 1;
    if (large)
        patchU64(start + 8, m_data.size() - start);
    else
        patchU32(start, static_cast<uint32_t>(m_data.size() - start));
}

// Overwrites four bytes in place, big-endian; at() throws if the offset runs past the written
// data.
void ByteWriter::patchU32(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_data.at(offset + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void ByteWriter::patchU64(size_t offset, uint64_t v) {
    patchU32(offset, static_cast<uint32_t>(v >> 32));
    patchU32(offset + 4, static_cast<uint32_t>(v));
}

// Builds a standalone box, sized with the same placeholder-and-patch path used inside larger
// writers.
Bytes makeBox(const char* type, const Bytes& payload) {
    ByteWriter w;
    size_t b = w.beginBox(type);
    w.bytes(payload);
    w.endBox(b);
    return w.data();
}

Bytes makeFullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
    ByteWriter w;
    size_t b = w.beginFullBox(type, version, flags);
    w.bytes(payload);
    w.endBox(b);
    return w.data();
}

// m_used counts the bits already used in the last byte; at zero a fresh byte is appended, so the
// next bit lands in its top position.
void BitWriter::bit(uint32_t b) {
    if (m_used == 0) m_out.push_back(0);
    if (b) m_out.back() |= static_cast<uint8_t>(0x80 >> m_used);
    m_used = (m_used + 1) % 8;
}

// Writes the low n bits of v, most significant first.
void BitWriter::bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
}

// Exp-Golomb code: len zero bits, then v+1 in len+1 bits. For v = 3, x = 4 (binary 100), len = 2,
// giving 00100. The 64-bit x keeps v + 1 from overflowing when v is the largest 32-bit value.
void BitWriter::ue(uint32_t v) {
    uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>((x >> i) & 1));
}

// Signed mapping: positive v goes to 2v-1 and zero or negative v to -2v, so 1 becomes 1, -1
// becomes 2 and 0 becomes 0. The 64-bit product keeps -2v from overflowing for the most negative
// input.
void BitWriter::se(int32_t v) { ue(v <= 0 ? static_cast<uint32_t>(-2 * int64_t(v)) : static_cast<uint32_t>(2 * v - 1)); }

// A stop bit, then zeros up to the byte boundary, as RBSP trailing bits require.
void BitWriter::trailing() {
    bit(1);
    while (m_used != 0) bit(0);
}

// Unlike trailing(), writes no stop bit; it does nothing when already aligned.
void BitWriter::byteAlign() {
    while (m_used != 0) bit(0);
}

namespace {


// Only grows the unit; a unit already longer than totalBytes is left as it is.
void padTo(Bytes& unit, size_t totalBytes, uint8_t fill) {
    while (unit.size() < totalBytes) unit.push_back(fill);
}

}  // namespace

namespace h264 {

// The first byte is the NAL header, so the profile lands at byte 1 and the constraint flags at
// byte 2, where avcC later reads them. Width and height are rounded up to whole 16-pixel
// macroblocks, minus one: width 1280 gives 79, height 720 gives 44.
Bytes sps(uint16_t width, uint16_t height, uint8_t profile) {
    BitWriter b;
    b.bits(0x67, 8);
    b.bits(profile, 8);
    // Baseline (66) gets the constraint flags 0xC0; every other profile gets none.
    b.bits(profile == 66 ? 0xC0 : 0x00, 8);
    b.bits(30, 8);  // level 3.0
    b.ue(0);        // seq_parameter_set_id
    // Only these high profiles carry the chroma and bit-depth fields; avcC adds matching trailing
    // bytes for the same two profiles.
    if (profile == 100 || profile == 110) {
        b.ue(1);    // chroma_format_idc 4:2:0
        b.ue(0);    // bit_depth_luma_minus8
        b.ue(0);    // bit_depth_chroma_minus8
        b.bit(0);   // qpprime_y_zero_transform_bypass_flag
        b.bit(0);   // seq_scaling_matrix_present_flag
    }
    b.ue(0);        // log2_max_frame_num_minus4
    b.ue(2);        // pic_order_cnt_type
    b.ue(1);        // max_num_ref_frames
    b.bit(0);       // gaps_in_frame_num_value_allowed_flag
    b.ue(static_cast<uint32_t>((width + 15) / 16 - 1));
    b.ue(static_cast<uint32_t>((height + 15) / 16 - 1));
    b.bit(1);       // frame_mbs_only_flag
    b.bit(1);       // direct_8x8_inference_flag
    b.bit(0);       // frame_cropping_flag
    b.bit(0);       // vui_parameters_present_flag
    b.trailing();
    return b.take();
}

Bytes pps() {
    BitWriter b;
    b.bits(0x68, 8);
    b.ue(0);   // pic_parameter_set_id
    b.ue(0);   // seq_parameter_set_id
    b.bit(0);  // entropy_coding_mode_flag
    b.bit(0);  // bottom_field_pic_order_in_frame_present_flag
    b.ue(0);   // num_slice_groups_minus1
    b.ue(0);   // num_ref_idx_l0_default_active_minus1
    b.ue(0);   // num_ref_idx_l1_default_active_minus1
    b.bit(0);  // weighted_pred_flag
    b.bits(0, 2);
    b.se(0);   // pic_init_qp_minus26
    b.se(0);   // pic_init_qs_minus26
    b.se(0);   // chroma_qp_index_offset
    b.bit(1);  // deblocking_filter_control_present_flag
    b.bit(0);  // constrained_intra_pred_flag
    b.bit(0);  // redundant_pic_cnt_present_flag
    b.trailing();
    return b.take();
}

// The payload length is a single byte, so the size is written modulo 256. The final 0x80 is the
// RBSP stop bit.
Bytes sei(size_t payloadBytes) {
    // user_data_unregistered-like filler: type 5, size, payload, trailing bits
    Bytes u{0x06, 0x05, static_cast<uint8_t>(payloadBytes)};
    for (size_t i = 0; i < payloadBytes; ++i) u.push_back(static_cast<uint8_t>(0x10 + i));
    u.push_back(0x80);
    return u;
}

// Writes a minimal slice header, then pads with 0xA5 to the requested NAL unit size so samples can
// be given distinct lengths.
static Bytes slice(uint8_t header, uint32_t sliceType, size_t totalBytes) {
    BitWriter b;
    b.bits(header, 8);
    b.ue(0);          // first_mb_in_slice
    b.ue(sliceType);  // slice_type
    b.ue(0);          // pic_parameter_set_id
    b.bits(0x5A5, 11);
    b.trailing();
    Bytes u = b.take();
    padTo(u, totalBytes, 0xA5);
    return u;
}

Bytes idrSlice(size_t totalBytes) { return slice(0x65, 7, totalBytes); }

// B slice types 1 and 6 get a header with nal_ref_idc 0 (0x01); the others get a reference header
// (0x41).
Bytes nonIdrSlice(uint32_t sliceType, size_t totalBytes) {
    bool b = sliceType == 1 || sliceType == 6;
    return slice(b ? 0x01 : 0x41, sliceType, totalBytes);
}

// Each unit is preceded by a four-byte start code.
Bytes annexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Every unit gets a big-endian length field of lengthSize bytes: a 24-byte unit with lengthSize 4
// gets 00 00 00 18. The output is sized once up front and filled by position.
Bytes lengthPrefixed(const std::vector<Bytes>& units, int lengthSize) {
    size_t total = 0;
    for (const Bytes& u : units) total += static_cast<size_t>(lengthSize) + u.size();
    Bytes out(total);
    size_t at = 0;
    for (const Bytes& u : units) {
        for (int i = lengthSize - 1; i >= 0; --i) out[at++] = static_cast<uint8_t>(u.size() >> (8 * i));
        std::copy(u.begin(), u.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += u.size();
    }
    return out;
}

// Builds the decoder configuration record from freshly generated SPS and PPS, so the profile and
// constraint bytes agree with the parameter set they describe.
Bytes avcC(uint8_t profile, int lengthSize, uint16_t width, uint16_t height) {
    Bytes s = sps(width, height, profile);
    Bytes p = pps();
    ByteWriter w;
    w.u8(1);
    w.u8(profile);
    w.u8(s[2]);
    w.u8(30);
    // The low two bits hold lengthSize minus one under six set reserved bits: lengthSize 4 gives
    // 0xFF.
    w.u8(0xFC | static_cast<uint32_t>(lengthSize - 1));
    // Reserved high bits plus an SPS count of one.
    w.u8(0xE1);
    w.u16(static_cast<uint32_t>(s.size()));
    w.bytes(s);
    w.u8(1);
    w.u16(static_cast<uint32_t>(p.size()));
    w.bytes(p);
    // These trailing fields are written only for the profiles whose SPS carries chroma fields.
    if (profile == 100 || profile == 110) {
        w.u8(0xFC | 1);  // chroma_format 4:2:0
        w.u8(0xF8);      // bit_depth_luma_minus8
        w.u8(0xF8);      // bit_depth_chroma_minus8
        w.u8(0);         // no SPS extensions
    }
    return w.data();
}

}  // namespace h264

namespace {
// Writes the 4-bit table index of a listed rate: 44100 gives index 4. Any unlisted rate writes the
// escape index 15, followed by the rate in 24 bits.
void frequency(BitWriter& b, uint32_t sampleRate) {
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000, 7350};
    uint32_t index = 15;
    for (uint32_t i = 0; i < 13; ++i)
        if (rates[i] == sampleRate) index = i;
    b.bits(index, 4);
    if (index == 15) b.bits(sampleRate, 24);
}
}  // namespace

// Writes the object type in 5 bits, the rate, the channel configuration in 4 bits, then three zero
// bits.
Bytes aacConfig(uint32_t sampleRate, uint32_t channels, uint32_t objectType) {
    BitWriter b;
    b.bits(objectType, 5);
    frequency(b, sampleRate);
    b.bits(channels, 4);
    b.bits(0, 3);
    return b.take();
}

// Explicit signalling starts with the SBR or PS object type, gives both rates and ends with the
// underlying LC type. The other form is a plain LC config followed by a backward-compatible
// extension that names the SBR type and the extension rate, with a further marker and flag when ps
// is set.
Bytes heAacConfig(uint32_t coreRate, uint32_t channels, uint32_t sbrRate, bool ps, Signalling signalling) {
    BitWriter b;
    if (signalling == Signalling::Explicit) {
        b.bits(ps ? 29 : 5, 5);
        frequency(b, coreRate);
        b.bits(channels, 4);
        frequency(b, sbrRate);
        b.bits(2, 5);
        b.bits(0, 3);
    } else {
        b.bits(2, 5);
        frequency(b, coreRate);
        b.bits(channels, 4);
        b.bits(0, 3);
        b.bits(0x2B7, 11);
        b.bits(5, 5);
        b.bit(1);
        frequency(b, sbrRate);
        if (ps) {
            b.bits(0x548, 11);
            b.bit(1);
        }
    }
    return b.take();
}

// The returned reference points into tracks, so callers can adjust the new track's fields after
// adding it.
TrackSpec& FragmentedFileBuilder::addVideoTrack(uint32_t trackId, uint32_t timescale) {
    TrackSpec t;
    t.trackId = trackId;
    t.kind = TrackKind::Video;
    t.timescale = timescale;
    tracks.push_back(t);
    return tracks.back();
}

// Audio tracks start with an mp4a description whose rate equals the timescale, unit volume and
// zero width and height.
TrackSpec& FragmentedFileBuilder::addAudioTrack(uint32_t trackId, uint32_t timescale) {
    TrackSpec t;
    t.trackId = trackId;
    t.kind = TrackKind::Audio;
    t.timescale = timescale;
    t.volume = 0x100;
    t.width = 0;
    t.height = 0;
    SampleEntrySpec e;
    e.type = "mp4a";
    e.sampleRate = timescale;
    t.descriptions.push_back(e);
    tracks.push_back(t);
    return tracks.back();
}

// Builds a single-traf, single-run fragment whose tfhd carries an explicit base data offset and a
// description index. The offset itself is patched later by writeFragment.
FragmentSpec& FragmentedFileBuilder::addFragment(uint32_t trackId, const std::vector<SampleSpec>& samples,
                                                 uint32_t sampleDescIndex) {
    FragmentSpec f;
    TrafSpec t;
    t.trackId = trackId;
    t.tfhdFlags = kTfhdBaseDataOffset | kTfhdDescIndex;
    t.sampleDescIndex = sampleDescIndex;
    RunSpec r;
    r.samples = samples;
    t.runs.push_back(r);
    f.trafs.push_back(t);
    fragments.push_back(f);
    return fragments.back();
}

namespace {

// Always uses the four-byte size form: the first three bytes carry continuation bits and seven
// size bits each. A size of 20 gives 80 80 80 14. The largest size that fits is 2^28 - 1.
void writeDescriptorHeader(ByteWriter& w, uint8_t tag, uint32_t size) {
    w.u8(tag);
    w.u8(0x80 | ((size >> 21) & 0x7F));
    w.u8(0x80 | ((size >> 14) & 0x7F));
    w.u8(0x80 | ((size >> 7) & 0x7F));
    w.u8(size & 0x7F);
}

const char* defaultHandler(TrackKind k) {
    switch (k) {
        case TrackKind::Video: return "vide";
        case TrackKind::Audio: return "soun";
        default: return "data";
    }
}

// Audio gets mp4a and data gets amf0; video keeps the type that a default SampleEntrySpec carries.
SampleEntrySpec defaultEntry(TrackKind k) {
    SampleEntrySpec e;
    if (k == TrackKind::Audio) e.type = "mp4a";
    if (k == TrackKind::Data) e.type = "amf0";
    return e;
}

}  // namespace

// Writes six reserved bytes and data reference index 1. A rawPayload then replaces the whole
// type-specific body. Other kinds write nothing more.
void FragmentedFileBuilder::writeSampleEntry(ByteWriter& w, const TrackSpec& t, const SampleEntrySpec& e) const {
    size_t box = w.beginBox(e.type.c_str());
    w.zeros(6);
    w.u16(1);  // data_reference_index
    if (e.rawPayload) {
        w.bytes(*e.rawPayload);
        w.endBox(box);
        return;
    }
    bool video = t.kind == TrackKind::Video;
    bool audio = t.kind == TrackKind::Audio;
    if (video) {
        w.u16(0);
        w.u16(0);
        w.zeros(12);
        w.u16(e.width);
        w.u16(e.height);
        // Horizontal and vertical resolution, 72 in 16.16 fixed point.
        w.u32(0x480000);
        w.u32(0x480000);
        w.u32(0);
        w.u16(1);  // frame_count
        // Compressor name as a 32-byte field: a length byte, then the text, then zero padding.
        Bytes name(32, 0);
        const char* text = "TestCompressor";
        name[0] = static_cast<uint8_t>(std::strlen(text));
        std::memcpy(&name[1], text, std::strlen(text));
        w.bytes(name);
        // Depth 0x18, then pre_defined -1.
        w.u16(0x18);
        w.u16(0xFFFF);
        for (Bytes const& child : e.childrenBefore) w.bytes(child);
        if (!e.noAvcC) {
            // Without an explicit record, the generator's default configuration is used.
            Bytes rec = e.avcC ? *e.avcC : h264::avcC();
            size_t c = w.beginBox("avcC");
            w.bytes(rec);
            w.endBox(c);
        }
        for (Bytes const& child : e.childrenAfter) w.bytes(child);
    } else if (audio) {
        w.u16(e.audioVersion);
        w.u16(0);
        w.u32(0);
        w.u16(e.channels);
        w.u16(e.sampleSize);
        w.u16(0);
        w.u16(0);
        // The rate sits in the high 16 bits, as the 16.16 field expects.
        w.u32(e.sampleRate << 16);
        // Version 1 entries carry 16 extra bytes, written here as zeros.
        if (e.audioVersion == 1) w.zeros(16);
        for (Bytes const& child : e.childrenBefore) w.bytes(child);
        if (!e.noEsds) {
            Bytes asc = e.audioSpecificConfig ? *e.audioSpecificConfig : aacConfig(e.sampleRate, e.channels);
            size_t esds = w.beginFullBox("esds", 0, 0);
            uint32_t dsiSize = static_cast<uint32_t>(asc.size());
            // The 13 fixed DecoderConfigDescriptor bytes (object type, stream byte, 3-byte buffer
            // size, two 4-byte bitrates), plus a 5-byte specific-info header and the config
            // itself.
            uint32_t dcdSize = 13 + 5 + dsiSize;
            // Optional ES fields per flag: 0x80 adds a 2-byte dependency ID, 0x40 adds a length
            // byte plus three characters, 0x20 adds a 2-byte ID. These sizes must match the bytes
            // written below.
            uint32_t optional = (e.esFlags & 0x80 ? 2 : 0) + (e.esFlags & 0x40 ? 4 : 0) + (e.esFlags & 0x20 ? 2 : 0);
            // ES_ID and flags (3), the optional fields, the decoder config with its 5-byte header,
            // and the SL config (5-byte header plus one byte). A 2-byte config with no flags gives
            // dcdSize 20 and esSize 34.
            uint32_t esSize = 3 + optional + 5 + dcdSize + 5 + 1;
            writeDescriptorHeader(w, 3, esSize);
            w.u16(t.trackId);
            w.u8(e.esFlags);
            if (e.esFlags & 0x80) w.u16(7);
            if (e.esFlags & 0x40) {
                w.u8(3);
                w.bytes(Bytes{'a', 'b', 'c'});
            }
            if (e.esFlags & 0x20) w.u16(9);
            writeDescriptorHeader(w, 4, dcdSize);
            // Object type indication 0x40, followed by the caller's stream-type byte.
            w.u8(0x40);
            w.u8(e.streamTypeByte);
            w.u24(0);
            w.u32(128000);
            w.u32(128000);
            writeDescriptorHeader(w, 5, dsiSize);
            w.bytes(asc);
            // SL config descriptor with predefined value 2.
            writeDescriptorHeader(w, 6, 1);
            w.u8(2);
            w.endBox(esds);
        }
        for (Bytes const& child : e.childrenAfter) w.bytes(child);
    }
    w.endBox(box);
}

// Writes a complete trak in the order tkhd, optional edts, mdia (mdhd, hdlr, minf), then caller
// extras. Version 1 uses 64-bit times and durations, and version 0 truncates the duration to 32
// bits.
void FragmentedFileBuilder::writeTrack(ByteWriter& w, const TrackSpec& t) const {
    size_t trak = w.beginBox("trak");

    size_t tkhd = w.beginFullBox("tkhd", t.tkhdVersion, t.tkhdFlags);
    if (t.tkhdVersion == 1) {
        w.u64(0);
        w.u64(0);
        w.u32(t.trackId);
        w.u32(0);
        w.u64(t.tkhdDuration);
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(t.trackId);
        w.u32(0);
        w.u32(static_cast<uint32_t>(t.tkhdDuration));
    }
    w.zeros(8);
    w.u16(0);
    w.u16(0);
    w.u16(t.volume);
    w.u16(0);
    for (int v : t.matrix) w.u32(static_cast<uint32_t>(v));
    // Width and height are 16.16 fixed point, so only the integer part is set.
    w.u32(t.width << 16);
    w.u32(t.height << 16);
    w.endBox(tkhd);

    if (!t.edits.empty()) {
        size_t edts = w.beginBox("edts");
        size_t elst = w.beginFullBox("elst", t.elstVersion, 0);
        w.u32(static_cast<uint32_t>(t.edits.size()));
        for (const EditSpec& e : t.edits) {
            if (t.elstVersion == 1) {
                w.u64(e.segmentDuration);
                w.u64(static_cast<uint64_t>(e.mediaTime));
            } else {
                w.u32(static_cast<uint32_t>(e.segmentDuration));
                w.u32(static_cast<uint32_t>(e.mediaTime));
            }
            w.u16(static_cast<uint16_t>(e.rateInteger));
            w.u16(static_cast<uint16_t>(e.rateFraction));
        }
        // The reserve is placed inside elst after the entries, as a skip box, so elst's size
        // covers it.
        if (t.elstReserve > 0) {
            size_t skip = w.beginBox("skip");
            w.zeros(t.elstReserve);
            w.endBox(skip);
        }
        w.endBox(elst);
        w.endBox(edts);
    }

    size_t mdia = w.beginBox("mdia");
    if (!t.omitMdhd) {
        size_t mdhd = w.beginFullBox("mdhd", t.mdhdVersion, 0);
        if (t.mdhdVersion == 1) {
            w.u64(0);
            w.u64(0);
            w.u32(t.timescale);
            w.u64(t.mdhdDuration);
        } else {
            w.u32(0);
            w.u32(0);
            w.u32(t.timescale);
            w.u32(static_cast<uint32_t>(t.mdhdDuration));
        }
        w.u16(t.language);
        w.u16(0);
        w.endBox(mdhd);
    }
    size_t hdlr = w.beginFullBox("hdlr", 0, 0);
    w.u32(0);
    // A four-character handler, then 12 reserved bytes and a NUL-terminated name.
    w.fourcc(t.handlerType.empty() ? defaultHandler(t.kind) : t.handlerType.c_str());
    w.zeros(12);
    w.bytes(t.handlerName.data(), t.handlerName.size());
    w.u8(0);
    w.endBox(hdlr);

    size_t minf = w.beginBox("minf");
    // The media header follows the kind: vmhd (flags 1) for video, smhd for audio, and an empty
    // nmhd otherwise.
    if (t.kind == TrackKind::Video) {
        size_t vmhd = w.beginFullBox("vmhd", 0, 1);
        w.zeros(8);
        w.endBox(vmhd);
    } else if (t.kind == TrackKind::Audio) {
        size_t smhd = w.beginFullBox("smhd", 0, 0);
        w.zeros(4);
        w.endBox(smhd);
    } else {
        size_t nmhd = w.beginFullBox("nmhd", 0, 0);
        w.endBox(nmhd);
    }
    size_t dinf = w.beginBox("dinf");
    size_t dref = w.beginFullBox("dref", 0, 0);
    w.u32(1);
    // Flag 1 marks the media data as being in this same file, so the url box carries no location.
    size_t url = w.beginFullBox("url ", 0, 1);
    w.endBox(url);
    w.endBox(dref);
    w.endBox(dinf);

    size_t stbl = w.beginBox("stbl");
    if (!t.omitStsd) {
        std::vector<SampleEntrySpec> entries = t.descriptions;
        // With no descriptions given, a single default entry for the track's kind is written.
        if (entries.empty()) entries.push_back(defaultEntry(t.kind));
        size_t stsd = w.beginFullBox("stsd", 0, 0);
        w.u32(static_cast<uint32_t>(entries.size()));
        for (const SampleEntrySpec& e : entries) writeSampleEntry(w, t, e);
        if (t.stsdReserve > 0) {
            size_t skip = w.beginBox("skip");
            w.zeros(t.stsdReserve);
            w.endBox(skip);
        }
        w.endBox(stsd);
    }
    // The tables hold zero entries because all samples are described by the movie fragments.
    if (!t.omitSampleTables) {
        for (const char* table : {"stts", "stsc", "stco"}) {
            size_t b = w.beginFullBox(table, 0, 0);
            w.u32(0);
            w.endBox(b);
        }
        size_t stsz = w.beginFullBox("stsz", 0, 0);
        w.u32(0);
        w.u32(0);
        w.endBox(stsz);
    }
    for (const Bytes& extra : t.extraStblBoxes) w.bytes(extra);
    w.endBox(stbl);
    w.endBox(minf);
    w.endBox(mdia);

    for (const Bytes& extra : t.extraTrakBoxes) w.bytes(extra);
    w.endBox(trak);
}

// Writes an optional prefix, then moof and its mdat. Offset fields are written as zeros and their
// positions recorded, then patched once the mdat's position is known. dataPos tracks each sample's
// position within the mdat payload, in the same traf, run and sample order used to fill the mdat,
// so the two must keep the same order. The offset lists are members updated from a const method.
void FragmentedFileBuilder::writeFragment(ByteWriter& w, const FragmentSpec& f, uint32_t sequence) const {
    struct Patch {
        size_t at;
        bool is64;
        size_t dataPos;     // sample data position inside the mdat payload
        size_t trafIndex;
    };
    std::vector<Patch> basePatches;   // tfhd base data offsets
    std::vector<Patch> offsetPatches; // trun data offsets
    std::vector<size_t> trafDataStart;
    std::vector<size_t> trafDataEnd;

    for (const Bytes& box : f.boxesBefore) w.bytes(box);
    size_t moofStart = w.size();
    moofOffsets.push_back(moofStart);
    size_t moof = f.largeSizes ? w.beginLargeBox("moof") : w.beginBox("moof");
    size_t mfhd = w.beginFullBox("mfhd", 0, 0);
    // Sequence numbers follow fragment order unless the spec fixes one.
    w.u32(f.sequenceNumber ? *f.sequenceNumber : sequence);
    w.endBox(mfhd);
    for (const Bytes& box : f.moofBoxes) w.bytes(box);

    size_t dataPos = 0;
    for (size_t ti = 0; ti < f.trafs.size(); ++ti) {
        const TrafSpec& t = f.trafs[ti];
        trafDataStart.push_back(dataPos);
        size_t traf = w.beginBox("traf");
        size_t tfhd = w.beginFullBox("tfhd", 0, t.tfhdFlags);
        w.u32(t.trackId);
        if (t.tfhdFlags & kTfhdBaseDataOffset) {
            // The 64-bit base is left zero here and patched after the moof is closed.
            basePatches.push_back({w.size(), true, 0, ti});
            w.u64(0);
        }
        if (t.tfhdFlags & kTfhdDescIndex) w.u32(t.sampleDescIndex);
        if (t.tfhdFlags & kTfhdDefaultDuration) w.u32(t.defaultDuration);
        if (t.tfhdFlags & kTfhdDefaultSize) w.u32(t.defaultSize);
        if (t.tfhdFlags & kTfhdDefaultFlags) w.u32(t.defaultFlags);
        w.endBox(tfhd);
        if (t.writeTfdt) {
            size_t tfdt = w.beginFullBox("tfdt", 1, 0);
            // Written before this fragment's durations are added, so it gives the decode time of
            // the first sample. Five 40-tick samples starting at 0 make the next fragment's tfdt
            // 200.
            w.u64(t.baseMediaDecodeTime ? *t.baseMediaDecodeTime : m_trackTimes[t.trackId]);
            w.endBox(tfdt);
        }
        for (const Bytes& box : t.boxesBeforeRuns) w.bytes(box);
        for (const RunSpec& r : t.runs) {
            bool negative = false;
            for (const SampleSpec& s : r.samples) negative |= s.compositionOffset < 0;
            // Version 1 is chosen when any composition offset is negative, unless an override
            // forces a version.
            size_t trun = w.beginFullBox("trun", r.versionOverride ? *r.versionOverride : negative ? 1 : 0, r.flags);
            w.u32(r.sampleCountOverride ? *r.sampleCountOverride : static_cast<uint32_t>(r.samples.size()));
            if (r.flags & kTrunDataOffset) {
                // An override writes a fixed value that is never patched; otherwise a zero
                // placeholder is recorded for patching.
                if (r.dataOffsetOverride)
                    w.u32(static_cast<uint32_t>(*r.dataOffsetOverride));
                else
                    offsetPatches.push_back({w.size(), false, dataPos, ti});
                if (!r.dataOffsetOverride) w.u32(0);
            }
            if (r.flags & kTrunFirstSampleFlags) w.u32(r.firstSampleFlags);
            for (const SampleSpec& s : r.samples) {
                // Advances the decode time by the duration a reader would use: the sample's own,
                // else the tfhd default, else the track's trex value.
                m_trackTimes[t.trackId] += (r.flags & kTrunDuration) ? s.duration
                                           : (t.tfhdFlags & kTfhdDefaultDuration) ? t.defaultDuration
                                                                                   : trexDuration(t.trackId);
                if (r.flags & kTrunDuration) w.u32(s.duration);
                if (r.flags & kTrunSize) w.u32(static_cast<uint32_t>(s.data.size()));
                if (r.flags & kTrunFlags) w.u32(s.flags);
                if (r.flags & kTrunCompositionOffset) w.u32(static_cast<uint32_t>(s.compositionOffset));
                dataPos += s.data.size();
            }
            w.endBox(trun);
        }
        for (const Bytes& box : t.boxesAfterRuns) w.bytes(box);
        w.endBox(traf);
        trafDataEnd.push_back(dataPos);
    }
    w.endBox(moof);

    size_t mdatStart = w.size();
    mdatOffsets.push_back(mdatStart);
    // The mdat header is 16 bytes in the large form and 8 otherwise.
    size_t payloadStart = mdatStart + (f.largeSizes ? 16 : 8);

    // The base each traf's data offsets are relative to, as a reader derives it.
    auto baseOf = [&](size_t ti) -> uint64_t {
        const TrafSpec& t = f.trafs[ti];
        if (t.tfhdFlags & kTfhdBaseDataOffset)
            return t.baseDataOffsetOverride ? *t.baseDataOffsetOverride : moofStart;
        // Without an explicit base, the first traf and any traf with default-base-is-moof use the
        // moof start. A later traf starts where the previous traf's data ended.
        if ((t.tfhdFlags & kTfhdDefaultBaseIsMoof) || ti == 0) return moofStart;
        return payloadStart + trafDataEnd[ti - 1];
    };
    for (const Patch& p : basePatches) w.patchU64(p.at, baseOf(p.trafIndex));
    // offset = payload position of the run - base. With the moof at 1000 and 200 bytes long,
    // payloadStart is 1208, so the first run of a moof-based traf gets 208. Because this is
    // computed from baseOf, an overridden base still resolves to the real data position.
    for (const Patch& p : offsetPatches)
        w.patchU32(p.at, static_cast<uint32_t>(static_cast<int64_t>(payloadStart + p.dataPos) -
                                               static_cast<int64_t>(baseOf(p.trafIndex))));

    size_t mdat = f.largeSizes ? w.beginLargeBox("mdat") : w.beginBox("mdat");
    for (const TrafSpec& t : f.trafs)
        for (const RunSpec& r : t.runs)
            for (const SampleSpec& s : r.samples) w.bytes(s.data);
    w.endBox(mdat);
}

// Returns the first track with this ID, or 0 if there is none.
uint32_t FragmentedFileBuilder::trexDuration(uint32_t trackId) const {
    for (const TrackSpec& t : tracks)
        if (t.trackId == trackId) return t.trexDuration;
    return 0;
}

// Resets the decode-time counters and offset lists first, so repeated builds give the same bytes
// and fresh offsets.
Bytes FragmentedFileBuilder::build() const {
    m_trackTimes = trackStartTimes;
    moofOffsets.clear();
    mdatOffsets.clear();
    ByteWriter w;
    size_t ftyp = w.beginBox("ftyp");
    w.fourcc(majorBrand.c_str());
    // Minor version 512, followed by a fixed list of compatible brands.
    w.u32(512);
    w.fourcc("isom");
    w.fourcc("iso2");
    w.fourcc("avc1");
    w.fourcc("mp41");
    w.endBox(ftyp);
    for (const Bytes& extra : leadingTopLevelBoxes) w.bytes(extra);

    if (writeMoov) {
        moovOffset = w.size();
        size_t moov = w.beginBox("moov");
        size_t mvhd = w.beginFullBox("mvhd", mvhdVersion, 0);
        if (mvhdVersion == 1) {
            w.u64(0);
            w.u64(0);
            w.u32(movieTimescale);
            w.u64(movieDuration);
        } else {
            w.u32(0);
            w.u32(0);
            w.u32(movieTimescale);
            w.u32(static_cast<uint32_t>(movieDuration));
        }
        // Rate 1.0 and volume 1.0 in fixed point, then the identity matrix.
        w.u32(0x10000);
        w.u16(0x100);
        w.zeros(10);
        const uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
        for (uint32_t v : matrix) w.u32(v);
        w.zeros(24);
        uint32_t next = 1;
        // The next track ID is one past the largest ID, and never below 1: tracks 1 and 3 give 4.
        for (const TrackSpec& t : tracks) next = std::max(next, t.trackId + 1);
        w.u32(next);
        w.endBox(mvhd);

        for (const TrackSpec& t : tracks) writeTrack(w, t);

        if (writeMvex) {
            size_t mvex = w.beginBox("mvex");
            for (const Bytes& box : extraMvexBoxes) w.bytes(box);
            for (const TrackSpec& t : tracks) {
                // Tracks can opt out of trex, leaving their fragments to rely on tfhd or trun
                // values.
                if (!t.writeTrex) continue;
                size_t trex = w.beginFullBox("trex", 0, 0);
                w.u32(t.trackId);
                w.u32(t.trexDescIndex);
                w.u32(t.trexDuration);
                w.u32(t.trexSize);
                w.u32(t.trexFlags);
                w.endBox(trex);
            }
            w.endBox(mvex);
        }

        if (!movieMetadata.empty() || movieMetaHandler) {
            size_t udta = w.beginBox("udta");
            size_t meta = w.beginFullBox("meta", 0, 0);
            if (movieMetaHandler) {
                size_t hdlr = w.beginFullBox("hdlr", 0, 0);
                w.u32(0);
                w.fourcc("mdir");
                w.fourcc("appl");
                w.zeros(8);
                w.u8(0);
                w.endBox(hdlr);
            }
            if (!movieMetadata.empty()) {
                size_t ilst = w.beginBox("ilst");
                // Each item is a tag box holding a data box with type flag 1, a zero four-byte
                // locale field, then the value bytes.
                for (const MetadataItem& item : movieMetadata) {
                    size_t it = w.beginBox(item.tag.c_str());
                    size_t data = w.beginFullBox("data", 0, 1);
                    w.u32(0);
                    w.bytes(item.value);
                    w.endBox(data);
                    w.endBox(it);
                }
                w.endBox(ilst);
            }
            w.endBox(meta);
            w.endBox(udta);
        }
        for (const Bytes& extra : extraMoovBoxes) w.bytes(extra);
        w.endBox(moov);
    }

    if (xmp) {
        static const uint8_t kXmpId[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                           0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
        size_t uuid = w.beginBox("uuid");
        w.bytes(kXmpId, 16);
        w.bytes(*xmp);
        w.endBox(uuid);
    }

    uint32_t sequence = 1;
    // Sequence numbers start at 1 and advance by one for each fragment.
    for (const FragmentSpec& f : fragments) writeFragment(w, f, sequence++);
    for (const Bytes& extra : extraTopLevelBoxes) w.bytes(extra);

    Bytes out = w.data();
    // postProcess runs on the finished bytes, after moofOffsets and mdatOffsets were recorded, so
    // those offsets describe the layout before any change it makes.
    if (postProcess) postProcess(out);
    return out;
}

void FragmentedFileBuilder::writeTo(const std::string& path) const { writeFile(path, build()); }

// Indices continue from firstIndex, so the keyframe pattern and the varying sizes carry across
// calls. With gop 5 and firstIndex 5, sample 5 is a keyframe. A gop of 0 makes only index 0 a
// keyframe. Key samples are 24 to 30 bytes of IDR slice and others 12 to 16, before the length
// prefix.
std::vector<SampleSpec> videoSamples(size_t count, uint32_t duration, size_t gop, size_t firstIndex) {
    std::vector<SampleSpec> out;
    for (size_t i = firstIndex; i < firstIndex + count; ++i) {
        SampleSpec s;
        bool key = gop == 0 ? i == 0 : i % gop == 0;
        Bytes unit = key ? h264::idrSlice(24 + i % 7) : h264::nonIdrSlice(0, 12 + i % 5);
        s.data = h264::lengthPrefixed({unit});
        s.duration = duration;
        s.flags = key ? kSyncFlags : kNonSyncFlags;
        out.push_back(s);
    }
    return out;
}

// Each sample is filled with one repeated byte, 0x21 + i % 50, so neighbouring samples differ. All
// are marked sync.
std::vector<SampleSpec> audioSamples(size_t count, uint32_t duration, size_t size) {
    std::vector<SampleSpec> out;
    for (size_t i = 0; i < count; ++i) {
        SampleSpec s;
        s.data.assign(size, static_cast<uint8_t>(0x21 + i % 50));
        s.duration = duration;
        s.flags = kSyncFlags;
        out.push_back(s);
    }
    return out;
}

// Throws if the file cannot be opened; otherwise returns its entire contents.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates any existing file, and throws if the file cannot be opened.
void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Puts each test process in its own directory named by its process ID, under the build directory.
// mkdir results are not checked, so an existing directory is reused.
std::string scratchPath(const std::string& name) {
    std::string dir = std::string(UNFRAG_BINARY_DIR) + "/test-scratch";
    ::mkdir(dir.c_str(), 0755);
    dir += "/" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// Removes any leftover file at the path, so the caller starts with no file there.
std::string freshScratchPath(const std::string& name) {
    std::string path = scratchPath(name);
    ::unlink(path.c_str());
    return path;
}

// One video track with two sample descriptions, and two five-sample fragments of 40-tick samples
// that each start with a keyframe. The first fragment uses description 1 and the second uses
// description 2.
void writeTwoChunkInput(std::string const& path) {
    FragmentedFileBuilder b;
    TrackSpec& video = b.addVideoTrack(1, 1000);
    video.descriptions = {SampleEntrySpec{}, SampleEntrySpec{}};
    b.addFragment(1, videoSamples(5, 40, 5, 0), 1);
    b.addFragment(1, videoSamples(5, 40, 5, 5), 2);
    b.writeTo(path);
}

}  // namespace testsupport
