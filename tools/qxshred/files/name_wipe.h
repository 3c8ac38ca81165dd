// The name of a file goes before the file does: the remaining phase deletes the file with one
// unlink, which leaves the name readable in the folder's blocks. So the name is first replaced, as
// shred -u does: renamed to a name of 0s of the same length, then to shorter ones down to one
// character, each rename synced to the disk unless told otherwise.
#ifndef QX_TOOLS_QXSHRED_NAME_WIPE_H
#define QX_TOOLS_QXSHRED_NAME_WIPE_H

#include <functional>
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

// Told of each rename before it is made, with the module's names; false (with the reason in
// `error`) stops the renames before that one.
using BeforeRename =
    std::function<bool(const std::string& from, const std::string& to, std::string& error)>;

// Renames the file `local` (the module's `name`) through the names of wipeNames(), skipping a
// name another file has, and syncing the folder after each rename when `sync`. `wiped` tells
// where the file is at the end, also when a rename failed (false, with the reason in `error`).
// A name that is a symbolic link is left as it is: the module removes the link, not its target.
bool wipeName(const std::string& name, const std::string& local, bool sync,
              const BeforeRename& before, WipedName& wiped, std::string& error);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_NAME_WIPE_H
