// -r: the folders named, walked for their files without following a link or crossing into
// another mount, and removed after the run once it has emptied them. Every folder is opened from
// the one above it, held open, so that a folder renamed or swapped for a link meanwhile is not
// walked into; each file keeps the identity the walk saw, and only that file may be shredded
// under its path.
#ifndef QX_TOOLS_QXSHRED_FOLDER_WALK_H
#define QX_TOOLS_QXSHRED_FOLDER_WALK_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "os.h"
#include "preflight.h"

namespace qxshred {

class FolderWalk {
  public:
    // Each of `names` that is a folder itself (not a link to one) replaced by every file below
    // it, in the order found; any other name kept as it is. What is not walked (a mount point, a
    // folder that cannot be read, a name the module cannot be given) is said on the console;
    // with `dryRun` the links that the run would remove are listed too.
    std::vector<std::string> expand(Console& console, const std::vector<std::string>& names,
                                    bool dryRun);

    // The run's check made to hold the files the walk saw: a file whose path names another file
    // now, or that is no regular file, is refused; the others keep the walk's identity.
    void holdTo(Preflight& preflight) const;

    // Removes the links found and every folder the run emptied, deepest first, then the folders
    // named; each folder that stays is named with why. False when anything stays.
    bool removeFolders(Console& console) const;

    // Whether something below the folders was not walked, so the run cannot have taken it all.
    bool incomplete() const { return m_incomplete; }

  private:
    struct Folder {
        os::FolderEntry entry;
        std::string path;
        std::vector<Folder> folders;         // walked into
        std::vector<os::FolderEntry> links;  // removed, never followed
    };
    struct Walked {
        os::FolderEntry entry;  // the file as the walk saw it
        bool fromFolder;        // false: named as it is
    };

    void walk(Console& console, os::Handle handle, Folder& folder, bool dryRun);
    bool removeBelow(Console& console, os::Handle handle, const Folder& folder) const;

    std::vector<Folder> m_named;
    std::vector<Walked> m_files;  // one for each name expand() returned
    bool m_incomplete = false;
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FOLDER_WALK_H
