// Whether a length-prefixed H.264 sample's units fill it, however the copy
// cuts its bytes into pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/UnitLengths.h"

using orx::mp4::UnitLengths;

namespace {

using Bytes = std::vector<uint8_t>;

// Each unit gets a big-endian length of prefixSize bytes and then payload bytes cycling through
// 0x65..0x6B, which are never zero. For example, lengths {7, 2} with two-byte prefixes give 00 07,
// seven bytes, 00 02, two bytes: 13 bytes in all.
Bytes units(std::vector<size_t> const& lengths, int prefixSize) {
    Bytes out;
    for (size_t length : lengths) {
        for (int i = prefixSize - 1; i >= 0; --i) out.push_back(uint8_t(length >> (8 * i)));
        for (size_t i = 0; i < length; ++i) out.push_back(uint8_t(0x65 + i % 7));
    }
    return out;
}

// Pieces of `piece` bytes, the last one shorter, cut prefixes at different places; the answer from
// filled() must not depend on those cuts.
bool filledInPieces(Bytes const& sample, uint8_t prefixSize, size_t piece) {
    UnitLengths walk(sample.size(), prefixSize);
    for (size_t at = 0; at < sample.size(); at += piece) {
        walk.feed(sample.data() + at, std::min(piece, sample.size() - at));
    }
    return walk.filled();
}

// The size stays the same, but every prefix is now read one byte off.
Bytes shifted(Bytes sample) {
    sample.erase(sample.begin());
    sample.push_back(0x41);
    return sample;
}

Bytes followedBy(Bytes sample, uint8_t byte) {
    sample.push_back(byte);
    return sample;
}

Bytes withZeros(Bytes sample, size_t zeros) {
    sample.insert(sample.end(), zeros, 0);
    return sample;
}

}  // namespace

TEST(UnitLengths, SaysWhetherUnitsFillTheirSampleInAnyPieces) {
    struct Case {
        std::string what;
        Bytes sample;
        uint8_t prefixSize;
        bool filled;
    };
    // 4+5, 4+300 and 4+1 bytes make 318; dropping the last byte leaves the final unit one byte
    // short.
    Bytes const three = units({5, 300, 1}, 4);
    Bytes lastTooLong = three;
    lastTooLong.pop_back();
    std::vector<Case> const cases{
        {"three units", three, 4, true},
        {"two-byte prefixes", units({7, 2}, 2), 2, true},
        {"one-byte prefixes", units({7, 2}, 1), 1, true},
        {"units then zero padding", withZeros(three, 3), 4, true},
        {"an empty sample", Bytes(), 4, true},
        {"read one byte off", shifted(three), 4, false},
        {"the last unit past the end", lastTooLong, 4, false},
        {"a byte after the units", followedBy(three, 7), 4, false},
        {"zeros only", Bytes(8, 0), 4, false},
        {"under a wrong prefix size", three, 2, false},
    };
    for (Case const& c : cases) {
        // Pieces of 1 split every prefix, pieces of 3 cut four-byte prefixes unevenly, and 4096
        // feeds each sample in one call.
        for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
            EXPECT_EQ(c.filled, filledInPieces(c.sample, c.prefixSize, piece)) << c.what << ", pieces of " << piece;
        }
    }
}
