/*
 * Zeroes the creation and modification times in every movie, track and media header reachable
 * through moov, trak and mdia, so that two outputs differing only in when they were made compare
 * equal.
 */
#include "tests/support/BoxTimes.h"

#include <algorithm>

#include "tests/support/BoxWalk.h"

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

// Version 0 keeps both times in 32 bits, version 1 in 64 bits, right after
// the version and flags.
void clearTimes(Bytes& data, size_t box, size_t end) {
    size_t const fields = box + 12;
    // The version byte follows the 8-byte header; version 1 widens both times to 8 bytes, and any
    // other version is read as 4-byte times.
    size_t const width = data[box + 8] == 1 ? 8 : 4;
    // A header too short to hold both times is left untouched rather than partly cleared.
    if (fields + 2 * width > end) return;
    std::fill(data.begin() + long(fields), data.begin() + long(fields + 2 * width), 0);
}

void clearWithin(Bytes& data, size_t from, size_t to) {
    for (ChildBox const& box : childBoxes(data.data(), from, to).boxes) {
        if (box.type == "moov" || box.type == "trak" || box.type == "mdia") {
            clearWithin(data, box.payload, box.end);
        } else if (box.payload == box.start + 8 && (box.type == "mvhd" || box.type == "tkhd" || box.type == "mdhd")) {
            clearTimes(data, box.start, box.end);
        }
    }
}

}  // namespace

Bytes withoutBoxTimes(Bytes file) {
    clearWithin(file, 0, file.size());
    return file;
}

}  // namespace testsupport
