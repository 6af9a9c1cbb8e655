#pragma once

// The edit list `elst` with room for a fixed number of edits. Its reserve is
// written by the enclosing `edts` right after the `elst` (readers would take
// extra bytes inside the list for bogus edits), so `edts` keeps its size
// while edits are added; the `elst` alone grows by each edit.

#include "mp4/base/Box.h"
#include "mp4/base/FreeSpaceBox.h"

#include <vector>

namespace orx {
namespace mp4 {

struct EditListEntry {
    uint64_t segment_duration;
    int64_t media_time;  // -1: an empty edit
    uint16_t media_rate_integer;
    uint16_t media_rate_fraction;
};

class EditListBox : public FullBox {
public:
    using SampleEntry = EditListEntry;
    static constexpr int32_t kDefaultRoom = 100;

    EditListBox(uint8_t version = 0, uint32_t flags = 0);
    EditListBox(EditListBox const& other) = default;
    explicit EditListBox(EditListBox const* other) : EditListBox(*other) {}
    EditListBox& operator=(EditListBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override { return dumpPositioned(*this, m_placement, ws); }
    // Rewrites the list where it was last written; refused (0) once an edit
    // was added since, as that changed its size.
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws) { return rewritePositioned(*this, m_placement, ws); }
    // Version 1 holds 64-bit durations and times (20-byte entries). The
    // reserve is converted to keep the same number of free entries. Only
    // before the first write, and 0 or 1.
    void SetVersion(uint8_t version) override;

    // 1 when added, 0 when the reserve has no room for another edit.
    uint32_t addSample(uint64_t segmentDuration, int64_t mediaTime, uint16_t mediaRateInteger,
                       uint16_t mediaRateFraction);
    uint32_t GetNumberOfEntries() const { return m_entryCount; }
    uint64_t GetContentDuration() const { return m_contentDuration; }
    // The track's whole presentation: every edit's duration, empty ones too.
    uint64_t GetTotalDuration() const;
    // The list becomes edits, with room for at least as many.
    void replaceEdits(std::vector<EditListEntry> const& edits);
    // The list becomes edits, with room for these alone: a copy that holds
    // part of another list keeps nothing of the room of the rest.
    void holdOnly(std::vector<EditListEntry> const& edits);
    // Replaces the last edit's duration; returns it, or 0 for an empty list.
    uint64_t UpdateLastSampleDuration(uint64_t duration);
    // Room for n edits; for an empty list.
    void SetMaxNumberOfEntries(int32_t n);
    // Removes every edit and gives their room back to the reserve.
    void clear();

    uint32_t entrySize() const { return m_version == 1 ? 20 : 12; }

    uint32_t m_entryCount = 0;
    WritePlacement m_placement;
    uint64_t m_contentDuration = 0;
    FreeSpaceBox m_reserve;
    std::vector<EditListEntry> m_entries;
};

// The edit box `edts`: the edit list and its reserve. Written only when the
// list holds an edit.
class EditBox : public Box {
public:
    EditBox(uint8_t version = 0, uint32_t flags = 0);
    EditBox(EditBox const& other) = default;
    explicit EditBox(EditBox const* other) : EditBox(*other) {}
    EditBox& operator=(EditBox const& other) = default;

    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    // Nothing, and 0, while the list is empty.
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;

    void clearEditList() { m_elst.clear(); }

    EditListBox m_elst;
};

}  // namespace mp4
}  // namespace orx
