/*
 * Keeps a track's 64-bit chunk offsets. Each offset takes 8 bytes from the table's reserve before
 * it is stored, and WriteExtnBox emits the entry count followed by the offsets.
 */
#include "mp4/tables/ChunkLargeOffsetBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

ChunkLargeOffsetBox::ChunkLargeOffsetBox(uint8_t, uint32_t) : SampleTable(fourCC("co64")) {}

uint32_t ChunkLargeOffsetBox::addChunckOff(uint64_t offset) {
    if (!takeEntryRoom(__LINE__)) return 0;
    m_entries.push_back(offset);
    return 1;
}

uint64_t ChunkLargeOffsetBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    if (ws != nullptr) {
        out::BlockWriter block(ws);
        block.add32(getEntryCount());
        for (uint64_t offset : m_entries) block.add64(offset);
    }
    // Computed from the count alone, with or without a stream: 4 for the count plus 8 per offset,
    // e.g. 10 offsets give 84.
    return 4 + entriesSize();
}

}  // namespace mp4
}  // namespace orx
