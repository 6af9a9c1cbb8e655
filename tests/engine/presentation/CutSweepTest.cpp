// Small recordings cut at every point of their last fragments, and whole
// recordings followed by bytes that are no part of them, flattened plainly,
// split and corrected: the run succeeds, says the recording was cut when it
// was, and every output holds each sample the file holds whole, as the file
// presents it. No cut point makes a run fail, crash or lose a whole sample.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/presentation/PresentationInputs.h"
#include "tests/engine/presentation/PresentationRun.h"
#include "tests/support/FragmentedFileBuilder.h"
#include "tests/support/Presentation.h"
#include "tests/support/PresentationCheck.h"
#include "tests/support/ScratchDir.h"
#include "tests/tool/cli/ProcessRun.h"

namespace presentationtest {
namespace {

using namespace testsupport;

std::string const kCutWarning = "-117\tFile is truncated.";

enum class Mode { plain, split, correct };

struct SweepCase {
    InputMaker input;
    Mode mode;
};

void PrintTo(SweepCase const& c, std::ostream* out) { *out << c.input.name << " " << int(c.mode); }

std::string sweepName(testing::TestParamInfo<SweepCase> const& info) {
    char const* const modes[] = {"plain", "split", "corrected"};
    return info.param.input.name + "_" + modes[int(info.param.mode)];
}

uint32_t u32At(Bytes const& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

struct TopBox {
    size_t at;
    size_t size;
    std::string type;
};

std::vector<TopBox> topLevelBoxes(Bytes const& file) {
    std::vector<TopBox> boxes;
    for (size_t at = 0; at + 8 <= file.size();) {
        size_t const size = u32At(file, at);
        if (size < 8 || at + size > file.size()) break;
        boxes.push_back({at, size, std::string(file.begin() + long(at + 4), file.begin() + long(at + 8))});
        at += size;
    }
    return boxes;
}

// Where to cut: every offset of the last two movie fragments when they are
// small, otherwise every sixteenth one, and always each offset next to a
// box's or a sample's edges (the headers of the fragments' boxes, the
// first and last byte of each sample).
std::vector<size_t> cutPoints(Bytes const& file) {
    std::vector<TopBox> const boxes = topLevelBoxes(file);
    size_t moovEnd = 0, from = 0;
    std::vector<size_t> moofs;
    for (TopBox const& b : boxes) {
        if (b.type == "moov") moovEnd = b.at + b.size;
        if (b.type == "moof") moofs.push_back(b.at);
    }
    from = moofs.size() >= 2 ? moofs[moofs.size() - 2] : moovEnd;
    std::set<size_t> points;
    size_t const stride = file.size() - from <= 1000 ? 1 : 16;
    for (size_t at = from; at < file.size(); at += stride) points.insert(at);
    auto around = [&](size_t edge) {
        for (size_t at = edge >= 1 ? edge - 1 : 0; at <= edge + 1; ++at)
            if (at >= moovEnd && at < file.size()) points.insert(at);
    };
    for (TopBox const& b : boxes) {
        if (b.at + b.size <= moovEnd) continue;
        for (size_t at = b.at; at <= b.at + 8; ++at) around(at);
        if (b.type == "moof") {
            for (size_t child = b.at + 8; child + 8 <= b.at + b.size; child += std::max<size_t>(8, u32At(file, child)))
                around(child), around(child + 8);
        }
    }
    for (PresentedTrack const& track : readPresentation(file).tracks)
        for (PresentedSample const& s : track.samples)
            if (s.offset >= from) around(size_t(s.offset)), around(size_t(s.offset + s.bytes.size()));
    points.insert(moovEnd);
    return {points.begin(), points.end()};
}

size_t sampleCount(Presentation const& p) {
    size_t n = 0;
    for (PresentedTrack const& t : p.tracks) n += t.samples.size();
    return n;
}

// Flattens `bytes` as the case asks and holds every output against what
// `bytes` holds whole; `cut`: the run must say the recording stops early.
// Returns what went wrong, empty when nothing did.
std::string checkRun(std::string const& dir, Bytes const& bytes, Mode mode, bool cut) {
    std::string const input = dir + "/in.mp4", output = dir + "/out.mp4";
    writeFile(input, bytes);
    // A track that holds no sample is not written.
    Presentation held = readCutPresentation(bytes);
    held.tracks.erase(std::remove_if(held.tracks.begin(), held.tracks.end(),
                                     [](PresentedTrack const& t) { return t.samples.empty(); }),
                      held.tracks.end());
    ConversionRun const run = convert(input, output, mode == Mode::split, mode == Mode::correct);
    std::string problems;
    if (held.tracks.empty()) {
        // Nothing whole to flatten: refused as an input without a usable
        // track is, and nothing is left beside the input.
        if (run.result.status != 14) {
            problems = "status " + std::to_string(run.result.status) + " for a recording without a whole sample\n";
        } else if (namesIn(dir) != std::vector<std::string>{"in.mp4"}) {
            problems = "files left beside the input\n";
        }
    } else if (run.result.status != 0) {
        problems = "status " + std::to_string(run.result.status) + " " + run.result.reason + "\n";
    } else if (cut != (run.console.find(kCutWarning) != std::string::npos)) {
        problems = cut ? "no warning 117\n" : "warning 117 for a whole file\n";
    }
    if (run.result.status == 0) {
        Findings findings;
        if (mode != Mode::split) {
            findings = compareFlat(held, readPresentationFile(output), "out.mp4");
        } else {
            SplitRun split;
            split.chunkPaths = chunkFilesOf(output);
            split.playlist = playlistSources(testproc::readFile(dir + "/out.smil"));
            split.console = run.console;
            size_t chunked = 0;
            for (std::string const& chunk : split.chunkPaths) chunked += sampleCount(readPresentationFile(chunk));
            if (chunked != sampleCount(held))
                problems += std::to_string(chunked) + " samples in the chunks, " + std::to_string(sampleCount(held)) +
                            " held\n";
            findings = compareChunks(held, split);
        }
        if (!findings.empty()) problems += findings.text(5);
    }
    for (std::string const& name : namesIn(dir)) ::unlink((dir + "/" + name).c_str());
    return problems.empty() ? problems : problems + run.console;
}

class CutSweep : public testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        MadeInput const made = GetParam().input.make(dir_.path());
        if (made.path.empty() && made.skipReason.find("not installed") != std::string::npos)
            GTEST_SKIP() << made.skipReason;
        ASSERT_FALSE(made.path.empty()) << made.skipReason;
        whole_ = readFile(made.path);
        ::unlink(made.path.c_str());
        ASSERT_LT(whole_.size(), 100u * 1024);
        ASSERT_TRUE(readPresentation(whole_).errors.empty());
    }
    ScratchDir dir_{"unfrag-cut-sweep"};
    Bytes whole_;
};

TEST_P(CutSweep, EveryCutPointKeepsEveryWholeSample) {
    size_t failures = 0;
    std::vector<size_t> const points = cutPoints(whole_);
    std::set<size_t> boxEnds;
    for (TopBox const& b : topLevelBoxes(whole_)) boxEnds.insert(b.at + b.size);
    for (size_t at : points) {
        Bytes const cut(whole_.begin(), whole_.begin() + long(at));
        // A cut between whole fragments leaves a whole, shorter recording.
        bool const whole = boxEnds.count(at) != 0 && readPresentation(cut).errors.empty();
        std::string const problems = checkRun(dir_.path(), cut, GetParam().mode, !whole);
        if (!problems.empty() && ++failures <= 3) ADD_FAILURE() << "cut at " << at << " of " << whole_.size() << ":\n" << problems;
    }
    EXPECT_EQ(0u, failures) << "of " << points.size() << " cut points";
}

struct Tail {
    char const* name;
    Bytes bytes;
    bool cut;  // the tail is no whole box
};

TEST_P(CutSweep, BytesAfterTheLastBoxLoseNothing) {
    std::string const text = "The recorder stopped here; what follows is no media.\n";
    Bytes const partialHeader{0, 0, 0x10, 0, 'm', 'o'};
    Bytes const unknownBox{0, 0, 0, 16, 'x', 'y', 'z', 'w', 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes freeHeaderOnly{0, 0, 0x10, 0, 'f', 'r', 'e', 'e', 0, 0};
    std::vector<Tail> const tails{
        {"text", Bytes(text.begin(), text.end()), true},
        {"a box header promising more than follows", freeHeaderOnly, true},
        {"six bytes of a header", partialHeader, true},
        {"three bytes", Bytes{1, 2, 3}, true},
        {"a whole unknown box", unknownBox, false},
        {"a whole unknown box and text", [&] {
             Bytes b = unknownBox;
             b.insert(b.end(), text.begin(), text.end());
             return b;
         }(), true},
    };
    for (Tail const& tail : tails) {
        Bytes file = whole_;
        file.insert(file.end(), tail.bytes.begin(), tail.bytes.end());
        EXPECT_EQ("", checkRun(dir_.path(), file, GetParam().mode, tail.cut)) << tail.name;
    }
    // Zeros: a box of size 0 runs to the end of the file; sixteen zeros
    // make one whose type is no known box.
    Bytes zeros = whole_;
    zeros.resize(whole_.size() + 16, 0);
    Bytes fewZeros = whole_;
    fewZeros.resize(whole_.size() + 5, 0);
    for (Bytes const* file : {&zeros, &fewZeros}) {
        std::string const problems = checkRun(dir_.path(), *file, GetParam().mode, file == &fewZeros);
        EXPECT_EQ("", problems) << (file == &zeros ? "16 zeros" : "5 zeros");
    }
}

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (InputMaker const& input : cutSweepInputs())
        for (Mode mode : {Mode::plain, Mode::split, Mode::correct}) cases.push_back({input, mode});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Recordings, CutSweep, testing::ValuesIn(sweepCases()), sweepName);

}  // namespace
}  // namespace presentationtest
