// The command-line conventions that kivo_tester and qxshred share, over CLI11 (header-only, so
// that each program brings CLI11 itself).
#ifndef QX_TOOLS_COMMON_TOOL_COMMAND_LINE_H
#define QX_TOOLS_COMMON_TOOL_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

namespace qxtool {

constexpr int kExitUsage = 2;

// "<program>: <what>" and where to find the options, on standard error; returns kExitUsage.
inline int reportUsageError(const std::string& program, const std::string& what) {
    std::cerr << program << ": " << what << "\nRun '" << program << " --help' for the options.\n";
    return kExitUsage;
}

// Parses the command line. Nothing when the program goes on; else the status it ends with: 0
// after help or version on standard output (1 when that could not be written), or kExitUsage
// after a usage error.
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success))
            return reportUsageError(app.get_name(), error.what());
        app.exit(error);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
}

}  // namespace qxtool

#endif  // QX_TOOLS_COMMON_TOOL_COMMAND_LINE_H
