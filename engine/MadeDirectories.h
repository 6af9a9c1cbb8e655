#pragma once

#include <string>
#include <vector>

#include "files/FileIdentity.h"

namespace orx {
namespace mp4 {

// The directories a run makes for its outputs: the missing directory of an
// output name and the missing ones above it. A run that fails takes them
// back, so that it leaves the file system as it found it.
class MadeDirectories {
public:
    // Makes the missing directories of `directory` (the system's bytes of
    // its name) one level at a time, and remembers those this call made.
    // One that cannot be made is not reported here: the creation of the
    // file in it says why.
    void make(std::string const& directory);
    // Removes the directories made, deepest first, each only while it is
    // still the one made and still empty; forgets them all.
    void removeAll();

private:
    struct Made {
        std::string path;
        orx::util::FileIdentity identity;
    };
    std::vector<Made> m_made;
};

}  // namespace mp4
}  // namespace orx
