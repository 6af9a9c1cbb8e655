#pragma once

// The media-kind headers of `minf`: `vmhd`, `smhd`, `hmhd` and `nmhd`. Only
// the one the media type selects is written.

#include "mp4/base/Box.h"

namespace orx {
namespace mp4 {

// Always version 0 and flags 1, whatever it is made with.
class VideoMediaHeaderBox : public FullBox {
public:
    VideoMediaHeaderBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    void setOpColor(uint16_t red, uint16_t green, uint16_t blue);

    uint16_t m_graphicsMode = 0;
    uint16_t m_opColor[3] = {0, 0, 0};
};

class SoundMediaHeaderBox : public FullBox {
public:
    SoundMediaHeaderBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    int16_t m_balance = 0;
};

class HintMediaHeaderBox : public FullBox {
public:
    HintMediaHeaderBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    uint16_t m_maxPDUSize = 0;
    uint16_t m_avgPDUSize = 0;
    uint32_t m_maxBitrate = 0;
    uint32_t m_avgBitrate = 0;
};

class NullMediaHeaderBox : public FullBox {
public:
    NullMediaHeaderBox(uint8_t version, uint32_t flags);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
};

}  // namespace mp4
}  // namespace orx
