#pragma once
// Runs the built tool in a child process with bounds on its time and file
// size, and reports how it ended and how much memory it took.
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

namespace damaged {

struct ToolRun {
    int exitCode = -1;   // -1 when a signal ended it
    int signal = 0;
    std::string out;     // standard output and error
    long maxRssKb = 0;
    double seconds = 0;
};

// The tool named by UNFRAG_BIN, or the build tree's.
std::string toolPath();

// Runs the tool in a child process. The child is killed
// after timeoutSeconds; fileSizeLimit caps every file it writes (SIGXFSZ is
// ignored so that writes fail instead); openFileLimit is its limit of open
// files, the hard one too.
ToolRun runTool(std::vector<std::string> const& args, unsigned timeoutSeconds = 60,
                rlim_t fileSizeLimit = RLIM_INFINITY, rlim_t openFileLimit = RLIM_INFINITY);

// The same within an address space of addressSpaceLimit bytes (RLIMIT_AS,
// set in the child before the tool starts): the sanitizers, which reserve
// far more, cannot run so.
ToolRun runToolWithin(rlim_t addressSpaceLimit, std::vector<std::string> const& args, unsigned timeoutSeconds = 60);

// The same, with the tool started by a wrapper program (wrapper holds the
// wrapper's own arguments, before the tool's path).
ToolRun runToolUnder(std::vector<std::string> const& wrapper, std::vector<std::string> const& args,
                     unsigned timeoutSeconds = 60);

// Why strace cannot stop the tool at chosen system calls here, or "" when it can.
std::string straceMissing();
// A wrapper (for runToolUnder) that runs the tool under strace with these
// arguments of strace's own. The sanitizer's leak check, which cannot run
// under a tracer, is left out.
std::vector<std::string> underStrace(std::vector<std::string> const& straceArgs);

// What a warning line adds to the name of a chunk it leaves under its own name.
extern char const* const kUnfinishedSet;
// The files that a run's warning lines name as left, by the name each is left
// as (without that note), each with its line.
std::map<std::string, std::string> leftFilesNamed(std::string const& out);

// A fresh empty directory for one case; removed, with all it holds, by
// removeDir.
std::string makeDir(std::string const& stem);
void removeDir(std::string const& dir);

// Empty when ffprobe is missing or opens the file without a word; otherwise
// what it said.
std::string ffprobeComplaints(std::string const& path, bool* available);
bool haveFfmpeg();

}  // namespace damaged
