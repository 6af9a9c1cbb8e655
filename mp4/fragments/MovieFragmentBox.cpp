/*
 * Writes a movie fragment: DumpBox first sizes the payload with a null stream, then writes the
 * base header, notes where the payload starts and writes the `mfhd` followed by each `traf`.
 * WriteExtnBox gives the track fragments their numbers on every pass. The copy constructor and
 * assignment give the copy new `traf` objects, so editing a copy's track fragments leaves the
 * original's alone.
 */
#include "mp4/fragments/MovieFragmentBox.h"

#include "files/WriteStream.h"
#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

// The payload is only the 4-byte sequence number.
uint64_t MovieFragmentHeaderBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    out::put32(ws, m_sequenceNumber);
    return 4;
}

MovieFragmentBox::MovieFragmentBox() : Box(fourCC("moof")) {}

MovieFragmentBox::MovieFragmentBox(MovieFragmentBox const& other)
    : Box(other), m_payloadPosition(other.m_payloadPosition), m_mfhd(other.m_mfhd) {
    for (auto const& traf : other.m_trackFragments) {
        m_trackFragments.push_back(std::make_shared<TrackFragmentBox>(*traf));
    }
}

// The full copy is built first, so the swapped-in list holds new `traf` objects rather than the
// ones `other` shares.
MovieFragmentBox& MovieFragmentBox::operator=(MovieFragmentBox const& other) {
    if (this != &other) {
        MovieFragmentBox copy(other);
        Box::operator=(other);
        m_payloadPosition = copy.m_payloadPosition;
        m_mfhd = copy.m_mfhd;
        m_trackFragments.swap(copy.m_trackFragments);
    }
    return *this;
}

std::shared_ptr<TrackFragmentBox> MovieFragmentBox::findTrackFragment(uint32_t trackId) const {
    for (auto const& traf : m_trackFragments) {
        // Null entries are skipped; with duplicate track IDs the first match wins.
        if (traf && traf->m_tfhd.getTrackID() == trackId) return traf;
    }
    return nullptr;
}

uint64_t MovieFragmentBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = m_mfhd.DumpBox(ws);
    // Numbering restarts at 1 on every pass, the sizing pass included; null entries take no
    // number, so the numbers stay consecutive.
    uint32_t number = 1;
    for (auto const& traf : m_trackFragments) {
        if (!traf) continue;
        traf->SetTrafNumber(number++);
        size += traf->DumpBox(ws);
    }
    return size;
}

uint64_t MovieFragmentBox::DumpBox(Quenda::IVWriteStream* ws) {
    // The sizing pass also numbers the `traf`s before the real write.
    SetBoxSize(WriteExtnBox(nullptr));
    uint64_t total = WriteBaseBox(ws);
    if (ws == nullptr) {
        // With no stream, m_payloadPosition keeps its old value.
        return getTotalSize();
    }
    ws->GetPos(&m_payloadPosition);
    return total + WriteExtnBox(ws);
}

}  // namespace mp4
}  // namespace orx
