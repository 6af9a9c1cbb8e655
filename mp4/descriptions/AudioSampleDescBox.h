#pragma once

// The audio sample entry `mp4a` with its `esds`. A reserve stands in for the
// `esds` while it is absent, so taking the entry and marking it as carrying
// an `esds` leaves its size unchanged (98 bytes). Children the model does
// not describe are carried beside the `esds`; the entry grows by them.

#include "mp4/base/FreeSpaceBox.h"
#include "mp4/base/SampleDescTypeBox.h"
#include "mp4/descriptions/CarriedBoxes.h"
#include "mp4/descriptions/ESDSBox.h"

namespace orx {
namespace mp4 {

class AudioSampleDescBox : public SampleDescTypeBox {
public:
    AudioSampleDescBox();
    explicit AudioSampleDescBox(uint32_t type);

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws);

    void setChannelCnt(uint16_t count) { m_channelCount = count; }
    void setSampleSize(uint16_t bits) { m_sampleSize = bits; }
    // Stores the integer part as 16.16. The field cannot hold rates from
    // 65536 Hz on; those write 0 as the integer part (the decoder
    // configuration carries the real rate).
    void setSampleRate(double rate);
    // Set: the reserve gives up the room of the `esds` (never below zero,
    // so a repeated call cannot underflow it). Clear: the reserve becomes the
    // `esds` size.
    void setESDSPresent(uint8_t present);

    ESDescriptor& getESDescriptor() { return m_esds.m_esDescriptor; }

    uint16_t m_channelCount = 2;
    uint16_t m_sampleSize = 16;
    uint32_t m_sampleRate = 0;  // 16.16
    uint8_t m_esdsPresent = 0;
    WritePlacement m_placement;
    FreeSpaceBox m_reserve;
    ESDSBox m_esds;
    CarriedBoxes m_carried;
};

}  // namespace mp4
}  // namespace orx
