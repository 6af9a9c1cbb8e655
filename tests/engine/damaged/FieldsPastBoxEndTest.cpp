// A box whose version, flags or counts declare fields it has no room for:
// the fields are never taken from the bytes of the box after it. Each such
// box is a damaged table (status 28), named on the line after the status,
// in every mode, and nothing is left beside the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"

using namespace damaged;
using namespace testsupport;

namespace {

// The video's samples take their duration from the defaults, not their run.
FragmentedFileBuilder defaultDurations() {
    FragmentedFileBuilder b = smallMovie();
    b.tracks[0].trexDuration = 40;
    b.fragments[0].trafs[0].runs[0].flags = kTrunDataOffset | kTrunSize | kTrunFlags;
    return b;
}

size_t boxAt(Bytes const& bytes, char const* type) {
    size_t const at = findBox(bytes, type);
    if (at == std::string::npos) ADD_FAILURE() << "no " << type;
    return at;
}

// The first box of this type gets the version byte given, its size kept.
std::function<void(Bytes&)> version(char const* type, uint8_t value) {
    return [=](Bytes& bytes) { bytes[boxAt(bytes, type) + 8] = value; };
}

// The first box of this type gets these flags beside those it has.
std::function<void(Bytes&)> moreFlags(char const* type, uint32_t flags) {
    return [=](Bytes& bytes) {
        size_t const at = boxAt(bytes, type);
        for (int i = 0; i < 3; ++i) bytes[at + 9 + i] |= static_cast<uint8_t>(flags >> (16 - 8 * i));
    };
}

// The first box of this type ends after `keep` bytes; a free box fills the
// rest of its place, so that the tree around it stays whole.
std::function<void(Bytes&)> cutTo(char const* type, uint32_t keep) {
    return [=](Bytes& bytes) {
        size_t const at = boxAt(bytes, type);
        uint32_t const size = static_cast<uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                                     bytes[at + 3]);
        ASSERT_GE(size, keep + 8) << type;
        putU32(bytes, at, keep);
        putU32(bytes, at + keep, size - keep);
        std::copy_n("free", 4, bytes.begin() + static_cast<std::ptrdiff_t>(at + keep + 4));
    };
}

struct Case {
    char const* name;
    FragmentedFileBuilder builder;
    std::function<void(Bytes&)> damage;
    char const* box;  // the box named
    std::function<void(Bytes&)> tight = {};  // leaves a whole input with no room to spare

    Bytes whole() const {
        Bytes bytes = builder.build();
        if (tight) tight(bytes);
        return bytes;
    }
};

std::vector<Case> cases() {
    FragmentedFileBuilder shortDecodeTime = smallMovie();
    shortDecodeTime.fragments[0].trafs[0].writeTfdt = false;
    shortDecodeTime.fragments[0].trafs[0].boxesBeforeRuns = {makeFullBox("tfdt", 0, 0, Bytes(4, 0))};
    // Read as version 1, the header names the track by its duration: an ID
    // of 0 would pass the header over before its end.
    FragmentedFileBuilder trackDuration = smallMovie();
    trackDuration.tracks[0].tkhdDuration = 160;
    return {
        // Taken from the next box's size, the duration was 20 (the tfdt's).
        {"a track fragment header that claims a default duration", defaultDurations(),
         moreFlags("tfhd", kTfhdDefaultDuration), "tfhd"},
        {"a track fragment header that claims every default", defaultDurations(),
         moreFlags("tfhd", kTfhdDefaultDuration | kTfhdDefaultSize | kTfhdDefaultFlags), "tfhd"},
        // Taken with the run's size, the decode time was a gap.
        {"a version 1 decode time of four bytes", shortDecodeTime, version("tfdt", 1), "tfdt"},
        {"a run that claims first-sample flags", smallMovie(), moreFlags("trun", kTrunFirstSampleFlags), "trun"},
        {"a run whose count claims more entries", smallMovie(),
         [](Bytes& bytes) { putU32(bytes, boxAt(bytes, "trun") + 12, 5); }, "trun"},
        {"a version 1 movie header of version 0 times", smallMovie(), version("mvhd", 1), "mvhd", cutTo("mvhd", 28)},
        {"a version 1 track header of version 0 size", trackDuration, version("tkhd", 1), "tkhd"},
        {"a version 1 media header of version 0 size", smallMovie(), version("mdhd", 1), "mdhd"},
        {"a version 1 edit list of a version 0 entry", smallMovie(), version("elst", 1), "elst"},
        {"an edit list whose count claims more entries", smallMovie(),
         [](Bytes& bytes) { putU32(bytes, boxAt(bytes, "elst") + 12, 2); }, "elst"},
        {"a track-extends box without its defaults", smallMovie(), cutTo("trex", 24), "trex"},
        // Its decoder configuration would be read from the free box after it.
        {"an elementary stream descriptor that ends after its flags", smallMovie(), cutTo("esds", 20), "esds"},
    };
}

}  // namespace

TEST(FieldsPastBoxEnd, AreDamagedTablesNamingTheBox) {
    for (Case const& c : cases()) {
        Bytes bytes = c.whole();
        c.damage(bytes);
        std::string const named = tooShort(c.box);
        for (bool split : {false, true}) {
            std::string const what = std::string(c.name) + (split ? " with -s" : "");
            Conversion const run = convertBytes(bytes, split);
            EXPECT_EQ(0, run.run.signal) << what;
            EXPECT_LT(run.run.seconds, kMaxSeconds) << what;
            EXPECT_LT(run.run.maxRssKb, kMaxRssKb) << what;
            EXPECT_EQ(28, run.run.exitCode) << what << "\n" << run.run.out;
            EXPECT_NE(std::string::npos, run.run.out.find(kTables + "\n" + named + "\n")) << what << "\n"
                                                                                           << run.run.out;
            EXPECT_EQ(named, lastLine(run.run.out)) << what;
            EXPECT_EQ(namesIn(run.dir), std::vector<std::string>{"in.mp4"}) << what;
            removeDir(run.dir);
        }
    }
}

// The same inputs undamaged convert: the damage takes away the room, never
// anything else the readers need.
TEST(FieldsPastBoxEnd, UndamagedInputsConvert) {
    for (Case const& c : cases()) {
        Conversion const run = convertBytes(c.whole());
        EXPECT_EQ(0, run.run.exitCode) << c.name << "\n" << run.run.out;
        removeDir(run.dir);
    }
}
