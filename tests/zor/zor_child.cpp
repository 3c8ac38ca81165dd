// Runs a script of tracing steps given on the command line, in a process of its own, so that the
// tests reach what ulm.zor reads only once per process: $ZOR_TRACE_LEVEL and $ZOR_LOG_FILE.
//
//   env NAME=VALUE | unset NAME              change the environment from here on
//   level N                                  zor_set_trace_level(N)
//   levels                                   one trace line "level L" for each enabled L in -1..5
//   trc FILE LINE FUNCTION COMPONENT TEXT    one trace line
//   sds FILE LINE FUNCTION COMPONENT SEVERITY CODE TEXT
//   sink | unsink                            drop records in a sink / restore the writer
//   sinkwrite                                a sink that hands every record to the writer
//   threads T N                              T threads write N trace lines each
//   flush                                    zor_flush()
//   lost                                     "lost N E" on standard output: zor_lost_lines
//   sleep MS                                 wait MS milliseconds
//   atexit TEXT                              at exit, one trace line TEXT (registered now, so
//                                            before the library's own exit handler when first)
//   shred PATH                               the module shreds PATH, first phase of one pass
//   die                                      ends at once, as SIGKILL does: nothing is flushed
//   fork TEXT                                a child process writes trace line TEXT and exits
//   alarm S                                  SIGALRM ends the process after S seconds
//   snapshot COPY                            another process copies $ZOR_LOG_FILE to COPY now
//   copy FROM TO                             copies the file FROM to TO (for snapshot)
//
// Arguments pass through any shell, so characters that shells treat differently come in as
// "~t" (tab), "~n" (newline), "~r" (carriage return), "~b" (backslash) and "~~" (tilde).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "kivo_main.h"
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
void writeRecord(const zor_record* record, void*) { zor_write_record(record); }

void writeFromThreads(int threads, int lines) {
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads));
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

std::string g_atExitText;

void traceAtExit() {
    zor_trc_log("atexit.cpp", 1, "traceAtExit", "QX", zor_trc_msg("%s", g_atExitText.c_str()));
}

[[noreturn]] void die() {
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 137);
#else
    (void)std::raise(SIGKILL);
#endif
    std::abort();
}

#if !defined(_WIN32)
// 0 when the child ended by itself with status 0, else 1.
int waitForChild(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int forkTracing(const char* text) {
    const pid_t child = fork();
    if (child == 0) {
        zor_trc_log("fork.cpp", 1, "child", "QX", zor_trc_msg("%s", text));
        std::exit(0);
    }
    return waitForChild(child);
}

// The copy is made by a process of its own (this program again, with the step "copy"), so it
// shows only what reached the file. Spawned, not forked: a fork would flush the buffer first.
int snapshot(const char* self, const std::string& copy) {
    const char* log = std::getenv("ZOR_LOG_FILE");
    if (log == nullptr) return 1;
    std::string program = self;
    std::string step = "copy";
    std::string from = log;
    std::string to = copy;
    char* argv[] = {program.data(), step.data(), from.data(), to.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, self, nullptr, nullptr, argv, environ) != 0) return 1;
    return waitForChild(child);
}
#endif

int copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out ? 0 : 1;
}

int usage(const char* step) {
    (void)std::fprintf(stderr, "zor_child: bad step \"%s\"\n", step);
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
        } else if (step == "sinkwrite") {
            zor_set_sink(&writeRecord, nullptr);
            i += 1;
        } else if (step == "unsink") {
            zor_set_sink(nullptr, nullptr);
            i += 1;
        } else if (step == "threads" && left >= 2) {
            writeFromThreads(std::atoi(arg(1)), std::atoi(arg(2)));
            i += 3;
        } else if (step == "flush") {
            zor_flush();
            i += 1;
        } else if (step == "lost") {
            int error = 0;
            const unsigned long lines = zor_lost_lines(&error);
            std::printf("lost %lu %d\n", lines, error);
            (void)std::fflush(stdout);
            i += 1;
        } else if (step == "sleep" && left >= 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg(1))));
            i += 2;
        } else if (step == "atexit" && left >= 1) {
            g_atExitText = args[i + 1];
            if (std::atexit(&traceAtExit) != 0) return usage("atexit");
            i += 2;
        } else if (step == "shred" && left >= 1) {
            kivo_main::getUniqueInstance().shredFile(arg(1), 1, QXPASS_FIRST);
            i += 2;
        } else if (step == "die") {
            die();
        } else if (step == "copy" && left >= 2) {
            if (copyFile(args[i + 1], args[i + 2]) != 0) return 1;
            i += 3;
#if !defined(_WIN32)
        } else if (step == "fork" && left >= 1) {
            if (forkTracing(arg(1)) != 0) return 1;
            i += 2;
        } else if (step == "alarm" && left >= 1) {
            alarm(static_cast<unsigned>(std::atoi(arg(1))));
            i += 2;
        } else if (step == "snapshot" && left >= 1) {
            if (snapshot(argv[0], args[i + 1]) != 0) return 1;
            i += 2;
#endif
        } else {
            return usage(step.c_str());
        }
    }
    return 0;
}
