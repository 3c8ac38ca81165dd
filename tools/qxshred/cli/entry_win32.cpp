// qxshred's entry point on Windows.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "options.h"
#include "qxshred_main.h"
#include "tool_arguments.h"
#include "tool_command_line.h"
#include "tool_process.h"

// The words as typed (UTF-16), each converted exactly to the ANSI code page the module's names
// are in: main()'s argv would have them converted with "best fit", another file's name.
int wmain(int argc, wchar_t** argv) {
    // Before anything can open a file, which would otherwise become standard output or error.
    if (!qxtool::openNullOnClosedStandardDescriptors()) return qxshred::kExitFailed;
    std::vector<std::string> words;
    std::string refusal;
    try {
        if (!qxtool::ansiArguments(argc, argv, words, refusal))
            return qxtool::reportUsageError("qxshred", refusal);
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "qxshred: %s\n", error.what());
        return qxshred::kExitFailed;
    }
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return qxshredMain(argc, pointers.data());
}
