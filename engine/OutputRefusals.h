#pragma once

// Why an output name is refused: the line printed after the status text.
namespace orx {
namespace mp4 {

extern char const* const kOutputIsInput;
extern char const* const kOutputNamesDirectory;
extern char const* const kOutputNotRewritable;

}  // namespace mp4
}  // namespace orx
