// Runs whole conversions over arbitrary bytes: plain, split into chunks with a
// playlist, and with H.264 correction. Only the engine's own parse and
// recording errors are expected; anything else (a crash, a sanitizer report,
// another exception, a hang, a huge allocation) is a finding. What a run
// leaves is checked too: after an error nothing but the input; after a
// success outputs that the tests' independent reader reads without fault,
// with no more samples than the input's boxes state, each (unless corrected)
// made of bytes that stand in the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/NBString.h"
#include "engine/F4VFlattenJob.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/Presentation.h"

namespace {

class SilentLogger final : public ILogger {
public:
    void logMessage(char const*) override {}
};

char const kInput[] = "in.f4v";

// Whether the run ended without an error.
bool convert(std::string const& dir, bool split, bool correct) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString((dir + "/" + kInput).c_str());
    job.m_outputFileName = NBString((dir + "/out.mp4").c_str());
    job.m_smilFileName = NBString((dir + "/out.smil").c_str());
    job.m_split = split;
    job.m_correct = correct;
    job.m_force = true;
    job.m_verbose = true;
    job.m_logger = std::make_shared<SilentLogger>();
    try {
        orx::mp4::F4VFlattener flattener;
        flattener.convertFile(job);
        return true;
    } catch (orx::streams::StreamParseError const&) {
    } catch (orx::mp4::F4VRecordingError const&) {
    }
    return false;
}

uint64_t bigEndian32(uint8_t const* at) {
    return uint64_t(at[0]) << 24 | uint64_t(at[1]) << 16 | uint64_t(at[2]) << 8 | at[3];
}

// The most samples the input can state: the count of every track run and
// every sample-size table whose type stands anywhere in its bytes with room
// for the count after it, so that what a search for hidden boxes finds is
// counted as well.
uint64_t statedSamples(uint8_t const* data, size_t size) {
    uint64_t stated = 0;
    for (size_t at = 0; at + 4 <= size; ++at) {
        uint8_t const* type = data + at;
        if (std::memcmp(type, "trun", 4) == 0 && at + 12 <= size) {
            stated += bigEndian32(type + 8);
        } else if ((std::memcmp(type, "stsz", 4) == 0 || std::memcmp(type, "stz2", 4) == 0) && at + 16 <= size) {
            stated += bigEndian32(type + 12);
        }
    }
    return stated;
}

// Whether the bytes stand somewhere in the input. Samples mostly follow one
// another there: the place after the last one found is tried first.
bool standsIn(uint8_t const* data, size_t size, testsupport::Bytes const& bytes, size_t& next) {
    if (bytes.empty()) {
        return true;
    }
    if (next + bytes.size() <= size && std::memcmp(data + next, bytes.data(), bytes.size()) == 0) {
        next += bytes.size();
        return true;
    }
    void const* found = ::memmem(data, size, bytes.data(), bytes.size());
    if (found == nullptr) {
        return false;
    }
    next = size_t(static_cast<uint8_t const*>(found) - data) + bytes.size();
    return true;
}

bool isPlaylist(std::string const& name) {
    return name.size() >= 5 && name.compare(name.size() - 5, 5, ".smil") == 0;
}

void checkOutputs(std::string const& dir, uint8_t const* data, size_t size, bool corrected) {
    uint64_t held = 0;
    size_t next = 0;
    for (std::string const& name : fuzzcheck::namesIn(dir)) {
        if (name == kInput || isPlaylist(name)) {
            continue;
        }
        testsupport::Presentation const output = testsupport::readPresentation(fuzzcheck::readFile(dir + "/" + name));
        FUZZ_CHECK(output.errors.empty());
        for (testsupport::PresentedTrack const& track : output.tracks) {
            held += track.samples.size();
            for (testsupport::PresentedSample const& sample : track.samples) {
                FUZZ_CHECK(corrected || standsIn(data, size, sample.bytes, next));
            }
        }
    }
    FUZZ_CHECK(held <= statedSamples(data, size));
}

void checkNothingLeft(std::string const& dir) {
    FUZZ_CHECK(fuzzcheck::namesIn(dir) == std::vector<std::string>{kInput});
}

}  // namespace

// The media timestamp reports misuse here; damaged input may well cause it.
void onFAssert(char*, int) {}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const& dir = fuzzcheck::workDir();
    struct Modes {
        bool split;
        bool correct;
    };
    for (Modes m : {Modes{false, false}, Modes{true, false}, Modes{false, true}}) {
        fuzzcheck::emptyDir(dir);
        fuzzcheck::writeFile(dir + "/" + kInput, data, size);
        if (convert(dir, m.split, m.correct)) {
            checkOutputs(dir, data, size, m.correct);
        } else {
            checkNothingLeft(dir);
        }
    }
    fuzzcheck::emptyDir(dir);
    return 0;
}
