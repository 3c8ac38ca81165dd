// The cryptography of receipts, through libgcrypt: SHA-256 for the chain of lines, random run
// ids, and Ed25519 keys that sign a run's chain head. Only this unit includes <gcrypt.h>.
//
// Key files are PEM, as other tools write Ed25519 keys: the private key (`qxshred --keygen KEY`)
// PKCS#8 ("BEGIN PRIVATE KEY"), the public key (KEY.pub) SubjectPublicKeyInfo ("BEGIN PUBLIC
// KEY"). Keys of earlier versions are still read: the private key
//   qxshred-ed25519-private
//   <the 32-byte seed, hex>
//   <the 32-byte public key, hex>
// and the public key "qxshred-ed25519-public <32 bytes, hex>".
#ifndef QX_TOOLS_QXSHRED_SIGNING_H
#define QX_TOOLS_QXSHRED_SIGNING_H

#include <optional>
#include <string>

namespace qxshred {

// SHA-256 of `data`, 64 lowercase hex digits.
std::string sha256Hex(const std::string& data);

// A new run id: 16 random bytes, 32 lowercase hex digits.
std::string newRunId();

struct PublicKey {
    std::string bytes;  // 32 bytes

    // The name a person compares: SHA-256 of the 32 bytes, hex. Certificates show it.
    std::string fingerprint() const { return sha256Hex(bytes); }
    // Whether `signature` (64 bytes) is this key's over `message`.
    bool verifies(const std::string& message, const std::string& signature) const;
};

struct PrivateKey {
    std::string seed;  // 32 bytes
    PublicKey publicKey;

    // The 64-byte Ed25519 signature of `message`; "" when libgcrypt fails.
    std::string sign(const std::string& message) const;
};

// What a run's signature line signs: its chain head, under a name of its own so that the
// signature cannot be taken for one over anything else.
std::string signedMessage(const std::string& chainHead);

// A new key pair; nullopt with the reason in `error`.
std::optional<PrivateKey> generateKey(std::string& error);

// The text of the key files, and back. Reading: nullopt with the reason in `error`.
std::string privateKeyText(const PrivateKey& key);
std::string publicKeyText(const PublicKey& key);
std::optional<PrivateKey> parsePrivateKey(const std::string& text, std::string& error);
std::optional<PublicKey> parsePublicKey(const std::string& text, std::string& error);

// Hex, lowercase, and back (nullopt for anything but an even count of hex digits).
std::string toHex(const std::string& bytes);
std::optional<std::string> fromHex(const std::string& hex);

// `qxshred --keygen KEY`: writes KEY (mode 0600, never over an existing file) and KEY.pub; the
// exit status.
int keygenCommand(const std::string& path);
// The private key of `--sign-key KEY`, read and tried; nullopt with the reason in `error`.
std::optional<PrivateKey> loadPrivateKey(const std::string& path, std::string& error);
// The public key of `--check-report --key KEY.pub`; nullopt with the reason in `error`.
std::optional<PublicKey> loadPublicKey(const std::string& path, std::string& error);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_SIGNING_H
