// Damaged AAC decoder configurations, whole runs of the tool: each ends with
// the audio track left out or kept with a warning, or with a status, never
// with a crash, a sanitizer report or an allocation the size a damaged
// length asks for; the video track is flattened whatever the audio holds.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/engine/driver/OutputReader.h"

using namespace damaged;
using namespace testsupport;

namespace {

// One damage case. The outcome is judged from the console: the audio counts as left out exactly
// when a "Warning:\t-109\t" line appears, and that must match audioKept being false.
struct ConfigDamage {
    char const* name;
    std::optional<Bytes> config;             // the AudioSpecificConfig written
    std::function<void(Bytes& file)> patch;  // then applied to the whole file
    bool audioKept;                          // else left out with warning 109
};

// Writes 31 in the five-bit object type field as the escape marker, then type minus 32 in six
// bits, so only types 32 to 95 fit: 42 is written as 10, and 95 as 63, the largest six-bit value.
// Then come frequency index 4 and channel configuration 2, and bitsAfter zero bits.
Bytes escapeObjectType(uint32_t type, int bitsAfter) {
    BitWriter b;
    b.bits(31, 5);
    b.bits(type - 32, 6);
    b.bits(4, 4);  // 44100 Hz
    b.bits(2, 4);  // stereo
    for (int i = 0; i < bitsAfter; ++i) b.bit(0);
    return b.take();
}

// Sets the size of the first descriptor with this tag in the audio's esds
// (the builder writes four-byte sizes).
std::function<void(Bytes&)> descriptorSize(uint8_t tag, uint32_t size) {
    // Starts searching 12 bytes into the esds, past its box header and version/flags. It matches a
    // tag followed by three 0x80 bytes, the four-byte size form. The size is rewritten as four
    // seven-bit groups, high first, with the continuation bit on the first three: 200 becomes 80
    // 80 81 48, and 0x0FFFFFFF becomes FF FF FF 7F.
    return [=](Bytes& file) {
        size_t const esds = findBox(file, "esds");
        ASSERT_NE(std::string::npos, esds);
        for (size_t at = esds + 12; at + 5 <= file.size(); ++at) {
            if (file[at] == tag && file[at + 1] == 0x80 && file[at + 2] == 0x80 && file[at + 3] == 0x80) {
                file[at + 1] = uint8_t(0x80 | ((size >> 21) & 0x7F));
                file[at + 2] = uint8_t(0x80 | ((size >> 14) & 0x7F));
                file[at + 3] = uint8_t(0x80 | ((size >> 7) & 0x7F));
                file[at + 4] = uint8_t(size & 0x7F);
                return;
            }
        }
        // Reached only when no descriptor of that tag is found; the file is left as built and the
        // test is marked failed.
        FAIL() << "no descriptor " << int(tag);
    };
}

std::vector<ConfigDamage> damages() {
    Bytes const he = heAacConfig(24000, 1, 48000, true, Signalling::BackwardCompatible);
    Bytes const explicitHe = heAacConfig(24000, 1, 48000, true, Signalling::Explicit);
    Bytes pceTruncated = aacConfig(44100, 0);
    // The noise comes from i*97+13 truncated to a byte, so it is the same on every run.
    Bytes random(40);
    for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(i * 97 + 13);
    // 0x0FFFFFFF is the largest size that four seven-bit groups can hold.
    uint32_t const huge = 0x0FFFFFFF;
    return {
        {"zero-length", Bytes{}, {}, false},
        {"one byte", Bytes{0x12}, {}, false},
        {"backward-compatible HE-AACv2 cut in its extension", Bytes(he.begin(), he.begin() + 6), {}, true},
        {"explicit HE-AACv2 cut in its core type", Bytes(explicitHe.begin(), explicitHe.begin() + 2), {}, false},
        {"configuration 0 with no program config element", pceTruncated, {}, true},
        {"escape object type 42", escapeObjectType(42, 8), {}, true},
        {"escape object type cut short", Bytes{0xF8}, {}, false},
        {"escape object type 95 and nothing else", escapeObjectType(95, 0), {}, true},
        {"forty bytes of noise", random, {}, true},
        {"huge decoder-specific size", std::nullopt, descriptorSize(5, huge), false},
        {"huge decoder configuration size", std::nullopt, descriptorSize(4, huge), true},
        {"huge elementary stream size", std::nullopt, descriptorSize(3, huge), true},
        {"decoder-specific size past its esds", std::nullopt, descriptorSize(5, 200), false},
        {"decoder-specific size of zero", std::nullopt, descriptorSize(5, 0), false},
    };
}

FragmentedFileBuilder recordingWith(std::optional<Bytes> const& config) {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    SampleEntrySpec audio;
    audio.type = "mp4a";
    audio.audioSpecificConfig = config;
    b.addAudioTrack(2, 44100).descriptions = {audio};
    // Each track gets two fragments: five video samples each, 10 in all, and eight audio samples
    // each, 16 in all. These are the counts checked after a plain run.
    for (size_t f = 0; f < 2; ++f) {
        b.addFragment(1, videoSamples(5, 40, 5, f * 5));
        b.addFragment(2, audioSamples(8, 1024, 20 + f));
    }
    return b;
}

}  // namespace

TEST(AacConfigDamage, AClearOutcomeAndTheVideoKept) {
    // Each case is built fresh, then patched, then converted both plain and with -s.
    for (ConfigDamage const& d : damages()) {
        Bytes file = recordingWith(d.config).build();
        if (d.patch) d.patch(file);
        for (bool split : {false, true}) {
            std::string const what = std::string(d.name) + (split ? " with -s" : "");
            Conversion const c = convertBytes(file, split);
            EXPECT_EQ(0, c.run.signal) << what << "\n" << c.run.out;
            EXPECT_EQ(std::string::npos, c.run.out.find("runtime error")) << what << "\n" << c.run.out;
            EXPECT_EQ(std::string::npos, c.run.out.find("Sanitizer")) << what << "\n" << c.run.out;
            // A peak memory below kMaxRssKb shows that no allocation followed a damaged length.
            EXPECT_LT(c.run.maxRssKb, kMaxRssKb) << what;
            EXPECT_EQ(0, c.run.exitCode) << what << "\n" << c.run.out;
            bool const leftOut = c.run.out.find("Warning:\t-109\t") != std::string::npos;
            EXPECT_EQ(!d.audioKept, leftOut) << what << "\n" << c.run.out;
            // Sample counts are read back from c.output only for the unsplit run.
            if (c.run.exitCode == 0 && !split) {
                size_t video = 0, audio = 0;
                for (enginetest::TrackTables const& t : enginetest::readBack(c.output).tracks)
                    (t.trackId == 1 ? video : audio) += t.samples.size();
                EXPECT_EQ(10u, video) << what;
                EXPECT_EQ(d.audioKept ? 16u : 0u, audio) << what;
            }
            // Each conversion's directory is removed so that the next case starts empty.
            removeDir(c.dir);
        }
    }
}
