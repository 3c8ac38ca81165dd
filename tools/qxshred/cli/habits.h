// What qxshred says to options typed from the habits of other shredding tools, which it does not
// have: why each is not needed here, instead of only that it is unknown.
#ifndef QX_TOOLS_QXSHRED_HABITS_H
#define QX_TOOLS_QXSHRED_HABITS_H

#include <string>

namespace qxshred {

// The hint for the unknown option `word` ("-z", "--size=4K", "--random-source=FILE", "-vz"); ""
// when it is no such habit.
std::string habitHint(const std::string& word);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_HABITS_H
