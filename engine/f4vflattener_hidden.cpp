// Boxes hidden where the input shows damage: the walk at the top searches
// for them only there, and keeps only those that fit.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/BigEndian.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "engine/mp4fileio.h"
#include "files/ORXSyncFileIo.h"

namespace orx {
namespace mp4 {

using orx::util::FilePos;

namespace {

// What a search needs to tell a box by its first bytes.
constexpr int64_t kPattern = 16;
// A search reads this much first, and twice as much each time after, up to
// the last: the box it looks for mostly stands near.
constexpr int64_t kFirstSearchBlock = int64_t(4) << 10;
constexpr int64_t kLastSearchBlock = int64_t(1) << 20;
// Reads up to this long go through the reader's caches.
constexpr int64_t kCachedRead = 4096;
// A movie fragment's header and the first header in it.
constexpr uint64_t kFragmentHead = 24;
// No writer makes a movie fragment box this large: a found one that says
// so is none (and costs no allocation of its size).
constexpr uint64_t kLargestFragmentBox = uint64_t(16) << 20;
// What is read of a found fragment's first track fragment before the rest:
// its header and its first run's, in any real file.
constexpr uint64_t kFirstLook = 256;

}  // namespace

bool F4VFlattener::goesBackToHiddenFragment(BoxHeader const& parent, FilePos at) {
    if (!m_walk.hasUnsearched()) return false;
    bool const damaged = damageShowsAt(parent, at);
    skipTo(at);
    if (!damaged) return false;
    // Searched once: what the bytes hide is what fits now.
    std::vector<WalkHistory::Unsearched> const regions = m_walk.takeUnsearched();
    int64_t const end = parent.end.toINT64();
    for (WalkHistory::Unsearched const& region : regions) {
        int64_t const found = hiddenBoxIn({region.from, region.to, end, Numbered::kNext, false});
        if (found >= region.to) continue;
        // The box the bytes lie in ends where the fragment starts. What the
        // walk recorded from there on it records again as it walks it.
        m_walk.goBackTo(region.decision, found);
        m_mediaData.forgetFrom(found);
        skipTo(found);
        return true;
    }
    return false;
}

bool F4VFlattener::damageShowsAt(BoxHeader const& parent, FilePos at) {
    int64_t const start = at.toINT64();
    int64_t const room = (parent.end - at).toINT64();
    uint8_t head[kFragmentHead] = {};
    int64_t const got = readInputAt(start, head, std::min<int64_t>(room, sizeof head));
    uint64_t const size = statedBoxSize(head, got, uint64_t(room));
    if (size == 0) return true;
    uint32_t const type = bigEndian32(head + 4);
    uint64_t const header = bigEndian32(head) == 1 ? 16 : 8;
    // Media data of a recording cut short claims more than the file holds.
    if (size > uint64_t(room)) return type != fourCC("mdat");
    if (size < header) return true;
    int64_t const end = start + int64_t(size);
    if (type == fourCC("moof")) {
        if (got < int64_t(kFragmentHead) || !opensFragment(head)) return false;
        return m_fragmentCount != 0 && uint64_t(bigEndian32(head + 20)) != uint64_t(m_lastSequenceNumber) + 1;
    }
    // Media data no run has referred to yet may be referred to by the
    // fragments after it (their data offsets reach back): it is judged
    // once they are read, by the media-data account.
    if (type == fourCC("mdat")) return false;
    BoxScope const bound(*this, parent);
    return !leadsToBox(parent, FilePos(static_cast<long>(end)));
}

FilePos F4VFlattener::firstHiddenBox(BoxHeader const& box, FilePos payload, Numbered numbered) {
    int64_t const end = box.end.toINT64();
    int64_t const readable =
        std::min(std::max(end, m_boundEnd.toINT64()), int64_t(m_mp4FileIo->Size(false)));
    int64_t const found = hiddenBoxIn({payload.toINT64(), end, readable, numbered, true});
    return found < end ? FilePos(static_cast<long>(found)) : box.end;
}

int64_t F4VFlattener::hiddenBoxIn(HiddenSearch const& search) {
    int64_t block = kFirstSearchBlock;
    std::vector<uint8_t> bytes;
    for (int64_t at = search.from; at < search.end;) {
        ScannedBytes& scanned = m_walk.scanned();
        int64_t const searched = scanned.searchedUntil(at);
        if (searched > at) {
            int64_t const until = std::min(searched, search.end);
            for (int64_t const candidate : scanned.candidates(at, until)) {
                if (hiddenBoxFits(candidate, search)) return candidate;
            }
            at = until;
            continue;
        }
        int64_t const places = std::min({block, search.end - at, scanned.searchedFrom(at) - at});
        int64_t const length = std::min(places + kPattern - 1, search.readable - at);
        if (length < kPattern) break;
        bytes.resize(size_t(length));
        int64_t const got = readInputAt(at, bytes.data(), length);
        scanned.note(at, bytes.data(), got);
        int64_t const looked = std::min(places, got - kPattern + 1);
        if (looked <= 0) break;
        for (int64_t i = 0; i < looked; ++i) {
            uint8_t const* const head = &bytes[size_t(i)];
            if (opensFragment(head) || std::memcmp(head + 4, "mdat", 4) == 0) scanned.noteCandidate(at + i);
        }
        scanned.noteSearched(at, at + looked);
        block = std::min(block * 2, kLastSearchBlock);
    }
    return search.end;
}

bool F4VFlattener::hiddenBoxFits(int64_t at, HiddenSearch const& search) {
    uint8_t head[kPattern];
    if (readInputAt(at, head, kPattern) < kPattern) return false;
    if (opensFragment(head)) return fragmentFits(at, search.numbered);
    if (!search.mediaData || std::memcmp(head + 4, "mdat", 4) != 0) return false;
    // Media data shows by its size (of 64 bits after a 1; 0 runs to the
    // end): it ends where the box searched does, or where a box that stands
    // at the top starts.
    uint64_t const size = statedBoxSize(head, kPattern, uint64_t(search.readable - at));
    if (size < 8 || size > uint64_t(search.readable - at)) return false;
    BoxHeader within;
    within.end = FilePos(static_cast<long>(search.readable));
    BoxScope const bound(*this, within);
    int64_t const end = at + int64_t(size);
    return end == search.end || topLevelBoxStartsAt(end, search.readable);
}

bool F4VFlattener::fragmentFits(int64_t at, Numbered numbered) {
    uint8_t head[kFragmentHead];
    if (readInputAt(at, head, sizeof head) < int64_t(sizeof head)) return false;
    uint64_t const size = bigEndian32(head);
    uint64_t const fileSize = uint64_t(m_mp4FileIo->Size(false));
    if (size < kFragmentHead + 8 || size > fileSize - uint64_t(at) || size > kLargestFragmentBox) return false;
    if (bigEndian32(head + 8) != 16) return false;
    uint64_t const number = bigEndian32(head + 20);
    if (m_fragmentCount != 0 && !m_walk.fragmentLostBefore() && numbered != Numbered::kAny) {
        uint64_t const last = m_lastSequenceNumber;
        if (numbered == Numbered::kNext ? number != last + 1 : number <= last) return false;
    }
    if (!fragmentOpensWell(at, size) || !m_walk.mayReadWhole(size, fileSize)) return false;
    std::vector<uint8_t> box(size);
    if (readInputAt(at, box.data(), int64_t(size)) != int64_t(size)) return false;
    bool tracks = false;
    for (uint64_t child = kFragmentHead; child < size;) {
        if (size - child < 8) return false;
        uint64_t const childSize = bigEndian32(&box[child]);
        if (childSize < 8 || childSize > size - child) return false;
        if (std::memcmp(&box[child + 4], "traf", 4) == 0) {
            if (!trackFragmentFits(&box[child], childSize, childSize)) return false;
            tracks = true;
        }
        child += childSize;
    }
    return tracks;
}

bool F4VFlattener::fragmentOpensWell(int64_t at, uint64_t size) {
    // A candidate's whole size is read only once its first boxes fit: a
    // header that merely looks like a fragment's, followed by anything,
    // costs a few small reads, however large a size it claims.
    for (uint64_t child = kFragmentHead; size - child >= 8;) {
        uint8_t header[8];
        if (readInputAt(at + int64_t(child), header, sizeof header) < int64_t(sizeof header)) return false;
        uint64_t const childSize = bigEndian32(header);
        if (!printableType(header + 4) || childSize < 8 || childSize > size - child) return false;
        if (std::memcmp(header + 4, "traf", 4) == 0) {
            std::vector<uint8_t> first(std::min(childSize, kFirstLook));
            int64_t const length = int64_t(first.size());
            return readInputAt(at + int64_t(child), first.data(), length) == length &&
                   trackFragmentFits(first.data(), childSize, first.size());
        }
        child += childSize;
    }
    return false;
}

int64_t F4VFlattener::readInputAt(int64_t position, uint8_t* into, int64_t length, bool viaCaches) {
    int64_t const fileSize = m_mp4FileIo->Size(false);
    if (position < 0 || position >= fileSize) return 0;
    length = std::min(length, fileSize - position);
    // A few bytes (a header, a movie fragment found) mostly lie where the
    // walk's read caches already hold them.
    if (viaCaches && length <= kCachedRead) {
        return m_mp4FileIo->ReadMessage(into, static_cast<uint32_t>(length), position, 0);
    }
    int64_t done = 0;
    while (done < length) {
        int const got = m_srcFileIo->read(m_mp4FileIo->GetFileDesc(), static_cast<long>(position + done), into + done,
                                          static_cast<unsigned int>(length - done));
        if (got < 0) throw orx::streams::StreamParseError(orx::streams::PARSE_FILE_READ_ERROR, errno);
        if (got == 0) break;
        done += std::min<int64_t>(got, length - done);
    }
    return done;
}

}  // namespace mp4
}  // namespace orx
