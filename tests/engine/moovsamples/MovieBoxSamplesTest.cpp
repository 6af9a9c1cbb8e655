// Inputs whose movie box already lists the first samples in its own sample
// tables (their data in a media-data box before the first fragment): those
// samples come first in the output, and the fragments carry on after them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/f4vflattener.h"
#include "tests/engine/driver/OutputReader.h"
#include "tests/support/Conversion.h"
#include "tests/support/FragmentedFileBuilder.h"

using namespace testsupport;
using enginetest::dataOf;
using enginetest::OutputFile;
using enginetest::readBack;
using enginetest::TrackTables;

namespace {

constexpr uint32_t kDuration = 40;

// The tables of the samples listed in the movie box, as the test writes them.
struct ListedTables {
    std::vector<SampleSpec> samples;
    std::vector<uint32_t> syncSamples;  // empty: no stss
    bool withSync = true;
    uint32_t samplesPerChunk = 0;       // 0: all in one chunk
    Bytes unlisted;                     // media data after the samples that no table lists
    // Corrupts the boxes before they are written.
    std::function<void(std::vector<Bytes>&)> change;
};

Bytes u32s(std::vector<uint32_t> const& values) {
    ByteWriter w;
    for (uint32_t v : values) w.u32(v);
    return w.data();
}

// stts, stss, stsc, stsz, stco for samples lying back to back from dataStart.
std::vector<Bytes> tableBoxes(ListedTables const& t, uint32_t dataStart) {
    uint32_t const count = static_cast<uint32_t>(t.samples.size());
    uint32_t const perChunk = t.samplesPerChunk == 0 ? count : t.samplesPerChunk;
    std::vector<uint32_t> sizes, offsets;
    uint32_t position = dataStart;
    for (uint32_t i = 0; i < count; ++i) {
        if (i % perChunk == 0) offsets.push_back(position);
        sizes.push_back(static_cast<uint32_t>(t.samples[i].data.size()));
        position += sizes.back();
    }
    std::vector<uint32_t> stsz{0, count};
    stsz.insert(stsz.end(), sizes.begin(), sizes.end());
    std::vector<uint32_t> stco{static_cast<uint32_t>(offsets.size())};
    stco.insert(stco.end(), offsets.begin(), offsets.end());
    std::vector<uint32_t> stss{static_cast<uint32_t>(t.syncSamples.size())};
    stss.insert(stss.end(), t.syncSamples.begin(), t.syncSamples.end());
    std::vector<Bytes> boxes{
        makeFullBox("stts", 0, 0, u32s({1, count, kDuration})),
        makeFullBox("stsc", 0, 0, u32s({1, 1, perChunk, 1})),
        makeFullBox("stsz", 0, 0, u32s(stsz)),
        makeFullBox("stco", 0, 0, u32s(stco)),
    };
    if (t.withSync) boxes.push_back(makeFullBox("stss", 0, 0, u32s(stss)));
    if (t.change) t.change(boxes);
    return boxes;
}

// One video track (timescale 1000): the listed samples in the movie box,
// then a fragment of `fragment` starting at decode time `firstDecodeTime`.
Bytes movieWithListedSamples(ListedTables const& t, std::vector<SampleSpec> const& fragment,
                             uint64_t firstDecodeTime, uint32_t fragmentDescIndex = 1) {
    FragmentedFileBuilder b;
    TrackSpec& track = b.addVideoTrack(1, 1000);
    track.omitSampleTables = true;
    if (fragmentDescIndex != 1) {
        track.descriptions.resize(fragmentDescIndex);
        track.descriptions.back().width = 640;
    }
    b.addFragment(1, fragment, fragmentDescIndex);
    b.trackStartTimes[1] = firstDecodeTime;
    Bytes data;
    for (SampleSpec const& s : t.samples) data.insert(data.end(), s.data.begin(), s.data.end());
    data.insert(data.end(), t.unlisted.begin(), t.unlisted.end());
    b.leadingTopLevelBoxes.push_back(makeBox("mdat", data));
    // The media data follows ftyp, whose size the first build shows; the
    // tables' sizes do not depend on where it lies.
    b.tracks[0].extraStblBoxes = tableBoxes(t, 0);
    Bytes const first = b.build();
    uint32_t const ftypSize = (uint32_t(first[0]) << 24) | (uint32_t(first[1]) << 16) |
                              (uint32_t(first[2]) << 8) | uint32_t(first[3]);
    b.tracks[0].extraStblBoxes = tableBoxes(t, ftypSize + 8);
    return b.build();
}

struct Outcome {
    int status = 0;      // 0, the parse status, or the negated recording status
    std::string reason;  // the stopping error's reason
    std::string cause;   // why, on the line after it
    std::string log;     // everything the run printed through its logger
};

Outcome convert(Bytes const& input, std::string const& output, bool split = false, bool correct = false) {
    std::string const in = freshScratchPath("moovsamples_in.mp4");
    writeFile(in, input);
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(in.c_str());
    job.m_outputFileName = NBString(output.c_str());
    std::string const smil = output.substr(0, output.rfind('.')) + ".smil";
    job.m_smilFileName = NBString(smil.c_str());
    job.m_split = split;
    job.m_correct = correct;
    job.m_force = true;
    auto logger = std::make_shared<CaptureLogger>();
    job.m_logger = logger;
    Outcome run;
    ConversionResult const ended = runConversion(job);
    run.status = ended.status;
    run.reason = ended.reason;
    run.cause = ended.cause;
    run.log = logger->text_;
    return run;
}

// Replaces every table box of this type by box.
std::function<void(std::vector<Bytes>&)> replace(const char* type, Bytes box) {
    return [type, box](std::vector<Bytes>& boxes) {
        for (Bytes& b : boxes) {
            if (std::memcmp(&b[4], type, 4) == 0) b = box;
        }
    };
}

// Gives the table box of this type another type, as damage to its header
// would.
std::function<void(std::vector<Bytes>&)> retype(const char* type, const char* damaged) {
    return [type, damaged](std::vector<Bytes>& boxes) {
        for (Bytes& b : boxes) {
            if (std::memcmp(&b[4], type, 4) == 0) std::memcpy(&b[4], damaged, 4);
        }
    };
}

std::function<void(std::vector<Bytes>&)> leaveOut(const char* type) {
    return [type](std::vector<Bytes>& boxes) {
        boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                                   [type](Bytes const& b) { return std::memcmp(&b[4], type, 4) == 0; }),
                    boxes.end());
    };
}

// The compact sample-size table: each size in `bits` bits, two 4-bit sizes
// to a byte, the first in its high bits.
Bytes compactSizes(uint8_t bits, std::vector<uint32_t> const& sizes) {
    ByteWriter w;
    w.u32(bits);  // 24 reserved bits, then the field size
    w.u32(static_cast<uint32_t>(sizes.size()));
    Bytes entries;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (bits == 4 && i % 2 == 1) {
            entries.back() = static_cast<uint8_t>(entries.back() | sizes[i]);
        } else if (bits == 4) {
            entries.push_back(static_cast<uint8_t>(sizes[i] << 4));
        } else {
            if (bits == 16) entries.push_back(static_cast<uint8_t>(sizes[i] >> 8));
            entries.push_back(static_cast<uint8_t>(sizes[i]));
        }
    }
    Bytes payload = w.data();
    payload.insert(payload.end(), entries.begin(), entries.end());
    return makeFullBox("stz2", 0, 0, payload);
}

}  // namespace

TEST(MovieBoxSamples, ComeFirstAndTheFragmentsCarryOn) {
    struct Case {
        const char* name;
        bool withSync;
        std::vector<uint32_t> listedSync;
        uint32_t samplesPerChunk;
        uint64_t firstDecodeTime;
        std::vector<uint32_t> durations;  // of the output
        std::vector<uint32_t> syncSamples;
    } cases[] = {
        {"first fragment right after", true, {1}, 0, 3 * kDuration, std::vector<uint32_t>(6, kDuration), {1, 5}},
        {"no sync table: every listed sample is a key frame", false, {}, 0, 3 * kDuration,
         std::vector<uint32_t>(6, kDuration), {1, 2, 3, 5}},
        {"one sample per chunk", true, {1}, 1, 3 * kDuration, std::vector<uint32_t>(6, kDuration), {1, 5}},
        {"first fragment after a gap", true, {1}, 0, 3 * kDuration + 100,
         {kDuration, kDuration, kDuration + 100, kDuration, kDuration, kDuration}, {1, 5}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ListedTables t;
        t.samples = videoSamples(3, kDuration, 10);
        t.withSync = c.withSync;
        t.syncSamples = c.listedSync;
        t.samplesPerChunk = c.samplesPerChunk;
        // The fragment's second sample is a key frame.
        std::vector<SampleSpec> const fragment = videoSamples(3, kDuration, 4, 3);
        std::string const out = freshScratchPath("moovsamples_out.mp4");
        ASSERT_EQ(convert(movieWithListedSamples(t, fragment, c.firstDecodeTime), out).status, 0);

        OutputFile const o = readBack(out);
        TrackTables const* v = o.track(1);
        ASSERT_TRUE(v);
        std::vector<Bytes> expected = dataOf(t.samples);
        for (Bytes const& b : dataOf(fragment)) expected.push_back(b);
        EXPECT_EQ(v->samples, expected);
        EXPECT_EQ(v->durations, c.durations);
        EXPECT_EQ(v->syncSamples, c.syncSamples);
        EXPECT_EQ(o.mdatDeclaredSize, o.mdatActualSize);
    }
}

// The listed samples use the first description, the fragment the second:
// the cut between the two chunk files falls right after the listed samples.
TEST(MovieBoxSamples, SplittingCutsWhereTheFragmentsSwitchDescription) {
    ListedTables t;
    t.samples = videoSamples(3, kDuration, 10);
    t.syncSamples = {1};
    std::vector<SampleSpec> const fragment = videoSamples(3, kDuration, 3, 3);
    std::string const out = freshScratchPath("moovsamples_split.mp4");
    std::string const stem = out.substr(0, out.rfind('.'));
    for (char const* n : {"_1.mp4", "_2.mp4", "_3.mp4"}) ::unlink((stem + n).c_str());
    ASSERT_EQ(convert(movieWithListedSamples(t, fragment, 3 * kDuration, 2), out, true).status, 0);
    OutputFile const first = readBack(stem + "_1.mp4");
    OutputFile const second = readBack(stem + "_2.mp4");
    ASSERT_TRUE(first.track(1) && second.track(1));
    EXPECT_EQ(first.track(1)->samples, dataOf(t.samples));
    EXPECT_EQ(second.track(1)->samples, dataOf(fragment));
    EXPECT_NE(0, ::access((stem + "_3.mp4").c_str(), F_OK));
}

// Where the configuration record's length size lies: the fifth byte of the
// first avcC box's payload.
size_t lengthSizeByte(Bytes const& file) {
    for (size_t at = 4; at + 9 <= file.size(); ++at) {
        if (std::memcmp(&file[at], "avcC", 4) == 0) return at + 4 + 4;
    }
    return 0;
}

// With --correct, the samples the movie box lists follow the rule the
// fragments' follow: under a configuration of two-byte lengths, all of them
// are written with four-byte lengths (zero padding after their units
// dropped) and the configuration says four, unless one of them, listed or in
// a fragment, has no such form: then the configuration keeps two and every
// sample is copied as it is.
TEST(MovieBoxSamples, CorrectionWritesEverySampleInTheFormItsConfigurationDeclares) {
    auto units = [](bool key) {
        return std::vector<Bytes>{h264::sei(), key ? h264::idrSlice(20) : h264::nonIdrSlice(0, 20)};
    };
    auto sample = [&](bool key, bool padded) {
        SampleSpec s;
        s.data = h264::lengthPrefixed(units(key), 2);
        if (padded) s.data.insert(s.data.end(), {0, 0});
        s.duration = kDuration;
        s.flags = key ? kSyncFlags : kNonSyncFlags;
        return s;
    };
    struct Case {
        char const* name;
        bool damagedListed, damagedInFragment;
    } const cases[] = {{"every sample has the form", false, false},
                       {"a listed sample has none", true, false},
                       {"a sample of a fragment has none", false, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ListedTables t;
        t.samples = {sample(true, false), sample(false, true), sample(false, false)};
        t.syncSamples = {1};
        std::vector<SampleSpec> fragment = {sample(true, true), sample(false, false), sample(false, true)};
        // A unit whose length runs past its sample.
        Bytes const cutUnit{0, 9, 0x06, 0x05};
        if (c.damagedListed) t.samples[2].data.insert(t.samples[2].data.end(), cutUnit.begin(), cutUnit.end());
        if (c.damagedInFragment) fragment[1].data.insert(fragment[1].data.end(), cutUnit.begin(), cutUnit.end());
        Bytes input = movieWithListedSamples(t, fragment, 3 * kDuration);
        size_t const lengthSize = lengthSizeByte(input);
        ASSERT_NE(0u, lengthSize);
        input[lengthSize] = static_cast<uint8_t>((input[lengthSize] & 0xFC) | 1);

        bool const kept = c.damagedListed || c.damagedInFragment;
        std::vector<Bytes> expected;
        for (std::vector<SampleSpec> const* samples : {&t.samples, &fragment}) {
            for (size_t i = 0; i < samples->size(); ++i) {
                expected.push_back(kept ? (*samples)[i].data : h264::lengthPrefixed(units(i == 0), 4));
            }
        }
        for (bool split : {false, true}) {
            SCOPED_TRACE(split ? "split" : "flat");
            std::string const out = freshScratchPath("moovsamples_corrected.mp4");
            std::string const stem = out.substr(0, out.rfind('.'));
            ::unlink((stem + "_1.mp4").c_str());
            ASSERT_EQ(convert(input, out, split, true).status, 0);
            OutputFile const o = readBack(split ? stem + "_1.mp4" : out);
            ASSERT_TRUE(o.track(1));
            EXPECT_EQ(expected, o.track(1)->samples);
            size_t const written = lengthSizeByte(o.bytes);
            ASSERT_NE(0u, written);
            EXPECT_EQ(kept ? 1 : 3, o.bytes[written] & 3);
        }
    }
}

// A recorder that stopped while writing the media data of the samples it
// had already listed (the movie box first, their data after it, no fragment
// yet): the samples the file holds whole are the recording, with warning
// 117 for the track, as for a recording cut short in its last fragment.
TEST(MovieBoxSamples, ARecordingCutShortInThemKeepsItsWholeSamples) {
    ListedTables t;
    t.samples = videoSamples(4, kDuration, 10);
    t.syncSamples = {1};
    Bytes data;
    for (SampleSpec const& s : t.samples) data.insert(data.end(), s.data.begin(), s.data.end());
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000).omitSampleTables = true;
    b.extraTopLevelBoxes.push_back(makeBox("mdat", data));
    b.tracks[0].extraStblBoxes = tableBoxes(t, 0);
    uint32_t const dataStart = static_cast<uint32_t>(b.build().size() - data.size());
    b.tracks[0].extraStblBoxes = tableBoxes(t, dataStart);
    Bytes input = b.build();
    // Two samples whole, the third cut in its middle.
    input.resize(dataStart + t.samples[0].data.size() + t.samples[1].data.size() + t.samples[2].data.size() / 2);

    std::string const in = freshScratchPath("moovsamples_cut_in.mp4");
    writeFile(in, input);
    std::string const out = freshScratchPath("moovsamples_cut.mp4");
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(in.c_str());
    job.m_outputFileName = NBString(out.c_str());
    job.m_force = true;
    auto logger = std::make_shared<CaptureLogger>();
    job.m_logger = logger;
    ASSERT_EQ(runConversion(job).status, 0);
    EXPECT_NE(logger->text_.find("-117\tFile is truncated.  Will only be partially playable. (track ID 1)"),
              std::string::npos)
        << logger->text_;

    OutputFile const o = readBack(out);
    TrackTables const* v = o.track(1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->samples, dataOf({t.samples[0], t.samples[1]}));
    EXPECT_EQ(v->durations, std::vector<uint32_t>(2, kDuration));
}

// The movie box's tables are one reading: a table a sample needs that is
// missing (its type damaged, or left out) while the others list samples,
// counts that disagree, or a table of a damaged layout stop the run, and
// the reason names the track and the tables; none of their samples is
// dropped without a word.
TEST(MovieBoxSamples, MalformedTablesStopWithAStatus) {
    std::string const disagree = "The movie box's sample tables of track ID 1 disagree: ";
    std::string const others = ", while its other tables list samples.";
    struct Case {
        const char* name;
        std::function<void(std::vector<Bytes>&)> change;
        int status;
        std::string cause;  // empty: not checked
    } cases[] = {
        {"sizes counted past their box", replace("stsz", makeFullBox("stsz", 0, 0, u32s({0, 1000, 1}))), 18, ""},
        {"offsets counted past their box", replace("stco", makeFullBox("stco", 0, 0, u32s({70000000, 1}))), 18, ""},
        {"durations counted past their box", replace("stts", makeFullBox("stts", 0, 0, u32s({5000, 1, 1}))), 18, ""},
        {"durations for other samples", replace("stts", makeFullBox("stts", 0, 0, u32s({1, 4, kDuration}))), 28,
         disagree + "its time-to-sample table (stts) lists 4 samples, its sample-size table (stsz or stz2) 3."},
        {"chunks not starting at 1", replace("stsc", makeFullBox("stsc", 0, 0, u32s({1, 2, 3, 1}))), 28,
         disagree + "its sample-to-chunk table (stsc) does not describe the 1 chunks of its chunk-offset table "
                    "(stco or co64) in order."},
        {"chunks holding other samples", replace("stsc", makeFullBox("stsc", 0, 0, u32s({1, 1, 2, 1}))), 28,
         disagree + "its sample-to-chunk table (stsc) lists 2 samples, its sample-size table (stsz or stz2) 3."},
        {"chunk past the file", replace("stco", makeFullBox("stco", 0, 0, u32s({1, 0x7FFFFFF0}))), 28, ""},
        {"key frame past the samples", replace("stss", makeFullBox("stss", 0, 0, u32s({1, 4}))), 28,
         disagree + "its sync-sample table (stss) names samples out of order or past its 3."},
        {"key frames out of order", replace("stss", makeFullBox("stss", 0, 0, u32s({2, 2, 1}))), 28, ""},
        {"table given twice",
         [](std::vector<Bytes>& boxes) { boxes.push_back(makeFullBox("stts", 0, 0, u32s({1, 3, kDuration}))); }, 19,
         ""},
        {"sizes given twice, compact and not",
         [](std::vector<Bytes>& boxes) { boxes.push_back(compactSizes(8, {1, 2, 3})); }, 19, ""},
        {"composition offsets of version 2", [](std::vector<Bytes>& boxes) {
             boxes.push_back(makeFullBox("ctts", 2, 0, u32s({1, 3, 0})));
         }, 123, ""},
        {"sizes of a damaged type", retype("stsz", "stsZ"), 28,
         disagree + "its sample-size table (stsz or stz2) is missing" + others},
        {"sizes left out", leaveOut("stsz"), 28, disagree + "its sample-size table (stsz or stz2) is missing" + others},
        {"sizes for no sample", replace("stsz", makeFullBox("stsz", 0, 0, u32s({0, 0}))), 28,
         disagree + "its sample-to-chunk table (stsc) lists 3 samples, its sample-size table (stsz or stz2) 0."},
        {"durations of a damaged type", retype("stts", "sttZ"), 28,
         disagree + "its time-to-sample table (stts) is missing" + others},
        {"chunks of a damaged type", retype("stsc", "stsC"), 28,
         disagree + "its sample-to-chunk table (stsc) is missing" + others},
        {"offsets of a damaged type", retype("stco", "stcO"), 28,
         disagree + "its chunk-offset table (stco or co64) is missing" + others},
        {"compact sizes of 5 bits",
         [](std::vector<Bytes>& boxes) {
             leaveOut("stsz")(boxes);
             boxes.push_back(compactSizes(5, {}));
         },
         28, "The compact sample-size table (stz2) gives its sizes in 5 bits each, not in 4, 8 or 16."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ListedTables t;
        t.samples = videoSamples(3, kDuration, 10);
        t.syncSamples = {1};
        t.change = c.change;
        Bytes const input = movieWithListedSamples(t, videoSamples(2, kDuration, 10, 3), 3 * kDuration);
        Outcome const run = convert(input, freshScratchPath("moovsamples_bad.mp4"));
        EXPECT_EQ(run.status, c.status) << run.log;
        if (!c.cause.empty()) {
            EXPECT_EQ(c.cause, run.cause);
        }
    }
}

// Sizes in the compact table, of each field size, give the samples as the
// plain table does; 4-bit sizes fill the last byte with a pad.
TEST(MovieBoxSamples, CompactSizesGiveTheSamples) {
    struct Case {
        uint8_t bits;
        std::vector<uint32_t> sizes;
    } const cases[] = {{4, {3, 15, 9}}, {8, {200, 17, 255}}, {16, {300, 1000, 5}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        ListedTables t;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            SampleSpec s;
            s.data.assign(c.sizes[i], static_cast<uint8_t>(0x41 + i));
            s.duration = kDuration;
            t.samples.push_back(s);
        }
        t.syncSamples = {1};
        t.change = [&c](std::vector<Bytes>& boxes) { replace("stsz", compactSizes(c.bits, c.sizes))(boxes); };
        std::vector<SampleSpec> const fragment = videoSamples(2, kDuration, 10, 3);
        std::string const out = freshScratchPath("moovsamples_compact.mp4");
        Outcome const run = convert(movieWithListedSamples(t, fragment, 3 * kDuration), out);
        ASSERT_EQ(0, run.status) << run.reason;
        EXPECT_EQ("", run.log);
        OutputFile const o = readBack(out);
        ASSERT_TRUE(o.track(1));
        std::vector<Bytes> expected = dataOf(t.samples);
        for (Bytes const& b : dataOf(fragment)) expected.push_back(b);
        EXPECT_EQ(expected, o.track(1)->samples);
    }
}

namespace {

size_t offsetOf(Bytes const& file, char const* type) {
    for (size_t at = 4; at + 4 <= file.size(); ++at) {
        if (std::memcmp(&file[at], type, 4) == 0) return at - 4;
    }
    return 0;
}

std::string lostLine(uint64_t bytes) {
    return "Warning:\t-130\tMedia data that no track run refers to is left out: " + std::to_string(bytes) + " bytes\n";
}

}  // namespace

// The media data of the samples the movie box lists is judged as the
// fragments' is: bytes no sample refers to (a sample's size damaged, data
// that no table lists) are announced also without verbose output, padding
// of zeros is no loss, and a chunk whose data lies in a movie fragment box
// stops the run.
TEST(MovieBoxSamples, TheirMediaDataIsJudgedAsTheFragmentsIs) {
    std::vector<SampleSpec> const listed = videoSamples(3, kDuration, 10);
    std::vector<uint32_t> sizes;
    for (SampleSpec const& s : listed) sizes.push_back(static_cast<uint32_t>(s.data.size()));
    std::vector<uint32_t> shortened = sizes;
    shortened.back() -= 5;
    Bytes stsz = u32s({0, 3});
    Bytes const sizeEntries = u32s(shortened);
    stsz.insert(stsz.end(), sizeEntries.begin(), sizeEntries.end());
    struct Case {
        char const* name;
        std::function<void(ListedTables&)> change;
        int status;
        std::string log;  // without -v
    } const cases[] = {
        {"every byte listed", [](ListedTables&) {}, 0, ""},
        {"the last sample's size 5 bytes short",
         [&stsz](ListedTables& t) { t.change = replace("stsz", makeFullBox("stsz", 0, 0, stsz)); }, 0, lostLine(5)},
        {"data after the samples that no table lists", [](ListedTables& t) { t.unlisted.assign(30, 7); }, 0,
         lostLine(30)},
        {"zeros after the samples", [](ListedTables& t) { t.unlisted.assign(30, 0); }, 0, ""},
    };
    std::vector<SampleSpec> const fragment = videoSamples(2, kDuration, 10, 3);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ListedTables t;
        t.samples = listed;
        t.syncSamples = {1};
        c.change(t);
        Outcome const run = convert(movieWithListedSamples(t, fragment, 3 * kDuration),
                                    freshScratchPath("moovsamples_judged.mp4"));
        EXPECT_EQ(c.status, run.status) << run.reason;
        EXPECT_EQ(c.log, run.log);
    }
}

// A chunk offset that a damage moved into the movie fragment box after the
// movie box: its bytes are tables, not media.
TEST(MovieBoxSamples, AChunkInAMovieFragmentBoxStopsTheRun) {
    ListedTables t;
    t.samples = videoSamples(3, kDuration, 10);
    t.syncSamples = {1};
    std::vector<SampleSpec> const fragment = videoSamples(2, kDuration, 10, 3);
    // The tables keep their sizes, so the movie fragment stays where it is.
    uint32_t const moof = static_cast<uint32_t>(offsetOf(movieWithListedSamples(t, fragment, 3 * kDuration), "moof"));
    ASSERT_NE(0u, moof);
    t.change = replace("stco", makeFullBox("stco", 0, 0, u32s({1, moof})));
    Outcome const run =
        convert(movieWithListedSamples(t, fragment, 3 * kDuration), freshScratchPath("moovsamples_inmoof.mp4"));
    EXPECT_EQ(28, run.status) << run.log;
}
