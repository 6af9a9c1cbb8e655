#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "core/NBString.h"
#include "files/FileIdentity.h"
#include "files/HeldDirectory.h"

namespace orx {
namespace util {

// The one way to put new bytes in place of a file. The bytes go to a
// temporary file beside the final name, written through the descriptor that
// created it, and move to the final name only once complete: a kill, a full
// disk or a reader never finds a cut file under that name.
//
// A new file that takes the place of a regular file is on disk before it
// takes that name (a new name costs no sync: Options::sync asks for that).
//
// A final name that is a symbolic link stands for the file the link names
// (followed link by link, as an open would: a link into a missing directory
// fails with ENOENT). A replaced file keeps its owner, group, mode and access
// control list (its other extended attributes are not carried over). Where
// the caller allows it, a file that a rename cannot replace faithfully (it
// has further hard links, its owner cannot be kept, or no temporary file can
// be made in its directory) is written in place instead, with room for the
// new bytes made before anything is overwritten, so it is never cut short.
// A FIFO or a socket under the final name is then refused (EINVAL), never
// waited on.
//
// The object holds the directory it puts the file in, and the file it made,
// open from open() on: every later step (the move, a take-back, a removal)
// happens in that directory, also when it was renamed meanwhile, and a
// take-back knows the file it made from any other put under its name, even
// one written there right after this one was removed (held open, this one
// cannot pass its inode on).
//
// A taken temporary name (a leftover of an earlier process that had the same
// id) is passed over, and the temporary name of a final name near the length
// limit gives up the end of its stem: any final name the file system takes
// works. What the object creates it also removes, unless it was placed: the
// destructor discards an unfinished file. Clean-up keeps errno. Until it is
// moved, the temporary file is also listed with TemporaryRegistry::process(),
// whose clean-up on a terminating signal removes it; a temporary name that
// holds back a replaced file is never listed, so no signal removes that file.
class TempFile {
public:
    struct Options {
        // Permission bits of a file that does not exist yet (before the umask).
        mode_t mode = 0666;
        // Data, then the directory entry, reach the disk before the file is
        // placed (configuration, state).
        bool sync = false;
        // A file that a rename cannot replace faithfully is written in place
        // (for callers that replace). Without it, a file whose owner cannot
        // be kept is refused (EPERM) rather than taken over.
        bool inPlaceAllowed = false;
        // A final name that is a symbolic link stands for the file it names;
        // otherwise the link itself is the existing file.
        bool followLinks = true;
        // The file may take the place of one under the final name, whose
        // owner, group and mode it then gets. Without it (a caller that moves
        // to another name when this one is taken) the file is the writer's
        // own, with `mode`, and a directory under the final name is one more
        // taken name, not a reason to refuse.
        bool mayReplace = true;
        // The directory that finalPath's directory part names, held by the
        // caller since before its first file: the file is made there, and
        // links are followed from there, without that name being looked up
        // again. A directory that a link leads to is held by the object
        // (through this one when it is the same).
        std::shared_ptr<HeldDirectory const> directory;
    };

    // How place() treats a file already under the final name.
    enum class Existing {
        Keep,     // never replaced: EEXIST, even when it appeared after the caller looked
        Replace,  // replaced in one rename
        // Exchanged with the new file: the old one waits under the temporary
        // name until finish() drops it or undo() puts it back, so that a run
        // that places several files can still give every old one back. Where
        // the file system cannot exchange two names, the old file is renamed
        // to a new temporary name first and the new file then takes the free
        // name: the final name is missing for that moment, the old file
        // never.
        HoldBack,
    };

    TempFile() = default;
    ~TempFile();
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;

    // Opens the file that will take the place of finalPath. expectedSize,
    // when known, is the room made first should the file be written in
    // place. The descriptor, or -1 with errno set: nothing was made then,
    // or a file made for it whose set-up failed could not be removed and
    // stays, as leftover() says.
    int open(NBString const& finalPath, Options const& options, long long expectedSize = -1);

    int descriptor() const { return m_fd; }
    // The caller closes the descriptor from now on (a stream that adopts it).
    int releaseDescriptor();
    bool inPlace() const { return m_inPlace; }
    // The final name with its links followed, and the name written to (after
    // a finish() or undo() that failed, the name that holds the replaced file).
    NBString const& targetPath() const { return m_target; }
    NBString temporaryPath() const;
    // The temporary file's name reached through the held directory,
    // wherever that directory was moved: for a writer that opens the file
    // again.
    std::string temporaryPathThroughDirectory() const { return throughDirectory(m_tempName); }
    // The directory the object puts its file in, held open (O_PATH) since
    // open(); -1 before.
    int directoryDescriptor() const;
    // lstat of a name in that directory (the last part of finalPath, whose
    // directory part is the target's: EXDEV otherwise). 0, or -1 with errno.
    int statBeside(NBString const& finalPath, struct stat* st) const;

    // Closes the file and moves it to finalPath (by default the target), a
    // name in the target's directory (EXDEV otherwise). 0, or -1 with errno
    // set: then the file is still under its temporary name, or (in place)
    // as far as it was written, and a replaced file under its name (one that
    // could not be given it back waits for undo() or discard(), which name
    // it where it stays). A move to a free name on a file system without a
    // rename that refuses to replace is a link and an unlink: a temporary
    // name the unlink leaves is a second name of the placed file, which
    // finish() or undo() removes, or names.
    int place(Existing existing);
    int placeAs(NBString const& finalPath, Existing existing);
    // After a placement: removes the replaced file a HoldBack placement
    // holds back, and a second name the move left. 0, or -1 with errno set:
    // what stays is named by leftover() (the replaced file under
    // temporaryPath()).
    int finish();
    // Takes back what this object did: the temporary file goes; a placed
    // file leaves its name, which gets back the file it held back. A name
    // that no longer holds the file this object put there is another's and
    // is left alone: a file it held back then goes back only to a free name.
    // A name that cannot be looked at may hold either: nothing is moved, and
    // both files are named where they are, with the look's error.
    // 0 with errno kept, or -1 with errno set when something could not be
    // taken back: a held-back file that could not go back (EEXIST when
    // another file holds its name), or the file made here that could not be
    // removed. leftover() then names what stays, and where.
    int undo();
    // Removes the temporary file unless placed. 0 with errno kept, or -1
    // with errno set when it could not be removed: it stays, as leftover()
    // says.
    int discard();

    // What the last open(), finish(), undo() or discard() that failed could not take
    // away, each under the name that holds it now ("" for none): a file
    // left there is no longer this object's, and no signal removes it.
    struct Leftover {
        // The file a HoldBack placement replaced, under the temporary name.
        NBString replaced;
        // The file this object made: under the temporary name, or, when
        // `placed`, under the name it was placed under.
        NBString made;
        bool placed = false;
        // A temporary name that still names the file under the final name
        // (the new one, or the replaced one given back): a move done as a
        // link and an unlink, where the file system has no rename that
        // refuses to replace, whose unlink failed.
        NBString secondName;
        // Another file or name this object made, under none of the final
        // names: the empty file made to hold a replaced one that never came
        // to, or a second name of the file it made.
        NBString otherMade;
        // The first error met: why the first of these stays.
        int error = 0;
    };
    Leftover const& leftover() const { return m_leftover; }

    // open, write, place in one call, for data already in memory. 0, or -1
    // with errno set and the final file as it was.
    static int replaceWith(NBString const& finalPath, void const* data, size_t length, Options const& options,
                           Existing existing);

    // How often a name that the system refused as taken (EEXIST) while a
    // look finds it free is tried again: a file system that says so, or a
    // race that never ends, is not waited out.
    static int const kContradictionRetries = 3;

    // Renames from to to without replacing anything at to: EEXIST, even when
    // the name appears between a check and the rename. 0, or -1. Where the
    // file system has no rename that refuses to replace, the move is a link
    // and an unlink: when the unlink fails, from still names the moved file,
    // and fromLeft (when given) is set, errno saying why.
    static int renameNoReplace(NBString const& from, NBString const& to, bool* fromLeft = nullptr);

private:
    // Holds the directory of the target (`directory`, relative to `base`),
    // through `held` when it is the same. 0, or -1 with errno set.
    int openDirectory(int base, std::string const& directory, std::shared_ptr<HeldDirectory const> const& held);
    // A name in the held directory, reached through it, for the calls that
    // take no directory descriptor.
    std::string throughDirectory(std::string const& name) const;
    // Lets go of the directory and of the file made.
    void release();
    // The last part of a path when its directory part is the target's; ""
    // with errno EXDEV otherwise (EISDIR when it has no last part).
    std::string leafBeside(std::string const& path) const;
    // Closes the descriptor, after the sync the options ask for, ending an
    // in-place file at the last byte written. 0, or -1 with errno set.
    int closeDescriptor();
    int createTemporary(std::string const& directory, std::string const& leaf, mode_t mode);
    // Creates a file under a free temporary name for `leaf`, listed with the
    // process's TemporaryRegistry; the descriptor, or -1 with errno set.
    int createUnique(std::string const& directory, std::string const& leaf, mode_t mode, std::string& name);
    // Moves the temporary file to a free name; a second name the move
    // leaves is remembered. 0, or -1 with errno set.
    int moveToFreeName(std::string const& to);
    // A HoldBack placement where the file system cannot exchange two names.
    int holdBackByRenames(std::string const& to);
    // The path of a name in the held directory, as the target's is written.
    std::string pathOf(std::string const& name) const;
    // Records in `field` of the leftover that `name` stays, for the errno of
    // now, and forgets the name.
    void leaveName(NBString& field, std::string& name);
    // Removes a name in the held directory and forgets it; 0 (also when it
    // was gone or empty), or -1 with errno set, the name kept.
    int removeName(std::string& name);
    // Removes the second name a move by link left; one that stays is named
    // in the leftover: as a second name where the file is still under its
    // final name (`underFinal`), otherwise as a file made here. 0, or -1.
    int removeSecondName(bool underFinal);
    // Gives back a replaced file that a failed placement left under a
    // temporary name, and removes a second name of one given back and an
    // empty file made to hold one; what stays is named in the leftover. 0,
    // or -1.
    int tidyAfterFallbacks();
    // Closes the descriptor and removes the temporary file unless placed.
    int removeUnplaced();
    int openInPlace(long long expectedSize);
    int keepOwnerAndMode(struct stat const& existing);
    int keepAccessList();
    // 0, or -1 with errno set when the temporary file could not be removed:
    // it is then left, unlisted, and named in the leftover.
    int removeTemporary();
    // Records in the leftover that the file made here stays under `name`
    // (a name in the held directory), for the errno of now.
    void leaveMadeFile(std::string const& name, bool placed);
    int undoKeepingErrno();
    // Keeps the first error of a take-back or removal as the leftover's: a
    // later one is often only its consequence.
    void noteError(int error);
    // Lists the temporary name with the process's TemporaryRegistry, which
    // a terminating signal's clean-up walks; 0, or -1 with errno ENOMEM.
    int listTemporary();
    void unlistTemporary();
    // `to` is a name in the held directory, as are the temporary name and
    // the placed name below.
    int renameTemporary(std::string const& to, Existing existing);
    int moveTemporary(std::string const& to, Existing existing);
    // A file under `to` is someone's data: the new file reaches the disk
    // before it takes that name (ext4 starts that itself for a rename over a
    // file, other file systems do not), so that a power cut leaves the name
    // with the old file or the whole new one, never with bytes not yet
    // written. Taking a free name costs no sync: nothing is lost there. 0,
    // or -1 with errno set when the sync failed (nothing was moved then).
    int syncBeforeReplacing(std::string const& to);

    NBString m_target;
    std::string m_targetBytes;
    // The last part of the target, a name in the held directory.
    std::string m_targetLeaf;
    std::string m_tempBytes;
    std::string m_tempName;
    Options m_options;
    int m_fd = -1;
    bool m_inPlace = false;
    bool m_placed = false;
    bool m_holdsReplaced = false;
    std::string m_placedName;
    std::shared_ptr<HeldDirectory const> m_directory;
    // The file this object made, open until the object is destroyed or
    // opens another: what a take-back checks the placed name still holds,
    // and what keeps its inode from going to another file meanwhile.
    int m_made = -1;
    // A temporary name that still names the placed file (or the replaced
    // file given back): the unlink of a move by link failed.
    std::string m_secondName;
    // A replaced file that a failed placement by renames could not give back
    // its name: where it is, and its name.
    std::string m_strandedName;
    std::string m_strandedHome;
    // A temporary name that still names a replaced file which a failed
    // placement gave its name back by a link.
    std::string m_replacedSecondName;
    // The empty file made to hold a replaced one, left where that failed.
    std::string m_reservedName;
    Leftover m_leftover;
};

}  // namespace util
}  // namespace orx
