#pragma once

#include "core/NBString.h"

namespace orx {
namespace util {

// A file is written under a temporary name in the directory of its final
// name and moved into place only once it is complete, so that a kill, a full
// disk or a reader never finds a partial file under the final name.
class TempFile {
public:
    // "<dir>/<name>.<pid>-<n>.tmp": unique in this process, clearly temporary,
    // and on the same file system as the final name so that the move is a
    // rename.
    static NBString siblingName(NBString const& finalPath);

    // Creates `tempPath` (O_CREAT | O_EXCL added to `flags`) and keeps its
    // name in TemporaryRegistry::process() until commit or remove, so that
    // a terminating signal does not leave it behind. Returns the descriptor,
    // or -1 with errno set.
    static int create(NBString const& tempPath, int flags, int mode);
    // Removes a temporary file that will not be committed.
    static int remove(NBString const& tempPath);

    // Moves `tempPath` to `finalPath`. Without `replace` an existing final
    // name is never replaced: the call fails with EEXIST, even when the file
    // appeared after the caller looked. Returns 0, or -1 with errno set.
    static int commit(NBString const& tempPath, NBString const& finalPath, bool replace);

    // Writes the file's data and the directory entry of `path` through to the
    // disk, for files that must survive a crash (configuration, state).
    static int syncFile(int fd);
    static int syncParentDir(NBString const& path);
};

} // namespace util
} // namespace orx
