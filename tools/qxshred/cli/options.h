// qxshred's command line read into what the user asked for (user_options.h), checked before
// anything is touched.
#ifndef QX_TOOLS_QXSHRED_OPTIONS_H
#define QX_TOOLS_QXSHRED_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"
#include "user_options.h"

namespace qxshred {

// The pass count a word gives: decimal digits only (leading zeros allowed, "035" is 35), from 1
// to 35. Nothing for anything else, such as "+5", " 5", "3x", "0x3" or "".
std::optional<unsigned> parsePassCount(const std::string& text);

// The worker count a word gives: decimal digits only, from 1 to 64; nothing for anything else.
std::optional<unsigned> parseJobCount(const std::string& text);

// The pause between progress lines for a log that a word gives, in milliseconds: seconds as
// decimal digits with at most one decimal point ("5", "0.5"), from 0.1 to 3600; nothing for
// anything else.
std::optional<unsigned> parseProgressSeconds(const std::string& text);

// Reads the command line into `options`. False when qxshred ends at once with `exitStatus`: help
// or version was shown, or a usage error was reported on standard error.
bool parseOptions(int argc, char** argv, Options& options, int& exitStatus);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_OPTIONS_H
