/*
 * Checks how the reader's first pass walks box sizes and nesting. Each test takes the video movie
 * from the builder, puts hand-made boxes into its movie box or after it at the top level, and runs
 * the first pass. It then checks the status and the warnings that pass reports. A malformed size
 * inside the movie box ends the pass with status 18. Size variants and a cut at the top level
 * still read the fragments, with at most one warning. The last tests drive the skipping helpers
 * and box header names directly.
 */
#include <gtest/gtest.h>

#include "engine/mp4fileio.h"
#include "tests/engine/enginer/ReadingSupport.h"

using namespace testsupport;
using enginer::readPassOne;
using enginer::videoMovie;

namespace {

// The header claims `size`, but only `payload` zero bytes follow, so the claim and the real length
// can differ: rawBox(4000, "free", 8) is 16 bytes long and claims 4000.
Bytes rawBox(uint32_t size, const char* type, size_t payload) {
    ByteWriter w;
    w.u32(size);
    w.fourcc(type);
    w.zeros(payload);
    return w.data();
}

// Each pass wraps the box so far in one more udta, so nested(70) is 70 levels over the free box,
// beyond the 64 the test names, and nested(60) stays within it.
Bytes nested(int depth) {
    Bytes inner = makeBox("free", {});
    for (int i = 0; i < depth; ++i) inner = makeBox("udta", inner);
    return inner;
}

}  // namespace

TEST(BoxWalk, MalformedSizesStopWithTruncatedBox) {
    struct Case {
        const char* name;
        std::function<void(FragmentedFileBuilder&)> change;
    } cases[] = {
        {"size below header", [](FragmentedFileBuilder& b) { b.extraMoovBoxes.push_back(rawBox(4, "abcd", 4)); }},
        {"64-bit size below 16",
         [](FragmentedFileBuilder& b) {
             // A 32-bit size of 1 means a 64-bit size follows, making a 16-byte header, so a
             // stated size of 12 is smaller than its own header.
             ByteWriter w;
             w.u32(1);
             w.fourcc("abcd");
             w.u64(12);
             w.zeros(8);
             b.extraMoovBoxes.push_back(w.data());
         }},
        {"64-bit size overflowing",
         [](FragmentedFileBuilder& b) {
             // The stated size is near the top of the 64-bit range, far beyond the movie box that
             // holds it, and no payload follows.
             ByteWriter w;
             w.u32(1);
             w.fourcc("abcd");
             w.u64(0xFFFFFFFFFFFFFFF0ull);
             b.extraMoovBoxes.push_back(w.data());
         }},
        {"child past its parent", [](FragmentedFileBuilder& b) { b.extraMoovBoxes.push_back(rawBox(4000, "free", 8)); }},
        {"nesting deeper than 64", [](FragmentedFileBuilder& b) { b.extraMoovBoxes.push_back(nested(70)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = videoMovie();
        c.change(b);
        // Each malformed case must give the same status.
        EXPECT_EQ(readPassOne(b, "malformed").status, 18);
    }
}

TEST(BoxWalk, AcceptsSizeVariantsAndDeepButLegalNesting) {
    std::string const truncated = "-117\tFile is truncated.  Will only be partially playable.";
    struct Case {
        const char* name;
        std::function<void(FragmentedFileBuilder&)> change;
        std::string warning;  // the one warning expected, if any
    } cases[] = {
        {"unfinished media data claims more than the file",
         [](FragmentedFileBuilder& b) { b.extraTopLevelBoxes.push_back(rawBox(100000, "mdat", 16)); }, truncated},
        // After the movie box, bytes at the top that are no whole box end
        // the recording, as a cut does.
        {"top-level box past the file",
         [](FragmentedFileBuilder& b) { b.extraTopLevelBoxes.push_back(rawBox(4000, "free", 8)); }, truncated},
        {"top-level box below its header",
         [](FragmentedFileBuilder& b) { b.extraTopLevelBoxes.push_back(rawBox(4, "free", 8)); }, truncated},
        {"size 0 runs to the end of the file",
         [](FragmentedFileBuilder& b) { b.extraTopLevelBoxes.push_back(rawBox(0, "mdat", 16)); }, ""},
        {"64-bit size",
         [](FragmentedFileBuilder& b) {
             ByteWriter w;
             w.u32(1);
             w.fourcc("free");
             w.u64(24);
             w.zeros(8);
             b.extraMoovBoxes.push_back(w.data());
         }, ""},
        {"unknown box", [](FragmentedFileBuilder& b) { b.extraMoovBoxes.push_back(rawBox(12, "zzzz", 4)); },
         "-102\tUnrecognized box: zzzz"},
        {"nesting of 60", [](FragmentedFileBuilder& b) { b.extraMoovBoxes.push_back(nested(60)); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FragmentedFileBuilder b = videoMovie();
        c.change(b);
        // Each of these files must still read to the end: status 0, and the fragments after the
        // movie are found.
        auto r = readPassOne(b, "sizes");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.warningCount(), c.warning.empty() ? 0u : 1u);
        if (!c.warning.empty()) {
            EXPECT_TRUE(r.warned(c.warning));
        }
        EXPECT_TRUE(r.flattener->hasFragments());
    }
}

TEST(BoxWalk, ExtraBytesAtTheEndOfAContainerAreAWarning) {
    FragmentedFileBuilder b = videoMovie();
    // Five bytes are fewer than a box header's eight, so they stay at the end of the movie box as
    // leftover bytes.
    b.extraMoovBoxes.push_back(Bytes{1, 2, 3, 4, 5});
    auto r = readPassOne(b, "extra");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.warned("-112\tBox has extraneous bytes at end."));
    ASSERT_TRUE(r.track(1));
    EXPECT_TRUE(r.track(1)->m_usable);
}

TEST(BoxWalk, FlvSignatureAndLookalikes) {
    Bytes flv{'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    EXPECT_EQ(readPassOne(flv, "flv").status, 26);

    // A first box whose size starts with 'F' is walked as a box.
    Bytes lookalike = rawBox(0x46000010, "mdat", 8);
    // The lookalike gets the same status as the file without a movie box below, not the FLV
    // status.
    EXPECT_EQ(readPassOne(lookalike, "notflv").status, 13);
}

TEST(BoxWalk, NoMovieBox) {
    FragmentedFileBuilder b = videoMovie();
    b.writeMoov = false;
    b.fragments.clear();
    EXPECT_EQ(readPassOne(b, "nomoov").status, 13);
}

TEST(BoxWalk, SkipToBoxFindsUnalignedBoxesWithinTheEnd) {
    // Four zero bytes, then a 12-byte avcC box from offset 4 to 16. From 1 with a limit of 16 it
    // is found at 4. A limit of 11 cuts it off. From 10 it lies behind the start.
    Bytes file = {0, 0, 0, 0, 0, 0, 0, 12, 'a', 'v', 'c', 'C', 1, 2, 3, 4};
    auto r = readPassOne(file, "skiptobox");  // any status; the reader stays open below
    auto& f = *r.flattener;
    orx::mp4::AutoMp4Open reader(f.m_mp4FileIo.get());
    f.skipTo(1);
    EXPECT_TRUE(f.skipToBox(orx::mp4::fourCC("avcC"), 16));
    EXPECT_EQ(f.curPos().toINT64(), 4);
    f.skipTo(1);
    EXPECT_FALSE(f.skipToBox(orx::mp4::fourCC("avcC"), 11));
    f.skipTo(10);
    EXPECT_FALSE(f.skipToBox(orx::mp4::fourCC("avcC"), 16));
}

TEST(BoxWalk, BoxHeaderNames) {
    orx::mp4::BoxHeader h;
    h.type = orx::mp4::fourCC("tkhd");
    h.parentType = orx::mp4::fourCC("trak");
    h.depth = 3;
    EXPECT_EQ(h.getBoxName(), NBString(L"tkhd"));
    EXPECT_EQ(h.getParentBoxName(), NBString(L"trak"));
    // A box at depth 1 with no parent type gives an empty parent name.
    h.parentType = 0;
    h.depth = 1;
    EXPECT_TRUE(h.getParentBoxName().isEmpty());
    h.type = orx::mp4::fourCC("free");
    EXPECT_TRUE(h.isFreeBox());
}
