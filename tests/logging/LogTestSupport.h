#pragma once

// Helpers shared by the logging tests: scratch directories, a program
// directory for the process, a catalog made with gencat, a recording sink,
// the check of the header lines of log files.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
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

// Limits the size any file of this process may grow to, as a full disk
// would; RLIM_INFINITY lifts the limit as far as the process may.
inline bool setFileSizeLimit(rlim_t limit) {
    rlimit bound;
    ::getrlimit(RLIMIT_FSIZE, &bound);
    bound.rlim_cur = limit == RLIM_INFINITY ? bound.rlim_max : limit;
    return ::setrlimit(RLIMIT_FSIZE, &bound) == 0;
}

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

// Calls onLine(line, ended) for each line of a log file's text, split at
// CRLF; ended is false for a last line that a CRLF never closed.
template <typename OnLine>
void forEachLogLine(std::string const& text, OnLine onLine) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t const end = text.find("\r\n", begin);
        bool const ended = end != std::string::npos;
        onLine(text.substr(begin, ended ? end - begin : std::string::npos), ended);
        begin = ended ? end + 2 : text.size();
    }
}

// The log files of a directory (not below it) and the faults of their header
// lines: a record (any line but a directive) without a "#Date: " line before
// it in its file, without a "#Fields: " line, or with another number of
// fields than the last "#Fields: " line before it names, fields being split
// at the delimiter. One text a fault, naming the file and the line.
struct HeaderCheck {
    int files = 0;
    int records = 0;
    std::vector<std::string> faults;

    // The number of faults and the first few.
    std::string summary() const {
        std::string text = std::to_string(faults.size()) + " faults";
        for (size_t i = 0; i < faults.size() && i < 5; ++i) {
            text += "\n" + faults[i];
        }
        return text;
    }
};

inline HeaderCheck checkHeaders(std::string const& dir, char delimiter = '\t') {
    HeaderCheck check;
    std::string const fieldsStart = "#Fields: ";
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".log") {
            continue;
        }
        ++check.files;
        bool dated = false;
        long named = -1;
        int number = 0;
        forEachLogLine(readFile(entry.path().string()), [&](std::string const& line, bool) {
            ++number;
            long const fields = static_cast<long>(std::count(line.begin(), line.end(), delimiter)) + 1;
            if (line.compare(0, fieldsStart.size(), fieldsStart) == 0) {
                named = fields;
            } else if (line.compare(0, 7, "#Date: ") == 0) {
                dated = true;
            } else if (line.compare(0, 1, "#") != 0) {
                ++check.records;
                std::string const at = entry.path().filename().string() + " line " + std::to_string(number);
                if (!dated) {
                    check.faults.push_back(at + ": a record before any #Date: line");
                }
                if (named < 0) {
                    check.faults.push_back(at + ": a record before any #Fields: line");
                } else if (named != fields) {
                    check.faults.push_back(at + ": " + std::to_string(fields) + " fields under a #Fields: line of " +
                                           std::to_string(named));
                }
            }
        });
    }
    return check;
}

// How many times each numbered line of each writing process was found in
// the files, by (process, line number).
using SeenLines = std::map<std::pair<int, int>, int>;

struct LostAndRepeated {
    int lost = 0;
    int repeated = 0;
};

// Of the lines 0 to lines - 1 of the processes 0 to processes - 1: those
// never found, and those found more than once.
inline LostAndRepeated lostAndRepeated(SeenLines const& seen, int processes, int lines) {
    LostAndRepeated result;
    for (int process = 0; process < processes; ++process) {
        for (int n = 0; n < lines; ++n) {
            auto const found = seen.find(std::make_pair(process, n));
            result.lost += found == seen.end() ? 1 : 0;
            result.repeated += found != seen.end() && found->second > 1 ? 1 : 0;
        }
    }
    return result;
}

}  // namespace logtest
