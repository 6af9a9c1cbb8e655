// Whole recordings in which a box runs, by a damaged size, over the start
// of the fragment after it: a free box put in before a fragment, media data
// grown over the next fragment, a box one byte longer. The fragments it runs over are found where
// they start and read: every sample is flattened as the undamaged recording
// presents it, plain and split, without a word. And where a fragment is
// missing, a box beside the gap that shows no fragment restarts no
// numbering: the gap is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"

using namespace damaged;
using namespace testsupport;

namespace {

std::string const kOutOfOrder = "Parsing Exception:\t-30\tFile contains out-of-order movie fragments.";

struct Recording {
    std::string name;
    Bytes bytes;
    std::string failure;  // why it could not be made
};

// Made by a shell command that writes `path`.
Recording made(std::string const& name, std::function<std::string(std::string const&)> const& command) {
    std::string const dir = makeDir("unfrag-hidden");
    std::string const path = dir + "/" + name + ".mp4";
    Recording recording{name, {}, ""};
    if (std::system(command(path).c_str()) == 0) {
        recording.bytes = readFile(path);
    } else {
        recording.failure = "could not make " + name;
    }
    removeDir(dir);
    return recording;
}

// Four fragments of 64x48 H.264 video and AAC sound, one a second.
Recording fourFragments() {
    Bytes bytes = ffmpegRecording("3.8", "3.8", kBaseMoof);
    std::string const failure = bytes.empty() ? "could not make ffmpeg" : "";
    return {"ffmpeg", std::move(bytes), failure};
}

// Fragments of half a second as GStreamer's muxer cuts them.
Recording gstreamerRecording() {
    return made("gstreamer", [](std::string const& path) {
        return "gst-launch-1.0 -q mp4mux fragment-duration=500 name=m ! filesink location='" + path +
               "' videotestsrc num-buffers=75 ! video/x-raw,width=64,height=48,framerate=25/1 ! x264enc "
               "key-int-max=12 ! m. audiotestsrc num-buffers=129 ! audio/x-raw,rate=44100 ! avenc_aac ! m. "
               ">/dev/null 2>&1";
    });
}

// Segments as a DASH packager joins them: each fragment opens with a
// segment-type box and an index. The file is larger than what the index's
// size and type read one byte late state: a box that runs over the
// fragments after it.
Recording segmentedRecording() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 1000);
    for (size_t f = 0; f < 4; ++f) {
        b.addFragment(1, videoSamples(4, 40, 4, 4 * f));
        TrafSpec const audio = b.addFragment(2, audioSamples(8, 20, 400 + f)).trafs[0];
        b.fragments.pop_back();
        b.fragments.back().trafs.push_back(audio);
        // Data addressed from the movie fragment, as a segment's is.
        for (TrafSpec& traf : b.fragments.back().trafs) traf.tfhdFlags = kTfhdDefaultBaseIsMoof;
        b.fragments.back().boxesBefore = {makeBox("styp", Bytes{'m', 's', 'd', 'h', 0, 0, 0, 0, 'm', 's', 'd', 'h',
                                                                  'm', 's', 'i', 'x'}),
                                          makeBox("sidx", Bytes(24, 0))};
    }
    return {"segmented", b.build(), ""};
}

std::vector<ChildBox> topBoxes(Bytes const& file) { return childBoxes(file.data(), 0, file.size()).boxes; }

// The nth top-level box of a type (from 0), or none.
ChildBox const* nthBox(std::vector<ChildBox> const& boxes, char const* type, size_t nth) {
    for (ChildBox const& box : boxes) {
        if (box.type == type && nth-- == 0) return &box;
    }
    return nullptr;
}

uint32_t sizeOf(ChildBox const& box) { return uint32_t(box.end - box.start); }

// A damage: the damaged bytes, or none where the recording has nothing it
// applies to.
using Damage = std::function<Bytes(Bytes const&)>;

// A free box put in before the third fragment, whose size ends `into`
// bytes past the start of that fragment's media-data box.
Damage freeBoxInto(size_t into) {
    return [into](Bytes const& file) {
        std::vector<ChildBox> const boxes = topBoxes(file);
        ChildBox const* moof = nthBox(boxes, "moof", 2);
        ChildBox const* mdat = nthBox(boxes, "mdat", 2);
        if (!moof || !mdat || mdat->start < moof->start || mdat->payload + into >= mdat->end) return Bytes();
        Bytes free = makeBox("free", Bytes());
        putU32(free, 0, uint32_t(8 + mdat->start - moof->start + into));
        Bytes damaged = file;
        damaged.insert(damaged.begin() + std::ptrdiff_t(moof->start), free.begin(), free.end());
        return damaged;
    };
}

// The second media data's size grown by the movie fragment after it, and
// by `more` bytes of what follows that.
Damage mediaDataOver(uint32_t more) {
    return [more](Bytes const& file) {
        std::vector<ChildBox> const boxes = topBoxes(file);
        ChildBox const* mdat = nthBox(boxes, "mdat", 1);
        if (!mdat) return Bytes();
        ChildBox const* after = nullptr;
        for (ChildBox const& box : boxes) {
            if (box.start == mdat->end) after = &box;
        }
        if (!after || after->type != "moof") return Bytes();
        Bytes damaged = file;
        putU32(damaged, mdat->start, sizeOf(*mdat) + sizeOf(*after) + more);
        return damaged;
    };
}

// The nth box of a type (from 0) one byte longer.
Damage oneByteLonger(char const* type, size_t nth) {
    return [type, nth](Bytes const& file) {
        std::vector<ChildBox> const boxes = topBoxes(file);
        ChildBox const* box = nthBox(boxes, type, nth);
        if (!box) return Bytes();
        Bytes damaged = file;
        putU32(damaged, box->start, sizeOf(*box) + 1);
        return damaged;
    };
}

void expectEverySample(Recording const& recording, std::string const& what, Bytes const& damaged) {
    expectEverySampleKept(recording.bytes, damaged, recording.name + ", " + what);
}

std::vector<Recording> recordings(std::vector<std::string>& skipped) {
    std::vector<Recording> all = {segmentedRecording()};
    if (haveFfmpeg()) {
        all.push_back(fourFragments());
    } else {
        skipped.push_back("ffmpeg is not installed");
    }
    if (std::system("gst-inspect-1.0 mp4mux >/dev/null 2>&1 && gst-inspect-1.0 x264enc >/dev/null 2>&1 && "
                    "gst-inspect-1.0 avenc_aac >/dev/null 2>&1") == 0) {
        all.push_back(gstreamerRecording());
    } else {
        skipped.push_back("GStreamer's mp4mux, x264enc or avenc_aac is not installed");
    }
    return all;
}

}  // namespace

TEST(HiddenFragments, ABoxRunningOverAFragmentsStartHidesNothing) {
    struct Case {
        char const* what;
        Damage damage;
    } const cases[] = {
        {"a free box ending where the third fragment's media data starts", freeBoxInto(0)},
        {"a free box ending at the third fragment's first sample", freeBoxInto(8)},
        {"a free box ending 100 bytes into the third fragment's media data", freeBoxInto(100)},
        {"a free box ending 1,000 bytes into the third fragment's media data", freeBoxInto(1000)},
        {"media data grown over the fragment after it", mediaDataOver(0)},
        {"media data grown over the fragment after it and the next media data's header", mediaDataOver(8)},
        {"a segment-type box one byte longer", oneByteLonger("styp", 1)},
        {"an index one byte longer", oneByteLonger("sidx", 1)},
        {"the movie box one byte longer", oneByteLonger("moov", 0)},
        {"a movie fragment one byte longer", oneByteLonger("moof", 1)},
        {"media data one byte longer", oneByteLonger("mdat", 1)},
    };
    std::vector<std::string> skipped;
    std::vector<Recording> const all = recordings(skipped);
    for (Case const& c : cases) {
        bool applied = false;
        for (Recording const& recording : all) {
            ASSERT_EQ("", recording.failure);
            Bytes const damaged = c.damage(recording.bytes);
            if (damaged.empty()) continue;
            applied = true;
            expectEverySample(recording, c.what, damaged);
        }
        EXPECT_TRUE(applied || !skipped.empty()) << c.what << ": no recording to damage";
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.front();
}

// A fragment replaced by a box of a type nothing writes there: the box
// shows no fragment (no fragment header in it, no media data after it that
// lost its samples), so the fragment numbers after it go on from before
// it, and the one missing is refused as it is without the box. Where only
// the movie fragment is replaced, its media data lost its samples: that is
// announced, and the fragments after it are read.
TEST(HiddenFragments, AnUnknownBoxRestartsNoNumbering) {
    std::vector<std::string> skipped;
    std::vector<Recording> const all = recordings(skipped);
    Bytes const unknown = makeBox("abcd", Bytes(8, 0));
    for (Recording const& recording : all) {
        ASSERT_EQ("", recording.failure);
        std::vector<ChildBox> const boxes = topBoxes(recording.bytes);
        ChildBox const* moof = nthBox(boxes, "moof", 1);
        ChildBox const* mdat = nthBox(boxes, "mdat", 1);
        ASSERT_TRUE(moof && mdat && mdat->start == moof->end) << recording.name;
        for (bool keepMediaData : {false, true}) {
            std::string const what =
                recording.name + (keepMediaData ? ", the second movie fragment" : ", the second fragment") +
                " replaced by an unknown box";
            Bytes damaged = recording.bytes;
            damaged.erase(damaged.begin() + std::ptrdiff_t(moof->start),
                          damaged.begin() + std::ptrdiff_t(keepMediaData ? moof->end : mdat->end));
            damaged.insert(damaged.begin() + std::ptrdiff_t(moof->start), unknown.begin(), unknown.end());
            for (bool split : {false, true}) {
                Conversion const c = convertBytes(damaged, split);
                if (keepMediaData) {
                    EXPECT_EQ(0, c.run.exitCode) << what << "\n" << c.run.out;
                    EXPECT_NE(std::string::npos, c.run.out.find("Warning:\t-130\t")) << what << "\n" << c.run.out;
                } else {
                    EXPECT_EQ(30, c.run.exitCode) << what << "\n" << c.run.out;
                    EXPECT_EQ(kOutOfOrder, lastLine(c.run.out)) << what;
                }
                removeDir(c.dir);
            }
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.front();
}
