#include "file_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os.h"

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

bool readWholeFile(const std::string& source, std::string& text, std::string& error) {
    const bool standardInput = source == "-";
    std::FILE* in = stdin;
    if (standardInput) {
        os::readStandardInputAsBytes();  // a CR before a line end belongs to the name
    } else {
        in = std::fopen(source.c_str(), "rb");
        if (in == nullptr) {
            error = std::strerror(errno);
            return false;
        }
    }
    text.clear();
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(in) != 0;
    const int code = errno;
    if (!standardInput) (void)std::fclose(in);  // read only: nothing to lose
    if (failed) error = std::strerror(code);
    return !failed;
}

bool readFileList(const std::string& source, char separator, std::vector<std::string>& files,
                  std::string& error) {
    std::string text;
    if (!readWholeFile(source, text, error)) return false;
    std::vector<std::string> paths;
    if (!os::decodeFileList(text, separator, paths, error)) return false;
    files.insert(files.end(), paths.begin(), paths.end());
    return true;
}

}  // namespace qxshred
