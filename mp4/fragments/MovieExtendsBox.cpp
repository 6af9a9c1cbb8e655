/*
 * Writes the `mvex` container, which holds a `trex` box per track followed by a reserve, and its
 * `mehd` header box. The container owns its `trex` boxes through shared pointers. Copying makes
 * new `trex` boxes, so a copy never shares them with its source. DumpBox records where the
 * container is written through m_placement, and UpdateDumpedBox rewrites it there.
 */
#include "mp4/fragments/MovieExtendsBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

// Both constructor arguments are ignored; version and flags are always 0.
TrackExtendsBox::TrackExtendsBox(uint8_t, uint32_t) : FullBox(fourCC("trex"), 0, 0) {}

uint64_t TrackExtendsBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, m_trackId);
    out::put32(ws, m_defaultSampleDescIndex);
    out::put32(ws, m_defaultSampleDuration);
    out::put32(ws, m_defaultSampleSize);
    out::put32(ws, m_defaultSampleFlags);
    // Five 32-bit fields give 20 bytes.
    return 20;
}

MovieExtendsHeaderBox::MovieExtendsHeaderBox(uint8_t version, uint32_t) : FullBox(fourCC("mehd"), version, 0) {}

uint64_t MovieExtendsHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // Any nonzero version writes a 64-bit duration. Version 0 keeps only the low 32 bits, so
    // 0x100000000 is written as 0.
    if (m_version != 0) {
        out::put64(ws, m_fragmentDuration);
        return 8;
    }
    out::put32(ws, uint32_t(m_fragmentDuration));
    return 4;
}

MovieExtendsBox::MovieExtendsBox(uint8_t, uint32_t) : Box(fourCC("mvex")) {}

MovieExtendsBox::MovieExtendsBox(MovieExtendsBox const& other)
    : Box(other), m_reserve(other.m_reserve), m_placement(other.m_placement) {
    // Each source `trex` is copied into a new box, so editing the copy leaves the source
    // unchanged.
    for (auto const& trex : other.m_trackExtends) {
        m_trackExtends.push_back(std::make_shared<TrackExtendsBox>(*trex));
    }
}

MovieExtendsBox& MovieExtendsBox::operator=(MovieExtendsBox const& other) {
    if (this != &other) {
        // The deep copy is made before any member changes, and its boxes are then swapped in; the
        // old boxes leave with `copy`.
        MovieExtendsBox copy(other);
        Box::operator=(other);
        m_trackExtends.swap(copy.m_trackExtends);
        m_reserve = other.m_reserve;
        m_placement = other.m_placement;
    }
    return *this;
}

std::shared_ptr<TrackExtendsBox> MovieExtendsBox::findTrackExtends(uint32_t trackId) const {
    for (auto const& trex : m_trackExtends) {
        // The first match wins, and null slots are skipped; the result shares ownership with this
        // container.
        if (trex && trex->GetTrackID() == trackId) return trex;
    }
    return nullptr;
}

uint64_t MovieExtendsBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = 0;
    for (auto const& trex : m_trackExtends) {
        if (trex) size += trex->DumpBox(ws);
    }
    // Unlike the `stsd` reserve, this reserve is written inside the container, after every `trex`.
    return size + m_reserve.DumpBox(ws);
}

uint64_t MovieExtendsBox::DumpBox(Quenda::IVWriteStream* ws) { return dumpPositioned(*this, m_placement, ws); }

uint64_t MovieExtendsBox::DumpBoxAt(uint64_t position, Quenda::IVWriteStream* ws) {
    // With no stream the box is only measured, and `position` is not used.
    if (ws == nullptr) {
        return DumpBox(nullptr);
    }
    // `at` is a named local so that it lasts through the DumpBox call below, which writes at
    // `position`.
    out::WriteAt at(ws, position);
    return DumpBox(ws);
}

uint64_t MovieExtendsBox::UpdateDumpedBox(Quenda::IVWriteStream* ws) { return rewritePositioned(*this, m_placement, ws); }

}  // namespace mp4
}  // namespace orx
