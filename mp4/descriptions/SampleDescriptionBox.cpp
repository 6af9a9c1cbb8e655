/*
 * Builds an `stsd` whose entries are made in advance and then taken one by one. Each kind keeps a
 * vector of default entries, a taken count and a capacity, and only the vector matching m_kind is
 * written. setSampleDescType must come first: it makes the entries and sets the reserve to their
 * total size. Each adder moves one entry's size out of the reserve, and makeRoomForEntry grows
 * both when every entry is taken. The entries written and the reserve written beside them
 * therefore keep one combined size.
 */
#include "mp4/descriptions/SampleDescriptionBox.h"

#include "mp4/base/BoxStream.h"

namespace orx {
namespace mp4 {

namespace {
template <class Entry>
std::vector<Entry> takenEntries(std::vector<Entry> const& entries, uint32_t taken) {
    // Only the taken prefix is copied. Example: 3 entries of which 1 is taken give a one-entry
    // vector.
    std::size_t count = taken < entries.size() ? taken : entries.size();
    return std::vector<Entry>(entries.begin(), entries.begin() + count);
}

template <class Entry>
uint64_t dumpEntries(std::vector<Entry>& entries, uint32_t taken, Quenda::IVWriteStream* ws) {
    uint64_t size = 0;
    for (uint32_t i = 0; i < taken && i < entries.size(); ++i) {
        size += entries[i].DumpBox(ws);
    }
    return size;
}
}  // namespace

SampleDescriptionBox::SampleDescriptionBox(uint32_t)
    : FullBox(fourCC("stsd"), 0, 0), m_hint(fourCC("hint")) {}

SampleDescriptionBox::SampleDescriptionBox(SampleDescriptionBox const& other) : FullBox(other), m_hint(other.m_hint) {
    copyFrom(other);
}

SampleDescriptionBox& SampleDescriptionBox::operator=(SampleDescriptionBox const& other) {
    if (this != &other) {
        FullBox::operator=(other);
        m_hint = other.m_hint;
        copyFrom(other);
    }
    return *this;
}

void SampleDescriptionBox::copyFrom(SampleDescriptionBox const& other) {
    m_kind = other.m_kind;
    m_entryCount = other.m_entryCount;
    m_placement = other.m_placement;
    m_metaEntries = takenEntries(other.m_metaEntries, other.m_metaTaken);
    m_videoEntries = takenEntries(other.m_videoEntries, other.m_videoTaken);
    m_audioEntries = takenEntries(other.m_audioEntries, other.m_audioTaken);
    m_metaTaken = m_metaCapacity = uint32_t(m_metaEntries.size());
    m_videoTaken = m_videoCapacity = uint32_t(m_videoEntries.size());
    m_audioTaken = m_audioCapacity = uint32_t(m_audioEntries.size());
    // The reserve is copied unchanged while untaken entries are dropped, so the copy's box and
    // reserve together keep the source's combined size.
    m_reserve = other.m_reserve;
}

void SampleDescriptionBox::setSampleDescType(sampleDescType kind, int32_t count) {
    // For the three entry kinds, a count below 1 is reported and treated as 0, which leaves no
    // entries and a zero reserve; for any other kind the count is not used.
    if (count < 1 && (kind == kSampleDescVideo || kind == kSampleDescSound || kind == kSampleDescMeta)) {
        boxAssertFailed(__LINE__);
        count = 0;
    }
    uint32_t n = uint32_t(count);
    if (kind == kSampleDescVideo) {
        m_videoEntries.assign(n, VideoSampleDescBox());
        m_videoTaken = 0;
        m_videoCapacity = n;
        // The reserve is measured by dumping a default entry to a null stream. Example: 2 audio
        // entries at the 98 bytes of an empty `mp4a` reserve 196 bytes.
        m_reserve.setSkipSize(n * VideoSampleDescBox().DumpBox(nullptr));
    } else if (kind == kSampleDescSound) {
        m_audioEntries.assign(n, AudioSampleDescBox());
        m_audioTaken = 0;
        m_audioCapacity = n;
        m_reserve.setSkipSize(n * AudioSampleDescBox().DumpBox(nullptr));
    } else if (kind == kSampleDescMeta) {
        m_metaEntries.assign(n, MetaSampleDescBox());
        m_metaTaken = 0;
        m_metaCapacity = n;
        m_reserve.setSkipSize(n * MetaSampleDescBox().DumpBox(nullptr));
    }
    m_kind = kind;
}

template <class Entry>
int32_t SampleDescriptionBox::takeEntry(std::vector<Entry>& entries, uint32_t& taken, uint32_t capacity,
                                        sampleDescType kind) {
    // A kind mismatch is only reported; the entry is still taken from this vector.
    if (m_kind != kind) {
        boxAssertFailed(__LINE__);
    }
    if (taken >= capacity || taken >= entries.size()) {
        return -1;
    }
    // The entry's current size must come out of the reserve. If take refuses, for example because
    // the entry grew past the room still reserved, nothing is taken and the caller gets -1.
    if (!m_reserve.take(entries[taken].DumpBox(nullptr))) {
        return -1;
    }
    // The index returned is the count before the increment, so the first entry taken is 0.
    return int32_t(taken++);
}

template <class Entry>
void SampleDescriptionBox::addEntryWhenFull(std::vector<Entry>& entries, uint32_t taken, uint32_t& capacity) {
    if (taken < capacity && taken < entries.size()) {
        return;
    }
    // The vector is cut back to the taken entries before one default entry is appended. Example:
    // taken 2 and capacity 2 become 3 entries with capacity 3, and the next adder returns index 2.
    entries.resize(taken);
    entries.emplace_back();
    capacity = taken + 1;
    // The reserve grows by exactly the size the new entry will give up when it is taken.
    m_reserve.give(entries.back().DumpBox(nullptr));
}

void SampleDescriptionBox::makeRoomForEntry() {
    if (m_kind == kSampleDescVideo) {
        addEntryWhenFull(m_videoEntries, m_videoTaken, m_videoCapacity);
    } else if (m_kind == kSampleDescSound) {
        addEntryWhenFull(m_audioEntries, m_audioTaken, m_audioCapacity);
    } else if (m_kind == kSampleDescMeta) {
        addEntryWhenFull(m_metaEntries, m_metaTaken, m_metaCapacity);
    } else {
        boxAssertFailed(__LINE__);
    }
}

int32_t SampleDescriptionBox::addNewVideoSampleDesc() {
    return takeEntry(m_videoEntries, m_videoTaken, m_videoCapacity, kSampleDescVideo);
}

int32_t SampleDescriptionBox::addNewAudioSampleDesc() {
    return takeEntry(m_audioEntries, m_audioTaken, m_audioCapacity, kSampleDescSound);
}

int32_t SampleDescriptionBox::addNewMetaSampleDesc() {
    return takeEntry(m_metaEntries, m_metaTaken, m_metaCapacity, kSampleDescMeta);
}

void SampleDescriptionBox::setReserveFromInputSkip(uint64_t skipBoxSize) {
    // Example: a 100-byte input `skip` leaves a 92-byte reserve; a box of 8 bytes or less leaves
    // 0.
    m_reserve.setSkipSize(skipBoxSize > 8 ? skipBoxSize - 8 : 0);
}

// Only the vector of the source's kind is replaced. m_kind and the other kinds' vectors are left
// as they are, so the caller keeps the two kinds in agreement.
uint32_t SampleDescriptionBox::clearAndInsert(SampleDescriptionBox const& source, uint32_t index) {
    if (source.m_kind == kSampleDescSound) {
        if (index >= source.m_audioTaken || index >= source.m_audioEntries.size()) return 0;
        m_audioEntries.assign(1, source.m_audioEntries[index]);
        m_audioTaken = m_audioCapacity = 1;
    } else if (source.m_kind == kSampleDescVideo) {
        if (index >= source.m_videoTaken || index >= source.m_videoEntries.size()) return 0;
        m_videoEntries.assign(1, source.m_videoEntries[index]);
        m_videoTaken = m_videoCapacity = 1;
    } else if (source.m_kind == kSampleDescMeta) {
        if (index >= source.m_metaTaken || index >= source.m_metaEntries.size()) return 0;
        m_metaEntries.assign(1, source.m_metaEntries[index]);
        m_metaTaken = m_metaCapacity = 1;
    } else {
        return 0;
    }
    // With one entry taken and capacity 1, no room is held for further entries.
    m_reserve.setSkipSize(0);
    return 1;
}

uint64_t SampleDescriptionBox::WriteExtnBox(Quenda::IVWriteStream* ws) {
    // The report is made only on a real write, so measuring a box with no kind stays silent.
    if (ws != nullptr && m_kind == kSampleDescUnset) {
        boxAssertFailed(__LINE__);
    }
    if (m_kind == kSampleDescSound) {
        m_entryCount = m_audioTaken;
    } else if (m_kind == kSampleDescVideo) {
        m_entryCount = m_videoTaken;
    } else if (m_kind == kSampleDescMeta) {
        m_entryCount = m_metaTaken;
    } else {
        // Hint and unset boxes both write a count of 1.
        m_entryCount = 1;
    }
    out::put32(ws, m_entryCount);
    uint64_t size = 4;
    if (m_kind == kSampleDescMeta) {
        size += dumpEntries(m_metaEntries, m_metaTaken, ws);
    } else if (m_kind == kSampleDescSound) {
        size += dumpEntries(m_audioEntries, m_audioTaken, ws);
    } else if (m_kind == kSampleDescHint) {
        size += m_hint.DumpBox(ws);
    } else {
        // Unset falls through here and writes the taken video entries, normally none.
        size += dumpEntries(m_videoEntries, m_videoTaken, ws);
    }
    return size;
}

// Position and size bookkeeping is handled by dumpPositioned through m_placement, which
// UpdateDumpedBox relies on when it rewrites the box in place.
uint64_t SampleDescriptionBox::DumpBox(Quenda::IVWriteStream* ws) { return dumpPositioned(*this, m_placement, ws); }

FreeSpaceBox* SampleDescriptionBox::reserveBeside() {
    // A hint box carries no reserve.
    return m_kind == kSampleDescHint ? nullptr : &m_reserve;
}

// Returns 0 for a hint box, which has no reserve.
uint64_t SampleDescriptionBox::DumpReserve(Quenda::IVWriteStream* ws) {
    FreeSpaceBox* reserve = reserveBeside();
    return reserve != nullptr ? reserve->DumpBox(ws) : 0;
}

uint64_t SampleDescriptionBox::DumpBoxAndReserve(Quenda::IVWriteStream* ws) {
    return dumpWithReserve(*this, m_placement, reserveBeside(), ws);
}

// The bool is ignored; rewriteWithReserve measures the box again itself.
uint64_t SampleDescriptionBox::UpdateDumpedBox(Quenda::IVWriteStream* ws, bool) {
    return rewriteWithReserve(*this, m_placement, reserveBeside(), ws);
}

}  // namespace mp4
}  // namespace orx
