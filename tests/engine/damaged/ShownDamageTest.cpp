// Damage the structure shows that loses or moves samples is never passed
// over without a word: bytes between boxes, a kept run grown into a
// left-out track's samples, media data whose type is damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"

using namespace damaged;
using namespace testsupport;

namespace {

std::string const kLeftOut = "Media data that no track run refers to is left out: ";

Bytes made(std::string const& name, std::string const& arguments) {
    std::string const dir = makeDir("unfrag-shown");
    std::string const path = dir + "/" + name + ".mp4";
    Bytes bytes;
    if (std::system(("ffmpeg -v error " + arguments + " '" + path + "'").c_str()) == 0) bytes = readFile(path);
    removeDir(dir);
    return bytes;
}

std::vector<ChildBox> childrenOf(Bytes const& file, ChildBox const& box) {
    return childBoxes(file.data(), box.payload, box.end).boxes;
}

std::vector<ChildBox> ofType(std::vector<ChildBox> const& boxes, char const* type) {
    std::vector<ChildBox> found;
    for (ChildBox const& box : boxes) {
        if (box.type == type) found.push_back(box);
    }
    return found;
}

uint32_t u32(Bytes const& file, size_t at) { return uint32_t(bigEndianAt(file.data(), at, 4)); }

void add(Bytes& file, size_t at, int32_t delta) { putU32(file, at, uint32_t(int64_t(u32(file, at)) + delta)); }

// Of the second fragment: the first run of the track, and the media data
// after the fragment.
struct SecondFragment {
    ChildBox run;
    ChildBox mediaData;
};

SecondFragment secondFragment(Bytes const& file, uint32_t trackId) {
    std::vector<ChildBox> const top = childBoxes(file.data(), 0, file.size()).boxes;
    ChildBox const moof = ofType(top, "moof").at(1);
    SecondFragment found{};
    for (ChildBox const& box : top) {
        if (box.type == "mdat" && box.start > moof.start && found.mediaData.end == 0) found.mediaData = box;
    }
    for (ChildBox const& traf : ofType(childrenOf(file, moof), "traf")) {
        std::vector<ChildBox> const children = childrenOf(file, traf);
        if (u32(file, ofType(children, "tfhd").at(0).payload + 4) == trackId) found.run = ofType(children, "trun").at(0);
    }
    return found;
}

// Where the run lists the size of its sample `index` (from the end when
// negative).
size_t sizeField(Bytes const& file, ChildBox const& run, int index) {
    uint32_t const flags = u32(file, run.payload) & 0xFFFFFF;
    uint32_t const count = u32(file, run.payload + 4);
    size_t const entry = 4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) +
                              ((flags & 0x800) != 0));
    size_t const first = run.payload + 8 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0) + ((flags & 0x100) ? 4 : 0);
    EXPECT_NE(0u, flags & 0x200) << "the run lists no sizes";
    return first + entry * size_t(index < 0 ? int(count) + index : index);
}

struct Case {
    std::string what;
    Bytes damaged;
    int exitCode;
    std::string line;  // printed
};

}  // namespace

TEST(ShownDamage, IsAnnouncedOrRefused) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string const video = "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 ";
    std::string const h264 = "-c:v libx264 -pix_fmt yuv420p ";
    Bytes const bframes = made("bframes", video + "-f lavfi -i sine=duration=4 " + h264 +
                                              "-bf 2 -c:a aac -movflags frag_keyframe+empty_moov -frag_duration 500000");
    Bytes const twoSounds = made(
        "twosounds", video + "-f lavfi -i sine=duration=4 -f lavfi -i sine=frequency=880:duration=4 -map 0 -map 1 "
                             "-map 2 " + h264 + "-g 25 -c:a aac -movflags frag_keyframe+empty_moov+default_base_moof");
    Bytes const mp3 = made("mp3", "-f lavfi -i sine=duration=4 -c:a libmp3lame -movflags frag_keyframe+empty_moov "
                                  "-frag_duration 1000000");
    ASSERT_FALSE(bframes.empty() || twoSounds.empty() || mp3.empty()) << "could not make the recordings";

    std::vector<Case> cases;
    {
        // One sample a byte shorter and its media data too: the samples
        // after it are read a byte early, and a byte stands between boxes.
        Bytes file = bframes;
        SecondFragment const f = secondFragment(file, 2);
        add(file, sizeField(file, f.run, 0), -1);
        add(file, f.mediaData.start, -1);
        cases.push_back({"a byte between boxes", file, 0, "Warning:\t-130\t" + kLeftOut + "1 byte between the boxes"});
    }
    for (int index : {0, -1}) {
        // The second sound track is left out (105); the first one's run
        // grows into its samples.
        Bytes file = twoSounds;
        add(file, sizeField(file, secondFragment(file, 2).run, index), 1);
        cases.push_back({index == 0 ? "a kept run's first sample grown into a left-out track's"
                                    : "a kept run's last sample grown into a left-out track's",
                         file, 28, "Samples of track IDs 2 and 3 claim the same bytes"});
    }
    {
        // A run one sample short, and its media data's type damaged.
        Bytes file = mp3;
        SecondFragment const f = secondFragment(file, 1);
        add(file, f.run.payload + 4, -1);
        file[f.mediaData.start + 5] = 'D';
        cases.push_back({"a sample lost in media data of a damaged type", file, 0, "Warning:\t-130\t" + kLeftOut});
    }
    for (Case const& c : cases) {
        for (bool split : {false, true}) {
            Conversion const run = convertBytes(c.damaged, split);
            EXPECT_EQ(c.exitCode, run.run.exitCode) << c.what << "\n" << run.run.out;
            EXPECT_NE(std::string::npos, run.run.out.find(c.line)) << c.what << "\n" << run.run.out;
            removeDir(run.dir);
        }
    }
}
