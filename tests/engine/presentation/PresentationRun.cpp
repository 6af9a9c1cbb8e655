/*
 * Runs one conversion in the test process by filling a flatten job as the tool does, capturing its
 * console through a logger, and returns the result with that text.
 */
#include "tests/engine/presentation/PresentationRun.h"

#include <memory>

#include "engine/F4VFlattenJob.h"

namespace presentationtest {

ConversionRun convert(std::string const& input, std::string const& output, bool split, bool correct) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(output.c_str());
    job.m_split = split;
    job.m_correct = correct;
    job.m_force = true;
    job.m_acceptOtherAVCProfiles = true;  // as the tool does: GStreamer's x264 writes High 4:4:4 by default
    // For example "dir/out.mp4" gives "dir/out.smil"; a name without a dot keeps its whole name
    // before ".smil".
    if (split) job.m_smilFileName = NBString((output.substr(0, output.rfind('.')) + ".smil").c_str());
    auto logger = std::make_shared<testsupport::CaptureLogger>();
    job.m_logger = logger;
    ConversionRun run;
    run.result = testsupport::runConversion(job);
    // Read only after the run ends, so it holds everything printed.
    run.console = logger->text_;
    return run;
}

}  // namespace presentationtest
