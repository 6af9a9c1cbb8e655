#pragma once

// Helpers shared by the logging tests: scratch directories, a program
// directory for the process, a catalog made with gencat, a recording sink.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/NBString.h"
#include "files/NBFileUtil.h"
#include "logging/DiagnosticLogger.h"
#include "logging/DiagnosticLoggerSink.h"
#include "tests/support/ScratchDir.h"

namespace logtest {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir : public testsupport::ScratchDir {
public:
    ScratchDir() : testsupport::ScratchDir("unfrag-logging") {}

    std::string file(std::string const& name) const { return path() + "/" + name; }
};

inline void writeFile(std::string const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool fileExists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Makes dir the program directory of the process (a program file is put
// there, since the directory is taken from a program's real path).
inline void useProgramDir(std::string const& dir) {
    std::string const program = dir + "/program";
    writeFile(program, "");
    orx::util::NBFileUtil::setProgramDir(program.c_str());
}

// Gives the test binary a scratch program directory and temporary folder,
// with the system log off, so that no run writes outside its scratch space.
class ProgramDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        useProgramDir(dir.path());
        orx::util::NBFileUtil::setTmpDir();
        DiagnosticLogger::Instance().setEnableSystemLogging(false);
    }
    ScratchDir dir;
};

// Registers a ProgramDirEnvironment; call once, when the binary is loaded.
inline ProgramDirEnvironment* addProgramDirEnvironment() {
    return static_cast<ProgramDirEnvironment*>(::testing::AddGlobalTestEnvironment(new ProgramDirEnvironment));
}

// Compiles a message source (set 1) into a catalog at path with gencat;
// false when gencat is missing or fails.
inline bool makeCatalog(std::string const& path, std::string const& source) {
    std::string const sourcePath = path + ".msg";
    writeFile(sourcePath, "$set 1\n" + source);
    std::string const command = "gencat '" + path + "' '" + sourcePath + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 && fileExists(path);
}

struct SinkCall {
    NBString uri;
    NBString text;
    short severity;
};

class RecordingSink : public DiagnosticLoggerSink {
public:
    void trace(NBString const& uri, wchar_t const* text, short severity) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(SinkCall{uri, NBString(text), severity});
    }
    std::vector<SinkCall> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<SinkCall> m_calls;
};

inline std::string narrow(NBString const& text) { return std::string(text.toMultiByte().c_str()); }

}  // namespace logtest
