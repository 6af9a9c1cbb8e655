#include "tests/support/TableExactness.h"

#include <utility>

#include "tests/support/BoxWalk.h"

namespace testsupport {

namespace {

struct Span {
    uint8_t const* data;
    std::size_t size;

    uint64_t be(std::size_t at, int bytes) const { return bigEndianAt(data, at, bytes); }
};

using Child = ChildBox;

// The boxes between from and to; a box that does not fit is a fault.
std::vector<Child> childrenOf(Span const& s, std::size_t from, std::size_t to, std::vector<std::string>& faults) {
    ChildBoxes walk = childBoxes(s.data, from, to);
    if (walk.misfit) {
        std::string const type(reinterpret_cast<char const*>(s.data + walk.stoppedAt + 4), 4);
        faults.push_back("box " + type + " at " + std::to_string(walk.stoppedAt) + " does not fit its parent");
    }
    return std::move(walk.boxes);
}

// Bytes a table's entries need after its full-box header, or -1 for a box
// that is not a sample table. `at` is the first byte after version and flags.
int64_t entryBytes(Span const& s, Child const& table, std::size_t at) {
    std::string const& type = table.type;
    uint64_t perEntry = 4;
    std::size_t counts = 4;  // the entry count (stsz: the constant size, then the count)
    if (type == "stts" || type == "ctts" || type == "co64") {
        perEntry = 8;
    } else if (type == "stsc") {
        perEntry = 12;
    } else if (type == "stsz") {
        counts = 8;
    } else if (type != "stss" && type != "stco") {
        return -1;  // a reserve or another box: its size is its own
    }
    if (at + counts > table.end) return int64_t(table.end - at) + 1;  // too short for its counts: never exact
    uint64_t const n = s.be(at, 4);
    if (type == "stsz") return int64_t(8 + (n == 0 ? 4 * s.be(at + 4, 4) : 0));
    return int64_t(4 + perEntry * n);
}

}  // namespace

std::vector<std::string> sampleTableFaults(uint8_t const* data, std::size_t size) {
    std::vector<std::string> faults;
    Span const s{data, size};
    std::vector<Child> const top = childrenOf(s, 0, size, faults);
    Child const* moov = findBox(top, "moov");
    if (moov == nullptr) {
        faults.push_back("no moov");
        return faults;
    }
    int trackNumber = 0;
    for (Child const& trak : childrenOf(s, moov->payload, moov->end, faults)) {
        if (trak.type != "trak") continue;
        ++trackNumber;
        std::string const where = "track " + std::to_string(trackNumber) + ": ";
        // findBox() points into these lists: they must outlive its results.
        std::vector<Child> const inTrak = childrenOf(s, trak.payload, trak.end, faults);
        Child const* mdia = findBox(inTrak, "mdia");
        if (mdia == nullptr) {
            faults.push_back(where + "no mdia");
            continue;
        }
        std::vector<Child> const inMdia = childrenOf(s, mdia->payload, mdia->end, faults);
        Child const* minf = findBox(inMdia, "minf");
        std::vector<Child> const inMinf = minf ? childrenOf(s, minf->payload, minf->end, faults) : std::vector<Child>();
        Child const* stbl = findBox(inMinf, "stbl");
        if (stbl == nullptr) {
            faults.push_back(where + "no stbl");
            continue;
        }
        for (Child const& table : childrenOf(s, stbl->payload, stbl->end, faults)) {
            std::size_t const afterFlags = table.payload + 4;
            int64_t const needed = entryBytes(s, table, afterFlags);
            if (needed < 0) continue;
            int64_t const held = int64_t(table.end) - int64_t(afterFlags);
            if (held != needed) {
                faults.push_back(where + table.type + " holds " + std::to_string(held) + " bytes after its flags, " +
                                 "its entries need " + std::to_string(needed));
            }
        }
    }
    return faults;
}

namespace {

// Every hdlr below `box`: its name is a zero-terminated string, so the box
// ends with a zero byte after at least its 20 fixed bytes.
void checkHandlers(Span const& s, Child const& box, std::string const& where, std::vector<std::string>& faults) {
    static char const* const kHolders[] = {"moov", "trak", "mdia", "udta", "meta"};
    std::size_t from = box.payload;
    if (box.type == "meta") from += 4;  // a full box
    for (Child const& child : childrenOf(s, from, box.end, faults)) {
        if (child.type == "hdlr") {
            if (child.end < child.payload + 4 + 20 + 1 || s.data[child.end - 1] != 0) {
                faults.push_back(where + "/" + box.type + "/hdlr has no terminated name");
            }
            continue;
        }
        for (char const* holder : kHolders) {
            if (child.type == holder) checkHandlers(s, child, where + "/" + box.type, faults);
        }
    }
}

}  // namespace

std::vector<std::string> handlerFaults(uint8_t const* data, std::size_t size) {
    std::vector<std::string> faults;
    Span const s{data, size};
    for (Child const& box : childrenOf(s, 0, size, faults)) {
        if (box.type == "moov") checkHandlers(s, box, "", faults);
    }
    return faults;
}

}  // namespace testsupport
