/*
 * Writes an `avc1` entry whose size does not depend on its `avcC` or carried children. Before each
 * write, and on measuring with a null stream as well, WriteExtnBox recomputes the trailing reserve
 * as the configuration room minus the `avcC` and carried sizes. Because of this, the size measured
 * beforehand matches the bytes later written.
 */
#include "mp4/descriptions/VideoSampleDescBox.h"

#include "mp4/base/BoxStream.h"

#include <cstring>

namespace orx {
namespace mp4 {

VideoSampleDescBox::VideoSampleDescBox() : VideoSampleDescBox(fourCC("avc1")) {}

VideoSampleDescBox::VideoSampleDescBox(uint32_t type) : SampleDescTypeBox(type), m_reserve(kConfigRoom) {}

void VideoSampleDescBox::setDimension(uint16_t width, uint16_t height) {
    m_width = width;
    m_height = height;
}

void VideoSampleDescBox::setRes(uint32_t horizontal, uint32_t vertical) {
    m_horizontalResolution = horizontal;
    m_verticalResolution = vertical;
}

void VideoSampleDescBox::setCompressorName(uint8_t const* name) {
    if (name == nullptr) {
        std::memset(m_compressorName, 0, sizeof m_compressorName);
        return;
    }
    // The caller must supply at least kCompressorNameSize readable bytes, since the whole field is
    // copied.
    std::memcpy(m_compressorName, name, sizeof m_compressorName);
}

void VideoSampleDescBox::setCompressorName(uint8_t const* name, uint32_t length) {
    std::memset(m_compressorName, 0, sizeof m_compressorName);
    if (name != nullptr) {
        // Copying at most 31 bytes keeps the last byte zero, so the length scan in WriteExtnBox
        // stops inside the field.
        std::memcpy(m_compressorName, name, length < kCompressorNameSize - 1 ? length : kCompressorNameSize - 1);
    }
}

uint64_t VideoSampleDescBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // The `avcC` is measured by a dump to a null stream; an absent `avcC` takes no room.
    uint64_t const config = m_avcPresent != 0 ? m_avcC.DumpBox(nullptr) : 0;
    // The reserve must be set before any bytes are written, so that this call returns the same
    // size whether it measures or writes. Example: a 40-byte `avcC` and no carried boxes leave
    // kConfigRoom - 40.
    m_reserve.setSkipSizeClamped(int64_t(kConfigRoom) - int64_t(config) - int64_t(m_carried.totalSize()));
    out::putZeros(ws, 16);  // pre_defined, reserved, pre_defined[3]
    out::put16(ws, m_width);
    out::put16(ws, m_height);
    out::put32(ws, m_horizontalResolution);
    out::put32(ws, m_verticalResolution);
    out::put32(ws, 0);
    out::put16(ws, m_frameCount);
    uint8_t nameLength = 0;
    // The length byte counts name bytes up to the first zero, at most 31. Example: "AVC Coding"
    // gives 10, while all 31 field bytes are still written.
    while (nameLength < kCompressorNameSize - 1 && m_compressorName[nameLength] != 0) {
        ++nameLength;
    }
    out::put8(ws, nameLength);
    out::putBytes(ws, m_compressorName, kCompressorNameSize - 1);
    out::put16(ws, m_depth);
    out::put16(ws, 0xFFFF);
    // 70 = 16 zero bytes + width 2 + height 2 + two resolutions of 4 + 4 zero bytes + frame count
    // 2 + name length 1 + name 31 + depth 2 + the 0xFFFF field 2.
    uint64_t size = 70;
    size += m_carried.write(ws, true);
    if (m_avcPresent != 0) {
        size += m_avcC.DumpBox(ws);
    }
    // Carried boxes keep the input order around the configuration box, and the reserve comes last.
    size += m_carried.write(ws, false);
    size += m_reserve.DumpBox(ws);
    return size;
}

uint64_t VideoSampleDescBox::DumpBox(Quenda::IVWriteStream* ws) { return dumpPositioned(*this, m_placement, ws); }

uint64_t VideoSampleDescBox::UpdateDumpedBox(Quenda::IVWriteStream* ws) {
    return rewritePositioned(*this, m_placement, ws);
}

}  // namespace mp4
}  // namespace orx
