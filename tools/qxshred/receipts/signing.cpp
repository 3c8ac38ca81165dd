#include "signing.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "console.h"
#include "durable_file.h"
#include "exit_status.h"
#include "os.h"

namespace qxshred {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// Keys of earlier versions, still read.
const char kPrivateTag[] = "qxshred-ed25519-private";
const char kPublicTag[] = "qxshred-ed25519-public";
// PEM as other tools write Ed25519 keys: PKCS#8 and SubjectPublicKeyInfo with the algorithm
// id 1.3.101.112, each DER encoding a fixed prefix and then the 32 bytes.
const char kPrivatePemBegin[] = "-----BEGIN PRIVATE KEY-----";
const char kPrivatePemEnd[] = "-----END PRIVATE KEY-----";
const char kPublicPemBegin[] = "-----BEGIN PUBLIC KEY-----";
const char kPublicPemEnd[] = "-----END PUBLIC KEY-----";
const std::string kPrivateDerPrefix(
    "\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
const std::string kPublicDerPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) value |= static_cast<unsigned char>(bytes[i + 2]);
        text += kBase64[(value >> 18) & 63];
        text += kBase64[(value >> 12) & 63];
        text += left > 1 ? kBase64[(value >> 6) & 63] : '=';
        text += left > 2 ? kBase64[value & 63] : '=';
    }
    return text;
}

// Base64 with its line ends; nullopt for anything else.
std::optional<std::string> fromBase64(const std::string& text) {
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const char* at = c ? std::strchr(kBase64, c) : nullptr;
        if (!at || padded) return std::nullopt;
        value = (value << 6) | static_cast<unsigned>(at - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return bytes;
}

// The DER bytes between `begin` and `end` of a PEM text, when the text is that and nothing else
// (blank space around it aside); nullopt otherwise.
std::optional<std::string> pemBody(const std::string& text, const char* begin, const char* end) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text.compare(first, std::strlen(begin), begin) != 0)
        return std::nullopt;
    first += std::strlen(begin);
    const std::size_t last = text.find(end, first);
    if (last == std::string::npos ||
        text.find_first_not_of(" \t\r\n", last + std::strlen(end)) != std::string::npos)
        return std::nullopt;
    return fromBase64(text.substr(first, last - first));
}

// The 32 bytes after `prefix` in `der`, when it is exactly that; "" otherwise.
std::string derKey(const std::optional<std::string>& der, const std::string& prefix) {
    if (!der || der->size() != prefix.size() + kKeyBytes || der->compare(0, prefix.size(), prefix))
        return "";
    return der->substr(prefix.size());
}

// libgcrypt's own messages: its notes (on Windows, how to feed its entropy gatherer) are not the
// user's business; anything worse is said on standard error.
__attribute__((format(printf, 3, 0))) void logMessage(void*, int level, const char* format,
                                                      va_list arguments) {
    if (level < GCRY_LOG_ERROR) return;
    // Standard error is where the run says what fails; a lost line there has nowhere else to go.
    (void)std::fputs("qxshred: libgcrypt: ", stderr);
    (void)std::vfprintf(stderr, format, arguments);
}

// libgcrypt must be set up once before its first use; any thread may come first.
void ready() {
    static const bool done = [] {
        gcry_set_log_handler(&logMessage, nullptr);
        (void)gcry_check_version(nullptr);
        // Keys live in ordinary memory: a secure pool needs privileges a user may not have,
        // and the seed is in the key file anyway.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)done;
}

struct SexpFree {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

// The value of the token `name` in `sexp` (e.g. "r" of a signature), padded on the left to
// `size` bytes; "" when there is none or it is longer.
std::string tokenBytes(gcry_sexp_t sexp, const char* name, std::size_t size) {
    const Sexp token(gcry_sexp_find_token(sexp, name, 0));
    if (!token) return "";
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(token.get(), 1, &length);
    if (!data || length > size) return "";
    return std::string(size - length, '\0') + std::string(data, length);
}

Sexp eddsaData(const std::string& message) {
    gcry_sexp_t data = nullptr;
    if (gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0)
        return nullptr;
    return Sexp(data);
}

std::optional<std::string> readKeyFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be opened";
        return std::nullopt;
    }
    std::string text(4096, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = "cannot be read";
        return std::nullopt;
    }
    return text;
}

// The private key's text read from `fd`; nullopt with the reason in `error`.
std::optional<std::string> readOpenKey(int fd, std::string& error) {
    std::string text;
    char buffer[4096];
    // A key is 154 bytes: anything much longer is no key, and is not read to its end.
    while (text.size() <= sizeof buffer) {
        const long got = os::readSome(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// A key file made anew, for `readers`; -1 with the reason in `error`.
int createKeyFile(const std::string& path, os::Readers readers, std::string& error) {
    const int fd = os::createNew(path, readers);
    if (fd < 0)
        error = errno == EEXIST ? "exists already, and is never overwritten" : std::strerror(errno);
    return fd;
}

// `text` written whole to `fd` and synced; false with the reason in `error`.
bool writeKeyFile(int fd, const std::string& text, std::string& error) {
    if (writeWhole(fd, text) && os::syncFile(fd) == 0) return true;
    error = std::string("cannot be written: ") + std::strerror(errno);
    return false;
}

}  // namespace

std::string toHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string sha256Hex(const std::string& data) {
    ready();
    std::string digest(32, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, &digest[0], data.data(), data.size());
    return toHex(digest);
}

std::string newRunId() {
    // The system's random source: an id must not repeat, but it is no secret, and a run without a
    // key need not start libgcrypt's generator (which on Windows first polls the whole system).
    std::random_device source;
    std::string id;
    while (id.size() < 16) {
        const unsigned value = source();
        for (int i = 0; i < 4 && id.size() < 16; ++i)
            id += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return toHex(id);
}

std::string signedMessage(const std::string& chainHead) {
    return "qxshred receipt chain head " + chainHead;
}

bool PublicKey::verifies(const std::string& message, const std::string& signature) const {
    ready();
    if (bytes.size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
    gcry_sexp_t key = nullptr;
    gcry_sexp_t sig = nullptr;
    if (gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(bytes.size()), bytes.data()) != 0)
        return false;
    const Sexp keyHeld(key);
    if (gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                        signature.data() + 32) != 0)
        return false;
    const Sexp sigHeld(sig);
    const Sexp data = eddsaData(message);
    return data && gcry_pk_verify(sig, data.get(), key) == 0;
}

std::string PrivateKey::sign(const std::string& message) const {
    ready();
    if (seed.size() != kKeyBytes) return "";
    gcry_sexp_t key = nullptr;
    if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                        static_cast<int>(seed.size()), seed.data()) != 0)
        return "";
    const Sexp keyHeld(key);
    const Sexp data = eddsaData(message);
    gcry_sexp_t sig = nullptr;
    if (!data || gcry_pk_sign(&sig, data.get(), key) != 0) return "";
    const Sexp sigHeld(sig);
    const std::string r = tokenBytes(sig, "r", 32);
    const std::string s = tokenBytes(sig, "s", 32);
    return r.empty() || s.empty() ? "" : r + s;
}

// The Ed25519 public key of `seed`, "" when libgcrypt cannot tell it.
std::string publicKeyOf(const std::string& seed) {
    ready();
    gcry_sexp_t key = nullptr;
    if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                        static_cast<int>(seed.size()), seed.data()) != 0)
        return "";
    const Sexp keyHeld(key);
    gcry_ctx_t context = nullptr;
    if (gcry_mpi_ec_new(&context, key, nullptr) != 0) return "";
    std::string bytes;
    if (gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", context, 1)) {
        unsigned int bits = 0;
        if (const void* data = gcry_mpi_get_opaque(q, &bits))
            bytes.assign(static_cast<const char*>(data), (bits + 7) / 8);
        gcry_mpi_release(q);
    }
    gcry_ctx_release(context);
    return bytes.size() == kKeyBytes ? bytes : "";
}

std::optional<PrivateKey> generateKey(std::string& error) {
    ready();
    gcry_sexp_t params = nullptr;
    gcry_sexp_t pair = nullptr;
    if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0) {
        error = "libgcrypt cannot describe an Ed25519 key";
        return std::nullopt;
    }
    const Sexp paramsHeld(params);
    const gcry_error_t failed = gcry_pk_genkey(&pair, params);
    if (failed != 0) {
        error = std::string("libgcrypt made no key: ") + gcry_strerror(failed);
        return std::nullopt;
    }
    const Sexp pairHeld(pair);
    PrivateKey key;
    key.seed = tokenBytes(pair, "d", kKeyBytes);
    key.publicKey.bytes = tokenBytes(pair, "q", kKeyBytes);
    if (key.seed.empty() || key.publicKey.bytes.empty()) {
        error = "libgcrypt made a key of an unexpected form";
        return std::nullopt;
    }
    return key;
}

std::string privateKeyText(const PrivateKey& key) {
    return std::string(kPrivatePemBegin) + "\n" + base64(kPrivateDerPrefix + key.seed) + "\n" +
           kPrivatePemEnd + "\n";
}

std::string publicKeyText(const PublicKey& key) {
    return std::string(kPublicPemBegin) + "\n" + base64(kPublicDerPrefix + key.bytes) + "\n" +
           kPublicPemEnd + "\n";
}

std::optional<PrivateKey> parsePrivateKey(const std::string& text, std::string& error) {
    if (text.find(kPrivatePemBegin) != std::string::npos) {
        PrivateKey key;
        key.seed = derKey(pemBody(text, kPrivatePemBegin, kPrivatePemEnd), kPrivateDerPrefix);
        if (key.seed.empty()) {
            error = "is not an Ed25519 private key in PEM (PKCS#8)";
            return std::nullopt;
        }
        key.publicKey.bytes = publicKeyOf(key.seed);
        if (key.publicKey.bytes.empty()) {
            error = "holds a key that libgcrypt cannot use";
            return std::nullopt;
        }
        return key;
    }
    const std::string head = std::string(kPrivateTag) + "\n";
    const std::size_t hexLength = 2 * kKeyBytes;
    if (text.size() != head.size() + 2 * (hexLength + 1) ||
        text.compare(0, head.size(), head) != 0 || text[head.size() + hexLength] != '\n' ||
        text.back() != '\n') {
        error = text.rfind(kPublicTag, 0) == 0 || text.find(kPublicPemBegin) != std::string::npos
                    ? "is a public key: give the private one"
                    : "is not an Ed25519 private key (PEM, or of an earlier qxshred --keygen)";
        return std::nullopt;
    }
    const auto seed = fromHex(text.substr(head.size(), hexLength));
    const auto publicBytes = fromHex(text.substr(head.size() + hexLength + 1, hexLength));
    if (!seed || !publicBytes) {
        error = "is not an Ed25519 private key (PEM, or of an earlier qxshred --keygen)";
        return std::nullopt;
    }
    PrivateKey key;
    key.seed = *seed;
    key.publicKey.bytes = *publicBytes;
    // A seed and public key that do not belong together would sign lines that no check passes.
    const std::string probe = signedMessage(sha256Hex(""));
    if (!key.publicKey.verifies(probe, key.sign(probe))) {
        error = "holds a public key that is not its private key's";
        return std::nullopt;
    }
    return key;
}

std::optional<PublicKey> parsePublicKey(const std::string& text, std::string& error) {
    if (text.find(kPublicPemBegin) != std::string::npos) {
        PublicKey key;
        key.bytes = derKey(pemBody(text, kPublicPemBegin, kPublicPemEnd), kPublicDerPrefix);
        if (key.bytes.empty()) {
            error = "is not an Ed25519 public key in PEM (SubjectPublicKeyInfo)";
            return std::nullopt;
        }
        return key;
    }
    const std::string head = std::string(kPublicTag) + " ";
    std::string rest = text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : "";
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    const auto bytes = rest.size() == 2 * kKeyBytes ? fromHex(rest) : std::nullopt;
    if (!bytes) {
        error = text.rfind(kPrivateTag, 0) == 0 || text.find(kPrivatePemBegin) != std::string::npos
                    ? "is a private key: give the public one (KEY.pub)"
                    : "is not an Ed25519 public key (PEM, or of an earlier qxshred --keygen)";
        return std::nullopt;
    }
    PublicKey key;
    key.bytes = *bytes;
    return key;
}

std::optional<PrivateKey> loadPrivateKey(const std::string& path, std::string& error) {
    const int fd = os::openOwnFile(path, error);
    if (fd < 0) {
        error = "cannot be opened: " + error;
        return std::nullopt;
    }
    // Read first, so that a file that is no key at all is told as such; then the file it was
    // read from must be the user's alone, as a key that others can read signs for them too.
    std::optional<std::string> text = readOpenKey(fd, error);
    std::optional<PrivateKey> key = text ? parsePrivateKey(*text, error) : std::nullopt;
    std::string fix;
    const std::string exposure = key ? os::exposureOf(fd, os::Kept::Secret, path, fix) : "";
    os::closeFile(fd);
    if (exposure.empty()) return key;
    error = exposure + "; a private key is used only when it is its owner's alone" +
            (fix.empty() ? std::string(": use a key of your own") : ": " + fix);
    return std::nullopt;
}

std::optional<PublicKey> loadPublicKey(const std::string& path, std::string& error) {
    const std::optional<std::string> text = readKeyFile(path, error);
    return text ? parsePublicKey(*text, error) : std::nullopt;
}

int keygenCommand(const std::string& path) {
    Console console(false);
    std::string error;
    const std::optional<PrivateKey> key = generateKey(error);
    if (!key) {
        console.message(error);
        return kExitFailed;
    }
    const std::string publicPath = path + ".pub";
    // Both names are taken before anything is written, KEY.pub first: one in the way leaves no
    // trace of a private key.
    const int publicFd = createKeyFile(publicPath, os::Readers::Anyone, error);
    if (publicFd < 0) {
        console.message(printablePath(publicPath) + ": " + error + "; no key was made");
        return kExitFailed;
    }
    const int privateFd = createKeyFile(path, os::Readers::OwnerOnly, error);
    if (privateFd < 0) {
        os::closeFile(publicFd);
        (void)std::remove(publicPath.c_str());  // empty: made a moment ago
        console.message(printablePath(path) + ": " + error + "; no key was made");
        return kExitFailed;
    }
    // The public half first; the private key is closed last, so that whatever fails once its
    // bytes are written can still overwrite them before its name goes. Half a pair is of no use.
    std::string failed;
    if (!writeKeyFile(publicFd, publicKeyText(key->publicKey), error))
        failed = publicPath;
    else if (!writeKeyFile(privateFd, privateKeyText(*key), error))
        failed = path;
    if (os::closeFile(publicFd) != 0 && failed.empty()) {
        failed = publicPath;
        error = std::string("cannot be written: ") + std::strerror(errno);
    }
    if (failed.empty()) {
        if (os::closeFile(privateFd) == 0) {
            console.result(printablePath(path) + ": private key (keep it secret); " +
                           printablePath(publicPath) + ": public key, fingerprint " +
                           key->publicKey.fingerprint());
            return kExitOk;
        }
        // Synced already, so this hardly happens; the key is no longer open to be overwritten.
        (void)std::remove(path.c_str());
        (void)std::remove(publicPath.c_str());
        console.message(printablePath(path) + ": cannot be closed: " + std::strerror(errno) +
                        "; no key was made");
        return kExitFailed;
    }
    (void)std::remove(publicPath.c_str());
    std::string left;
    const bool shredded = overwriteAndRemove(privateFd, path, left);
    console.message(printablePath(failed) + ": " + error + "; no key was made" +
                    (shredded ? "" : "; " + printablePath(path) + " " + left));
    return kExitFailed;
}

}  // namespace qxshred
