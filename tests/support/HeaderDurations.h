#pragma once
// What a flat file's movie, track and media headers say its durations are,
// against what readers count again from its sample tables and edit lists.
#include <string>
#include <vector>

namespace testsupport {

// One line per header that says otherwise than readers count:
// - a media header: the sum of its samples' durations (stts);
// - a track header: the sum of its edits, or without edits its media's
//   duration in the movie timescale (to within one tick);
// - the last edit shows no media past where the last frame ends being
//   shown (to within one tick);
// - the movie header: its longest track's, or where the media an edit
//   shows ends, when that is later (an edit that starts past its media's
//   start: readers that end every track's media where the movie ends, in
//   media time, would cut that media off).
// Empty for a file without a movie box.
std::vector<std::string> durationFaults(std::string const& path);

}  // namespace testsupport
