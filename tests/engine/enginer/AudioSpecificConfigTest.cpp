// The sample rate and channel count that an AAC decoder puts out for a
// configuration: what the audio sample entry must state.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/AudioSpecificConfig.h"
#include "tests/support/FragmentedFileBuilder.h"

using namespace testsupport;
using orx::mp4::AudioSpecificConfig;
using orx::mp4::readAudioSpecificConfig;

namespace {

struct Element {
    bool pair;  // a channel pair; else a single channel
};

// AAC LC at 44100 Hz with channel configuration 0 and a program config
// element: front, side and back elements, LFEs, coupling channels, a
// comment; `after` is appended bit by bit after the element.
Bytes withProgramConfig(std::vector<Element> const& front, std::vector<Element> const& side,
                        std::vector<Element> const& back, uint32_t lfe, uint32_t coupling = 0,
                        std::string const& comment = "", std::function<void(BitWriter&)> const& after = {}) {
    BitWriter b;
    b.bits(2, 5);
    b.bits(4, 4);
    b.bits(0, 4);
    b.bits(0, 3);  // frame length, core coder, extension
    b.bits(0, 4);  // element_instance_tag
    b.bits(1, 2);  // object_type
    b.bits(4, 4);
    b.bits(uint32_t(front.size()), 4);
    b.bits(uint32_t(side.size()), 4);
    b.bits(uint32_t(back.size()), 4);
    b.bits(lfe, 2);
    b.bits(0, 3);
    b.bits(coupling, 4);
    b.bits(0, 3);  // no mixdowns
    uint32_t tag = 0;
    for (auto const* group : {&front, &side, &back}) {
        for (Element const& e : *group) {
            b.bit(e.pair ? 1 : 0);
            b.bits(tag++, 4);
        }
    }
    for (uint32_t i = 0; i < lfe; ++i) b.bits(i, 4);
    for (uint32_t i = 0; i < coupling; ++i) b.bits(i, 5);
    b.byteAlign();
    b.bits(uint32_t(comment.size()), 8);
    for (char c : comment) b.bits(uint8_t(c), 8);
    if (after) after(b);
    return b.take();
}

// A configuration written field by field: value and width in bits.
Bytes fields(std::initializer_list<std::pair<uint32_t, int>> values) {
    BitWriter b;
    for (auto const& field : values) b.bits(field.first, field.second);
    return b.take();
}

// AAC LC, stereo, at the reserved frequency index 13.
Bytes withReservedFrequency() { return fields({{2, 5}, {13, 4}, {2, 4}, {0, 3}}); }

// HE-AAC, mono, an AAC LC core at 24000 Hz, the SBR at reserved index 13.
Bytes withReservedSbrFrequency() { return fields({{5, 5}, {6, 4}, {1, 4}, {13, 4}, {2, 5}, {0, 3}}); }

// An object type above 31, written by escape, at 48000 Hz stereo.
Bytes withEscapedObjectType(uint32_t type) { return fields({{31, 5}, {type - 32, 6}, {3, 4}, {2, 4}}); }

Bytes cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

}  // namespace

TEST(AudioSpecificConfig, OutputAsDecodersDeriveIt) {
    Element const single{false}, pair{true};
    auto sbrAfter = [](BitWriter& b) {
        b.bits(0x2B7, 11);
        b.bits(5, 5);
        b.bit(1);
        b.bits(3, 4);  // 48000
    };
    struct Case {
        char const* name;
        Bytes config;
        uint32_t objectType;
        uint32_t coreObjectType;
        bool sbr;
        bool ps;
        uint32_t rate;
        uint32_t channels;
    } const cases[] = {
        {"AAC LC", {0x12, 0x10}, 2, 2, false, false, 44100, 2},
        {"explicit frequency", aacConfig(44000, 1), 2, 2, false, false, 44000, 1},
        {"index 12", aacConfig(7350, 1), 2, 2, false, false, 7350, 1},
        {"AAC main 5.1", aacConfig(48000, 6, 1), 1, 1, false, false, 48000, 6},
        {"configuration 7 is 7.1", aacConfig(48000, 7), 2, 2, false, false, 48000, 8},
        {"configuration 11 is 6.1", aacConfig(48000, 11), 2, 2, false, false, 48000, 7},
        {"configuration 12 is 7.1", aacConfig(48000, 12), 2, 2, false, false, 48000, 8},
        {"reserved configuration", aacConfig(48000, 9), 2, 2, false, false, 48000, 0},
        {"reserved frequency", withReservedFrequency(), 2, 2, false, false, 0, 2},
        {"HE-AAC explicit", heAacConfig(24000, 1, 48000, false, Signalling::Explicit), 5, 2, true, false, 48000, 1},
        {"HE-AACv2 explicit", heAacConfig(24000, 1, 48000, true, Signalling::Explicit), 29, 2, true, true, 48000, 2},
        {"HE-AAC stereo explicit", heAacConfig(22050, 2, 44100, false, Signalling::Explicit), 5, 2, true, false, 44100,
         2},
        {"HE-AAC backward compatible", heAacConfig(24000, 2, 48000, false, Signalling::BackwardCompatible), 2, 2, true,
         false, 48000, 2},
        {"HE-AACv2 backward compatible", heAacConfig(24000, 1, 48000, true, Signalling::BackwardCompatible), 2, 2,
         true, true, 48000, 2},
        {"HE-AAC with a reserved SBR frequency", withReservedSbrFrequency(), 5, 2, true, false, 0, 1},
        {"2.1", withProgramConfig({pair}, {}, {}, 1), 2, 2, false, false, 44100, 3},
        {"6.1", withProgramConfig({single, pair}, {pair}, {single}, 1), 2, 2, false, false, 44100, 7},
        {"hexagonal", withProgramConfig({single, pair}, {}, {pair, single}, 0), 2, 2, false, false, 44100, 6},
        {"coupling channels are no output", withProgramConfig({pair}, {}, {}, 0, 2), 2, 2, false, false, 44100, 2},
        {"an element of no channels", withProgramConfig({}, {}, {}, 0), 2, 2, false, false, 44100, 0},
        {"SBR after a program config element with a comment",
         withProgramConfig({single, pair}, {pair}, {single}, 1, 0, "made by hand", sbrAfter), 2, 2, true, false,
         48000, 7},
        {"cut program config element", cut(withProgramConfig({single, pair}, {pair}, {single}, 1), 5), 2, 2, false,
         false, 44100, 0},
        {"escaped object type", withEscapedObjectType(42), 42, 42, false, false, 48000, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSpecificConfig config;
        ASSERT_TRUE(readAudioSpecificConfig(c.config.data(), c.config.size(), config));
        EXPECT_EQ(c.objectType, config.objectType);
        EXPECT_EQ(c.coreObjectType, config.coreObjectType);
        EXPECT_EQ(c.sbr, config.sbr);
        EXPECT_EQ(c.ps, config.ps);
        EXPECT_EQ(c.rate, config.sampleRate);
        EXPECT_EQ(c.channels, config.channels);
    }
}

TEST(AudioSpecificConfig, SizesOfTheSignalling) {
    EXPECT_EQ(7u, heAacConfig(24000, 1, 48000, true, Signalling::BackwardCompatible).size());
    EXPECT_EQ(5u, heAacConfig(24000, 1, 48000, false, Signalling::BackwardCompatible).size());
    EXPECT_EQ(4u, heAacConfig(24000, 1, 48000, true, Signalling::Explicit).size());
}

// Too short to say its type, frequency and channels, or the frequency and
// core of its explicit extension: no configuration.
TEST(AudioSpecificConfig, TooShortToRead) {
    for (Bytes const& config : {Bytes{}, Bytes{0x12}, cut(aacConfig(44000, 1), 3),
                                cut(heAacConfig(24000, 1, 48000, true, Signalling::Explicit), 2)}) {
        AudioSpecificConfig read;
        EXPECT_FALSE(readAudioSpecificConfig(config.data(), config.size(), read)) << config.size();
    }
}
