// Whole recordings, one top-level box of which states a damaged size: 0 (the
// size a writer leaves until it knows it) or more than the file holds.
// Such a box ends where the whole boxes it runs over start, and they are
// read: every sample is flattened as the undamaged recording presents it,
// plain and split, and nothing is called cut short or left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"

using namespace damaged;
using namespace testsupport;

namespace {

struct Recording {
    std::string name;
    Bytes bytes;
};

// A recording of 1.8 seconds by ffmpeg with the given muxer options.
Recording recordingOf(std::string const& name, std::string const& options) {
    return {name, ffmpegRecording("1.8", "1.8", options)};
}

// Two tracks in three fragments, with media data before the first where the
// movie box's samples would lie; the movie box lists none, so its bytes are
// zero padding, which hides nothing.
Recording craftedRecording() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 1000);
    for (size_t f = 0; f < 3; ++f) {
        b.addFragment(1, videoSamples(4, 40, 4, 4 * f));
        b.addFragment(2, audioSamples(8, 20, 10 + f));
    }
    b.fragments[0].boxesBefore.push_back(makeBox("mdat", Bytes(40, 0)));
    return {"crafted", b.build()};
}

// The damage: the nth top-level box of a type (counted from 0; -1 for the
// last) given a 32-bit size; pastTheEnd adds the file's length to it.
struct Damage {
    char const* what;
    char const* type;
    int nth;
    uint32_t size;
    bool pastTheEnd = false;
};

// Where the damaged box starts, or npos when the recording has no such box.
size_t boxToDamage(Bytes const& file, Damage const& damage) {
    std::vector<size_t> found;
    for (ChildBox const& box : childBoxes(file.data(), 0, file.size()).boxes) {
        if (box.type == damage.type) found.push_back(box.start);
    }
    size_t const index = damage.nth < 0 ? found.size() - 1 : size_t(damage.nth);
    return found.empty() || index >= found.size() ? std::string::npos : found[index];
}

void expectEverySample(Recording const& recording, Damage const& damage) {
    size_t const at = boxToDamage(recording.bytes, damage);
    ASSERT_NE(std::string::npos, at) << damage.what;
    Bytes damaged = recording.bytes;
    putU32(damaged, at, damage.size + (damage.pastTheEnd ? uint32_t(damaged.size() - at) : 0));
    expectEverySampleKept(recording.bytes, damaged, recording.name + ", " + damage.what);
}

std::vector<Damage> const kMediaDataDamage = {
    {"media data before the first fragment of size 0", "mdat", 0, 0},
    {"media data before the first fragment past the end of the file", "mdat", 0, 1000, true},
    {"media data before the first fragment of size 2^31", "mdat", 0, 0x80000000u},
};

// The movie box runs over what follows it: the media data of the samples it
// lists, or the first fragment.
std::vector<Damage> const kMovieBoxDamage = {
    {"the movie box of size 0", "moov", 0, 0},
    {"the movie box past the end of the file", "moov", 0, 1000, true},
};

std::vector<Damage> const kFragmentDamage = {
    {"a movie fragment in the middle of size 2^31", "moof", 2, 0x80000000u},
    {"a movie fragment in the middle of size 10,000,000", "moof", 2, 10000000},
    {"a movie fragment in the middle of size 0", "moof", 2, 0},
    {"the last movie fragment of size 2^31", "moof", -1, 0x80000000u},
    {"media data in the middle of size 0", "mdat", 2, 0},
};

}  // namespace

// The movie box lists the first samples, whose media data comes before the
// first fragment: with its size damaged, the fragments are still found.
TEST(SizeRunOver, MediaDataBeforeTheFirstFragmentEndsWhereTheFragmentsStart) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Recording const recording = recordingOf("first_fragment_in_moov", "-frag_duration 300000");
    ASSERT_FALSE(recording.bytes.empty());
    for (std::vector<Damage> const* damages : {&kMediaDataDamage, &kMovieBoxDamage}) {
        for (Damage const& damage : *damages) expectEverySample(recording, damage);
    }
}

TEST(SizeRunOver, FragmentBoxesEndWhereTheBoxesAfterThemStart) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Recording const recording =
        recordingOf("fragmented", "-frag_duration 300000 -movflags +empty_moov+default_base_moof");
    ASSERT_FALSE(recording.bytes.empty());
    for (std::vector<Damage> const* damages : {&kMovieBoxDamage, &kFragmentDamage}) {
        for (Damage const& damage : *damages) expectEverySample(recording, damage);
    }
}

TEST(SizeRunOver, CraftedRecordingKeepsEverySample) {
    Recording const recording = craftedRecording();
    for (std::vector<Damage> const* damages : {&kMediaDataDamage, &kMovieBoxDamage, &kFragmentDamage}) {
        for (Damage const& damage : *damages) expectEverySample(recording, damage);
    }
}
