#pragma once

// Base of the sample entries: the box header followed by six zero bytes and
// the data reference index (8 header bytes more than a plain box).

#include "mp4/base/Box.h"

namespace orx {
namespace mp4 {

class SampleDescTypeBox : public Box {
public:
    SampleDescTypeBox() = default;
    explicit SampleDescTypeBox(uint32_t type) : Box(type) {}
    SampleDescTypeBox(SampleDescTypeBox const& other) = default;
    explicit SampleDescTypeBox(SampleDescTypeBox const* other) : SampleDescTypeBox(*other) {}
    SampleDescTypeBox& operator=(SampleDescTypeBox const& other) = default;

    // Box header, six zero bytes, data_reference_index.
    uint64_t WriteBaseBox(Quenda::IVWriteStream* ws) const override;

    void setDataRefIndex(uint16_t index) { m_dataReferenceIndex = index; }
    uint16_t getDataRefIndex() const { return m_dataReferenceIndex; }

    uint16_t m_dataReferenceIndex = 0;

protected:
    uint64_t extraHeaderSize() const override { return 8; }
};

}  // namespace mp4
}  // namespace orx
