// qxshred.exe given names that Windows would rewrite before the module opens them: each case
// checks which files keep their content. Run under Wine, which honours the program's manifest
// (GetACP() in qxshred.exe is 65001, UTF-8, as on Windows 10 1903 and later): a Unicode name
// therefore reaches the module exactly, and the refusal of a name the code page cannot hold is
// checked in win_ansi_names_test, whose program has no manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

std::wstring widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Files are made and read through the \\?\ form, which can name "f.txt." and "nul.txt".
std::wstring verbatim(const std::wstring& path) { return L"\\\\?\\" + path; }

void writeFile(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, content.size());
}

// The content of a file; nothing when it is gone.
std::optional<std::string> contentOf(const std::wstring& path) {
    HANDLE file = CreateFileW(verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content(4096, '\0');
    DWORD got = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    CloseHandle(file);
    content.resize(got);
    return content;
}

// Whether the folder that holds `path` lists an entry of that name (a link to nothing too).
bool listed(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(verbatim(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// Runs a Unix program (`command` starts with its Unix path) in `folder`, as Wine lets a Windows
// program do, then waits until `done`: Wine gives no handle to wait on, so what the program
// makes is the sign that it has run. False when it cannot be started or `done` never holds.
bool runUnix(const std::wstring& folder, std::wstring command, bool (*done)(const std::wstring&),
             const std::wstring& what) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process))
        return false;
    for (HANDLE handle : {process.hProcess, process.hThread})
        if (handle != nullptr) CloseHandle(handle);
    for (int waited = 0; waited < 3000; ++waited) {
        if (done(what)) return true;
        Sleep(10);
    }
    return false;
}

// A temporary folder whose files are removed by their \\?\ names first: the C++ library's own
// removal goes through the rewritten names and never gets rid of "f.txt.". Its symbolic links are
// removed on the Unix side: Win32 calls on a link under Wine reach what it leads to.
class Folder {
  public:
    explicit Folder(std::vector<std::wstring> names)
        : path(std::wstring(m_dir.path().begin(), m_dir.path().end())), m_names(std::move(names)) {}
    ~Folder() {
        for (const std::wstring& link : m_links)
            (void)runUnix(
                path, L"/bin/rm -f " + link, [](const std::wstring& gone) { return !listed(gone); },
                path + L"\\" + windowsName(link));
        for (const std::wstring& name : m_names) DeleteFileW(verbatim(path + L"\\" + name).c_str());
    }
    // Makes the symbolic link `link` (a Unix path in the folder: "box/link.txt") to `target` as
    // `ln -s` does; false when Wine cannot run it.
    bool link(const std::wstring& link, const std::wstring& target) {
        m_links.push_back(link);
        return runUnix(path, L"/bin/ln -s " + target + L" " + link, &listed,
                       path + L"\\" + windowsName(link));
    }
    static std::wstring windowsName(std::wstring unix) {
        for (wchar_t& c : unix)
            if (c == L'/') c = L'\\';
        return unix;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

  private:
    qxtest::TempDir m_dir;  // first: made before `path` is read

  public:
    const std::wstring path;

  private:
    std::vector<std::wstring> m_names;
    std::vector<std::wstring> m_links;
};

std::string utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::string utf16le(const std::wstring& wide) {
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : wide) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

const wchar_t kList[] = L"list";  // the list file's name, when a case has one

// A symbolic link made from Linux: its Unix path in the folder and what it leads to.
struct UnixLink {
    std::wstring link;
    std::wstring target;
};

struct NameCase {
    const char* name;
    std::vector<std::wstring> files;  // made in the folder, each with its own name as content
    std::vector<std::wstring> args;   // "@" stands for the folder's path and a backslash
    std::wstring listNames;           // names of a --files-from list, CR LF after each
    bool utf16List = false;           // the list in UTF-16LE with a BOM, else UTF-8
    int status;
    std::vector<std::wstring> shredded;   // the files gone afterwards; the others are intact
    std::string said;                     // a part of standard error ("" for none)
    std::vector<std::wstring> folders{};  // made in the folder first
    std::vector<UnixLink> links{};        // made after the files
    bool inFolder = false;                // qxshred runs in the folder
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

std::wstring expand(const std::wstring& text, const std::wstring& folder) {
    std::wstring expanded;
    for (wchar_t c : text) expanded += c == L'@' ? folder + L"\\" : std::wstring(1, c);
    return expanded;
}

// A row whose fields are set by their names, for rows with folders and links.
NameCase row(const char* name, void (*fill)(NameCase&)) {
    NameCase c{name, {}, {}, L"", false, 0, {}, ""};
    fill(c);
    return c;
}

class QxshredWindowsNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(QxshredWindowsNames, OnlyTheFileNamedIsShredded) {
    const NameCase& c = GetParam();
    Folder dir(c.files);
    const std::wstring& folder = dir.path;
    for (const std::wstring& sub : c.folders)
        ASSERT_TRUE(CreateDirectoryW(verbatim(folder + L"\\" + sub).c_str(), nullptr));
    for (const std::wstring& file : c.files) writeFile(folder + L"\\" + file, utf8(file));
    for (const UnixLink& link : c.links) {
        if (dir.link(link.link, link.target)) continue;
        // Links come from the Unix side of a Wine drive; Windows itself has none.
        const bool wine =
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
        if (wine) FAIL() << "Wine made no link " << utf8(link.link);
        GTEST_SKIP() << "no link made from Unix here";
    }
    std::vector<std::wstring> args;
    for (const std::wstring& arg : c.args) args.push_back(expand(arg, folder));
    if (!c.listNames.empty()) {
        std::wstring list;
        for (wchar_t ch : expand(c.listNames, folder))
            list += ch == L'\n' ? L"\r\n" : std::wstring(1, ch);
        writeFile(folder + L"\\" + kList, c.utf16List ? utf16le(list) : utf8(list));
        args.push_back(L"--files-from");
        args.push_back(folder + L"\\" + kList);
    }
    qxtest::ChildOptions options;
    options.env = {{"ZOR_TRACE_LEVEL", "0"}, {"ZOR_LOG_FILE", std::nullopt}};
    if (c.inFolder) options.folder = utf8(folder);
    const qxtest::ChildResult r = qxtest::runChildWide(widened(QXSHRED_PATH), args, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.said.empty()) {
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    for (const std::wstring& file : c.files) {
        const std::optional<std::string> content = contentOf(folder + L"\\" + file);
        bool gone = false;
        for (const std::wstring& shredded : c.shredded) gone = gone || shredded == file;
        if (gone)
            EXPECT_FALSE(content) << utf8(file) << " was not shredded";
        else
            EXPECT_EQ(content.value_or("(gone)"), utf8(file)) << utf8(file) << " was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QxshredWindowsNames,
    ::testing::Values(
        // Best fit would make the full-width letter a plain "r"; UTF-8 holds it as it is.
        NameCase{"FullWidthLookAlike",
                 {L"report.txt",
                  L"\xFF52"
                  L"eport.txt"},
                 {L"-n", L"1",
                  L"@\xFF52"
                  L"eport.txt"},
                 L"",
                 false,
                 0,
                 {L"\xFF52"
                  L"eport.txt"},
                 ""},
        NameCase{"FullWidthDigitIsNoPassCount",
                 {L"report.txt"},
                 {L"-n", L"\xFF13", L"@report.txt"},
                 L"",
                 false,
                 2,
                 {},
                 "is not a pass count"},
        // No code page holds half a surrogate pair.
        NameCase{"LoneSurrogate",
                 {L"report.txt"},
                 {L"-n", L"1", L"@report\xD800.txt"},
                 L"",
                 false,
                 2,
                 {},
                 "\\uD800"},
        NameCase{"TrailingDot",
                 {L"f.txt", L"f.txt."},
                 {L"-n", L"1", L"@f.txt."},
                 L"",
                 false,
                 2,
                 {},
                 "give '\\\\?\\"},
        NameCase{"TrailingSpace",
                 {L"f.txt", L"f.txt "},
                 {L"-n", L"1", L"@f.txt "},
                 L"",
                 false,
                 2,
                 {},
                 "would open '"},
        NameCase{"FolderWithATrailingDot",
                 {L"f.txt"},
                 {L"-n", L"1", L"@.\\sub.\\..\\f.txt"},
                 L"",
                 false,
                 2,
                 {},
                 "the folder 'sub.'"},
        NameCase{"NulWithAnExtension",
                 {L"nul.txt"},
                 {L"-n", L"1", L"@nul.txt"},
                 L"",
                 false,
                 2,
                 {},
                 "for the device NUL"},
        NameCase{"SuperscriptComPort",
                 {L"com\xB9.log"},
                 {L"-n", L"1", L"@com\xB9.log"},
                 L"",
                 false,
                 2,
                 {},
                 "for the device COM"},
        NameCase{"Con", {}, {L"-n", L"1", L"CON"}, L"", false, 2, {}, "for the device CON"},
        // A device in the \\?\ form, which Win32 passes on as it is.
        NameCase{"NulDeviceVerbatim",
                 {},
                 {L"-n", L"1", L"\\\\?\\GLOBALROOT\\Device\\Null"},
                 L"",
                 false,
                 2,
                 {},
                 "not the name of a file on a drive"},
        NameCase{"Folder", {L"f.txt"}, {L"-n", L"1", L"@"}, L"", false, 2, {}, "is a folder"},
        NameCase{"PlainNamesAreShredded",
                 {L"f.txt", L"f.txt."},
                 {L"-n", L"1", L"@f.txt"},
                 L"",
                 false,
                 0,
                 {L"f.txt"},
                 ""},
        NameCase{"VerbatimTrailingDot",
                 {L"f.txt", L"f.txt."},
                 {L"-n", L"1", L"\\\\?\\@f.txt."},
                 L"",
                 false,
                 0,
                 {L"f.txt."},
                 ""},
        // cp1252 would read the UTF-8 bytes of 日本 as the name of its look-alike.
        NameCase{"Utf8ListBesideItsCp1252LookAlike",
                 {L"\x65E5\x672C.txt", L"\xE6\x2014\xA5\xE6\x153\xAC.txt"},
                 {L"-n", L"1"},
                 L"@\x65E5\x672C.txt\n",
                 false,
                 0,
                 {L"\x65E5\x672C.txt"},
                 ""},
        NameCase{"Utf16ListBesideItsCp1252LookAlike",
                 {L"\x65E5\x672C.txt", L"\xE6\x2014\xA5\xE6\x153\xAC.txt"},
                 {L"-n", L"1"},
                 L"@\x65E5\x672C.txt\n",
                 true,
                 0,
                 {L"\x65E5\x672C.txt"},
                 ""},
        NameCase{"ListEntryWithATrailingDot",
                 {L"f.txt", L"f.txt."},
                 {L"-n", L"1"},
                 L"@f.txt.\n",
                 true,
                 2,
                 {},
                 "Windows drops the dots"},
        // Wine shows a link to a file as the file it leads to; only the final path tells.
        row("FileLinkInsideAWalkedFolder",
            [](NameCase& c) {
                c.folders = {L"box"};
                c.files = {L"box\\mine.txt", L"outside.txt"};
                c.links = {{L"box/link.txt", L"../outside.txt"}};
                c.args = {L"-n", L"1", L"-r", L"@box"};
                c.status = 1;
                c.shredded = {L"box\\mine.txt"};
                c.said = "link.txt: leads to '";
            }),
        // A link to a folder is never walked into; Wine cannot open it as itself to remove it.
        row("FolderLinkInsideAWalkedFolder",
            [](NameCase& c) {
                c.folders = {L"box", L"outdir"};
                c.files = {L"box\\mine.txt", L"outdir\\inner.txt"};
                c.links = {{L"box/dirlink", L"../outdir"}};
                c.args = {L"-n", L"1", L"-r", L"@box"};
                c.status = 1;
                c.shredded = {L"box\\mine.txt"};
                c.said = "dirlink: the link is not removed";
            }),
        row("NamedFileLink",
            [](NameCase& c) {
                c.files = {L"outside.txt"};
                c.links = {{L"link.txt", L"outside.txt"}};
                c.args = {L"-n", L"1", L"@link.txt"};
                c.status = 1;
                c.said = "link.txt: leads to '";
            }),
        // Each is shredded under its \\?\ name, as exactly that file.
        row("ReservedNamesInsideAWalkedFolder",
            [](NameCase& c) {
                c.folders = {L"box"};
                c.files = {L"box\\aux.txt",  L"box\\con", L"box\\dot.", L"box\\sp ",
                           L"box\\mine.txt", L"dot",      L"sp"};
                c.args = {L"-n", L"1", L"-r", L"@box"};
                c.status = 0;
                c.shredded = {L"box\\aux.txt", L"box\\con", L"box\\dot.", L"box\\sp ",
                              L"box\\mine.txt"};
            }),
        // Below a folder whose name ends in a dot, every part is kept as it is.
        row("FolderWithATrailingDotInsideAWalkedFolder",
            [](NameCase& c) {
                c.folders = {L"box", L"box\\sub."};
                c.files = {L"box\\sub.\\f.txt", L"box\\f.txt"};
                c.args = {L"-n", L"1", L"-r", L"@box"};
                c.status = 0;
                c.shredded = {L"box\\sub.\\f.txt", L"box\\f.txt"};
            }),
        // Drive-relative: the name is wiped in the working folder of C:.
        row("DriveRelative",
            [](NameCase& c) {
                c.files = {L"f7.txt", L"other.txt"};
                c.args = {L"-n", L"1", L"C:f7.txt"};
                c.inFolder = true;
                c.status = 0;
                c.shredded = {L"f7.txt"};
            }),
        // The certificate would replace c2.html.
        row("OutputWithATrailingDot",
            [](NameCase& c) {
                c.files = {L"r.json", L"c2.html"};
                c.args = {L"--certificate", L"@r.json", L"--output", L"@c2.html."};
                c.status = 2;
                c.said = "c2.html.: Windows drops the dots";
            }),
        row("OutputNamedAsADevice",
            [](NameCase& c) {
                c.files = {L"r.json"};
                c.args = {L"--certificate", L"@r.json", L"--output", L"@nul.html"};
                c.status = 2;
                c.said = "nul.html: Windows takes 'nul.html' for the device NUL";
            }),
        row("OverMaxPath",
            [](NameCase& c) {
                const std::wstring name = std::wstring(240, L'a') + L".txt";
                c.files = {name};
                c.args = {L"-n", L"1", L"@" + name};
                c.status = 2;
                c.said = "(MAX_PATH)";
            })),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The \\?\ name is the one the journal keeps and --resume finishes, beside a file of the name
// Win32 would have made of it.
TEST(QxshredWindowsJournal, AVerbatimNameIsResumedAsItself) {
    const Folder dir({L"b.txt.", L"b.txt"});
    const std::wstring& folder = dir.path;
    writeFile(folder + L"\\b.txt.", "dotted");
    writeFile(folder + L"\\b.txt", "bystander");
    const std::wstring journal = folder + L"\\journal";
    qxtest::ChildOptions options;
    options.env = {{"ZOR_TRACE_LEVEL", "0"}, {"ZOR_LOG_FILE", std::nullopt}};
    const std::wstring name = L"\\\\?\\" + folder + L"\\b.txt.";
    qxtest::ChildResult r = qxtest::runChildWide(
        widened(QXSHRED_PATH), {L"-n", L"3", L"--phase", L"first", L"--journal", journal, name},
        options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<std::string> kept = contentOf(journal);
    ASSERT_TRUE(kept);
    // In JSON every backslash is doubled.
    std::string escaped;
    for (char ch : utf8(name)) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_NE(kept->find("\"" + escaped + "\""), std::string::npos) << *kept;
    EXPECT_EQ(contentOf(folder + L"\\b.txt").value_or(""), "bystander");

    r = qxtest::runChildWide(widened(QXSHRED_PATH), {L"--resume", journal}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contentOf(folder + L"\\b.txt.")) << "the dotted file was not finished";
    EXPECT_EQ(contentOf(folder + L"\\b.txt").value_or("(gone)"), "bystander");
}

// A list whose names a NUL would cut names other files: "important" for "important\0.bak", and
// "C" (in the working folder) for the first letter of a UTF-16 list read without its mark.
TEST(QxshredWindowsLists, AListThatWouldCutANameAtANulIsRefusedWhole) {
    const Folder dir({L"important", L"C", L"named", L"list"});
    const std::wstring& folder = dir.path;
    for (const wchar_t* file : {L"important", L"C", L"named"})
        writeFile(folder + L"\\" + file, utf8(file));
    const std::wstring cut =
        folder + L"\\named\r\n" + folder + L"\\important" + std::wstring(1, L'\0') + L".bak\r\n";
    const std::wstring plain = folder + L"\\named\r\n";
    const struct {
        const char* name;
        const wchar_t* option;
        std::string bytes;
    } lists[] = {
        {"Utf8WithANul", L"--files-from", utf8(cut)},
        {"Utf16WithItsMarkAndANul", L"--files-from", utf16le(cut)},
        {"Utf16WithoutItsMark", L"--files-from", utf16le(plain).substr(2)},
        {"Utf16WithoutItsMarkEndedByNuls", L"--files0-from",
         utf16le(folder + L"\\named" + std::wstring(1, L'\0')).substr(2)},
    };
    qxtest::ChildOptions options;
    options.env = {{"ZOR_TRACE_LEVEL", "0"}, {"ZOR_LOG_FILE", std::nullopt}};
    options.folder = utf8(folder);
    for (const auto& list : lists) {
        writeFile(folder + L"\\list", list.bytes);
        const qxtest::ChildResult r = qxtest::runChildWide(
            widened(QXSHRED_PATH), {L"-n", L"1", list.option, folder + L"\\list"}, options);
        EXPECT_EQ(r.status, 2) << list.name << ": " << r.err;
    }
    for (const wchar_t* file : {L"important", L"C", L"named"})
        EXPECT_EQ(contentOf(folder + L"\\" + file).value_or("(gone)"), utf8(file));
}

}  // namespace

namespace {

// The estimate of --dry-run comes from a write-through probe in the file's folder, which leaves
// nothing behind.
TEST(QxshredWindowsDryRun, ProbesTheFolderAndLeavesNothing) {
    const Folder dir({L"f.txt"});
    writeFile(dir.path + L"\\f.txt", "content");
    qxtest::ChildOptions options;
    options.env = {{"ZOR_TRACE_LEVEL", "0"}, {"ZOR_LOG_FILE", std::nullopt}};
    const qxtest::ChildResult r = qxtest::runChildWide(
        widened(QXSHRED_PATH), {L"--dry-run", L"-n", L"3", dir.path + L"\\f.txt"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("; about "), std::string::npos) << r.out;
    EXPECT_EQ(contentOf(dir.path + L"\\f.txt").value_or(""), "content");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir.path + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names;
    do {
        if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(names, std::vector<std::wstring>{L"f.txt"});
}

}  // namespace
