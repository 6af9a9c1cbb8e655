// Rewriting of H.264 samples that carry Annex-B start codes into the
// length-prefixed form the output's avcC declares: four-byte prefixes, which
// hold a unit of any length. The input's avcC may declare shorter ones; the
// output's record then says four bytes, and every sample under it is written
// with four-byte prefixes, those that were already length-prefixed too. One
// rule (hasFourByteForm) says which samples can be: a description some of
// whose samples cannot keeps its record, and its samples are copied as the
// input has them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"
#include "files/ORXSyncFileIo.h"

namespace orx {
namespace mp4 {

namespace {

constexpr uint32_t kUnknownFrame = 6;
constexpr uint8_t kWrittenLengthSize = 4;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSlice = 1;

uint64_t readLength(uint8_t const* bytes, uint32_t size) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Where the length-prefixed units at the start of the sample end, every
// unit holding at least its header byte and staying within the sample.
uint64_t unitsEnd(uint8_t const* bytes, uint64_t length, uint32_t prefixSize) {
    uint64_t position = 0;
    while (length - position >= prefixSize && prefixSize != 0) {
        uint64_t const unit = readLength(bytes + position, prefixSize);
        if (unit == 0 || unit > length - position - prefixSize) break;
        position += prefixSize + unit;
    }
    return position;
}

bool allZero(uint8_t const* bytes, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The length-prefixed units of a sample, when they are all it holds but
// zero padding after them (which no decoder reads as a unit); 0 when it is
// not such a sample.
uint64_t paddedUnitsEnd(uint8_t const* bytes, uint64_t length, uint32_t prefixSize) {
    uint64_t const end = unitsEnd(bytes, length, prefixSize);
    return end != 0 && allZero(bytes + end, length - end) ? end : 0;
}

// The length of the start code at the start of bytes: two or more zero
// bytes and a one (00 00 01, 00 00 00 01, ...); 0 when there is none. The
// emulation-prevention rule keeps 00 00 01 out of every unit, so the
// three-byte form is a boundary as surely as the four-byte one.
uint32_t startCodeLength(uint8_t const* bytes, uint32_t length) {
    uint32_t zeros = 0;
    while (zeros < length && bytes[zeros] == 0) ++zeros;
    return zeros >= 2 && zeros < length && bytes[zeros] == 1 ? zeros + 1 : 0;
}

// Where the next start code begins: at its 00 00 01, or one byte before
// when a zero stands there (the four-byte form); length when there is none.
uint32_t nextStartCode(uint8_t const* bytes, uint32_t length) {
    for (uint32_t i = 0; i + 2 < length; ++i) {
        if (bytes[i + 2] > 1) {
            i += 2;  // no code can begin at i + 1 or i + 2 either
            continue;
        }
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
    }
    return length;
}

}  // namespace

bool F4VFlattener::CheckAvcDesc(std::shared_ptr<TrackBox> const& track, uint32_t descIndex) {
    if (!track || !track->m_videoDescRead) return false;
    SampleDescriptionBox const& stsd = track->m_mdia.m_minf.m_stbl.m_stsd;
    if (descIndex < 1 || descIndex > stsd.getCurrentVideoSampleDesc()) return false;
    return stsd.m_videoEntries[descIndex - 1].getType() == fourCC("avc1");
}

uint8_t F4VFlattener::FindNaluLengthSize(std::shared_ptr<TrackBox> const& track, uint32_t descIndex) {
    if (!CheckAvcDesc(track, descIndex)) return 0;
    AVCConfigurationBox const& avcC = track->m_mdia.m_minf.m_stbl.m_stsd.m_videoEntries[descIndex - 1].m_avcC;
    if (avcC.getConfigBufferLength() < 5) return 0;
    return static_cast<uint8_t>((avcC.getConfigBuffer()[4] & 3) + 1);
}

void F4VFlattener::takeInputLengthSize(uint32_t descIndex) {
    uint8_t const size = FindNaluLengthSize(m_curTrack, descIndex);
    m_inputNaluLengthSizes[{m_curTrack->m_tkhd.getTrackID(), descIndex}] = size;
}

void F4VFlattener::checkSampleForm(TrackBox const& track, uint32_t descIndex, MovieBoxSample const& sample) {
    if (!m_job.m_correct) return;
    std::pair<uint32_t, uint32_t> const description{track.m_tkhd.getTrackID(), descIndex};
    auto const found = m_inputNaluLengthSizes.find(description);
    if (found == m_inputNaluLengthSizes.end() || found->second == 0 || found->second == kWrittenLengthSize ||
        m_keptLengthSizes.count(description) != 0) {
        return;
    }
    readInputIntoBuffer(sample.position, sample.size);
    m_naluLengthSize = found->second;
    if (!hasFourByteForm(m_sampleBuffer.data(), sample.size)) m_keptLengthSizes.insert(description);
}

void F4VFlattener::declareWrittenLengthSizes() {
    if (!m_job.m_correct) return;
    for (auto const& input : m_inputNaluLengthSizes) {
        if (input.second == 0 || input.second == kWrittenLengthSize || m_keptLengthSizes.count(input.first) != 0) {
            continue;
        }
        std::shared_ptr<TrackBox> const track = m_curFile->m_model->getTrack(input.first.first);
        if (!track) continue;
        AVCConfigurationBox& avcC = track->m_mdia.m_minf.m_stbl.m_stsd.m_videoEntries[input.first.second - 1].m_avcC;
        avcC.m_record[4] = static_cast<uint8_t>(avcC.m_record[4] | (kWrittenLengthSize - 1));
    }
}

bool F4VFlattener::startCorrection(uint32_t descIndex, uint32_t inputDescIndex) {
    if (!m_job.m_correct || !CheckAvcDesc(m_curTrack, descIndex) ||
        m_keptLengthSizes.count({m_curTrack->m_tkhd.getTrackID(), inputDescIndex}) != 0) {
        return false;
    }
    auto const found = m_inputNaluLengthSizes.find({m_curTrack->m_tkhd.getTrackID(), inputDescIndex});
    m_naluLengthSize = found == m_inputNaluLengthSizes.end() ? 0 : found->second;
    return true;
}

uint32_t F4VFlattener::FindFrameType(uint8_t const* bytes, uint32_t length) {
    uint64_t const n = m_naluLengthSize;
    if (n == 0 || bytes == nullptr) return kUnknownFrame;
    uint64_t position = 0;
    while (true) {
        if (length - position < n + 1) return kUnknownFrame;
        uint8_t const nalType = bytes[position + n] & 0x1F;
        if (nalType == kNalIdr) return 0;
        if (nalType == kNalSlice) {
            uint8_t const* header = bytes + position + n + 1;
            uint32_t const available = static_cast<uint32_t>(length - (position + n + 1));
            uint32_t bits = 0;
            decodeUExpGolomb(header, available, &bits);  // first_mb_in_slice
            uint32_t const sliceType = bits < 32 ? decodeUExpGolomb(header, available, &bits) : 0xFFFFFFFF;
            return sliceType <= 9 ? sliceType % 5 + 1 : kUnknownFrame;
        }
        uint64_t const unit = readLength(bytes + position, static_cast<uint32_t>(n));
        if (unit >= length - position - n) return kUnknownFrame;
        position += n + unit;
    }
}

bool F4VFlattener::IsStartCode(uint8_t const* bytes, uint32_t length) {
    return startCodeLength(bytes, length) != 0;
}

uint32_t F4VFlattener::FindNextNaluLength(uint8_t const* bytes, uint32_t length) {
    uint32_t const start = startCodeLength(bytes, length);
    return nextStartCode(bytes + start, length - start);
}

void F4VFlattener::WriteNaluLength(std::vector<uint8_t>& out, uint32_t length) {
    for (int shift = 8 * (kWrittenLengthSize - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
}

void F4VFlattener::CorrectAVCBuffer(uint8_t const* bytes, uint32_t length, std::vector<uint8_t>& out) {
    uint32_t position = 0;
    while (position < length) {
        position += startCodeLength(bytes + position, length - position);
        uint32_t const unit = nextStartCode(bytes + position, length - position);
        // Two codes in a row delimit no unit; the next turn steps over the
        // second, so every turn moves on.
        if (unit != 0) {
            WriteNaluLength(out, unit);
            out.insert(out.end(), bytes + position, bytes + position + unit);
            position += unit;
        }
    }
}

bool F4VFlattener::rewriteUnits(uint8_t const* bytes, uint32_t length, std::vector<uint8_t>& out) {
    uint32_t const n = m_naluLengthSize;
    out.clear();
    // Shorter prefixes are all rewritten, and padding after the units goes:
    // a sample under a rewritten record holds nothing but four-byte units.
    uint64_t const units = n == kWrittenLengthSize ? (unitsEnd(bytes, length, n) == length ? length : 0)
                                                   : paddedUnitsEnd(bytes, length, n);
    if (units != 0) {
        // Clean length-prefixed data keeps its units unless it holds nothing
        // recognisable, in which case start codes inside its units are split.
        bool const recognised = FindFrameType(bytes, static_cast<uint32_t>(units)) != kUnknownFrame;
        uint64_t position = 0;
        while (position < units) {
            uint32_t const unit = static_cast<uint32_t>(readLength(bytes + position, n));
            position += n;
            if (recognised) {
                WriteNaluLength(out, unit);
                out.insert(out.end(), bytes + position, bytes + position + unit);
            } else {
                CorrectAVCBuffer(bytes + position, unit, out);
            }
            position += unit;
        }
    } else if (IsStartCode(bytes, length)) {
        // Each four-byte code becomes a prefix of the same size; a sample
        // grows by one byte for each three-byte code.
        CorrectAVCBuffer(bytes, length, out);
    }
    return !out.empty();
}

bool F4VFlattener::hasFourByteForm(uint8_t const* bytes, uint32_t length) {
    return length != 0 && rewriteUnits(bytes, length, m_correctionBuffer);
}

uint32_t F4VFlattener::CorrectAVCFrame(std::vector<uint8_t>& sample, uint32_t length) {
    uint32_t const n = m_naluLengthSize;
    if (n == 0 || length == 0 || length > sample.size()) return length;
    uint8_t const* bytes = sample.data();
    if (n == kWrittenLengthSize && unitsEnd(bytes, length, n) == length && FindFrameType(bytes, length) != kUnknownFrame) {
        return length;
    }
    // Bytes that are neither form, or hold no unit at all, are copied as
    // they are rather than lost: only where the record keeps the input's
    // prefix size (declareWrittenLengthSizes).
    std::vector<uint8_t>& out = m_correctionBuffer;
    if (!rewriteUnits(bytes, length, out)) return length;
    if (out.size() == length && std::memcmp(out.data(), bytes, length) == 0) return length;
    sample.swap(out);
    return static_cast<uint32_t>(sample.size());
}

}  // namespace mp4
}  // namespace orx
