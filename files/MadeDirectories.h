#pragma once

#include <string>
#include <vector>

#include "files/FileIdentity.h"

namespace orx {
namespace util {

// The directories made for files about to be written (a run's outputs): the
// missing directory of a file's name and the missing ones above it. A run
// that fails takes them back, so that it leaves the file system as it found
// it.
class MadeDirectories {
public:
    // Makes the missing directories of `directory` (the system's bytes of
    // its name) one level at a time, and remembers those this call made.
    // 0, or -1 with errno set by the level that could not be looked at or
    // made (those made before it are remembered all the same).
    int make(std::string const& directory);
    // Removes the directories made, deepest first, each only while it is
    // still the one made and still empty; forgets them all.
    void removeAll();

private:
    struct Made {
        std::string path;
        FileIdentity identity;
    };
    std::vector<Made> m_made;
};

}  // namespace util
}  // namespace orx
