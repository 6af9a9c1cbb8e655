/*
 * Extends the plain box header with six zero bytes and the 16-bit data reference index.
 */
#include "mp4/base/SampleDescTypeBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

uint64_t SampleDescTypeBox::WriteBaseBox(Quenda::IVWriteStream* ws) const {
    uint64_t size = Box::WriteBaseBox(ws);
    // The extra bytes follow the base header only for a real stream.
    if (ws != nullptr) {
        out::putZeros(ws, 6);
        out::put16(ws, m_dataReferenceIndex);
    }
    return size;
}

}  // namespace mp4
}  // namespace orx
