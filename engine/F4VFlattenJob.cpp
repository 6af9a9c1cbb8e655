/*
 * Derives the job's output name from its input name and the playlist name from its output name,
 * cutting only at the extension of the file-name part; the output name must be set before the
 * playlist name is made.
 */
#include "engine/F4VFlattenJob.h"

#include "core/NBAssert.h"

int extensionStart(NBString const& path) {
    int const dot = path.lastIndexOf(L'.');
    // A dot before the last slash belongs to a directory: in dir.v1/movie the dot is at 3 and the
    // slash at 6, so the result is -1.
    return dot > path.lastIndexOf(L'/') ? dot : -1;
}

NBString insertBeforeExtension(NBString const& path, NBString const& text) {
    int const dot = extensionStart(path);
    if (dot < 0) return path + text;
    return path.substring(dot) + text + path.substring(dot, -1);
}

void correctDestinationFileName(orx::mp4::F4VFlattenJob& job) {
    // A name the user gave is kept as it is.
    if (!job.m_outputFileName.isEmpty()) return;
    job.m_outputFileName = insertBeforeExtension(job.m_inputFileName, NBString(L"_f"));
}

bool checkCmdLineArgs(orx::mp4::F4VFlattenJob const& job, std::shared_ptr<ILogger> logger) {
    if (!job.m_inputFileName.isEmpty() && !job.m_outputFileName.isEmpty()) return true;
    if (logger) logger->logMessage("Incorrect usage. Please use --help for more information\n");
    return false;
}

void fillSmilFileName(orx::mp4::F4VFlattenJob& job) {
    NBString const& output = job.m_outputFileName;
    if (output.isEmpty()) orx::util::assertFailed("./source/f4vflattenercmd", 83);
    int const dot = extensionStart(output);
    job.m_smilFileName = (dot < 0 ? output : output.substring(dot)) + L".smil";
}
