#pragma once

// The `esds` box of an `mp4a` entry: the ES_Descriptor and what it holds.

#include "mp4/base/Box.h"
#include "mp4/descriptions/ESDescriptors.h"

namespace orx {
namespace mp4 {

class ESDSBox : public FullBox {
public:
    ESDSBox() : FullBox(fourCC("esds"), 0, 0) {}

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override { return m_esDescriptor.DumpDesc(ws); }

    ESDescriptor m_esDescriptor;
};

}  // namespace mp4
}  // namespace orx
