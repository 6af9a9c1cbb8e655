#pragma once

// The data sample entry `amf0` (the entry header alone) and the hint entry,
// which carries its bytes behind a count.

#include "mp4/base/SampleDescTypeBox.h"

#include <vector>

namespace orx {
namespace mp4 {

class MetaSampleDescBox : public SampleDescTypeBox {
public:
    MetaSampleDescBox() : SampleDescTypeBox(fourCC("amf0")) {}
    explicit MetaSampleDescBox(uint32_t type) : SampleDescTypeBox(type) {}

    uint64_t WriteExtnBox(Quenda::IVWriteStream*) override { return 0; }
};

class HintSampleDescBox : public SampleDescTypeBox {
public:
    explicit HintSampleDescBox(uint32_t type) : SampleDescTypeBox(type) {}

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;

    std::vector<uint8_t> m_data;
};

}  // namespace mp4
}  // namespace orx
