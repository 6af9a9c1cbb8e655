#pragma once

// The elementary-stream descriptors carried by an `mp4a` entry's `esds`:
// ES_Descriptor (tag 3) holding a DecoderConfigDescriptor (tag 4, with its
// DecoderSpecificInfo, tag 5) and an SLConfigDescriptor (tag 6).

#include "mp4/base/Descriptor.h"

#include <vector>

namespace orx {
namespace mp4 {

// The AAC configuration bytes, written exactly as they were read: padding
// them would hand decoders bytes the encoder never wrote, and cutting them
// would lose a program config element or an extension's signalling. Before
// anything is set it holds 5 zero bytes.
class DecoderSpecificInfo : public Descriptor {
public:
    static constexpr uint32_t kDefaultLength = 5;
    // Longest configuration kept: the four size bytes of this descriptor and
    // of the two that enclose it must still express their payloads.
    static constexpr uint32_t kMaxLength = (1u << 28) - 1 - 512;

    DecoderSpecificInfo() : Descriptor(5), m_info(kDefaultLength, 0) {}

    uint32_t WriteExtnDesc(Quenda::IVWriteStream* ws) override;
    uint32_t DumpDesc(Quenda::IVWriteStream* ws) override { return Descriptor::DumpDesc(ws); }

    // Keeps a copy of the bytes; returns 1. A length above kMaxLength is
    // refused (assertion report, nothing changes, 0).
    uint32_t setSpecificInfo(uint8_t const* data, uint32_t length);
    uint8_t const* getSpecificInfo() const { return m_info.data(); }

    std::vector<uint8_t> m_info;
};

class DecoderConfigDescriptor : public Descriptor {
public:
    DecoderConfigDescriptor() : Descriptor(4) {}

    uint32_t WriteExtnDesc(Quenda::IVWriteStream* ws) override;
    uint32_t DumpDesc(Quenda::IVWriteStream* ws) override { return Descriptor::DumpDesc(ws); }

    void setProfileAndLevelIndication(uint8_t objectType) { m_objectTypeIndication = objectType; }
    void setStreamType(uint8_t type) { m_streamType = type; }
    void setUpStream(uint8_t upStream) { m_upStream = upStream; }
    void setSpecificInfoFlag(uint8_t flag) { m_specificInfoFlag = flag; }
    void setBufferSizeDB(uint32_t size) { m_bufferSizeDB = size; }
    void setBitrates(uint32_t maxBitrate, uint32_t avgBitrate) {
        m_maxBitrate = maxBitrate;
        m_avgBitrate = avgBitrate;
    }

    uint8_t m_objectTypeIndication = 0;
    uint8_t m_streamType = 0;  // 6 bits written
    uint8_t m_upStream = 0;
    uint8_t m_specificInfoFlag = 1;  // a DecoderSpecificInfo is written
    uint32_t m_bufferSizeDB = 0;     // 24 bits written
    uint32_t m_maxBitrate = 0;
    uint32_t m_avgBitrate = 0;
    DecoderSpecificInfo m_specificInfo;
};

class SLConfigDescriptor : public Descriptor {
public:
    SLConfigDescriptor() : Descriptor(6) {}

    uint32_t WriteExtnDesc(Quenda::IVWriteStream* ws) override;
    uint32_t DumpDesc(Quenda::IVWriteStream* ws) override { return Descriptor::DumpDesc(ws); }

    uint8_t m_predefined = 2;
};

class ESDescriptor : public Descriptor {
public:
    ESDescriptor() : Descriptor(3) {}

    uint32_t WriteExtnDesc(Quenda::IVWriteStream* ws) override;
    uint32_t DumpDesc(Quenda::IVWriteStream* ws) override { return Descriptor::DumpDesc(ws); }

    void setESID(uint16_t id) { m_esId = id; }
    void setStreamDependence(uint8_t flag) { m_streamDependenceFlag = flag; }
    void setURLflag(uint8_t flag) { m_urlFlag = flag; }
    void setOCRstreamFlag(uint8_t flag) { m_ocrStreamFlag = flag; }
    void setStreamPriority(uint8_t priority) { m_streamPriority = priority; }
    void setOCRESID(uint16_t id) { m_ocrEsId = id; }
    void setDependsOnESID(uint16_t id) { m_dependsOnEsId = id; }
    // At most 255 bytes are kept: the length is written in one byte.
    void setURL(uint8_t const* text, uint32_t length);

    // Each flag is written with the field it announces.
    uint16_t m_esId = 0;
    uint8_t m_streamDependenceFlag = 0;
    uint8_t m_urlFlag = 0;
    uint8_t m_ocrStreamFlag = 0;
    uint8_t m_streamPriority = 0;  // 5 bits written
    uint16_t m_dependsOnEsId = 0;
    std::vector<uint8_t> m_url;
    uint16_t m_ocrEsId = 0;
    DecoderConfigDescriptor m_decoderConfig;
    SLConfigDescriptor m_slConfig;
};

}  // namespace mp4
}  // namespace orx
