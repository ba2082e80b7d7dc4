/*
 * Keeps two files in one private folder: a sealed credential record and a plain JSON file with the
 * device identifier. Every operation first goes through config_dir, which finds and prepares the
 * folder, and then joins the file name to it. Saving runs from JSON to text to sealed blob to
 * file, and loading reverses that path. The identifier is created on first need and reused as long
 * as its file stays readable.
 */
#include "app/credential_store.hpp"

#include "app/text.hpp"

namespace tarsel::app {
namespace {

constexpr std::string_view kCredentialFile = "auth.bin";
constexpr std::string_view kDeviceFile = "state.json";

}  // namespace

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
    // Sets the version and variant bits and keeps the other 122 as given: 0xFF in byte 6 becomes
    // 0x4F, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

std::string text_member(const Json& record, std::string_view key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json credential_record(std::string refresh_token, std::string device_id, std::string user_no, std::string nickname) {
    return Json{{"refresh_token", std::move(refresh_token)},
                {"device_id", std::move(device_id)},
                {"user_no", std::move(user_no)},
                {"nickname", std::move(nickname)}};
}

std::expected<std::string, std::string> CredentialStore::config_dir() {
    std::optional<std::string> root = conventions_.config_root(env_);
    if (!root) return std::unexpected(std::string(kNoConfigDirText));
    std::string dir = conventions_.join(*root, kConfigFolderName);
    // The folder is prepared on every call, so loading or deleting can create it too, and a
    // failure here stops the operation before any file is touched.
    if (std::optional<std::string> error = files_.make_private_dir(dir)) return std::unexpected(std::move(*error));
    return dir;
}

std::optional<Json> CredentialStore::load_credentials() {
    std::expected<std::string, std::string> dir = config_dir();
    if (!dir) return std::nullopt;
    std::optional<std::string> blob = files_.read(conventions_.join(*dir, kCredentialFile));
    if (!blob) return std::nullopt;
    std::optional<std::string> plain = protector_.unprotect(*blob);
    if (!plain) return std::nullopt;
    // Parsing without exceptions turns damaged text into a discarded value, so the caller gets the
    // same nullopt as for a missing file or a blob that cannot be unsealed. Valid JSON that is not
    // an object still passes; text_member reads such a record as empty.
    Json record = Json::parse(*plain, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded()) return std::nullopt;
    return record;
}

std::optional<std::string> CredentialStore::save_credentials(const Json& record) {
    std::expected<std::string, std::string> dir = config_dir();
    if (!dir) return std::move(dir.error());
    // With the default handler, dump would throw on invalid UTF-8 in a member; replace stores
    // U+FFFD there instead.
    std::expected<std::string, std::string> blob =
        protector_.protect(record.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!blob) return "凭证加密失败（系统错误 " + blob.error() + "）";
    return files_.replace(conventions_.join(*dir, kCredentialFile), *blob);
}

void CredentialStore::delete_credentials() {
    std::expected<std::string, std::string> dir = config_dir();
    if (dir) files_.remove(conventions_.join(*dir, kCredentialFile));
}

std::expected<std::string, std::string> CredentialStore::ensure_device_id() {
    std::expected<std::string, std::string> dir = config_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    std::string path = conventions_.join(*dir, kDeviceFile);

    // A missing file, invalid UTF-8, broken JSON or an absent or empty member all lead to a new
    // identifier below, which overwrites the file.
    if (std::optional<std::string> text = files_.read(path); text && is_valid_utf8(*text)) {
        Json state = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
        std::string id = state.is_discarded() ? std::string() : text_member(state, "device_id");
        if (!id.empty()) return id;
    }

    std::array<std::uint8_t, 16> bytes{};
    if (!random_.fill(bytes)) return std::unexpected(std::string(kRandomFailedText));
    std::string id = format_uuid_v4(bytes);
    // The identifier is returned only once it is stored; otherwise the next call would make a
    // different one for the same installation.
    if (std::optional<std::string> error = files_.replace(path, Json{{"device_id", id}}.dump()))
        return std::unexpected(std::move(*error));
    return id;
}

}  // namespace tarsel::app
