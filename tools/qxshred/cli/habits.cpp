#include "habits.h"

namespace qxshred {

namespace {

const char kZero[] =
    "-z (--zero) has no meaning here: the passes are the module's fixed plan, and no pass of zeros "
    "is "
    "added to it";
const char kExact[] =
    "qxshred never grows a file: each pass covers the file's own size and no more";
const char kSize[] =
    "each pass covers the whole file, its own size, so there is no size to give; --dry-run shows "
    "the size and the bytes the passes write";
const char kIterations[] =
    "the number of passes is -n N (--passes=N), 1 to 35, which picks the passes of the module's "
    "plan";
const char kRandom[] =
    "--random-source has no meaning here: the random pattern lines are the design's own, the same "
    "on every run "
    "(test tools check them), so there is no random source to read";

}  // namespace

std::string habitHint(const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    if (name == "--zero") return kZero;
    if (name == "--exact") return kExact;
    if (name == "--size") return kSize;
    if (name == "--iterations") return kIterations;
    if (name == "--random-source") return kRandom;
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return "";
    // A cluster of short options ("-vz"): the first habit in it. -s takes the rest of the word as
    // its value ("-s4K"), so nothing after it is an option.
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (word[i] == 'z') return kZero;
        if (word[i] == 'x') return kExact;
        if (word[i] == 's') return kSize;
    }
    return "";
}

}  // namespace qxshred
