#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/NBString.h"
#include "engine/ILogger.h"
#include "engine/Mp4Config.h"

namespace orx {
namespace mp4 {

// One conversion request, filled from the command line. Copies share the logger.
struct F4VFlattenJob : Mp4Config {
    NBString m_inputFileName;
    // With --split, the name from which the chunk names are made.
    NBString m_outputFileName;
    NBString m_smilFileName;
    bool m_split = false;
    bool m_correct = false;
    bool m_verbose = false;
    std::shared_ptr<ILogger> m_logger;
    bool m_force = false;
    // Called before each output moves to its name, with that name; a
    // non-zero return fails the move with that error number. Lets a test
    // hold a run in its moves while another runs.
    std::function<int(NBString const& name)> m_beforeMove;
    // Called once each output is made under its temporary name, with the
    // name it is meant for. Lets a test act on the output directory, or
    // stop the run, while the run writes.
    std::function<void(NBString const& name)> m_afterCreate;
    // Called once every output is in place, before a terminating signal
    // that came during the moves ends the run: what it prints (that the run
    // is complete) is on the console when the signal is acted on.
    std::function<void()> m_outputsInPlace;
    // Called with the count of every read of the input's bytes (the kernel's
    // copies of samples aside). Lets a test count what a run reads.
    std::function<void(uint64_t bytes)> m_onInputRead;
};

}  // namespace mp4
}  // namespace orx

// Names the tool derives from the ones the user gave. Every cut is made in
// the file-name part (after the last '/'), never inside a directory name, so
// that a derived name always lands in the directory of the name it came from.

// Where the extension of the file-name part begins: its last '.', or -1 when
// it has none.
int extensionStart(NBString const& path);

// `text` inserted before the extension of the file-name part, or appended
// when it has none (out.mp4 -> out_1.mp4, ./movie -> ./movie_1).
NBString insertBeforeExtension(NBString const& path, NBString const& text);

// Fills an empty output name from the input name: "_f" before the extension
// (movie.f4v -> movie_f.f4v, ./rec -> ./rec_f).
void correctDestinationFileName(orx::mp4::F4VFlattenJob& job);

// True when both names are set; otherwise logs the incorrect-usage text
// through the logger (when given) and returns false.
bool checkCmdLineArgs(orx::mp4::F4VFlattenJob const& job, std::shared_ptr<ILogger> logger);

// The playlist name: the output name without its extension, followed by
// ".smil".
void fillSmilFileName(orx::mp4::F4VFlattenJob& job);
