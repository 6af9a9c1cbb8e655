#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/FileIdentity.h"
#include "files/HeldDirectory.h"

namespace orx {
namespace util {

// The directories made for files about to be written (a run's outputs): the
// missing directory of a file's name and the missing ones above it. A run
// that fails takes them back, so that it leaves the file system as it found
// it.
class MadeDirectories {
public:
    // Holds `directory` (the system's bytes of its name), made first with
    // the missing ones above it when it is missing: one level at a time,
    // each made and opened relative to the level above it, held open, so a
    // level moved meanwhile takes the levels below along. Remembers those
    // this call made. Null with errno set by the level that could not be
    // opened or made (those made before it are remembered all the same, a
    // level made that could not be opened too).
    std::shared_ptr<HeldDirectory const> make(std::string const& directory);

    // Whether a directory was made (and is held, with the levels above it).
    bool madeAny() const { return !m_made.empty(); }

    // A directory made that stays, by its name as make() was given it, and
    // why it stays.
    struct Left {
        std::string path;
        int error;
    };
    // Removes the directories made, deepest first, each from the directory
    // it was made in, only while it is still the one made and still empty;
    // forgets them all. Returns those made that stay where they were made:
    // not empty, a removal the system refused, or one that could not be
    // looked at (then it cannot be told from another put there meanwhile).
    std::vector<Left> removeAll();

private:
    struct Made {
        std::shared_ptr<HeldDirectory const> parent;
        std::string name;
        std::string path;
        // Unknown (error set) where the level made could be neither opened
        // nor looked at.
        FileIdentity identity;
        int error;
    };
    std::vector<Made> m_made;
};

}  // namespace util
}  // namespace orx
