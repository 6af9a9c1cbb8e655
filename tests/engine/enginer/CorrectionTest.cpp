#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/f4vflattener.h"
#include "tests/support/FragmentedFileBuilder.h"

using orx::mp4::F4VFlattener;
using testsupport::Bytes;
namespace h264 = testsupport::h264;

namespace {

// Runs the correction the way the sample copy does: on a buffer exactly as
// long as the sample, so that any read past it is caught by the sanitizer.
Bytes correct(F4VFlattener& f, Bytes sample) {
    std::vector<uint8_t> buffer = sample;
    uint32_t length = f.CorrectAVCFrame(buffer, static_cast<uint32_t>(sample.size()));
    buffer.resize(length);
    return buffer;
}

Bytes withPrefix(const Bytes& unit, int size) { return h264::lengthPrefixed({unit}, size); }

}  // namespace

TEST(Correction, SeiBehindStartCodeGetsLengthPrefix) {
    F4VFlattener f;
    Bytes sample{0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};
    EXPECT_EQ(f.FindFrameType(sample.data(), 8), 6u);
    EXPECT_EQ(correct(f, sample), (Bytes{0, 0, 0, 4, 0x06, 0x05, 0x01, 0x80}));
}

TEST(Correction, StartCodeSamplesAreConvertedEvenWhenASliceFollowsDirectly) {
    F4VFlattener f;
    struct Case {
        const char* name;
        std::vector<Bytes> units;
    } cases[] = {
        {"IDR", {h264::idrSlice(20)}},
        {"P slice", {h264::nonIdrSlice(0, 15)}},
        {"B slice", {h264::nonIdrSlice(6, 15)}},
        {"SPS PPS IDR", {h264::sps(), h264::pps(), h264::idrSlice(30)}},
        {"SEI then P", {h264::sei(3), h264::nonIdrSlice(5, 18)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(correct(f, h264::annexB(c.units)), h264::lengthPrefixed(c.units, 4));
    }
}

TEST(Correction, CleanLengthPrefixedSamplesStayUntouched) {
    F4VFlattener f;
    std::vector<std::vector<Bytes>> samples = {
        {h264::sei(2), h264::idrSlice(20)},
        {h264::nonIdrSlice(0, 12)},
        {h264::sps(), h264::pps()},  // no slice at all: frame type 6, still clean
    };
    for (const auto& units : samples) {
        Bytes sample = h264::lengthPrefixed(units, 4);
        EXPECT_EQ(correct(f, sample), sample);
    }
}

TEST(Correction, FrameTypesOfLengthPrefixedSamples) {
    F4VFlattener f;
    struct Case {
        Bytes sample;
        uint32_t type;
    } cases[] = {
        {h264::lengthPrefixed({h264::sei(2), h264::idrSlice(20)}), 0},
        {withPrefix(h264::nonIdrSlice(0, 12), 4), 1},
        {withPrefix(h264::nonIdrSlice(6, 12), 4), 2},
        {withPrefix(h264::nonIdrSlice(7, 12), 4), 3},
        {withPrefix(h264::sps(), 4), 6},
        {Bytes{0, 0, 0}, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.FindFrameType(c.sample.data(), static_cast<uint32_t>(c.sample.size())), c.type);
}

// 00 00 01 never occurs inside a unit, so it is a boundary like 00 00 00 01:
// each three-byte code becomes a four-byte prefix, one byte more.
TEST(Correction, ThreeByteStartCodesAreBoundaries) {
    F4VFlattener f;
    std::vector<Bytes> const units{h264::sei(2), h264::idrSlice(20), h264::idrSlice(12), h264::idrSlice(15)};
    auto threeByte = [](Bytes const& unit) {
        Bytes coded{0, 0, 1};
        coded.insert(coded.end(), unit.begin(), unit.end());
        return coded;
    };
    struct Case {
        char const* name;
        Bytes sample;
        size_t threeByteCodes;
    } cases[] = {
        {"four-byte code first, three-byte codes after", h264::annexB({units[0]}), 3},
        {"three-byte codes only", Bytes{}, 4},
        {"four-byte codes only", h264::annexB(units), 0},
    };
    for (size_t i = 1; i < units.size(); ++i) {
        Bytes const coded = threeByte(units[i]);
        cases[0].sample.insert(cases[0].sample.end(), coded.begin(), coded.end());
    }
    for (Bytes const& unit : units) {
        Bytes const coded = threeByte(unit);
        cases[1].sample.insert(cases[1].sample.end(), coded.begin(), coded.end());
    }
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const corrected = correct(f, c.sample);
        EXPECT_EQ(corrected, h264::lengthPrefixed(units, 4));
        EXPECT_EQ(corrected.size(), c.sample.size() + c.threeByteCodes);
    }
}

// What is neither Annex-B nor whole length-prefixed units is copied as it
// is; so is a length-prefixed sample whose first prefix reads like a code.
TEST(Correction, OtherBytesStayAsTheyAre) {
    F4VFlattener f;
    Bytes longUnit = h264::idrSlice(300);  // prefix 00 00 01 2C
    struct Case {
        char const* name;
        Bytes sample;
    } const cases[] = {
        {"all zero", Bytes(16, 0)},
        {"no code, no tiling", Bytes{0x12, 0x34, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00}},
        {"codes with no unit", Bytes{0, 0, 0, 1, 0, 0, 1}},
        {"prefix 00 00 01 ..", h264::lengthPrefixed({longUnit})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(correct(f, c.sample), c.sample);
    }
}

// Units of any length fit the four-byte prefixes the output's record
// declares, whatever prefix size the input's record gave: samples read with
// shorter prefixes are written with four-byte ones, clean ones too, so that
// a track that mixes both forms is all of one form.
TEST(Correction, SamplesUnderShortPrefixesAreWrittenWithFourByteOnes) {
    std::vector<Bytes> const slices{h264::sei(2), h264::idrSlice(300)};
    std::vector<Bytes> const parameterSets{h264::sps(), h264::pps()};
    for (int size : {1, 2}) {
        SCOPED_TRACE(size);
        F4VFlattener f;
        f.m_naluLengthSize = static_cast<uint8_t>(size);
        struct Case {
            char const* name;
            Bytes sample;
            std::vector<Bytes> units;
        } const cases[] = {
            {"start codes, a unit over 255 bytes", h264::annexB(slices), slices},
            {"three-byte codes", Bytes{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, {{0x67, 0x42}, {0x68, 0xCE}}},
            {"clean, with a slice", h264::lengthPrefixed({h264::sei(2), h264::idrSlice(40)}, size),
             {h264::sei(2), h264::idrSlice(40)}},
            {"clean, no slice", h264::lengthPrefixed(parameterSets, size), parameterSets},
            {"start codes inside a unit", h264::lengthPrefixed({h264::annexB(parameterSets)}, size), parameterSets},
        };
        for (Case const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(correct(f, c.sample), h264::lengthPrefixed(c.units, 4));
        }
    }
}

TEST(Correction, LengthSizeZeroWritesTheSampleUnchanged) {
    F4VFlattener f;
    f.m_naluLengthSize = 0;
    Bytes sample = h264::annexB({h264::sei(2), h264::idrSlice(20)});
    EXPECT_EQ(correct(f, sample), sample);
    EXPECT_EQ(f.FindFrameType(sample.data(), static_cast<uint32_t>(sample.size())), 6u);
}

TEST(Correction, LengthsPastTheSampleAreNeverFollowed) {
    F4VFlattener f;
    struct Case {
        Bytes sample;
        Bytes corrected;
    } cases[] = {
        {{0, 0, 0x10, 0x00, 0x06, 0x01}, {0, 0, 0x10, 0x00, 0x06, 0x01}},  // first unit claims 4096 bytes
        {{0, 0, 0, 2, 0x06, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 2, 0x06, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x41}},  // slice header cut off, one unit of 1 byte
        {{0, 0, 0, 1}, {0, 0, 0, 1}},              // a start code and nothing behind it
    };
    for (const Case& c : cases) {
        f.FindFrameType(c.sample.data(), static_cast<uint32_t>(c.sample.size()));
        EXPECT_EQ(correct(f, c.sample), c.corrected);
    }
}

TEST(Correction, StartCodesInsideLengthPrefixedUnitsAreSplit) {
    F4VFlattener f;
    // One length prefix around a whole Annex-B parameter-set group.
    Bytes inner = h264::annexB({h264::sps(), h264::pps()});
    Bytes sample = withPrefix(inner, 4);
    EXPECT_EQ(correct(f, sample), h264::lengthPrefixed({h264::sps(), h264::pps()}));
}
