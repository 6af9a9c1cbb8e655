#pragma once

// The media header `mdhd`: timescale, duration and language of one track's
// media. A positioned box: the finished file gets its duration rewritten in
// place.

#include "mp4/base/Box.h"
#include "mp4/base/Mp4Duration.h"

namespace orx {
namespace mp4 {

class MediaHeaderBox : public FullBox {
public:
    MediaHeaderBox(uint8_t version, uint32_t flags);
    MediaHeaderBox(MediaHeaderBox const& other) = default;
    explicit MediaHeaderBox(MediaHeaderBox const* other) : MediaHeaderBox(*other) {}
    MediaHeaderBox& operator=(MediaHeaderBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;
    // Version 1 carries 64-bit times and duration. The switch changes the
    // box's size, so it is refused (assertion report) once the box has been
    // written with a stream; versions above 1 are refused too.
    void SetVersion(uint8_t version) override;

    void setDuration(Mp4Duration const& duration);
    Mp4Duration getDuration() const { return Mp4Duration(m_duration, m_timescale); }
    // Replaces the 15 language bits and keeps the pad bit.
    void setLanguage(uint16_t language);
    void setPad(uint8_t pad);
    uint16_t getLanguage() const { return m_language; }

    void setFileWritePos(uint64_t position) { m_placement.position = position; }
    uint64_t getFileWritePos() const { return m_placement.position; }
    // Rewrites the whole box where it was last written (0 when refused).
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws);
    // Rewrites only the timescale and the duration in place; returns the bytes
    // written (0 with a null stream or a box never written).
    uint64_t UpdateDuration(Quenda::IVWriteStream* ws);

    WritePlacement m_placement;
    uint64_t m_creationTime;
    uint64_t m_modificationTime;
    uint32_t m_timescale = 0;
    uint64_t m_duration = 0;
    uint16_t m_language = 0;  // bit 15 pad, bits 0-14 three 5-bit letters
    uint16_t m_preDefined = 0;
};

}  // namespace mp4
}  // namespace orx
