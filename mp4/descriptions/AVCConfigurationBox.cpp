/*
 * Stores the `avcC` decoder configuration record as opaque bytes and writes it unchanged as the
 * box payload.
 */
#include "mp4/descriptions/AVCConfigurationBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

uint32_t AVCConfigurationBox::setConfigBuffer(uint8_t const* data, uint32_t length) {
    // A null pointer with length 0 passes this check and empties the record.
    if (length > kMaxRecordLength || (data == nullptr && length > 0)) {
        boxAssertFailed(__LINE__);
        return 0;
    }
    m_record.assign(data, data + length);
    return 1;
}

uint64_t AVCConfigurationBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::putBytes(ws, m_record.data(), m_record.size());
    // The size is returned even with a null stream, so measuring works.
    return m_record.size();
}

}  // namespace mp4
}  // namespace orx
