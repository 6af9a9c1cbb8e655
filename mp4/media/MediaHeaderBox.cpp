/*
 * Writes the media header in version 0 or 1 through dumpPositioned, which records where it went in
 * m_placement. Later, UpdateDumpedBox can rewrite the whole box, or UpdateDuration can patch only
 * the timescale and duration. Changing the version after a write is refused, because it would
 * change the size.
 */
#include "mp4/media/MediaHeaderBox.h"

#include "mp4/base/BoxStream.h"
#include "mp4/base/BoxTime.h"

namespace orx {
namespace mp4 {

MediaHeaderBox::MediaHeaderBox(uint8_t version, uint32_t flags)
    : FullBox(fourCC("mdhd"), version, flags), m_creationTime(currentBoxTime()), m_modificationTime(m_creationTime) {}

uint64_t MediaHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::putVersioned(ws, m_version, m_creationTime);
    out::putVersioned(ws, m_version, m_modificationTime);
    out::put32(ws, m_timescale);
    out::putVersioned(ws, m_version, m_duration);
    out::put16(ws, m_language);
    out::put16(ws, m_preDefined);
    // Version 1 is 8+8+4+8+2+2 = 32 bytes; version 0 is 4+4+4+4+2+2 = 20.
    return m_version == 1 ? 32 : 20;
}

uint64_t MediaHeaderBox::DumpBox(Quenda::IVWriteStream* ws) { return dumpPositioned(*this, m_placement, ws); }

void MediaHeaderBox::SetVersion(uint8_t version) {
    // A nonzero placement size marks a box that has already been written.
    if (version > 1 || (version != m_version && m_placement.size != 0)) {
        boxAssertFailed(__LINE__);
        return;
    }
    m_version = version;
}

void MediaHeaderBox::setDuration(Mp4Duration const& duration) {
    m_duration = duration.m_duration;
    m_timescale = duration.m_timescale;
}

void MediaHeaderBox::setLanguage(uint16_t language) {
    // Example: with the pad bit set and language 0x15C7, the field becomes 0x95C7.
    m_language = uint16_t((m_language & 0x8000) | (language & 0x7FFF));
}

void MediaHeaderBox::setPad(uint8_t pad) {
    m_language = uint16_t(pad != 0 ? (m_language | 0x8000) : (m_language & 0x7FFF));
}

uint64_t MediaHeaderBox::UpdateDumpedBox(Quenda::IVWriteStream* ws) { return rewritePositioned(*this, m_placement, ws); }

uint64_t MediaHeaderBox::UpdateDuration(Quenda::IVWriteStream* ws) {
    if (ws == nullptr) {
        return 0;
    }
    if (m_placement.size == 0) {
        // Never written: there is no place to patch.
        boxAssertFailed(__LINE__);
        return 0;
    }
    uint64_t timeField = m_version == 1 ? 8 : 4;
    // The timescale follows the two time fields, so in version 0 it sits 8 bytes past position
    // plus BoxSize().
    out::WriteAt at(ws, m_placement.position + BoxSize() + 2 * timeField);
    out::put32(ws, m_timescale);
    out::putVersioned(ws, m_version, m_duration);
    // Version 0 writes 8 bytes here and version 1 writes 12.
    return 4 + timeField;
}

}  // namespace mp4
}  // namespace orx
