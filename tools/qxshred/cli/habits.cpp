#include "habits.h"

namespace qxshred {

namespace {

const char kRemoval[] =
    "qxshred always deletes each file after its last pass; there is nothing to ask for";
const char kZero[] =
    "-z (--zero) has no meaning here: the passes are the module's fixed plan, and no pass of zeros "
    "is "
    "added to it";
const char kExact[] =
    "qxshred never grows a file: each pass covers the file's own size and no more";
const char kRandom[] =
    "--random-source has no meaning here: the random pattern lines are the design's own, the same "
    "on every run "
    "(test tools check them), so there is no random source to read";

}  // namespace

std::string habitHint(const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    if (name == "--remove") return kRemoval;
    if (name == "--zero") return kZero;
    if (name == "--exact") return kExact;
    if (name == "--random-source") return kRandom;
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return "";
    // A cluster of short options ("-vzu"): the first habit in it.
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (word[i] == 'u') return kRemoval;
        if (word[i] == 'z') return kZero;
        if (word[i] == 'x') return kExact;
    }
    return "";
}

}  // namespace qxshred
