#pragma once

#include "core/NBString.h"

namespace orx {
namespace util {

// Opens (creating when missing) the process file "temporary directory +
// name" for reading, close-on-exec. A file this call creates is made readable
// and writable by everyone, so that processes of other users of the
// installation can share it; an existing file keeps its mode. The path opened
// is stored in path. -1 when the temporary directory is not set or the file
// cannot be opened.
int openProcessFile(NBString const& name, NBString& path);

}  // namespace util
}  // namespace orx
