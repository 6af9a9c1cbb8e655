#include "engine/F4VFlattenJob.h"

#include "core/NBAssert.h"

void correctDestinationFileName(orx::mp4::F4VFlattenJob& job) {
    if (!job.m_outputFileName.isEmpty()) return;
    NBString const& input = job.m_inputFileName;
    int const dot = input.lastIndexOf(L'.');
    if (dot < 0) {
        job.m_outputFileName = input + L"_f";
    } else {
        job.m_outputFileName = input.substring(dot) + L"_f" + input.substring(dot, -1);
    }
}

bool checkCmdLineArgs(orx::mp4::F4VFlattenJob const& job, std::shared_ptr<ILogger> logger) {
    if (!job.m_inputFileName.isEmpty() && !job.m_outputFileName.isEmpty()) return true;
    if (logger) logger->logMessage("Incorrect usage. Please use --help for more information\n");
    return false;
}

void fillSmilFileName(orx::mp4::F4VFlattenJob& job) {
    NBString const& output = job.m_outputFileName;
    if (output.isEmpty()) orx::util::assertFailed("./source/f4vflattenercmd", 83);
    int const dot = output.lastIndexOf(L'.');
    job.m_smilFileName = (dot < 0 ? output : output.substring(dot)) + L".smil";
}
