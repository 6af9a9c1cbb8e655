// Media data whose size covers a long run of zeros after its last sample
// (as a writer that reserves room leaves it): the walk reads those bytes
// once, whether it only checks that they are padding or also searches them
// for what a damaged size ran over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DamagedInput.h"
#include "engine/F4VFlattenJob.h"
#include "tests/support/BoxWalk.h"
#include "tests/support/Conversion.h"

using namespace damaged;
using namespace testsupport;

namespace {

constexpr size_t kZeros = size_t(16) << 20;

// The last media data grown over kZeros zeros put after it; `before` and
// `after` are put around it, and its size reaches `into` bytes into what
// follows.
Bytes withZeroTail(Bytes const& rec, Bytes const& before, Bytes const& after, uint32_t into) {
    ChildBox last{};
    for (ChildBox const& box : childBoxes(rec.data(), 0, rec.size()).boxes) {
        if (box.type == "mdat") last = box;
    }
    Bytes file(rec.begin(), rec.begin() + std::ptrdiff_t(last.start));
    file.insert(file.end(), before.begin(), before.end());
    size_t const at = file.size();
    file.insert(file.end(), rec.begin() + std::ptrdiff_t(last.start), rec.begin() + std::ptrdiff_t(last.end));
    file.insert(file.end(), kZeros, 0);
    putU32(file, at, uint32_t(last.end - last.start + kZeros + into));
    file.insert(file.end(), after.begin(), after.end());
    file.insert(file.end(), rec.begin() + std::ptrdiff_t(last.end), rec.end());
    return file;
}

uint64_t bytesRead(std::string const& dir, Bytes const& input, int* status = nullptr) {
    std::string const path = dir + "/in.mp4";
    writeFile(path, input);
    orx::mp4::F4VFlattenJob job = flatJob(path, dir + "/out.mp4");
    job.m_force = true;
    uint64_t read = 0;
    job.m_onInputRead = [&read](uint64_t bytes) { read += bytes; };
    int const ended = runConversion(job).status;
    if (status) *status = ended;
    return read;
}

}  // namespace

TEST(ReadOnce, ZerosAfterTheLastSampleAreReadOnce) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string const dir = makeDir("unfrag-readonce");
    Bytes const rec = ffmpegRecording("2", "2", kBaseMoof);
    ASSERT_FALSE(rec.empty()) << "could not make the recording";
    Bytes const unknown = makeBox("junk", Bytes(8, 0));
    struct Case {
        char const* what;
        Bytes input;
    } const cases[] = {
        {"zeros after the last sample", withZeroTail(rec, {}, {}, 0)},
        {"and a box of unknown type before them", withZeroTail(rec, unknown, {}, 0)},
        {"and a size that ends inside the box after them", withZeroTail(rec, {}, unknown, 4)},
    };
    for (Case const& c : cases) {
        uint64_t const read = bytesRead(dir, c.input);
        EXPECT_LE(double(read), 1.15 * double(c.input.size())) << c.what << ": " << read << " bytes read of "
                                                                << c.input.size();
    }
    removeDir(dir);
}

// Bytes that are no box after the movie box, then fake fragment headers
// (a movie fragment of `claimed` bytes, a fragment header, random bytes):
// the search for what the bytes hide judges each candidate by its first
// boxes, and reads none of them whole.
// Fakes whose first track fragment opens well too (a header, an empty run,
// then boxes of free space as far as a first look reaches) are read whole
// before they are judged, but all of them together no more than the file.
TEST(ReadOnce, FakeFragmentHeadersAreNotReadWhole) {
    std::string const dir = makeDir("unfrag-readonce");
    FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    for (size_t f = 0; f < 4; ++f) {
        std::vector<SampleSpec> samples = videoSamples(2, 40, 2, 2 * f);
        for (SampleSpec& sample : samples) sample.data.resize(size_t(1) << 20, 0x5A);
        b.addFragment(1, samples);
    }
    for (bool opensWell : {false, true}) {
        std::mt19937 random(52);
        Bytes fakes(5, 0xFF);
        for (int i = 0; i < 2000; ++i) {
            uint32_t const claimed = uint32_t(3 << 20) + random() % (1 << 20);
            Bytes fake = makeBox("moof", makeFullBox("mfhd", 0, 0, {0, 0, 0, 1}));
            if (opensWell) {
                Bytes traf = makeBox("traf", makeFullBox("tfhd", 0, 0, {0, 0, 0, 1}));
                Bytes const run = makeFullBox("trun", 0, 0, {0, 0, 0, 0});
                traf.insert(traf.end(), run.begin(), run.end());
                while (traf.size() < 320) {
                    Bytes const space = makeBox("free", Bytes());
                    traf.insert(traf.end(), space.begin(), space.end());
                }
                putU32(traf, 0, claimed - uint32_t(fake.size()));
                fake.insert(fake.end(), traf.begin(), traf.end());
            }
            putU32(fake, 0, claimed);
            for (int r = 0; r < 200; ++r) fake.push_back(uint8_t(random()));
            fakes.insert(fakes.end(), fake.begin(), fake.end());
        }
        FragmentedFileBuilder withFakes = b;
        withFakes.fragments.front().boxesBefore = {fakes};
        Bytes const input = withFakes.build();
        int status = -1;
        uint64_t const read = bytesRead(dir, input, &status);
        EXPECT_EQ(0, status) << opensWell;
        EXPECT_LE(double(read), 2.2 * double(input.size()))
            << opensWell << ": " << read << " bytes read of " << input.size();
    }
    removeDir(dir);
}

// A track fragment holds as many runs as its size allows: each pass reads
// its children once, wherever its decode time stands among them.
TEST(ReadOnce, ATrackFragmentsRunsAreReadOnceInEachPass) {
    std::string const dir = makeDir("unfrag-readonce");
    constexpr size_t kRuns = 20000;  // their tables far beyond the read caches
    enum class DecodeTime { Before, After, None };
    for (DecodeTime const layout : {DecodeTime::Before, DecodeTime::After, DecodeTime::None}) {
        FragmentedFileBuilder b;
        b.addAudioTrack(1, 44100);
        FragmentSpec& fragment = b.addFragment(1, {});
        TrafSpec& traf = fragment.trafs.at(0);
        traf.writeTfdt = layout == DecodeTime::Before;
        if (layout == DecodeTime::After) traf.boxesAfterRuns = {makeFullBox("tfdt", 0, 0, Bytes(4, 0))};
        traf.runs.clear();
        for (SampleSpec const& sample : audioSamples(kRuns, 1024, 1)) {
            RunSpec run;
            run.samples = {sample};
            traf.runs.push_back(run);
        }
        Bytes const input = b.build();
        uint64_t const read = bytesRead(dir, input);
        EXPECT_LE(double(read), 2.2 * double(input.size()))
            << int(layout) << ": " << read << " bytes read of " << input.size();
    }
    removeDir(dir);
}
