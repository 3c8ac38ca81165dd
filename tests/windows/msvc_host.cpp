// A host built the way Microsoft's compiler builds one: clang in Microsoft mode, no C runtime,
// linked by lld-link against qx.core.lib and ulm.zor.lib only. It uses every member of the
// interface through its Microsoft name and shreds a file in both phases; its exit code is the
// number of the first step that failed (0: all passed), and it names that step on stdout.
#include <stddef.h>
#include <stdint.h>

#include "kivo_main.h"
#include "qx_msvc_names.h"
#include "zor.h"

// ---- the few KERNEL32 functions it needs, declared here: no Windows headers on this machine --
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
extern "C" {
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) HANDLE
    __stdcall CreateFileA(const char* path, DWORD access, DWORD share, void* security,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
__declspec(dllimport) BOOL
    __stdcall ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* done, void* overlapped);
__declspec(dllimport) BOOL
    __stdcall WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* done, void* overlapped);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) BOOL __stdcall DeleteFileA(const char* path);
__declspec(dllimport) DWORD __stdcall GetFileAttributesA(const char* path);
}
namespace {
const DWORD kStdOutput = static_cast<DWORD>(-11);
const DWORD kGenericRead = 0x80000000u;
const DWORD kGenericWrite = 0x40000000u;
const DWORD kCreateAlways = 2;
const DWORD kOpenExisting = 3;
const DWORD kInvalidAttributes = 0xFFFFFFFFu;
HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}  // namespace

// ---- what the compiler may call without a C runtime -------------------------------------------
// Heap objects come from a static arena; the host never frees what the module made.
namespace {
alignas(16) unsigned char g_arena[4096];
size_t g_arenaUsed = 0;
int g_news = 0;
int g_deletes = 0;
}  // namespace
void* operator new(size_t aSize) {
    ++g_news;
    void* block = g_arena + g_arenaUsed;
    g_arenaUsed += (aSize + 15) & ~static_cast<size_t>(15);
    return block;
}
void operator delete(void*) noexcept { ++g_deletes; }
void operator delete(void*, size_t) noexcept { ++g_deletes; }

namespace {

bool same(const char* aText, const char* aExpected) {
    if (aText == nullptr) return false;
    while (*aText != 0 && *aText == *aExpected) ++aText, ++aExpected;
    return *aText == *aExpected;
}

void say(const char* aText) {
    size_t length = 0;
    while (aText[length] != 0) ++length;
    DWORD written = 0;
    WriteFile(GetStdHandle(kStdOutput), aText, static_cast<DWORD>(length), &written, nullptr);
}

// Calls an export as Microsoft-compiled code may call it: RCX given in full, RAX cleared first.
// Clang's callers happen not to read RAX after a constructor, and to widen a bool argument, so
// only calls like these show whether the constructor returns the object and whether a bool
// argument is read from its low byte alone, as Microsoft's ABI defines no more of it.
#define QX_IMPORT(function) \
    extern "C" void* const qx_import_##function __asm__("__imp_" QX_MSVC_NAME_##function)
QX_IMPORT(constructor);
QX_IMPORT(text_of_bool);
uint64_t callRaw(void* aFunction, uint64_t aRcx) {
    uint64_t result;
    __asm__ volatile(
        "movq %%rsp, %%rbx\n\t"
        "andq $-16, %%rsp\n\t"
        "subq $32, %%rsp\n\t"  // the home area the callee may use
        "xorl %%eax, %%eax\n\t"
        "callq *%[function]\n\t"
        "movq %%rbx, %%rsp"
        : "=&a"(result), "+c"(aRcx)
        : [function] "r"(aFunction)
        : "rbx", "rdx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
          "memory", "cc");
    return result;
}
uint64_t address(const void* aPointer) { return reinterpret_cast<uintptr_t>(aPointer); }

struct SinkCount {
    int traces;       // trace lines of the module
    int rangeReport;  // severe reports 5/11504 (enumToString of an unknown value)
};
void countRecord(const zor_record* aRecord, void* aContext) {
    SinkCount* count = static_cast<SinkCount*>(aContext);
    if (aRecord->kind == ZOR_KIND_TRC && same(aRecord->component, "QX")) ++count->traces;
    if (aRecord->kind == ZOR_KIND_SDS && aRecord->severity == 5 && aRecord->code == 11504)
        ++count->rangeReport;
}

const char kPath[] = "C:\\qx_msvc_host.bin";
const DWORD kSize = 70000;
unsigned char g_content[kSize];

bool writeSample() {
    for (DWORD i = 0; i < kSize; ++i) g_content[i] = static_cast<unsigned char>('A' + i % 26);
    HANDLE file = CreateFileA(kPath, kGenericWrite, 0, nullptr, kCreateAlways, 0, nullptr);
    if (file == kInvalidHandle) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, g_content, kSize, &written, nullptr) && written == kSize;
    return CloseHandle(file) && ok;
}

// Three passes write the plan's position 4 first, whose line is 0x55 throughout.
bool holdsFirstPassOfThree() {
    HANDLE file = CreateFileA(kPath, kGenericRead, 1, nullptr, kOpenExisting, 0, nullptr);
    if (file == kInvalidHandle) return false;
    DWORD read = 0;
    g_content[0] = 0;
    const bool ok = ReadFile(file, g_content, kSize, &read, nullptr) && read == kSize;
    unsigned char extra;
    DWORD more = 1;
    const bool atEnd = ReadFile(file, &extra, 1, &more, nullptr) && more == 0;
    CloseHandle(file);
    if (!ok || !atEnd) return false;
    for (DWORD i = 0; i < kSize; ++i)
        if (g_content[i] != 0x55) return false;
    return true;
}

int g_step = 0;
const char* g_stepName = "";
void step(const char* aName) {
    ++g_step;
    g_stepName = aName;
}
[[noreturn]] void fail() {
    say("qx_msvc_host: step ");
    char number[4] = {static_cast<char>('0' + g_step / 10), static_cast<char>('0' + g_step % 10),
                      ' ', 0};
    say(number);
    say("failed: ");
    say(g_stepName);
    say("\r\n");
    DeleteFileA(kPath);
    ExitProcess(static_cast<unsigned int>(g_step));
}
void check(bool aCondition) {
    if (!aCondition) fail();
}

void run() {
    SinkCount count = {0, 0};
    zor_set_sink(countRecord, &count);

    step("the constructor returns the object it built");
    alignas(8) unsigned char storage[8];
    check(callRaw(qx_import_constructor, address(storage)) == address(storage));
    reinterpret_cast<kivo_main*>(storage)->~kivo_main();

    step("objects on the stack: construction, assignment, destruction");
    {
        kivo_main first;
        kivo_main second;
        check(&(first = second) == &first);
        check(&(second = first) == &second);
    }

    step("objects on the heap");
    {
        // (Where the object lies is not compared: the compiler may take any result of operator
        // new for storage of its own.)
        kivo_main* main = new kivo_main;
        check(g_news == 1);
        check(&(*main = *main) == main);
        delete main;
        check(g_deletes == 1);
    }

    step("kivo_toString assigned by copy and by move");
    {
        kivo_toString text;
        kivo_toString other;
        check(&(text = other) == &text);
        check(&(text = static_cast<kivo_toString&&>(other)) == &text);
    }

    step("enumToString of the results and of bool");
    check(same(kivo_toString::enumToString(KIVO_RESULT_OK), "KIVO_RESULT_OK"));
    check(same(kivo_toString::enumToString(KIVO_RESULT_ERROR), "KIVO_RESULT_ERROR"));
    check(same(kivo_toString::enumToString(KIVO_RESULT_RESERVED), "KIVO_RESULT_RESERVED"));
    check(same(kivo_toString::enumToString(true), "true"));
    check(same(kivo_toString::enumToString(false), "false"));
    check(callRaw(qx_import_text_of_bool, 0x7f00) == address(kivo_toString::enumToString(false)));
    check(callRaw(qx_import_text_of_bool, 0x7f01) == address(kivo_toString::enumToString(true)));

    step("enumToString of an unknown value: null, and its report through our sink");
    check(count.rangeReport == 0);
    check(kivo_toString::enumToString(static_cast<kivo_result>(3)) == nullptr);
    check(count.rangeReport == 1);

    step("getUniqueInstance creates the module once");
    check(!kivo_main::isInstanciated());
    kivo_main& module = kivo_main::getUniqueInstance();
    check(kivo_main::isInstanciated());
    check(&kivo_main::getUniqueInstance() == &module);

    step("start");
    check(module.start() == KIVO_RESULT_OK);

    step("a sample file to shred");
    check(writeSample());

    step("the first phase writes the first pass over the whole file and keeps it");
    zor_set_trace_level(3);
    check(module.shredFile(kPath, 3, QXPASS_FIRST) == KIVO_RESULT_OK);
    zor_set_trace_level(0);
    check(holdsFirstPassOfThree());

    step("the module traced through our sink");
    check(count.traces > 0);

    step("the remaining phase deletes the file");
    check(module.shredFile(kPath, 3, QXPASS_REMAINING) == KIVO_RESULT_OK);
    check(GetFileAttributesA(kPath) == kInvalidAttributes);

    step("stop and deleteUniqueInstance");
    check(module.stop() == KIVO_RESULT_OK);
    check(kivo_main::deleteUniqueInstance() == KIVO_RESULT_OK);
    check(!kivo_main::isInstanciated());
    check(kivo_main::deleteUniqueInstance() == KIVO_RESULT_ERROR);

    step("destroying any kivo_main clears the module's marker");
    kivo_main::getUniqueInstance();
    check(kivo_main::isInstanciated());
    { kivo_main other; }
    check(!kivo_main::isInstanciated());

    zor_set_sink(nullptr, nullptr);
}

}  // namespace

extern "C" int mainCRTStartup() {
    run();
    say("qx_msvc_host: every step passed\r\n");
    ExitProcess(0);
}
