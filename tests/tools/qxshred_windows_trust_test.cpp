// What qxshred.exe trusts, run under Wine as on Windows: the private key is made with a DACL of
// the user's alone, and a key, a journal or a journal's folder whose DACL lets others in (set here
// with SetSecurityInfo) is refused before anything is written; a "J.lock" that is there already
// is left as it is. Wine keeps one Unix user behind every account and derives a DACL from the
// file's mode: what it reads back is what it keeps of the DACL set, and an owner of another
// account cannot be set, which the Linux tests cover.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which they need.
#include <aclapi.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace {

qxtest::ChildResult runQxshred(const std::vector<std::string>& args) {
    qxtest::ChildOptions options;
    options.env = {{"ZOR_TRACE_LEVEL", "0"}, {"ZOR_LOG_FILE", std::nullopt}};
    return qxtest::runChild(QXSHRED_PATH, args, options);
}

std::vector<unsigned char> userSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<unsigned char> data(512);
    DWORD size = 0;
    EXPECT_TRUE(
        GetTokenInformation(token, TokenUser, data.data(), static_cast<DWORD>(data.size()), &size));
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

HANDLE openForSecurity(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Gives `path` a DACL of its own: the user, and Everyone with `everyone`.
void letEveryone(const std::string& path, DWORD everyone) {
    std::vector<unsigned char> user = userSid();
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyoneSid = nullptr;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyoneSid));
    std::vector<unsigned char> acl(512);
    PACL list = reinterpret_cast<PACL>(acl.data());
    ASSERT_TRUE(InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user.data()));
    ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, everyone, everyoneSid));
    FreeSid(everyoneSid);
    HANDLE handle = openForSecurity(path, READ_CONTROL | WRITE_DAC);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
    const DWORD code = SetSecurityInfo(
        handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, list, nullptr);
    CloseHandle(handle);
    ASSERT_EQ(code, static_cast<DWORD>(ERROR_SUCCESS)) << path;
}

// The accounts that the DACL of `path` lets in beside the user and the system, as SID texts.
std::vector<std::string> othersLetIn(const std::string& path) {
    HANDLE handle = openForSecurity(path, READ_CONTROL);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(handle);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_SUCCESS)) << path;
    if (code != ERROR_SUCCESS) return {"(unread)"};
    if (dacl == nullptr) return {"(no DACL: everyone)"};
    std::vector<unsigned char> user = userSid();
    std::vector<std::string> others;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) ||
            header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
        if (EqualSid(sid, user.data()) || IsWellKnownSid(sid, WinLocalSystemSid)) continue;
        others.push_back(std::to_string(i) + ": another account");
    }
    LocalFree(descriptor);
    return others;
}

void writeText(const std::string& path, const std::string& text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string textOf(const std::string& path) {
    const std::vector<unsigned char> bytes = qxtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(QxshredWindowsTrust, KeygenMakesThePrivateKeyForTheUserAlone) {
    qxtest::TempDir dir;
    const std::string key = dir.file("k");
    qxtest::ChildResult r = runQxshred({"--keygen", key});
    ASSERT_EQ(r.status, 0) << r.err;
    // Made with the DACL, not with what the folder passes on (Everyone may read here).
    EXPECT_EQ(othersLetIn(key), std::vector<std::string>{});
    EXPECT_FALSE(othersLetIn(key + ".pub").empty()) << "the folder lets nobody else read";
    const std::string file = qxtest::makeFile(dir.file("f"), 1000);
    r = runQxshred({"--report", dir.file("r"), "--sign-key", key, "-n", "1", file});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Each row opens one door to Everyone and runs qxshred through it.
TEST(QxshredWindowsTrust, AKeyJournalOrFolderOthersMayChangeIsRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* name;
        const char* opened;  // "key", "journal" or "folder" (the journal's)
        DWORD everyone;      // what Everyone is let do there
        int status;
        const char* told;  // "" for a run that goes ahead
    } cases[] = {
        {"KeyEveryoneMayRead", "key", FILE_GENERIC_READ, 2,
         "lets Everyone read or change it; a private key is used only when it is its owner's "
         "alone: icacls "},
        {"KeyEveryoneMayWrite", "key", FILE_WRITE_DATA, 2, "lets Everyone read or change it"},
        {"JournalEveryoneMayWrite", "journal", FILE_GENERIC_WRITE, 1,
         "lets Everyone change it; only a journal of the user's own that nobody else can change "
         "is used"},
        {"JournalEveryoneMayRead", "journal", FILE_GENERIC_READ, 0, ""},
        {"FolderEveryoneMayAddFiles", "folder", FILE_GENERIC_READ | FILE_ADD_FILE, 1,
         "lets Everyone add or remove entries in it, who could replace it"},
        {"FolderEveryoneMayList", "folder", FILE_GENERIC_READ | FILE_TRAVERSE, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::TempDir dir;
        const std::string key = dir.file("k");
        const std::string journal = dir.file("J");
        ASSERT_EQ(runQxshred({"--keygen", key}).status, 0);
        const std::string done = qxtest::makeFile(dir.file("done"), 1000);
        ASSERT_EQ(runQxshred({"--phase", "first", "--journal", journal, "-n", "2", done}).status,
                  0);
        const std::string opened = c.opened;
        letEveryone(opened == "key" ? key : opened == "journal" ? journal : dir.path(), c.everyone);
        const std::string file = qxtest::makeFile(dir.file("f"), 1000, 0x33);
        const std::string report = dir.file("r");
        const qxtest::ChildResult r =
            opened == "key" ? runQxshred({"--report", report, "--sign-key", key, "-n", "1", file})
                            : runQxshred({"--resume", journal});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) continue;
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_TRUE(contains(r.err, "; no file was touched")) << r.err;
        EXPECT_EQ(qxtest::readFile(file), std::vector<unsigned char>(1000, 0x33));
        EXPECT_TRUE(qxtest::fileExists(done)) << "the journal's file was resumed";
        EXPECT_FALSE(qxtest::fileExists(report));
    }
}

// The lock beside the journal is made anew: a file of that name is someone's, and stays.
TEST(QxshredWindowsTrust, ALockFileThatIsThereIsRefusedAndKept) {
    qxtest::TempDir dir;
    const std::string journal = dir.file("J");
    const std::string lock = journal + ".lock";
    writeText(lock, "my notes\n");
    const std::string file = qxtest::makeFile(dir.file("f"), 1000, 0x33);
    qxtest::ChildResult r = runQxshred({"--phase", "first", "--journal", journal, "-n", "2", file});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, lock + " is there already, and is never removed")) << r.err;
    EXPECT_EQ(textOf(lock), "my notes\n");
    EXPECT_EQ(qxtest::readFile(file), std::vector<unsigned char>(1000, 0x33));
    EXPECT_FALSE(qxtest::fileExists(journal));

    ASSERT_TRUE(DeleteFileA(lock.c_str()));
    r = runQxshred({"--phase", "first", "--journal", journal, "-n", "2", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(qxtest::fileExists(journal));
    EXPECT_FALSE(qxtest::fileExists(lock)) << "the run's own lock is gone with it";
}

}  // namespace
