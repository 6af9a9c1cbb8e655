#pragma once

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
};

}  // namespace mp4
}  // namespace orx

// Names the tool derives from the ones the user gave. Every cut is made at the
// last '.' of the whole path text, not of its last component.

// Fills an empty output name from the input name: "_f" before the last '.',
// or appended when there is none (movie.f4v -> movie_f.f4v).
void correctDestinationFileName(orx::mp4::F4VFlattenJob& job);

// True when both names are set; otherwise logs the incorrect-usage text
// through the logger (when given) and returns false.
bool checkCmdLineArgs(orx::mp4::F4VFlattenJob const& job, std::shared_ptr<ILogger> logger);

// The playlist name: the output name up to its last '.' (or all of it)
// followed by ".smil".
void fillSmilFileName(orx::mp4::F4VFlattenJob& job);
