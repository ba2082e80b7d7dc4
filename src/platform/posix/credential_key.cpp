/*
 * Seals short texts with a secret key and keeps that key in the desktop keyring or in a private
 * file. Sealing asks the key source to find or create a key, while opening only looks for an
 * existing one. The combined source prefers a reachable keyring, but looks in the file as well
 * before a new key is made. Both stores read a newly created key back, so programs starting
 * together settle on the stored one.
 */
#include "platform/posix/credential_key.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/text.hpp"
#include "platform/posix/private_files.hpp"

namespace tarsel::platform {
namespace {

// A blob is this marker, the nonce, the ciphertext and the tag, in that order. Sealing and opening
// both compute their offsets from these sizes, so changing one makes existing blobs unreadable.
constexpr std::string_view kBlobMagic = "TKC1";
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The key is handed to the cipher as a bare pointer, so a size mismatch would otherwise go
// unnoticed.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == sizeof(CredentialKey));

// Static because callers get a pointer to it. The schema name and the purpose attribute together
// identify the stored item; changing either means an existing key is no longer found.
const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "com.velmora.klinepattern.CredentialKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}
constexpr const char* kPurpose = "credential-key";
constexpr const char* kKeyLabel = "TarselK线形态识别 凭证密钥";

// Frees the GLib error on every way out of a scope; the pointer stays null when the call reported
// none.
struct GErrorOwner {
    GError* error = nullptr;
    ~GErrorOwner() {
        if (error) g_error_free(error);
    }
};

// Wipes the key from memory when it goes out of scope.
struct WipedKey {
    CredentialKey key{};
    ~WipedKey() { sodium_memzero(key.data(), key.size()); }
};

std::optional<CredentialKey> decode_key_text(const char* text) {
    CredentialKey key{};
    std::size_t length = 0;
    // With no end pointer given, trailing characters count as an error, so the text must be the
    // base64 of exactly one key and nothing more.
    if (sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != key.size())
        return std::nullopt;
    return key;
}

std::optional<CredentialKey> key_from_bytes(const std::string& bytes) {
    if (bytes.size() != sizeof(CredentialKey)) return std::nullopt;
    CredentialKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

bool usable_root(const std::optional<std::string>& value) {
    return value && app::is_valid_utf8(*value) && !app::trim_unicode_space(*value).empty() && value->front() == '/';
}

}  // namespace

// ---- keyring ----

bool KeyringKeySource::available() {
    GErrorOwner error;
    gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error.error, "purpose", kPurpose, nullptr);
    if (secret) secret_password_free(secret);
    // A keyring that answers but holds no key sets no error, so it still counts as available.
    return error.error == nullptr;
}

std::optional<CredentialKey> KeyringKeySource::find() {
    GErrorOwner error;
    gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error.error, "purpose", kPurpose, nullptr);
    if (!secret) return std::nullopt;
    std::optional<CredentialKey> key = decode_key_text(secret);
    secret_password_free(secret);
    return key;
}

std::expected<CredentialKey, std::string> KeyringKeySource::find_or_create() {
    // Returns 1 when the library is already initialised, so repeating the call in each entry point
    // is harmless and just a negative value is a failure.
    if (sodium_init() < 0) return std::unexpected(std::string("加密库初始化失败"));
    if (std::optional<CredentialKey> key = find()) return *key;
    WipedKey made;
    randombytes_buf(made.key.data(), made.key.size());
    // The length macro includes the terminating NUL, which the store call needs to find the end of
    // the text.
    char text[sodium_base64_ENCODED_LEN(sizeof(CredentialKey), sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, made.key.data(), made.key.size(), sodium_base64_VARIANT_ORIGINAL);
    GErrorOwner error;
    gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, kKeyLabel, text, nullptr,
                                                 &error.error, "purpose", kPurpose, nullptr);
    // Wiped before the result is tested, so the encoded key is cleared on failure too.
    sodium_memzero(text, sizeof text);
    if (!stored) return std::unexpected(error.error ? std::string(error.error->message) : std::string("密钥环不可用"));
    // Read it back: another process may have stored its own key at the same moment.
    if (std::optional<CredentialKey> key = find()) return *key;
    return std::unexpected(std::string("密钥环不可用"));
}

// ---- key file ----

std::expected<std::string, std::string> KeyFileSource::path() const {
    // A relative or blank XDG_DATA_HOME is passed over. With HOME=/home/u the root becomes
    // /home/u/.local/share.
    std::optional<std::string> data = env_->get("XDG_DATA_HOME");
    std::optional<std::string> home = env_->get("HOME");
    std::string root;
    if (usable_root(data)) {
        root = *data;
    } else if (home && !home->empty()) {
        root = *home + "/.local/share";
    } else {
        return std::unexpected(std::string(app::kNoConfigDirText));
    }
    return root + "/" + std::string(app::kConfigFolderName) + "/credential.key";
}

std::optional<CredentialKey> KeyFileSource::find() {
    std::expected<std::string, std::string> file = path();
    if (!file) return std::nullopt;
    PrivateFilesPosix files;
    std::optional<std::string> bytes = files.read(*file);
    if (!bytes) return std::nullopt;
    // The file holds the raw key bytes, not base64 as in the keyring. Any other length gives
    // nullopt, which find_or_create takes as a missing or damaged key.
    std::optional<CredentialKey> key = key_from_bytes(*bytes);
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

std::expected<CredentialKey, std::string> KeyFileSource::find_or_create() {
    if (sodium_init() < 0) return std::unexpected(std::string("加密库初始化失败"));
    if (std::optional<CredentialKey> key = find()) return *key;
    std::expected<std::string, std::string> file = path();
    if (!file) return std::unexpected(file.error());
    PrivateFilesPosix files;
    std::string dir = file->substr(0, file->rfind('/'));
    if (std::optional<std::string> error = files.make_private_dir(dir)) return std::unexpected(std::move(*error));

    WipedKey made;
    randombytes_buf(made.key.data(), made.key.size());
    std::string_view bytes(reinterpret_cast<const char*>(made.key.data()), made.key.size());
    // A file that exists but is not a key is damaged: replace it. Otherwise create it only if
    // still absent, so that two programs starting together end up with one key.
    if (::access(file->c_str(), F_OK) == 0) {
        if (std::optional<std::string> error = files.replace(*file, bytes)) return std::unexpected(std::move(*error));
        return made.key;
    }
    // The temporary file sits in the same directory because a hard link cannot cross file systems.
    // mkostemp fills in the X characters in place and creates the file readable and writable by
    // its owner alone.
    std::string temp = *file + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    // A short write counts as failure, and the data is flushed before the final name exists, so
    // that name does not appear on a half-written key.
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    int err = errno;
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    written = (::close(fd) == 0) && written;
    if (!written) {
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(err));
    }
    // Unlike a rename, link refuses to overwrite. If another program got there first it fails with
    // EEXIST, which is accepted below, and the read-back returns that program's key.
    int linked = ::link(temp.c_str(), file->c_str());
    // Saved at once, since the unlink that follows may change errno.
    err = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && err != EEXIST) return std::unexpected(errno_text(err));
    if (std::optional<CredentialKey> key = find()) return *key;
    return std::unexpected(errno_text(EIO));
}

// ---- choice ----

UserKeySource::UserKeySource(std::shared_ptr<const app::Environment> env) : env_(env), file_(std::move(env)) {}

bool UserKeySource::keyring_offered() {
    // Without a session bus there is no keyring; never let the bus library start one.
    std::optional<std::string> bus = env_->get("DBUS_SESSION_BUS_ADDRESS");
    // With no address in the environment, a "bus" entry in the runtime directory is the other sign
    // of a running session bus. Either sign merely permits the real test, a lookup in the keyring.
    if (!bus || bus->empty()) {
        std::optional<std::string> runtime = env_->get("XDG_RUNTIME_DIR");
        struct stat st {};
        if (!runtime || runtime->empty() || ::stat((*runtime + "/bus").c_str(), &st) != 0) return false;
    }
    return keyring_.available();
}

std::optional<CredentialKey> UserKeySource::find() {
    if (keyring_offered())
        if (std::optional<CredentialKey> key = keyring_.find()) return key;
    // Reached also when the keyring works but has no key, so a key made earlier without a keyring
    // is still found.
    return file_.find();
}

std::expected<CredentialKey, std::string> UserKeySource::find_or_create() {
    bool keyring = keyring_offered();
    if (keyring)
        if (std::optional<CredentialKey> key = keyring_.find()) return *key;
    // The file must be checked before creating a key in the keyring. Lookups prefer the keyring,
    // so a new key there would hide the file's key and blobs sealed with it would no longer open.
    if (std::optional<CredentialKey> key = file_.find()) return *key;
    return keyring ? keyring_.find_or_create() : file_.find_or_create();
}

// ---- sealing ----

SodiumProtector::SodiumProtector(std::shared_ptr<KeySource> keys) : keys_(std::move(keys)) {}

std::expected<std::string, std::string> SodiumProtector::protect(std::string_view plain) {
    if (sodium_init() < 0) return std::unexpected(std::string("加密库初始化失败"));
    std::expected<CredentialKey, std::string> found = keys_->find_or_create();
    if (!found) return std::unexpected(found.error());
    // The key moves into a holder that wipes itself on return, and the first copy is cleared at
    // once.
    WipedKey key{*found};
    sodium_memzero(found->data(), found->size());

    // Ten bytes of text need 4 + 24 + 10 + 16 = 54 bytes.
    std::string blob(kBlobMagic.size() + kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    std::copy(kBlobMagic.begin(), kBlobMagic.end(), out);
    unsigned char* nonce = out + kBlobMagic.size();
    // Each call needs a fresh nonce, because reusing one with the same key would break the
    // encryption. At 24 bytes it is long enough to be picked at random without keeping a counter.
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long sealed = 0;
    // The marker is passed as associated data: it stays readable, but the tag covers it, so a
    // changed marker makes opening fail.
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &sealed,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                                               kBlobMagic.size(), nullptr, nonce, key.key.data());
    blob.resize(kBlobMagic.size() + kNonceBytes + sealed);
    return blob;
}

// Gives nullopt for every failure, be it a malformed blob, a missing key or a failed tag check, so
// callers cannot tell them apart.
std::optional<std::string> SodiumProtector::unprotect(std::string_view blob) {
    if (sodium_init() < 0) return std::nullopt;
    // The minimum is 44 bytes, the size of a sealed empty text. It also keeps the subtractions
    // below from wrapping round.
    if (blob.size() < kBlobMagic.size() + kNonceBytes + kTagBytes || !blob.starts_with(kBlobMagic)) return std::nullopt;
    // No key is created here, since a new one could not open an existing blob.
    std::optional<CredentialKey> found = keys_->find();
    if (!found) return std::nullopt;
    WipedKey key{*found};
    sodium_memzero(found->data(), found->size());

    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = in + kBlobMagic.size();
    const unsigned char* sealed = nonce + kNonceBytes;
    std::size_t sealed_size = blob.size() - kBlobMagic.size() - kNonceBytes;
    // For a 54-byte blob the sealed part is 26 bytes and the text 10.
    std::string plain(sealed_size - kTagBytes, '\0');
    unsigned long long opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr,
                                                   sealed, sealed_size, in, kBlobMagic.size(), nonce,
                                                   key.key.data()) != 0)
        return std::nullopt;
    plain.resize(opened);
    return plain;
}

}  // namespace tarsel::platform
