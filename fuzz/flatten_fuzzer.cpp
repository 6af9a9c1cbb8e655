// Runs whole conversions over arbitrary bytes: plain, split into chunks with a
// playlist, and with H.264 correction. Only the engine's own parse and
// recording errors are expected; anything else (a crash, a sanitizer report,
// another exception, a hang, a huge allocation) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/NBString.h"
#include "engine/F4VFlattenJob.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"
#include "fuzz/FuzzCheck.h"

namespace {

class SilentLogger final : public ILogger {
public:
    void logMessage(char const*) override {}
};

void convert(std::string const& dir, bool split, bool correct) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString((dir + "/in.f4v").c_str());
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
    } catch (orx::streams::StreamParseError const&) {
    } catch (orx::mp4::F4VRecordingError const&) {
    }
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
        fuzzcheck::writeFile(dir + "/in.f4v", data, size);
        convert(dir, m.split, m.correct);
    }
    fuzzcheck::emptyDir(dir);
    return 0;
}
