#pragma once

// Root of the elementary-stream descriptors: a tag byte, a four-byte
// expandable size, then the payload.

#include <cstdint>

namespace Quenda {
class IVWriteStream;
}

namespace orx {
namespace mp4 {

class Descriptor {
public:
    explicit Descriptor(uint8_t tag) : m_tag(tag) {}
    Descriptor(Descriptor const& other) = default;
    Descriptor& operator=(Descriptor const& other) = default;
    virtual ~Descriptor() = default;

    // Header size: the tag and four size bytes.
    virtual uint32_t DescSize() const { return 5; }
    virtual void SetDescSize(uint32_t payload) { m_payloadSize = payload; }
    // Writes the tag and the size as four expandable-size bytes (for every
    // size below 128 that is 80 80 80 size); returns 5.
    virtual uint32_t WriteBaseDesc(Quenda::IVWriteStream* ws) const;
    // Writes the payload (nothing with a null stream); returns its size.
    virtual uint32_t WriteExtnDesc(Quenda::IVWriteStream* ws) = 0;
    // Sizes and writes the whole descriptor; returns its total size.
    virtual uint32_t DumpDesc(Quenda::IVWriteStream* ws);

    uint8_t getTag() const { return m_tag; }
    uint32_t getPayloadSize() const { return m_payloadSize; }

    uint8_t m_tag;
    uint32_t m_payloadSize = 0;
};

}  // namespace mp4
}  // namespace orx
