// What the module does in memory: building the 35 pattern lines, and the cost of one trace line
// with tracing off (the level check alone) and on (written to a log file, buffered or with
// ZOR_LOG_FLUSH=line, or handed to a sink).
//
// The log file is a temporary file of this program's own: the tracing library picks its output
// and its flush mode at the first record it writes, so ZOR_LOG_FILE is set before any benchmark
// runs, and the line-at-a-time case runs in a child process of its own, before the others.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kivo_pass.h"
#include "kivo_pattern.h"
#include "kivo_trace.h"
#include "zor.h"

namespace {

constexpr uint32_t kLineLength = kivo_pattern::lineLength;
constexpr uint32_t kLineCount = kivo_pass::size;

std::string g_logPath;

// The module's initialisation: seeding, then all 35 lines with their range checks.
void BM_PatternInit(benchmark::State& state) {
    zor_set_trace_level(0);
    for (auto _ : state) {
        kivo_pattern::seedRandom();
        kivo_pattern::fillLines();
        benchmark::DoNotOptimize(kivo_pattern::lines);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLineCount * kLineLength);
}
BENCHMARK(BM_PatternInit)->Unit(benchmark::kMillisecond);

uint8_t g_bareLines[kLineCount * kLineLength];

void bareCycle(uint8_t* line, uint8_t first, uint8_t second, uint8_t third) {
    const uint8_t cycle[3] = {first, second, third};
    for (uint32_t p = 0; p < kLineLength; ++p) line[p] = cycle[p % 3];
}

// The floor for the same work: the same lines (from the module's table of line kinds), the same
// 524,288 draws of the module's generator, no checks.
void BM_BareInit(benchmark::State& state) {
    for (auto _ : state) {
        kivo_random generator(1);
        for (uint32_t k = 0; k < kLineCount; ++k) {
            uint8_t* line = g_bareLines + static_cast<size_t>(k) * kLineLength;
            const kivo_lineKind& kind = kivo_lineKinds[k];
            if (kind.random) {
                for (uint32_t p = 0; p < kLineLength; ++p)
                    line[p] = static_cast<uint8_t>(generator.next() & 0xFF);
            } else {
                bareCycle(line, kind.cycle[0], kind.cycle[1], kind.cycle[2]);
            }
        }
        benchmark::DoNotOptimize(g_bareLines);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLineCount * kLineLength);
}
BENCHMARK(BM_BareInit)->Unit(benchmark::kMillisecond);

// One line as the shredding sequence makes it once per pass position.
inline void traceOneLine(int index) {
    KIVO_TRACE("kivo_bench", "traceLine", "Pass index is (%d).", index);
}

void BM_TraceOff(benchmark::State& state) {
    zor_set_trace_level(0);
    int i = 0;
    for (auto _ : state) traceOneLine(i++ & 31);
}
BENCHMARK(BM_TraceOff);

void BM_TraceToFile(benchmark::State& state) {
    zor_set_trace_level(3);
    int i = 0;
    for (auto _ : state) traceOneLine(i++ & 31);
    zor_set_trace_level(0);
    // The file is opened for appending, so emptying it between runs keeps the disk use bounded.
    if (truncate(g_logPath.c_str(), 0) != 0) state.SkipWithError("cannot empty the log file");
}

void countRecord(const zor_record* record, void* context) {
    benchmark::DoNotOptimize(record->text);
    ++*static_cast<int64_t*>(context);
}

void BM_TraceToSink(benchmark::State& state) {
    int64_t records = 0;
    zor_set_sink(countRecord, &records);
    zor_set_trace_level(3);
    int i = 0;
    for (auto _ : state) traceOneLine(i++ & 31);
    zor_set_trace_level(0);
    zor_set_sink(nullptr, nullptr);
    if (records != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("the sink did not receive one record per line");
}
BENCHMARK(BM_TraceToSink);

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_module_trace.XXXXXX";
    int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        std::perror("bench_module: cannot create the trace log file");
        return 1;
    }
    close(fd);
    g_logPath = pattern;
    setenv("ZOR_LOG_FILE", g_logPath.c_str(), 1);

    // The child runs the line-at-a-time case alone; the parent waits, then runs all the others.
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_module: cannot start the line-at-a-time run");
        return 1;
    }
    setenv("ZOR_LOG_FLUSH", child == 0 ? "line" : "", 1);
    if (child == 0) {
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark("BM_TraceToFile/line", BM_TraceToFile);
    } else {
        int childStatus = 0;
        if (waitpid(child, &childStatus, 0) != child || !WIFEXITED(childStatus) ||
            WEXITSTATUS(childStatus) != 0)
            return 1;
        benchmark::RegisterBenchmark("BM_TraceToFile/buffered", BM_TraceToFile);
    }

    benchmark::Initialize(&argc, argv);
    int status = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        status = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (child != 0) (void)std::remove(g_logPath.c_str());  // a temporary file: best effort
    return status;
}
