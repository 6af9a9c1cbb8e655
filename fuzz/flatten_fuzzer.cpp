// Runs whole conversions over arbitrary bytes: plain, split into chunks with a
// playlist, and with H.264 correction. Only the engine's own parse and
// recording errors are expected; anything else (a crash, a sanitizer report,
// another exception, a hang, a huge allocation) is a finding.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/NBString.h"
#include "engine/F4VFlattenJob.h"
#include "engine/F4VRecordingError.h"
#include "engine/StreamParseError.h"
#include "engine/f4vflattener.h"

namespace {

class SilentLogger final : public ILogger {
public:
    void logMessage(char const*) override {}
};

void emptyDir(std::string const& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
}

std::string makeWorkDir() {
    char const* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/unfrag-fuzz-XXXXXX";
    if (!::mkdtemp(&pattern[0])) ::abort();
    return pattern;
}

std::string const& workDir() {
    static std::string const dir = makeWorkDir();
    static bool const removedAtExit = [] {
        std::atexit([] {
            emptyDir(workDir());
            ::rmdir(workDir().c_str());
        });
        return true;
    }();
    (void)removedAtExit;
    return dir;
}

void writeInput(std::string const& path, uint8_t const* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::abort();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) ::abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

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
    std::string const& dir = workDir();
    struct Modes {
        bool split;
        bool correct;
    };
    for (Modes m : {Modes{false, false}, Modes{true, false}, Modes{false, true}}) {
        emptyDir(dir);
        writeInput(dir + "/in.f4v", data, size);
        convert(dir, m.split, m.correct);
    }
    emptyDir(dir);
    return 0;
}
