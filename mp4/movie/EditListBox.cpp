/*
 * Keeps the edits and a free-space reserve measured in entry widths (12 bytes in version 0, 20 in
 * version 1). Each added edit takes one entry from the reserve, and clear gives them back. A
 * version switch converts the reserve to the same count of free entries. Content duration sums
 * only the non-empty edits, while GetTotalDuration sums all of them. `edts` writes the list and
 * then the reserve, and it writes nothing while the list holds no edit.
 */
#include "mp4/movie/EditListBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

// A version above 1 is reported and built as version 0. Default room is 100 entries: 1200 bytes in
// version 0, 2000 in version 1.
EditListBox::EditListBox(uint8_t version, uint32_t flags) : FullBox(fourCC("elst"), version > 1 ? 0 : version, flags) {
    if (version > 1) boxAssertFailed(__LINE__);
    m_reserve.setSkipSize(uint64_t(kDefaultRoom) * entrySize());
}

void EditListBox::SetVersion(uint8_t version) {
    // A version change is refused after the box has been written (its placement has a size),
    // because the entry width changes the box size.
    if (version > 1 || (version != m_version && m_placement.size != 0)) {
        boxAssertFailed(__LINE__);
        return;
    }
    // The free entries are counted with the old width before m_version changes: 1200 bytes / 12 =
    // 100 entries, which become 2000 bytes in version 1. Any remainder is dropped.
    uint64_t freeEntries = m_reserve.getSkipSize() / entrySize();
    m_version = version;
    m_reserve.setSkipSize(freeEntries * entrySize());
}

uint32_t EditListBox::addSample(uint64_t segmentDuration, int64_t mediaTime, uint16_t mediaRateInteger,
                                uint16_t mediaRateFraction) {
    if (!m_reserve.take(entrySize())) return 0;
    m_entries.push_back({segmentDuration, mediaTime, mediaRateInteger, mediaRateFraction});
    ++m_entryCount;
    // An empty edit (media time -1) adds nothing to the content duration.
    if (mediaTime != -1) m_contentDuration += segmentDuration;
    return 1;
}

uint64_t EditListBox::UpdateLastSampleDuration(uint64_t duration) {
    if (m_entries.empty()) return 0;
    EditListEntry& last = m_entries.back();
    // Only a non-empty last edit moves the content duration: 300 with a last edit of 100 becomes
    // 350 when the new duration is 150.
    if (last.media_time != -1) m_contentDuration = m_contentDuration - last.segment_duration + duration;
    last.segment_duration = duration;
    return duration;
}

uint64_t EditListBox::GetTotalDuration() const {
    uint64_t total = 0;
    for (EditListEntry const& entry : m_entries) {
        // The sum saturates at UINT64_MAX instead of wrapping.
        total = total > UINT64_MAX - entry.segment_duration ? UINT64_MAX : total + entry.segment_duration;
    }
    return total;
}

void EditListBox::replaceEdits(std::vector<EditListEntry> const& edits) {
    clear();
    uint64_t const needed = uint64_t(edits.size()) * entrySize();
    // After clear has returned the old edits' room, the reserve only grows to fit. Existing room
    // for 100 entries stays at 100 when 3 edits come in.
    if (m_reserve.getSkipSize() < needed) m_reserve.setSkipSize(needed);
    for (EditListEntry const& edit : edits) {
        addSample(edit.segment_duration, edit.media_time, edit.media_rate_integer, edit.media_rate_fraction);
    }
}

void EditListBox::holdOnly(std::vector<EditListEntry> const& edits) {
    // Swapping with an empty vector also releases the old capacity, which clear would keep.
    std::vector<EditListEntry>().swap(m_entries);
    m_entryCount = 0;
    m_contentDuration = 0;
    // The room is exactly the edits' bytes, so every addSample below succeeds and the reserve ends
    // at zero.
    m_reserve.setSkipSize(uint64_t(edits.size()) * entrySize());
    m_entries.reserve(edits.size());
    for (EditListEntry const& edit : edits) {
        addSample(edit.segment_duration, edit.media_time, edit.media_rate_integer, edit.media_rate_fraction);
    }
}

void EditListBox::SetMaxNumberOfEntries(int32_t n) {
    // A count of zero or less leaves no room at all.
    m_reserve.setSkipSize(n > 0 ? uint64_t(n) * entrySize() : 0);
}

void EditListBox::clear() {
    // Room is given back from the held entries before they are dropped.
    m_reserve.give(uint64_t(m_entries.size()) * entrySize());
    m_entries.clear();
    m_entryCount = 0;
    m_contentDuration = 0;
}

uint64_t EditListBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // A null stream only measures the payload.
    if (ws != nullptr) {
        out::BlockWriter block(ws);
        block.add32(uint32_t(m_entries.size()));
        for (EditListEntry const& entry : m_entries) {
            if (m_version == 1) {
                block.add64(entry.segment_duration);
                // An empty edit's -1 goes out as all ones at either width.
                block.add64(uint64_t(entry.media_time));
            } else {
                // Version 0 keeps only the low 32 bits of the duration and the time.
                block.add32(uint32_t(entry.segment_duration));
                block.add32(uint32_t(entry.media_time));
            }
            // The rate is 16.16 fixed point: 1.0 is written as 0x00010000.
            block.add32((uint32_t(entry.media_rate_integer) << 16) | entry.media_rate_fraction);
        }
    }
    // 4 bytes for the entry count, plus the entries: 3 version-0 edits give 4 + 36 = 40.
    return 4 + uint64_t(m_entries.size()) * entrySize();
}

EditBox::EditBox(uint8_t version, uint32_t flags) : Box(fourCC("edts")), m_elst(version, flags) {}

uint64_t EditBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    uint64_t size = m_elst.DumpBox(ws);
    // The reserve is written after the `elst` but inside `edts`.
    return size + m_elst.m_reserve.DumpBox(ws);
}

uint64_t EditBox::DumpBox(Quenda::IVWriteStream* ws) {
    if (m_elst.GetNumberOfEntries() == 0) return 0;
    return Box::DumpBox(ws);
}

}  // namespace mp4
}  // namespace orx
