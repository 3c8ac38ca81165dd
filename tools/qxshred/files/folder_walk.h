// -r: the folders named, walked for their files without following a link or crossing into
// another mount, and removed after the run once it has emptied them. Every folder is opened from
// the one next to it (the one above, or one below through ".."), and checked to be the folder the
// walk saw, so that a folder renamed or swapped for a link meanwhile is not walked into; each file
// keeps the identity the walk saw, and only that file may be shredded under its path. One folder
// is held at a time, whatever the depth, beside those that name files too deep for a path.
#ifndef QX_TOOLS_QXSHRED_FOLDER_WALK_H
#define QX_TOOLS_QXSHRED_FOLDER_WALK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "os.h"
#include "preflight.h"

namespace qxshred {

class FolderWalk {
  public:
    FolderWalk() = default;
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Each of `names` that is a folder itself (not a link to one) replaced by every file below
    // it, in the order found; any other name kept as it is. What is not walked (the root, a mount
    // point, a folder that cannot be read, a name the module cannot be given) is said on the
    // console; with `dryRun` the links that the run would remove are listed too. A file whose
    // path is too long for the module is named through its folder, held open until the walk goes.
    std::vector<std::string> expand(Console& console, const std::vector<std::string>& names,
                                    bool dryRun);

    // The run's check made to hold the files the walk saw: a file whose path names another file
    // now, or that is no regular file, is refused; the others keep the walk's identity. The walk
    // then lets go of what it saw of the files, which the check holds from now on.
    void holdTo(Preflight& preflight);

    // Removes the links found and every folder the run emptied, deepest first, then the folders
    // named; each folder that stays is named with why. False when anything stays.
    bool removeFolders(Console& console) const;

    // Whether something below the folders was not walked, or a folder named was refused, so the
    // run cannot have taken it all.
    bool incomplete() const { return m_incomplete; }

    // The moments at which another user may swap what the walk saw for something else: a
    // folder listed, before it is opened; a file listed, before the run's check looks at it; a
    // link or emptied folder, before it is removed. A test sets a hook that swaps the entry (its
    // path given) at that moment, to show that the walk then leaves it alone; none by default.
    enum class Moment { OpeningFolder, CheckingFile, Removing };
    using SwapHook = std::function<void(Moment, const std::string& path)>;
    void setSwapHook(SwapHook hook) { m_swapHook = std::move(hook); }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // What the walk knows of one folder: the folders form a tree, each after the one above it.
    struct Folder {
        os::FolderEntry entry;       // as listed in the folder above (a folder named: itself)
        std::string named;           // the path of a folder named, as named; "" below one
        std::size_t parent = kNone;  // the folder above, below a folder named
        std::size_t depth = 0;       // 0 for a folder named
        std::size_t pathLength = 0;  // of its path, which is only built to be shown or given
        std::vector<os::FolderEntry> links;  // removed, never followed
    };
    class Cursor;
    // Kept for every file of the run, so only what holdTo compares: the name is the caller's,
    // and the device's name is kept once for all the files on it (m_devices).
    struct Walked {
        std::uint64_t deviceId = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t bornNs = 0;
        std::uint32_t device = 0;  // in m_devices
        bool bornIsBirth = false;
        bool regular = false;     // it was a regular file
        bool fromFolder = false;  // false: named as it is
    };
    // The file as the walk saw it.
    FileIdentity identityOf(const Walked& seen) const;

    // A folder's entries, in the order of their names, and the next to look at.
    struct Listed {
        std::size_t folder;
        std::vector<os::FolderEntry> entries;
        std::size_t next = 0;
    };

    // Appends the names of the files it takes to `files`.
    void walk(Console& console, os::Handle handle, std::size_t named, bool dryRun,
              std::vector<std::string>& files);
    // Reads the cursor's folder, `folder`, onto `listed`; tells why when it cannot be read.
    void list(Console& console, Cursor& cursor, std::size_t folder, std::vector<Listed>& listed);
    // Walks into the folder `entry` of `folder`, which goes onto `listed`; false when the rest of
    // `folder` cannot be walked.
    bool enter(Console& console, Cursor& cursor, std::size_t folder, const os::FolderEntry& entry,
               std::vector<Listed>& listed);
    // Takes the file `entry` of `folder` for the run, under the name the module can be given,
    // which goes onto `files`.
    void take(Console& console, Cursor& cursor, std::size_t folder, const os::FolderEntry& entry,
              std::vector<std::string>& files);
    // The name of `entry` of `folder` that the run gives the module: its path, or a name through
    // the folder held open when the path is too long; "" with why when neither can be.
    std::string runName(Console& console, Cursor& cursor, std::size_t folder,
                        const os::FolderEntry& entry, std::string& error);
    std::string pathOf(std::size_t folder) const;
    std::size_t lengthIn(std::size_t folder, const std::string& name) const;

    std::vector<Folder> m_folders;  // every folder named and walked into, each before those below
    std::vector<Walked> m_files;    // one for each name expand() returned
    std::vector<std::string> m_devices;        // the devices' names, each once
    std::map<std::size_t, os::Handle> m_held;  // folders held for the names through them
    bool m_incomplete = false;
    SwapHook m_swapHook;
    void swapPoint(Moment moment, const std::string& path) const {
        if (m_swapHook) m_swapHook(moment, path);
    }
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_FOLDER_WALK_H
