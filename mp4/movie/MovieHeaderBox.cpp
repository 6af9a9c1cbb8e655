/*
 * Writes the `mvhd` payload. Times and duration are 32 or 64 bits wide by version, and the
 * returned size follows that version: 96 bytes in version 0, 108 in version 1. Creation and
 * modification times start at the construction time. SetVersion changes the layout, so it is
 * accepted only while the box is unwritten.
 */
#include "mp4/movie/MovieHeaderBox.h"

#include "mp4/base/BoxStream.h"
#include "mp4/base/BoxTime.h"

namespace orx {
namespace mp4 {

MovieHeaderBox::MovieHeaderBox(uint8_t version, uint32_t flags)
    : FullBox(fourCC("mvhd"), version, flags), m_creationTime(currentBoxTime()), m_modificationTime(m_creationTime) {}

void MovieHeaderBox::SetVersion(uint8_t version) {
    if (version > 1 || (version != m_version && m_placement.size != 0)) {
        boxAssertFailed(__LINE__);
        return;
    }
    m_version = version;
}

uint64_t MovieHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::putVersioned(ws, m_version, m_creationTime);
        out::putVersioned(ws, m_version, m_modificationTime);
        out::put32(ws, m_timescale);
        out::putVersioned(ws, m_version, m_duration);
        out::put32(ws, m_rate);
        out::put16(ws, m_volume);
        // 2 reserved bytes after the volume, then 8 more.
        out::putZeros(ws, 2 + 8);
        for (int32_t value : m_matrix) out::put32(ws, uint32_t(value));
        out::putZeros(ws, sizeof m_preDefined);
        out::put32(ws, m_nextTrackID);
    }
    // Version 0 is 4 + 4 + 4 + 4 (times, timescale, duration), then 4 + 2 + 10 (rate, volume,
    // reserved), then 36 + 24 + 4 (matrix, pre-defined, next ID) = 96. Version 1 widens three
    // fields by 4 bytes each, giving 108.
    return m_version == 1 ? 108 : 96;
}

}  // namespace mp4
}  // namespace orx
