// The name of a file goes before the file does: the remaining phase deletes the file with one
// unlink, which leaves the name readable in the folder's blocks. So the name is first replaced, as
// shred -u does: renamed to a name of 0s of the same length, then to shorter ones down to one
// character, each rename synced to the disk unless told otherwise.
#ifndef QX_TOOLS_QXSHRED_NAME_WIPE_H
#define QX_TOOLS_QXSHRED_NAME_WIPE_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qxshred {

// The names a file whose last component is `base` is renamed to, in order: "0"s from the length
// of `base` (in bytes) down to 1, leaving out `base` itself.
std::vector<std::string> wipeNames(const std::string& base);

// `name` (as the module is given it) with its last component replaced by `base`; "" when `name`
// does not end in a component `oldBase`.
std::string renamedName(const std::string& name, const std::string& oldBase,
                        const std::string& base);

// Where the file is once its name is wiped: its name for the module, and the file here.
struct WipedName {
    std::string name;
    std::string local;
};

// What the run answers to a rename the wipe is about to make: Go, Taken (another file of the run
// holds that name: the next one is tried), or Refused (the renames stop, with the reason).
enum class RenameAnswer { Go, Taken, Refused };

// Told of each rename before it is made, with the module's names and `toLocal`, the file here it
// would then be.
using BeforeRename = std::function<RenameAnswer(const std::string& from, const std::string& to,
                                                const std::string& toLocal, std::string& error)>;

// Every name of the wipe that is free on the disk is held by other files of the run: waits until
// one of them lets go of a name in the folder of `local` (a name of the wipe, here); true to try
// the names again, false to give up.
using WaitForName = std::function<bool(const std::string& local)>;

// Renames the file `local` (the module's `name`) through the names of wipeNames(), skipping a
// name another file has or the run holds for another file, and syncing the folder after each
// rename when `sync`. `wiped` tells where the file is at the end, also when a rename failed
// (false, with the reason in `error`). A file that cannot take any of the names is not left
// under its own name silently: that fails too. A name that is a symbolic link is left as it is:
// the module removes the link, not its target.
bool wipeName(const std::string& name, const std::string& local, bool sync,
              const BeforeRename& before, const WaitForName& waitForName, WipedName& wiped,
              std::string& error);

// Renames the file that wipeName left at `wiped` back to `name` (`local` here), told first, the
// folder synced after when `sync`: for a file whose remaining phase failed, which keeps the name
// it was given. False with why (another file took the name meanwhile, the rename failed).
bool restoreName(const WipedName& wiped, const std::string& name, const std::string& local,
                 bool sync, const BeforeRename& before, std::string& error);

// The names of 0s that the files under way hold, so that two files shredded at once never race
// for one: a holder is a file under way (a worker's slot), a name an absolute path here.
class NameBook {
  public:
    // False when another holder has `name`.
    bool reserve(std::size_t holder, const std::string& name);
    void release(std::size_t holder, const std::string& name);
    // Lets go of every name of `holder`; the folders they were in.
    std::vector<std::string> releaseAll(std::size_t holder);
    // Whether a holder other than `holder` has a name in the folder of `name`.
    bool heldByOthers(std::size_t holder, const std::string& name) const;
    // The folder of an absolute `name`, with its last separator.
    static std::string folderOf(const std::string& name);

  private:
    std::map<std::string, std::size_t> m_holders;  // by name
};

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_NAME_WIPE_H
