/*
 * Writes the payloads of the four media-kind headers; each goes after the version and flags that
 * its FullBox base handles. Each WriteExtnBox returns the fixed byte count of the fields it puts.
 */
#include "mp4/media/MediaInfoHeaders.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

VideoMediaHeaderBox::VideoMediaHeaderBox(uint8_t, uint32_t) : FullBox(fourCC("vmhd"), 0, 1) {}

uint64_t VideoMediaHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put16(ws, m_graphicsMode);
    for (uint16_t value : m_opColor) {
        out::put16(ws, value);
    }
    // 2 bytes of graphics mode plus three 2-byte colour components.
    return 8;
}

void VideoMediaHeaderBox::setOpColor(uint16_t red, uint16_t green, uint16_t blue) {
    m_opColor[0] = red;
    m_opColor[1] = green;
    m_opColor[2] = blue;
}

// The version argument is ignored, so this box is always version 0; only the flags pass through.
// The same holds for `hmhd` and `nmhd`.
SoundMediaHeaderBox::SoundMediaHeaderBox(uint8_t, uint32_t flags) : FullBox(fourCC("smhd"), 0, flags) {}

uint64_t SoundMediaHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // The signed balance is written as its 16-bit pattern, so -1 goes out as 0xFFFF; two reserved
    // zero bytes follow.
    out::put16(ws, uint16_t(m_balance));
    out::put16(ws, 0);
    return 4;
}

HintMediaHeaderBox::HintMediaHeaderBox(uint8_t, uint32_t flags) : FullBox(fourCC("hmhd"), 0, flags) {}

uint64_t HintMediaHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put16(ws, m_maxPDUSize);
    out::put16(ws, m_avgPDUSize);
    out::put32(ws, m_maxBitrate);
    out::put32(ws, m_avgBitrate);
    out::put32(ws, 0);
    // 2 + 2 + 4 + 4 bytes of fields, plus 4 reserved zero bytes.
    return 16;
}

NullMediaHeaderBox::NullMediaHeaderBox(uint8_t, uint32_t flags) : FullBox(fourCC("nmhd"), 0, flags) {}

// `nmhd` has nothing after its version and flags.
uint64_t NullMediaHeaderBox::WriteExtnBox(Quenda::IVWriteStream*) { return 0; }

}  // namespace mp4
}  // namespace orx
