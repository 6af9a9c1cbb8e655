#pragma once

// The video sample entry `avc1`. It keeps one size (1126 bytes) whatever its
// `avcC` and the children carried beside it hold, as long as they fit in the
// room of a 1024-byte record: a reserve makes up for their length.

#include "mp4/base/FreeSpaceBox.h"
#include "mp4/base/SampleDescTypeBox.h"
#include "mp4/descriptions/AVCConfigurationBox.h"
#include "mp4/descriptions/CarriedBoxes.h"

namespace orx {
namespace mp4 {

class VideoSampleDescBox : public SampleDescTypeBox {
public:
    // Room for an `avcC` with a record of up to 1024 bytes, header included.
    static constexpr uint64_t kConfigRoom = 8 + AVCConfigurationBox::kMaxRecordLength;
    static constexpr uint32_t kCompressorNameSize = 32;

    VideoSampleDescBox();
    explicit VideoSampleDescBox(uint32_t type);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws);

    void setDimension(uint16_t width, uint16_t height);
    void setRes(uint32_t horizontal, uint32_t vertical);
    // Copies the whole 32-byte field: at most 31 name bytes and a zero byte.
    void setCompressorName(uint8_t const* name);
    // Takes at most 31 bytes of the name and zero-fills the rest.
    void setCompressorName(uint8_t const* name, uint32_t length);
    void setAVCInfoPresent(uint8_t present) { m_avcPresent = present; }

    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint32_t m_horizontalResolution = 0x480000;  // 72 dpi, 16.16
    uint32_t m_verticalResolution = 0x480000;
    uint16_t m_frameCount = 1;
    uint8_t m_compressorName[kCompressorNameSize] = {};
    uint16_t m_depth = 24;
    uint8_t m_avcPresent = 0;
    WritePlacement m_placement;
    FreeSpaceBox m_reserve;
    AVCConfigurationBox m_avcC;
    CarriedBoxes m_carried;
};

}  // namespace mp4
}  // namespace orx
