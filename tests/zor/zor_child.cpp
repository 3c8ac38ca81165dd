// Runs a script of tracing steps given on the command line, in a process of its own, so that the
// tests reach what ulm.zor reads only once per process: $ZOR_TRACE_LEVEL and $ZOR_LOG_FILE.
//
//   env NAME=VALUE | unset NAME              change the environment from here on
//   level N                                  zor_set_trace_level(N)
//   levels                                   one trace line "level L" for each enabled L in -1..5
//   trc FILE LINE FUNCTION COMPONENT TEXT    one trace line
//   sds FILE LINE FUNCTION COMPONENT SEVERITY CODE TEXT
//   sink | unsink                            drop records in a sink / restore the writer
//   threads T N                              T threads write N trace lines each
//
// Arguments pass through any shell, so characters that shells treat differently come in as
// "~t" (tab), "~n" (newline), "~r" (carriage return), "~b" (backslash) and "~~" (tilde).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zor.h"

namespace {

std::string decode(const char* argument) {
    std::string out;
    for (const char* p = argument; *p != '\0'; ++p) {
        if (*p != '~' || p[1] == '\0') {
            out += *p;
            continue;
        }
        switch (*++p) {
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\\';
                break;
            default:
                out += *p;
                break;
        }
    }
    return out;
}

void setVariable(const std::string& assignment) {
    size_t equals = assignment.find('=');
    std::string name = assignment.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : assignment.substr(equals + 1);
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetVariable(const std::string& name) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

void dropRecord(const zor_record*, void*) {}

void writeFromThreads(int threads, int lines) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, lines] {
            // Long lines with characters to escape, so that a line written in pieces would show.
            std::string padding(300, static_cast<char>('a' + t % 26));
            for (int i = 0; i < lines; ++i)
                zor_trc_log("threads.cpp", i, "worker", "QX",
                            zor_trc_msg("thread %d line %d\t%s\n", t, i, padding.c_str()));
        });
    }
    for (std::thread& worker : workers) worker.join();
}

int usage(const char* step) {
    std::fprintf(stderr, "zor_child: bad step \"%s\"\n", step);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(decode(argv[i]));

    for (size_t i = 0; i < args.size();) {
        const std::string& step = args[i];
        size_t left = args.size() - i - 1;
        auto arg = [&](size_t k) { return args[i + k].c_str(); };
        if (step == "env" && left >= 1) {
            setVariable(args[i + 1]);
            i += 2;
        } else if (step == "unset" && left >= 1) {
            unsetVariable(args[i + 1]);
            i += 2;
        } else if (step == "level" && left >= 1) {
            zor_set_trace_level(std::atoi(arg(1)));
            i += 2;
        } else if (step == "levels") {
            for (int level = -1; level <= 5; ++level)
                if (trace_enabled(level))
                    zor_trc_log("levels.cpp", 1, "levels", "QX", zor_trc_msg("level %d", level));
            i += 1;
        } else if (step == "trc" && left >= 5) {
            zor_trc_log(arg(1), std::atoi(arg(2)), arg(3), arg(4), zor_trc_msg("%s", arg(5)));
            i += 6;
        } else if (step == "sds" && left >= 7) {
            zor_sds_log(arg(1), std::atoi(arg(2)), arg(3), arg(4),
                        zor_sds_fatal(std::atoi(arg(5)), std::atoi(arg(6)), "%s", arg(7)));
            i += 8;
        } else if (step == "sink") {
            zor_set_sink(&dropRecord, nullptr);
            i += 1;
        } else if (step == "unsink") {
            zor_set_sink(nullptr, nullptr);
            i += 1;
        } else if (step == "threads" && left >= 2) {
            writeFromThreads(std::atoi(arg(1)), std::atoi(arg(2)));
            i += 3;
        } else {
            return usage(step.c_str());
        }
    }
    return 0;
}
