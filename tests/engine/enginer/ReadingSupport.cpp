/*
 * Test helpers that run only the first reading pass of F4VFlattener on a file. readPassOne writes
 * the bytes to a scratch file and sets up a verbose job that logs into the Reading's logger. It
 * then opens source and destination and runs performFirstPass. A status of 0 means the pass
 * finished.
 */
#include "tests/engine/enginer/ReadingSupport.h"

#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/mp4fileio.h"

namespace enginer {

using namespace orx::mp4;

// Returns the first track whose tkhd id matches, or nullptr.
std::shared_ptr<TrackBox> Reading::track(uint32_t id) {
    for (auto const& t : movie().m_tracks)
        if (t->m_tkhd.getTrackID() == id) return t;
    return nullptr;
}

// A message counts only when it holds both "Warning:" and the given text.
bool Reading::warned(const std::string& text) const {
    for (const std::string& m : logger->messages)
        if (m.find("Warning:") != std::string::npos && m.find(text) != std::string::npos) return true;
    return false;
}

size_t Reading::warningCount() const {
    size_t n = 0;
    for (const std::string& m : logger->messages) n += m.find("Warning:") != std::string::npos;
    return n;
}

Reading readPassOne(const testsupport::Bytes& file, const std::string& name) {
    Reading r;
    std::string in = testsupport::scratchPath(name + ".mp4");
    std::string out = testsupport::scratchPath(name + "_f.mp4");
    testsupport::writeFile(in, file);
    F4VFlattenJob job;
    job.m_inputFileName = NBString(in.c_str());
    job.m_outputFileName = NBString(out.c_str());
    job.m_verbose = true;
    job.m_logger = r.logger;
    F4VFlattener& f = *r.flattener;
    f.m_job = job;
    try {
        f.initSourceFile(job.m_inputFileName.c_str());
        f.initDestinationFile(job.m_outputFileName.c_str());
        // The reader stays open for the whole of performFirstPass.
        AutoMp4Open reader(f.m_mp4FileIo.get());
        f.performFirstPass();
    } catch (orx::streams::StreamParseError const& e) {
        // A stream parse error gives its positive number as the status.
        r.status = e.getErrNum();
    } catch (F4VRecordingError const& e) {
        // A recording error gives its code negated, so its status differs from a parse error's.
        r.status = -e.getErrorCode();
    }
    return r;
}

Reading readPassOne(const testsupport::FragmentedFileBuilder& builder, const std::string& name) {
    return readPassOne(builder.build(), name);
}

testsupport::FragmentedFileBuilder videoMovie() {
    testsupport::FragmentedFileBuilder b;
    b.addVideoTrack(1, 1000);
    b.addFragment(1, testsupport::videoSamples(4, 40, 2));
    return b;
}

}  // namespace enginer
