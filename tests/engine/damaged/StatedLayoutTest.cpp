// Files of unusual but legal layout beside damaged ones that look like
// them: what the input states is read as stated (a box of any type that is
// well formed leads on, media data may stand before the fragment that
// refers to it), and damage is judged only where it shows (a fragment
// passed over keeps its number, so one lost after it is a gap).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"

using namespace damaged;
using namespace testsupport;

namespace {

std::string const kOutOfOrder = "Parsing Exception:\t-30\tFile contains out-of-order movie fragments.";
std::string const kLeftOut = "Warning:\t-130\tMedia data that no track run refers to is left out: ";

// Six fragments of video and sound, their data offsets counted from the
// movie fragment (so that whole fragments can move).
Bytes sixFragments() {
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addAudioTrack(2, 1000);
    for (size_t f = 0; f < 6; ++f) {
        b.addFragment(1, videoSamples(4, 40, 4, 4 * f));
        TrafSpec const audio = b.addFragment(2, audioSamples(8, 20, 100 + f)).trafs[0];
        b.fragments.pop_back();
        b.fragments.back().trafs.push_back(audio);
        for (TrafSpec& traf : b.fragments.back().trafs) traf.tfhdFlags = kTfhdDefaultBaseIsMoof;
    }
    return b.build();
}

std::vector<ChildBox> topBoxes(Bytes const& file) { return childBoxes(file.data(), 0, file.size()).boxes; }

ChildBox nth(Bytes const& file, char const* type, size_t n) {
    for (ChildBox const& box : topBoxes(file)) {
        if (box.type == type && n-- == 0) return box;
    }
    ADD_FAILURE() << "no " << type << " " << n;
    return {};
}

Bytes slice(Bytes const& file, size_t from, size_t to) {
    return Bytes(file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(to));
}

Bytes inserted(Bytes file, size_t at, Bytes const& bytes) {
    file.insert(file.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
    return file;
}

Bytes joined(std::vector<Bytes> const& parts) {
    Bytes all;
    for (Bytes const& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Fragment n (from 0): its movie fragment and its media data, in the
// order they stand.
Bytes fragment(Bytes const& file, size_t n) {
    ChildBox const moof = nth(file, "moof", n);
    ChildBox const mdat = nth(file, "mdat", n);
    return slice(file, std::min(moof.start, mdat.start), std::max(moof.end, mdat.end));
}

// A free box (or one of another type) holding a copy of fragment 2.
Bytes copyIn(Bytes const& file, char const* type) { return makeBox(type, fragment(file, 2)); }

Bytes const kUuid = makeBox("uuid", Bytes(24, 0x11));
Bytes const kUdta = makeBox("udta", Bytes());

size_t afterMovie(Bytes const& file) { return nth(file, "moov", 0).end; }
size_t beforeFragment(Bytes const& file, size_t n) { return nth(file, "moof", n).start; }

// Every fragment's media data moved before its movie fragment: the runs'
// data offsets reach back.
Bytes mediaDataFirst(Bytes file) {
    for (size_t n = 0; n < 6; ++n) {
        ChildBox const moof = nth(file, "moof", n);
        ChildBox const mdat = nth(file, "mdat", n);
        int64_t const back = int64_t(mdat.end - moof.start);
        for (ChildBox const& traf : childBoxes(file.data(), moof.payload, moof.end).boxes) {
            if (traf.type != "traf") continue;
            for (ChildBox const& run : childBoxes(file.data(), traf.payload, traf.end).boxes) {
                if (run.type != "trun" || (file[run.payload + 3] & 1) == 0) continue;
                int32_t const offset = int32_t(bigEndianAt(file.data(), run.payload + 8, 4));
                putU32(file, run.payload + 8, uint32_t(int32_t(offset - back)));
            }
        }
        Bytes const moved = joined({slice(file, mdat.start, mdat.end), slice(file, moof.start, moof.end)});
        std::copy(moved.begin(), moved.end(), file.begin() + std::ptrdiff_t(moof.start));
    }
    return file;
}

Bytes retyped(Bytes file, char const* type, size_t n, char const* to) {
    ChildBox const box = nth(file, type, n);
    std::copy(to, to + 4, file.begin() + std::ptrdiff_t(box.start + 4));
    return file;
}

// Of fragment n's first run, a field of its first sample (0: duration, 4:
// size), or its sample count (-8), changed by delta.
Bytes runChanged(Bytes file, size_t n, int field, int32_t delta) {
    ChildBox const moof = nth(file, "moof", n);
    ChildBox const traf = childBoxes(file.data(), moof.payload, moof.end).boxes.at(1);
    for (ChildBox const& run : childBoxes(file.data(), traf.payload, traf.end).boxes) {
        if (run.type != "trun") continue;
        // Full box header, count, data offset: the entries follow.
        size_t const at = run.payload + 12 + size_t(field);
        putU32(file, at, uint32_t(int64_t(bigEndianAt(file.data(), at, 4)) + delta));
        return file;
    }
    ADD_FAILURE() << "no run in fragment " << n;
    return file;
}

Bytes withoutFragment(Bytes const& file, size_t n) {
    size_t const from = nth(file, "moof", n).start;
    size_t const to = nth(file, "mdat", n).end;
    return joined({slice(file, 0, from), slice(file, to, file.size())});
}

struct Outcome {
    int exitCode;
    std::string line;  // printed somewhere in the output
};

void expectOutcome(Bytes const& damaged, Outcome const& outcome, std::string const& what) {
    for (bool split : {false, true}) {
        Conversion const c = convertBytes(damaged, split);
        EXPECT_EQ(outcome.exitCode, c.run.exitCode) << what << "\n" << c.run.out;
        EXPECT_NE(std::string::npos, c.run.out.find(outcome.line)) << what << "\n" << c.run.out;
        removeDir(c.dir);
    }
}

}  // namespace

TEST(StatedLayout, LegalLayoutsGiveEverySampleAndDamageBesideThemIsTold) {
    Bytes const rec = sixFragments();
    Bytes const first = mediaDataFirst(rec);
    struct LookAlike {
        char const* what;
        Bytes valid;
    } const valid[] = {
        {"a free box holding a fragment's copy after the movie box, then a uuid box",
         inserted(rec, afterMovie(rec), joined({copyIn(rec, "free"), kUuid}))},
        {"the same, then a udta box", inserted(rec, afterMovie(rec), joined({copyIn(rec, "free"), kUdta}))},
        {"a free box holding a fragment's copy before the fifth fragment, then a uuid box",
         inserted(rec, beforeFragment(rec, 4), joined({copyIn(rec, "free"), kUuid}))},
        {"a box of unknown type holding a fragment's copy before the fifth fragment, then a udta box",
         inserted(rec, beforeFragment(rec, 4), joined({copyIn(rec, "junk"), kUdta}))},
        {"every fragment's media data before it", first},
        {"the same, and a free box holding a fragment's copy after the movie box",
         inserted(first, afterMovie(first), copyIn(first, "free"))},
        {"the third fragment's media data retyped free", retyped(rec, "mdat", 2, "free")},
        {"the third fragment's media data retyped skip", retyped(rec, "mdat", 2, "skip")},
    };
    for (LookAlike const& c : valid) expectEverySampleKept(rec, c.valid, c.what);

    struct Damaged {
        char const* what;
        Bytes damaged;
        Outcome outcome;
    } const damaged[] = {
        {"the fourth fragment's movie fragment retyped free", retyped(rec, "moof", 3, "free"), {0, kLeftOut}},
        {"the same, and the fifth fragment removed", retyped(withoutFragment(rec, 4), "moof", 3, "free"),
         {30, kOutOfOrder}},
        {"every fragment's media data before it, and the fourth movie fragment retyped free",
         retyped(first, "moof", 3, "free"), {0, kLeftOut}},
        {"the third fragment's media data retyped free, and its first sample 1 byte shorter",
         retyped(runChanged(rec, 2, 4, -1), "mdat", 2, "free"), {0, kLeftOut + "1 byte\n"}},
        {"the third fragment's media data retyped skip, and its first run a sample shorter",
         retyped(runChanged(rec, 2, -8, -1), "mdat", 2, "skip"), {0, kLeftOut}},
    };
    for (Damaged const& c : damaged) expectOutcome(c.damaged, c.outcome, c.what);
}
