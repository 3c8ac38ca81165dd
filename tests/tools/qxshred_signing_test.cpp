// qxshred's keys and signed receipts, run as a child process: --keygen never overwrites and keeps
// the private key to its owner, a run signed with --sign-key checks with its public key and fails
// with another, and a key that cannot be read stops the run before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "durable_file.h"
#include "qxshred_run_fixture.h"

namespace qxshred_run {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(QxshredRecords, KeygenMakesAPrivateKeyForItsOwnerAndNeverOverwritesOne) {
    const std::string key = dir.file("k");
    Outcome r = run({"--keygen", key});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(key), 0600u);
    // The public half is for anyone to read, as far as the umask lets it be.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(modeOf(key + ".pub"), 0644u & ~mask);
    const std::string pub = readText(key + ".pub");
    EXPECT_EQ(pub.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pub;
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_TRUE(contains(r.out[0], "fingerprint ")) << r.out[0];

    const std::string before = readText(key);
    r = run({"--keygen", key});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "exists already, and is never overwritten")) << r.err;
    EXPECT_EQ(readText(key), before);
    EXPECT_EQ(readText(key + ".pub"), pub);

    // A public key in the way: no half pair is left behind.
    const std::string other = dir.file("other");
    { std::ofstream(other + ".pub") << "mine\n"; }
    r = run({"--keygen", other});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(qxtest::fileExists(other));
    EXPECT_EQ(readText(other + ".pub"), "mine\n");

    EXPECT_EQ(run({"--keygen", dir.file("x"), "--verify"}).status, 2);
}

// The names made in `folder` while `inotify` watched it.
std::vector<std::string> namesMade(int inotify) {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(inotify, buffer, sizeof buffer);
        if (got <= 0) return names;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) names.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A key pair that cannot be made whole leaves nothing: KEY.pub in the way stops --keygen before
// anything is written, and a private key cut short is overwritten before its name goes.
TEST_F(QxshredRecords, KeygenThatCannotMakeThePairLeavesNoPrivateKey) {
    const struct {
        const char* name;
        const char* publicThere;   // a file "k.pub" of this text, or "->X" a link to X; "" none
        const char* privateThere;  // a file "k" of this text; "" none
        long sizeLimit;            // the file size limit in bytes; 0 for none
        const char* told;
        std::vector<std::string> made;  // every name the run may make in the folder
    } cases[] = {
        {"PublicKeyInTheWay",
         "mine\n",
         "",
         0,
         "k.pub: exists already, and is never overwritten",
         {}},
        {"PublicNameALinkToNothing",
         "->elsewhere",
         "",
         0,
         "k.pub: exists already, and is never overwritten",
         {}},
        {"PrivateKeyInTheWay",
         "",
         "old\n",
         0,
         "k: exists already, and is never overwritten",
         {"k.pub"}},
        // The public half (113 bytes) fits, the private one (121) is cut.
        {"PrivateKeyCutShort", "", "", 117, "k: cannot be written: File too large", {"k.pub", "k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string key = folder + "/k";
        const std::string publicText = c.publicThere;
        if (publicText.rfind("->", 0) == 0)
            ASSERT_EQ(symlink(publicText.substr(2).c_str(), (key + ".pub").c_str()), 0);
        else if (!publicText.empty())
            std::ofstream(key + ".pub") << publicText;
        if (*c.privateThere != '\0') std::ofstream(key) << c.privateThere;
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);

        std::vector<std::string> args = {"--keygen", key};
        std::string program = QXSHRED_PATH;
        if (c.sizeLimit > 0) {
            // SIGXFSZ ignored, so that the write fails with EFBIG as on a full disk.
            args.insert(args.begin(),
                        {"-c",
                         "import os, resource, signal, sys; "
                         "signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
                         "resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[1]),) * 2); "
                         "os.execv(sys.argv[2], sys.argv[2:])",
                         std::to_string(c.sizeLimit), QXSHRED_PATH});
            program = QX_PYTHON3;
        }
        const qxtest::ChildResult r = qxtest::runChild(program, args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, std::string(c.told) + "; no key was made")) << r.err;
        for (const std::string& name : namesMade(watch))
            EXPECT_NE(std::find(c.made.begin(), c.made.end(), name), c.made.end()) << name;
        close(watch);
        if (*c.privateThere != '\0')
            EXPECT_EQ(readText(key), c.privateThere);
        else
            EXPECT_FALSE(qxtest::fileExists(key));
        struct stat info {};
        if (publicText.empty())
            EXPECT_NE(lstat((key + ".pub").c_str(), &info), 0) << "k.pub is left";
        else if (publicText.rfind("->", 0) == 0)
            EXPECT_EQ(lstat((key + ".pub").c_str(), &info), 0) << "the link is removed";
        else
            EXPECT_EQ(readText(key + ".pub"), publicText);
        EXPECT_FALSE(qxtest::fileExists(folder + "/elsewhere"));
    }
}

// What must go is overwritten first: another name of the file shows zeros where it was.
TEST(KeyFiles, AFileOverwrittenAndRemovedLeavesZerosUnderItsOtherName) {
    qxtest::TempDir dir;
    const std::string secret = qxtest::makeFile(dir.file("secret"), 500, 0x5A);
    const std::string other = dir.file("other");
    ASSERT_EQ(link(secret.c_str(), other.c_str()), 0);
    const int fd = open(secret.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_TRUE(qxshred::overwriteAndRemove(fd, secret, error)) << error;
    EXPECT_FALSE(qxtest::fileExists(secret));
    EXPECT_EQ(qxtest::readFile(other), Bytes(500, 0));
}

TEST_F(QxshredRecords, ASignedReceiptChecksWithItsKeyOnlyAndEachRunIsSigned) {
    const std::string key = dir.file("k");
    const std::string wrong = dir.file("wrong");
    ASSERT_EQ(run({"--keygen", key}).status, 0);
    ASSERT_EQ(run({"--keygen", wrong}).status, 0);
    const std::string a = qxtest::makeFile(dir.file("a"), 5000);
    const std::string b = qxtest::makeFile(dir.file("b"), 3000);
    ASSERT_EQ(run({"--report", receipt, "--sign-key", key, "-n", "2", a}).status, 0);
    ASSERT_EQ(run({"--report", receipt, "--sign-key", key, "-n", "3", b}).status, 0);

    const std::vector<json> events = readReceipt(receipt);
    const std::vector<json> signatures = eventsOf(events, "signature");
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_EQ(events.back()["event"], "signature");
    // Each run a chain of its own, from a run id of its own.
    std::vector<std::string> runs;
    for (const json& event : events)
        if (event.contains("run")) runs.push_back(event["run"]);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0], runs[1]);

    Outcome r = run({"--check-report", "--key", key + ".pub", receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"--check-report", "--key", wrong + ".pub", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "signed by another key")) << r.err;
    // The private key is not what --key takes.
    r = run({"--check-report", "--key", key, receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "is a private key: give the public one")) << r.err;

    // An unsigned run appended: its lines are covered by no signature.
    const std::string c = qxtest::makeFile(dir.file("c"), 100);
    ASSERT_EQ(run({"--report", receipt, "-n", "1", c}).status, 0);
    EXPECT_EQ(run({"--check-report", receipt}).status, 0);
    r = run({"--check-report", "--key", key + ".pub", receipt});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err,
                         "are not covered by a valid signature of the key given (the run "
                         "is not signed)"))
        << r.err;
}

TEST_F(QxshredRecords, AKeyThatCannotSignStopsTheRunBeforeAnythingIsWritten) {
    const std::string file = qxtest::makeFile(dir.file("f"), 1000);
    const std::string key = dir.file("k");
    ASSERT_EQ(run({"--keygen", key}).status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* told;
    } cases[] = {
        {{"--report", receipt, "--sign-key", dir.file("none"), file}, 2, "cannot be opened"},
        {{"--report", receipt, "--sign-key", key + ".pub", file},
         2,
         "is a public key: give the private one"},
        {{"--sign-key", key, file}, 2, "--sign-key signs a receipt: give --report too"},
        {{"--key", key + ".pub", file}, 2, "--key goes with --check-report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_TRUE(qxtest::fileExists(file));
        EXPECT_FALSE(qxtest::fileExists(receipt));
    }
}

// A private key that others can read or change signs for them too: it is refused before anything
// is written, with how to make it the owner's alone; one reached through another user's link is
// not followed.
TEST_F(QxshredRecords, AKeyOthersCanReachIsRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;      // of the key; 0 for the user's own
        bool linked;      // given as a symbolic link to the key, of the key's owner
        uid_t linkOwner;  // of that link; 0 for the user's own
        int status;
        const char* told;  // "" for a run that signs
    } cases[] = {
        {"OwnersAlone", 0600, 0, false, 0, 0, ""},
        {"ReadOnlyForItsOwner", 0400, 0, false, 0, 0, ""},
        {"OthersMayRead", 0644, 0, false, 0, 2,
         "may be read or written by other users (mode 0644); a private key is used only when it "
         "is its owner's alone: chmod 600 "},
        {"GroupMayRead", 0640, 0, false, 0, 2, "(mode 0640)"},
        {"OthersMayWrite", 0602, 0, false, 0, 2, "(mode 0602)"},
        {"AnotherUsers", 0600, 4321, false, 0, 2,
         "belongs to another user (uid 4321); a private key is used only when it is its owner's "
         "alone: use a key of your own"},
        {"ThroughALinkOfTheUsers", 0600, 0, true, 0, 0, ""},
        {"ThroughALinkOfAnotherUser", 0600, 0, true, 4321, 2,
         "is a symbolic link of another user's (uid 4321), which is not followed"},
        {"ThroughALinkToAKeyOthersMayRead", 0604, 0, true, 0, 2, "(mode 0604)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.owner != 0 || c.linkOwner != 0) && geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.name << ": only root gives a file to another user\n";
            continue;
        }
        const std::string folder = dir.file(c.name);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string key = folder + "/k";
        ASSERT_EQ(run({"--keygen", key}).status, 0);
        ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(chown(key.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        std::string given = key;
        if (c.linked) {
            given = folder + "/link";
            ASSERT_EQ(symlink(key.c_str(), given.c_str()), 0);
            if (c.linkOwner != 0) {
                ASSERT_EQ(lchown(given.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
            }
        }
        const std::string file = qxtest::makeFile(folder + "/f", 1000, 0x33);
        const std::string report = folder + "/r";
        const Outcome r = run({"--report", report, "--sign-key", given, "-n", "1", file});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(eventsOf(readReceipt(report), "signature").size(), 1u);
            continue;
        }
        EXPECT_TRUE(contains(r.err, "--sign-key: " + given + ": ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.told)) << r.err;
        EXPECT_TRUE(contains(r.err, "; no file was touched")) << r.err;
        EXPECT_EQ(qxtest::readFile(file), Bytes(1000, 0x33));
        EXPECT_FALSE(qxtest::fileExists(report));
        // Refused, not changed: the key keeps its mode.
        EXPECT_EQ(modeOf(key), c.mode);
    }
}

// The shell lines docs/receipts.md gives for checking a signature without qxshred, as they stand
// there.
std::string pageRecipe() {
    const std::string page = readText(QX_RECEIPTS_PAGE);
    const std::size_t said = page.find("A run's signature checks without qxshred.");
    const std::size_t begin = said == std::string::npos ? said : page.find("```sh\n", said);
    const std::size_t end = begin == std::string::npos ? begin : page.find("```\n", begin + 6);
    return end == std::string::npos ? "" : page.substr(begin + 6, end - begin - 6);
}

// A key made by openssl signs, its public half made by openssl checks, and openssl itself checks
// the signature by the page's recipe: no step needs qxshred but the signing. A changed summary
// fails the recipe.
TEST_F(QxshredRecords, AKeyMadeByOpensslSignsAndOpensslChecksTheReceipt) {
    const std::string openssl = "/usr/bin/openssl";
    if (access(openssl.c_str(), X_OK) != 0 || access("/usr/bin/xxd", X_OK) != 0)
        GTEST_SKIP() << "openssl or xxd is not installed";
    const std::string recipe = pageRecipe();
    ASSERT_NE(recipe.find("openssl pkeyutl -verify"), std::string::npos) << recipe;

    const std::string key = dir.file("k.pem");
    const std::string pub = dir.file("k.pub");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"genpkey", "-algorithm", "ed25519", "-out", key},
          std::vector<std::string>{"pkey", "-in", key, "-pubout", "-out", pub}}) {
        const qxtest::ChildResult r = qxtest::runChild(openssl, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    const std::string file = qxtest::makeFile(dir.file("f"), 3000);
    Outcome r = run({"--report", receipt, "--sign-key", key, "-n", "2", file});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"--check-report", "--key", pub, receipt});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_TRUE(contains(r.out[r.out.size() - 2], "signature verified with the key "))
        << r.out[r.out.size() - 2];

    // The recipe run by the shell in a folder of its own, on the receipt and key given.
    auto recipeSays = [&](const std::string& receiptText) {
        const std::string folder = dir.file("recipe");
        (void)mkdir(folder.c_str(), 0700);
        {
            std::ofstream(folder + "/RECEIPT.jsonl", std::ios::binary) << receiptText;
            std::ofstream(folder + "/KEY.pub", std::ios::binary) << readText(pub);
            std::ofstream(folder + "/recipe.sh") << "set -e\n" << recipe;
        }
        const qxtest::ChildResult shell =
            qxtest::runChild("/bin/bash", {"-c", "cd '" + folder + "' && bash recipe.sh"});
        return std::make_pair(shell.status, shell.out + shell.err);
    };
    const std::string text = readText(receipt);
    const auto good = recipeSays(text);
    EXPECT_EQ(good.first, 0) << good.second;
    EXPECT_TRUE(contains(good.second, "Signature Verified Successfully")) << good.second;

    // One byte of the summary changed: the head differs, and openssl says so.
    std::string changed = text;
    const std::size_t host = changed.find("\"host\":\"");
    ASSERT_NE(host, std::string::npos);
    changed.insert(host + 8, "x");
    const auto bad = recipeSays(changed);
    EXPECT_NE(bad.first, 0) << bad.second;
    EXPECT_FALSE(contains(bad.second, "Signature Verified Successfully")) << bad.second;
}

}  // namespace
}  // namespace qxshred_run
