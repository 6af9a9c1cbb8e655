#pragma once

// The sample description box `stsd` of one track: the sample entries of one
// kind (`avc1`, `mp4a` or `amf0`), copied from the input's entries.
//
// Room for entries is reserved when the kind is fixed, and made for each
// further entry the reader meets; taking an entry moves its size from the
// reserve into the box. The reserve is NOT part of
// the box: readers refuse bytes after the last entry inside `stsd`, so the
// reserve is written right after it, as the next child of `stbl`. The owner
// writes both with DumpBoxAndReserve; together they keep one size however
// many entries are taken.

#include "mp4/base/Box.h"
#include "mp4/base/FreeSpaceBox.h"
#include "mp4/descriptions/AudioSampleDescBox.h"
#include "mp4/descriptions/OtherSampleDescBoxes.h"
#include "mp4/descriptions/VideoSampleDescBox.h"

#include <vector>

namespace orx {
namespace mp4 {

// The kind of entries an `stsd` holds, as a four-character code.
typedef uint32_t sampleDescType;
constexpr sampleDescType kSampleDescVideo = fourCC("vide");
constexpr sampleDescType kSampleDescSound = fourCC("soun");
constexpr sampleDescType kSampleDescMeta = fourCC("meta");
constexpr sampleDescType kSampleDescHint = fourCC("hint");
// No kind fixed yet.
constexpr sampleDescType kSampleDescUnset = fourCC("metb");

class SampleDescriptionBox : public FullBox {
public:
    explicit SampleDescriptionBox(uint32_t unused = 0);
    // A copy holds exactly the entries taken in the source, and its capacity
    // equals them: nothing more can be added to it without making room.
    SampleDescriptionBox(SampleDescriptionBox const& other);
    explicit SampleDescriptionBox(SampleDescriptionBox const* other) : SampleDescriptionBox(*other) {}
    SampleDescriptionBox& operator=(SampleDescriptionBox const& other);

    // The box alone: entry_count and the taken entries.
    uint64_t WriteExtnBox(Quenda::IVWriteStream* ws) override;
    uint64_t DumpBox(Quenda::IVWriteStream* ws) override;
    // The reserve `skip` that follows the box (none for a hint box).
    uint64_t DumpReserve(Quenda::IVWriteStream* ws);
    // The box followed by its reserve; what `stbl` writes and counts.
    uint64_t DumpBoxAndReserve(Quenda::IVWriteStream* ws);
    // Rewrites the box (and its reserve, when they were written together)
    // where it was last written. The size is measured again first; a size
    // other than the one written is refused (assertion report, result 0).
    // `resize` is kept for callers of the older form: the box is always
    // measured again.
    uint64_t UpdateDumpedBox(Quenda::IVWriteStream* ws, bool resize = false);

    // Fixes the kind, makes `count` default entries of it and reserves their
    // room. Another kind only changes the kind.
    void setSampleDescType(sampleDescType kind, int32_t count);
    sampleDescType getSampleDescType() const { return m_kind; }

    // Each takes the next free entry of its kind and returns its index, or -1
    // when every entry is taken or the reserve is short of the entry's size.
    int32_t addNewVideoSampleDesc();
    int32_t addNewAudioSampleDesc();
    int32_t addNewMetaSampleDesc();

    // When every entry of the box's kind is taken, makes one more: a default
    // entry whose size the reserve gains, so that the pair keeps one size
    // until it is taken. A reader that does not know how many entries it
    // will meet calls it before each adder.
    void makeRoomForEntry();

    uint32_t getCurrentVideoSampleDesc() const { return m_videoTaken; }
    uint32_t getCurrentAudioSampleDesc() const { return m_audioTaken; }
    uint32_t getCurrentMetaSampleDesc() const { return m_metaTaken; }

    // Keeps the room an input recorder left after its entries: the reserve
    // becomes the input `skip` box's size less its 8-byte header (0 for a box
    // smaller than that).
    void setReserveFromInputSkip(uint64_t skipBoxSize);
    uint64_t getReserveSize() const { return m_reserve.getSkipSize(); }

    // Replaces this box's entries of the source's kind by a copy of the
    // source's entry at index; capacity and taken count become 1, the reserve
    // 0. Returns 1, or 0 (nothing changed) for an index not taken or a
    // source without a kind.
    uint32_t clearAndInsert(SampleDescriptionBox const& source, uint32_t index);

    void setFileWritePos(uint64_t position) { m_placement.position = position; }
    uint64_t getFileWritePos() const { return m_placement.position; }

    sampleDescType m_kind = kSampleDescUnset;
    uint32_t m_entryCount = 1;
    uint32_t m_videoTaken = 0;
    uint32_t m_videoCapacity = 0;
    uint32_t m_audioTaken = 0;
    uint32_t m_audioCapacity = 0;
    uint32_t m_metaTaken = 0;
    uint32_t m_metaCapacity = 0;
    WritePlacement m_placement;
    HintSampleDescBox m_hint;
    std::vector<MetaSampleDescBox> m_metaEntries;
    std::vector<VideoSampleDescBox> m_videoEntries;
    std::vector<AudioSampleDescBox> m_audioEntries;
    FreeSpaceBox m_reserve;

private:
    template <class Entry>
    int32_t takeEntry(std::vector<Entry>& entries, uint32_t& taken, uint32_t capacity, sampleDescType kind);
    template <class Entry>
    void addEntryWhenFull(std::vector<Entry>& entries, uint32_t taken, uint32_t& capacity);
    void copyFrom(SampleDescriptionBox const& other);
    // The reserve written beside the box; none for a hint box.
    FreeSpaceBox* reserveBeside();
};

}  // namespace mp4
}  // namespace orx
