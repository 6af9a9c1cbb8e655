#pragma once

// What the six sample tables share: their entries, the place they were
// written, and the reserve that keeps each table at one size while it fills
// (room for every entry is reserved before the movie box is first written).
//
// A table holds exactly its entries: the syntax of these boxes has no room
// for trailing bytes. Its reserve is written right after it, as the next
// child of `stbl` (DumpBoxAndReserve); every entry added moves its bytes from
// the reserve into the table, so the two keep one size together.

#include "mp4/base/Box.h"
#include "mp4/base/FreeSpaceBox.h"

#include <vector>

namespace orx {
namespace mp4 {

template <class Entry, uint32_t EntrySize>
class SampleTable : public FullBox {
public:
    static constexpr uint32_t kEntrySize = EntrySize;

    // Every table is written as version 0, flags 0, whatever it is given.
    explicit SampleTable(uint32_t type) : FullBox(type, 0, 0) {}

    // The table alone.
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override { return dumpPositioned(*this, m_placement, ws); }
    // The table followed by its reserve; what `stbl` writes and counts.
    uint64_t DumpBoxAndReserve(Quenda::IVWriteStream* ws) {
        return dumpWithReserve(*this, m_placement, &m_reserve, ws);
    }
    // Rewrites the table (with its reserve, when they were written together)
    // where it was last written; refuses (0) when their size changed since.
    virtual uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws) {
        return rewriteWithReserve(*this, m_placement, &m_reserve, ws);
    }

    // The header form is chosen for the table with its whole reserve taken,
    // so adding entries never switches it and the pair keeps its size.
    void SetBoxSize(uint64_t payload) override {
        setSizeFields(payload, needsLargeForm(payload + m_reserve.getSkipSize() + headerSize(true)));
    }
    uint64_t totalSizeFor(uint64_t payload) const override {
        bool const large = needsLargeForm(payload + m_reserve.getSkipSize() + headerSize(true));
        return payload + headerSize(large);
    }

    // Room for n entries; replaces the reserve, does not add to it.
    void setMaxNumSamples(uint32_t n) { m_reserve.setSkipSize(uint64_t(n) * EntrySize); }
    uint64_t getReserve() const { return m_reserve.getSkipSize(); }
    uint32_t getEntryCount() const { return uint32_t(m_entries.size()); }
    uint64_t getFileWritePos() const { return m_placement.position; }

    std::vector<Entry> m_entries;
    WritePlacement m_placement;
    FreeSpaceBox m_reserve;

protected:
    // Takes one entry's room from the reserve. Without room the entry would
    // push the boxes behind the movie box: refused with an assertion report.
    bool takeEntryRoom(int line) {
        if (m_reserve.take(EntrySize)) return true;
        boxAssertFailed(line);
        return false;
    }
    // Payload bytes of the entries, from the count alone.
    uint64_t entriesSize() const { return uint64_t(m_entries.size()) * EntrySize; }
};

}  // namespace mp4
}  // namespace orx
