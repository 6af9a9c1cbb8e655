/*
 * Writes a track run: the sample count, the optional data offset and first-sample flags, then one
 * entry per sample with only the fields its flags select. A null stream returns just the size.
 * When durations are present, a real write records where the last entry's duration lands, for
 * TrackFragmentBox to pick up. A run with no entries writes nothing at all.
 */
#include "mp4/fragments/TrackRunBox.h"

#include "files/WriteStream.h"
#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

TrackRunBox::TrackRunBox(uint8_t version, uint32_t flags) : FullBox(fourCC("trun"), version, flags) {}

void TrackRunBox::addSample(uint32_t duration, uint32_t size, uint32_t flags, uint32_t compositionOffset) {
    m_entries.push_back(Entry{duration, size, flags, compositionOffset});
}

void TrackRunBox::UpdateLastPacketDuration(uint32_t duration) {
    if (!m_entries.empty()) {
        m_entries.back().duration = duration;
    }
}

uint64_t TrackRunBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t perEntry = 0;
    // Each present per-sample field adds 4 bytes; flags 0x301 give 8 bytes per entry.
    for (uint32_t flag : {kDurationPresent, kSizePresent, kFlagsPresent, kCompositionOffsetPresent}) {
        if (m_flags & flag) perEntry += 4;
    }
    // Example: flags 0x301 with 3 entries give 4 + 4 + 3·8 = 32 bytes.
    uint64_t size = 4 + ((m_flags & kDataOffsetPresent) ? 4 : 0) + ((m_flags & kFirstSampleFlagsPresent) ? 4 : 0) +
                    perEntry * m_entries.size();
    if (ws == nullptr) {
        return size;
    }
    out::put32(ws, uint32_t(m_entries.size()));
    // The cast keeps the bit pattern of a negative offset.
    if (m_flags & kDataOffsetPresent) out::put32(ws, uint32_t(m_dataOffset));
    if (m_flags & kFirstSampleFlagsPresent) out::put32(ws, m_firstSampleFlags);
    if ((m_flags & kDurationPresent) && !m_entries.empty()) {
        // The duration leads each entry, so the last one's place follows
        // from the counts.
        uint64_t entriesStart = 0;
        // The position is read before any entry is written; for example, a start of 1000 with 8
        // bytes per entry and 3 entries gives 1016.
        ws->GetPos(&entriesStart);
        m_lastDurationPosition = entriesStart + perEntry * (m_entries.size() - 1);
    }
    out::BlockWriter block(ws);
    for (Entry const& entry : m_entries) {
        if (m_flags & kDurationPresent) block.add32(entry.duration);
        if (m_flags & kSizePresent) block.add32(entry.size);
        if (m_flags & kFlagsPresent) block.add32(entry.flags);
        if (m_flags & kCompositionOffsetPresent) block.add32(entry.compositionOffset);
    }
    return size;
}

uint64_t TrackRunBox::DumpBox(Quenda::IVWriteStream* ws) {
    // Returning early also keeps m_lastDurationPosition from being updated.
    if (m_entries.empty()) {
        return 0;
    }
    return Box::DumpBox(ws);
}

}  // namespace mp4
}  // namespace orx
