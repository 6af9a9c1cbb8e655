// Whole recordings: every box's size leads to the next box or to the end of
// the file. What a box holds (a free box's text, a copy of a fragment, the
// media data after the last sample) is what it says: no fragment is looked
// for in it, and the recording is flattened as its stated structure holds
// it, without a false word. Only media data's unused tail may be announced
// (130): its bytes are media data no sample names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"

using namespace damaged;
using namespace testsupport;

namespace {

std::string const kTailLine = "Warning:\t-130\tMedia data that no track run refers to is left out: ";

// Four fragments, a second each, of 64x48 H.264 video (100 frames) and AAC
// sound, from a writer that finishes with a random-access index.
Bytes recording() { return ffmpegRecording("4", "4", kBaseMoof); }

std::vector<ChildBox> topBoxes(Bytes const& file) { return childBoxes(file.data(), 0, file.size()).boxes; }

ChildBox nth(Bytes const& file, char const* type, size_t n) {
    for (ChildBox const& box : topBoxes(file)) {
        if (box.type == type && n-- == 0) return box;
    }
    ADD_FAILURE() << "no " << type << " box " << n;
    return {type, 0, 0, 0};
}

Bytes slice(Bytes const& file, size_t from, size_t to) {
    return Bytes(file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(to));
}

Bytes box(char const* type, Bytes const& payload) { return makeBox(type, payload); }

Bytes text(std::string const& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(std::vector<Bytes> const& parts) {
    Bytes all;
    for (Bytes const& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The nth fragment (from 0): its movie fragment and the media data after it.
Bytes fragment(Bytes const& file, size_t n) { return slice(file, nth(file, "moof", n).start, nth(file, "mdat", n).end); }

Bytes numbered(Bytes fragmentBytes, uint32_t number) {
    putU32(fragmentBytes, 20, number);
    return fragmentBytes;
}

Bytes inserted(Bytes file, size_t at, Bytes const& bytes) {
    file.insert(file.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
    return file;
}

// Bytes put after the last media data's samples, its size grown over them.
Bytes inLastTail(Bytes const& file, Bytes const& tail) {
    ChildBox const last = nth(file, "mdat", 3);
    Bytes grown = inserted(file, last.end, tail);
    putU32(grown, last.start, uint32_t(last.end - last.start + tail.size()));
    return grown;
}

struct Case {
    std::string what;
    Bytes damaged;
    Bytes stated;         // the recording the stated structure holds
    bool tailAnnounced;  // a 130 for the last media data's tail is allowed
};

std::vector<Case> cases(Bytes const& rec) {
    size_t const third = nth(rec, "moof", 2).start;
    size_t const end = rec.size();
    Bytes const first = fragment(rec, 0);
    Bytes const headers = joined({slice(first, 0, 16), Bytes(8, 0)});
    std::vector<Case> all = {
        {"a free box between fragments 2 and 3 holding text that names a fragment",
         inserted(rec, third, box("free", text("....moof....mfhd and some text"))), rec, false},
        {"a skip box holding a 24-byte movie fragment numbered 7",
         inserted(rec, third, box("skip", numbered(box("moof", slice(first, 8, 24)), 7))), rec, false},
        {"a free box after the movie box holding a copy of fragment 1",
         inserted(rec, nth(rec, "moov", 0).end, box("free", first)), rec, false},
        {"a free box at the end holding a copy of fragment 1", inserted(rec, end, box("free", first)), rec, false},
        {"a free box holding a copy of a movie fragment alone",
         inserted(rec, third, box("free", slice(rec, nth(rec, "moof", 0).start, nth(rec, "moof", 0).end))), rec,
         false},
        {"a free box at the end holding a copy of fragment 1 numbered 5",
         inserted(rec, end, box("free", numbered(first, 5))), rec, false},
        {"a box of unknown type holding a copy of fragment 1", inserted(rec, third, box("junk", first)), rec, false},
        {"the last media data's tail holding a copy of fragment 4", inLastTail(rec, fragment(rec, 3)), rec, true},
        {"the last media data's tail holding the headers of a fragment", inLastTail(rec, headers), rec, true},
        {"the last media data's tail holding a copy of fragment 1 numbered 5", inLastTail(rec, numbered(first, 5)),
         rec, true},
    };
    // Fragments 3 and 4 removed in place: one free box over both.
    size_t const fourthEnd = nth(rec, "mdat", 3).end;
    Bytes covered = rec;
    covered[third + 4] = 'f', covered[third + 5] = 'r', covered[third + 6] = 'e', covered[third + 7] = 'e';
    putU32(covered, third, uint32_t(fourthEnd - third));
    Bytes removed = rec;
    removed.erase(removed.begin() + std::ptrdiff_t(third), removed.begin() + std::ptrdiff_t(fourthEnd));
    all.push_back({"fragments 3 and 4 covered by one free box", covered, removed, false});
    return all;
}

void expectStatedStructure(Case const& c) {
    Presentation const stated = readPresentation(c.stated);
    ASSERT_TRUE(stated.errors.empty()) << c.what;
    for (bool split : {false, true}) {
        std::string const which = c.what + (split ? " with -s" : "");
        Conversion const run = convertBytes(c.damaged, split);
        EXPECT_EQ(0, run.run.exitCode) << which << "\n" << run.run.out;
        std::string warnings;
        size_t at = 0;
        for (size_t found; (found = run.run.out.find("Warning:", at)) != std::string::npos; at = found + 1) {
            std::string const line = run.run.out.substr(found, run.run.out.find('\n', found) - found);
            bool const allowed = c.tailAnnounced && line.compare(0, kTailLine.size(), kTailLine) == 0 &&
                                 line.find("between") == std::string::npos;
            if (!allowed) warnings += line + "\n";
        }
        EXPECT_EQ("", warnings) << which;
        if (run.run.exitCode == 0) {
            Findings const findings = compareRun(stated, run.output, split, run.dir + "/out.smil", run.run.out);
            EXPECT_TRUE(findings.empty()) << which << "\n" << findings.text(5);
        }
        removeDir(run.dir);
    }
}

}  // namespace

TEST(WholeStructure, IsReadAsStated) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Bytes const rec = recording();
    ASSERT_FALSE(rec.empty()) << "could not make the recording";
    std::vector<ChildBox> const boxes = topBoxes(rec);
    ASSERT_EQ(4, std::count_if(boxes.begin(), boxes.end(), [](ChildBox const& b) { return b.type == "moof"; }));
    for (Case const& c : cases(rec)) expectStatedStructure(c);
}
