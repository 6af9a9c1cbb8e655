/*
 * Runs a flattening in-process and turns its stopping error into a status, a reason and a cause
 * that tests can compare; the helpers build a job that logs nowhere and, when asked, also writes a
 * split playlist.
 */
#include "tests/support/Conversion.h"

#include <memory>

#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"

namespace testsupport {

// Only parse errors and recording errors are caught; any other exception leaves this call, and a
// conversion that returns keeps status 0 with empty reason and cause.
ConversionResult runConversion(orx::mp4::F4VFlattenJob const& job) {
    ConversionResult result;
    try {
        orx::mp4::F4VFlattener flattener;
        flattener.convertFile(job);
    } catch (orx::streams::StreamParseError const& e) {
        result.status = e.getErrNum();
        result.reason = e.getReason().toMultiByte().c_str();
        result.cause = e.getCause();
    } catch (orx::mp4::F4VRecordingError const& e) {
        result.status = e.getErrorCode();
        result.reason = e.getReason().toMultiByte().c_str();
        result.cause = e.getCause();
    }
    return result;
}

orx::mp4::F4VFlattenJob flatJob(std::string const& input, std::string const& output) {
    orx::mp4::F4VFlattenJob job;
    job.m_inputFileName = NBString(input.c_str());
    job.m_outputFileName = NBString(output.c_str());
    // A silent logger keeps the conversion's messages out of the test output.
    job.m_logger = std::make_shared<SilentLogger>();
    return job;
}

int convertQuietly(std::string const& input, std::string const& output, bool split) {
    orx::mp4::F4VFlattenJob job = flatJob(input, output);
    job.m_split = split;
    // A split conversion also needs a playlist name, here the output name plus ".smil".
    if (split) job.m_smilFileName = NBString((output + ".smil").c_str());
    return runConversion(job).status;
}

}  // namespace testsupport
