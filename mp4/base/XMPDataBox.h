#pragma once

// The XMP `uuid` box: the XMP packet of the input, carried after the movie
// box. The packet lives in the raw bytes of the box base.

#include "mp4/base/Box.h"

namespace orx {
namespace mp4 {

class XMPDataBox : public Box {
public:
    // The XMP packet identifier BE7ACFCB-97A9-42E8-9C71-999491E3AFAC.
    static uint8_t const type[16];

    XMPDataBox();
    XMPDataBox(XMPDataBox const& other) = default;
    explicit XMPDataBox(XMPDataBox const* other) : XMPDataBox(*other) {}
    XMPDataBox& operator=(XMPDataBox const& other) = default;

    // Stores a copy of the packet; null data or length 0 leaves the box as it is.
    void SetXMPBlob(uint8_t const* data, uint64_t length);
    uint8_t const* getXMPBlob() const { return m_raw.get(); }
    uint64_t getXMPBlobLength() const { return m_rawLength; }

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
};

}  // namespace mp4
}  // namespace orx
