#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/NBSystemPath.h"
#include "engine/F4VRecordingError.h"
#include "engine/OutputRefusals.h"
#include "engine/f4vflattener.h"
#include "engine/splittingmanager.h"
#include "files/NBFileUtil.h"

namespace orx {
namespace mp4 {

char const* const kOutputIsInput = "The output is the input file, which is never overwritten";
char const* const kOutputNamesDirectory = "The output name names a directory, not a file";
char const* const kOutputNotRewritable =
    "The output cannot be rewritten in place (a pipe, a socket or a terminal): "
    "the movie box is written again at the start of the file when it is finished";

namespace {

[[noreturn]] void refuse(char const* why) {
    throw F4VRecordingError::because(Quenda_New::RECORDING_CANNOT_CREATE_FILE, why);
}

// "dir/", "." and ".." name a directory whether it exists or not; any other
// name does when a directory is there.
bool namesDirectory(NBString const& path) {
    NBString const last = path.substring(path.lastIndexOf(L'/') + 1, -1);
    if (last.isEmpty() || last == L"." || last == L"..") {
        return true;
    }
    struct stat64 st;
    return orx::util::NBFileUtil::stat64(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A device answers the question only once opened; opening it for writing
// without waiting changes nothing in it.
bool deviceCanSeek(NBString const& path) {
    int fd = orx::util::NBFileUtil::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        // Not this check's to report: the creation of the output says why.
        return true;
    }
    bool const seeks = ::lseek64(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE;
    ::close(fd);
    return seeks;
}

}  // namespace

void F4VFlattener::refuseUnrewritableOutput(NBString const& path) {
    struct stat64 st;
    if (orx::util::NBFileUtil::stat64(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        return;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || !deviceCanSeek(path)) {
        refuse(kOutputNotRewritable);
    }
}

void F4VFlattener::refuseUnusableForcedName(NBString const& path) {
    if (namesDirectory(path)) {
        refuse(kOutputNamesDirectory);
    }
    refuseToReplaceInput(path);
    refuseUnrewritableOutput(path);
}

void F4VFlattener::refuseUnusableOutputs() {
    if (namesDirectory(m_job.m_outputFileName)) {
        refuse(kOutputNamesDirectory);
    }
    // Only --force writes into an existing file; without it an existing name
    // (whatever it holds) makes the output take another.
    if (!m_job.m_force) {
        return;
    }
    // With --split the output name itself is never written: its chunks are,
    // whose names are known once pass 1 has decided the cuts, and the
    // playlist, whose name is known now.
    refuseUnusableForcedName(m_job.m_split ? m_job.m_smilFileName : m_job.m_outputFileName);
}

void F4VFlattener::refuseUnusableChunkNames() {
    if (!m_job.m_force) {
        return;
    }
    for (int32_t chunk = 1; chunk <= m_splittingManager->chunkCount(); ++chunk) {
        refuseUnusableForcedName(m_splittingManager->chunkName(chunk));
    }
}

}  // namespace mp4
}  // namespace orx
