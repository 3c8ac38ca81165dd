/*
 * Cuts the text at each separator in one pass: "a\n\nb" gives "a" and "b", as a piece of no length
 * is not stored.
 */
#include "list_text.h"

namespace qxshred {

std::vector<std::string> splitFileList(const std::string& text, char separator) {
    std::vector<std::string> paths;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) paths.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return paths;
}

}  // namespace qxshred
