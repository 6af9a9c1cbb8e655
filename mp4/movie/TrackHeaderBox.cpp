/*
 * Builds and serializes the track header. The constructor stamps both times with the current box
 * time, and the setters fill the fields. WriteExtnBox emits the payload that follows the full-box
 * header, field by field. The version is fixed before the box is placed, and it decides whether
 * the two times and the duration take 32 or 64 bits, so the payload is 80 or 92 bytes.
 */
#include "mp4/movie/TrackHeaderBox.h"

#include "mp4/base/BoxStream.h"
#include "mp4/base/BoxTime.h"

#include <algorithm>

namespace orx {
namespace mp4 {

TrackHeaderBox::TrackHeaderBox(uint8_t version, uint32_t flags)
    : FullBox(fourCC("tkhd"), version, flags), m_creationTime(currentBoxTime()), m_modificationTime(m_creationTime) {}

void TrackHeaderBox::SetVersion(uint8_t version) {
    // Refused when the version is above 1, or when the box already has a placement and the version
    // would change. A change after that would alter the payload size behind bytes already written.
    if (version > 1 || (version != m_version && m_placement.size != 0)) {
        boxAssertFailed(__LINE__);
        return;
    }
    m_version = version;
}

void TrackHeaderBox::setMatrix(int32_t const* values, int32_t count) {
    if (values == nullptr || count <= 0) return;
    // Values past the ninth are ignored, and with fewer than nine the rest keep what they held.
    // For example, a count of 4 replaces only the first row and the first value of the second.
    std::copy(values, values + std::min(count, 9), m_matrix);
}

int32_t const* TrackHeaderBox::getMatrix(int32_t* count) const {
    if (count != nullptr) *count = 9;
    return m_matrix;
}

uint64_t TrackHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::putVersioned(ws, m_version, m_creationTime);
        out::putVersioned(ws, m_version, m_modificationTime);
        out::put32(ws, m_trackID);
        out::putZeros(ws, 4);
        out::putVersioned(ws, m_version, m_duration);
        out::putZeros(ws, 8);
        out::put16(ws, uint16_t(m_layer));
        out::put16(ws, uint16_t(m_alternateGroup));
        out::put16(ws, m_volume);
        out::putZeros(ws, 2);
        // The signed matrix values go out as their raw 32-bit patterns.
        for (int32_t value : m_matrix) out::put32(ws, uint32_t(value));
        // Whole pixels become 16.16 fixed point by a 16-bit shift, e.g. width 1920 is written as
        // 0x07800000; bits above the low 16 of the width are shifted out.
        out::put32(ws, m_width << 16);
        out::put32(ws, m_height << 16);
    }
    // The size is returned even with a null stream, so the payload can be measured without
    // writing: 80 for version 0, 92 for version 1, where three fields grow from 4 to 8 bytes.
    return m_version == 1 ? 92 : 80;
}

}  // namespace mp4
}  // namespace orx
