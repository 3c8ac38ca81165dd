// Fault plans of the stand-in: parsing, the per-function call counters, and the decision for
// each call.
#include "qx_fault.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qx_posix.h"

namespace qxposix {
namespace {

constexpr size_t kFunctions = static_cast<size_t>(Function::Count);

// Indexed by the value of Function, so the order must match the enum: functionNamed casts the
// index found here straight back to a Function.
constexpr std::array<const char*, kFunctions> kNames = {
    "CreateFile",  "ReadFile",   "WriteFile",        "SetFilePointer",           "GetFileSize",
    "CloseHandle", "DeleteFile", "GetDiskFreeSpace", "GetFinalPathNameByHandle", "CreateWindowEx"};

struct Item {
    Function function;
    unsigned first;  // calls first..last, counted from 1
    unsigned last;
    Fault fault;
};

using Plan = std::vector<Item>;

// Enough for any test's pauses; later ones are counted but not kept.
constexpr size_t kKeptSleeps = 1024;

// Everything after the mutex is read and written only while it is held. The counters cover the
// calls of all threads, including those that follow a plan of their own.
struct State {
    std::mutex mutex;
    Plan plan;
    std::array<unsigned, kFunctions> calls{};
    unsigned sleepCount = 0;
    std::vector<DWORD> sleeps;  // the first kKeptSleeps pauses, in milliseconds
};

// Built on first use, which the language makes safe even when several threads arrive together.
State& state() {
    static State s;
    return s;
}

// A plan of the calling thread's own, with counters of its own, used instead of the process's.
struct ThreadPlan {
    bool set = false;
    Plan plan;
    std::array<unsigned, kFunctions> calls{};
};

thread_local ThreadPlan t_plan;

// Stops at the maximum instead of wrapping to 0, since a wrapped counter would run through the
// plan's early call numbers again.
void countCall(unsigned& calls) {
    if (calls != 0xFFFFFFFFu) ++calls;
}

// The first matching item wins, so where ranges overlap the order in the plan text decides. No
// match gives a Fault of kind None.
Fault faultFor(const Plan& plan, Function function, unsigned call) {
    for (const Item& item : plan)
        if (item.function == function && call >= item.first && call <= item.last) return item.fault;
    return Fault{};
}

std::optional<Function> functionNamed(const std::string& name) {
    for (size_t i = 0; i < kFunctions; ++i)
        if (name == kNames[i]) return static_cast<Function>(i);
    return std::nullopt;
}

// Decimal digits only: strtoul would accept signs, blanks and other bases.
std::optional<unsigned long long> parseNumber(const std::string& text, unsigned long long max) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Cannot overflow: value is at most max here, and the callers pass a max of 32 bits.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

// Keeps empty parts, and an empty text gives one empty part. A stray separator therefore reaches
// the parser and makes the plan malformed instead of being skipped.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool takesValue(Function function) {
    return function == Function::WriteFile || function == Function::SetFilePointer ||
           function == Function::GetDiskFreeSpace || function == Function::GetFinalPathNameByHandle;
}

// Reads function:calls:error with an optional :value. "WriteFile:2-3:0:100" lets calls 2 and 3
// succeed but write at most 100 bytes; "ReadFile:5:23" fails call 5 alone with error 23, because a
// single number serves as both ends of the range.
std::optional<Item> parseItem(const std::string& text) {
    std::vector<std::string> fields = split(text, ':');
    if (fields.size() != 3 && fields.size() != 4) return std::nullopt;

    std::optional<Function> function = functionNamed(fields[0]);
    if (!function) return std::nullopt;

    constexpr unsigned long long kMaxCall = 0xFFFFFFFFull;
    std::vector<std::string> range = split(fields[1], '-');
    if (range.size() > 2) return std::nullopt;
    std::optional<unsigned long long> first = parseNumber(range[0], kMaxCall);
    std::optional<unsigned long long> last =
        range.size() == 2 ? parseNumber(range[1], kMaxCall) : first;
    if (!first || !last || *first == 0 || *last < *first) return std::nullopt;

    std::optional<unsigned long long> error = parseNumber(fields[2], 0xFFFFFFFFull);
    if (!error) return std::nullopt;

    Item item{*function, static_cast<unsigned>(*first), static_cast<unsigned>(*last), Fault{}};
    if (fields.size() == 4) {
        std::optional<unsigned long long> value = parseNumber(fields[3], 0xFFFFFFFFull);
        // A changed value is a success, so it cannot come with an error code.
        if (!value || *error != 0 || !takesValue(*function)) return std::nullopt;
        item.fault.kind = Fault::Value;
        item.fault.value = static_cast<DWORD>(*value);
    } else {
        // Kind alone marks the failure, so an error code of 0 still makes the call fail.
        item.fault.kind = Fault::Fail;
        item.fault.error = static_cast<DWORD>(*error);
    }
    return item;
}

// Null or empty text is a valid plan without faults. One bad item rejects the whole text, so a
// plan is never applied in part.
std::optional<Plan> parsePlan(const char* text) {
    Plan plan;
    if (text == nullptr || *text == '\0') return plan;
    for (const std::string& part : split(text, ',')) {
        std::optional<Item> item = parseItem(part);
        if (!item) return std::nullopt;
        plan.push_back(*item);
    }
    return plan;
}

// QX_FAULTS is read once, before the first call is counted or a plan is set by hand.
void loadEnvironmentPlan() {
    static std::once_flag once;
    // The body takes the state's mutex, which is not recursive, so callers must load the plan
    // before they lock it.
    std::call_once(once, [] {
        const char* text = std::getenv("QX_FAULTS");
        std::optional<Plan> plan = parsePlan(text);
        if (!plan) {
            // Without standard error nobody can be told; the plan is ignored all the same.
            (void)std::fprintf(stderr, "qx_posix: malformed QX_FAULTS plan ignored: \"%s\"\n",
                               text);
            // A normal return completes the once_flag, so the message appears only once.
            return;
        }
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.plan = std::move(*plan);
    });
}

}  // namespace

Fault nextCall(Function function) {
    loadEnvironmentPlan();
    State& s = state();
    const size_t index = static_cast<size_t>(function);
    std::lock_guard<std::mutex> lock(s.mutex);
    countCall(s.calls[index]);
    // The process's counter has advanced by now even if the thread has its own plan, which keeps
    // qxposix_call_count complete.
    if (!t_plan.set) return faultFor(s.plan, function, s.calls[index]);
    countCall(t_plan.calls[index]);
    return faultFor(t_plan.plan, function, t_plan.calls[index]);
}

void recordSleep(DWORD milliseconds) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    countCall(s.sleepCount);
    if (s.sleeps.size() < kKeptSleeps) s.sleeps.push_back(milliseconds);
}

}  // namespace qxposix

extern "C" BOOL qxposix_set_faults(const char* plan) {
    using namespace qxposix;
    // Loading first keeps a later call from overwriting the plan set here with the one from the
    // environment.
    loadEnvironmentPlan();
    std::optional<Plan> parsed = parsePlan(plan);
    // Parsing comes before any change, so a malformed plan leaves the old plan, counters and
    // pauses as they were.
    if (!parsed) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.plan = std::move(*parsed);
    s.calls.fill(0);
    s.sleepCount = 0;
    s.sleeps.clear();
    return TRUE;
}

extern "C" BOOL qxposix_set_thread_faults(const char* plan) {
    using namespace qxposix;
    loadEnvironmentPlan();
    // Null returns the thread to the process's plan. An empty text instead sets a plan without
    // faults, which shields the thread from the process's plan.
    if (plan == nullptr) {
        t_plan = ThreadPlan{};
        return TRUE;
    }
    std::optional<Plan> parsed = parsePlan(plan);
    if (!parsed) return FALSE;
    t_plan.set = true;
    t_plan.plan = std::move(*parsed);
    t_plan.calls.fill(0);
    return TRUE;
}

// Gives the process-wide count since the last qxposix_set_faults, not the thread's own; a null or
// unknown name gives 0.
extern "C" unsigned qxposix_call_count(const char* function) {
    using namespace qxposix;
    loadEnvironmentPlan();
    std::optional<Function> named = function ? functionNamed(function) : std::nullopt;
    if (!named) return 0;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls[static_cast<size_t>(*named)];
}

extern "C" unsigned qxposix_sleeps(DWORD* pauses, unsigned capacity) {
    using namespace qxposix;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t kept = std::min<size_t>(capacity, s.sleeps.size());
    if (pauses != nullptr) std::copy_n(s.sleeps.begin(), kept, pauses);
    // The full count, which can exceed what was copied: after 2000 pauses, a capacity of 10 copies
    // the first 10 and returns 2000.
    return s.sleepCount;
}
