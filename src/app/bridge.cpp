#include "app/bridge.hpp"

#include <utility>

#include "app/json_reader.hpp"
#include "app/navigation.hpp"

namespace tarsel::app {

std::expected<Call, Refusal> accept_call(std::optional<std::string_view> page, std::optional<std::string_view> wire,
                                         std::string_view key, const CommandHandler& handler, std::string_view origin) {
    auto foreign = [](ErrorCode code) { return std::unexpected(Refusal{Error::of(code), false, std::nullopt}); };
    if (!page || !is_app_url(*page, origin)) return foreign(ErrorCode::ForeignPage);
    if (!wire) return foreign(ErrorCode::UntrustedCaller);
    // The page script never sends deeper values; the reader stops at the limit, so a forged
    // message cannot make the host build (and later tear down) an arbitrarily deep tree.
    auto read = read_json(*wire, kMaxArgumentDepth + 1);
    if (!read) {
        return foreign(read.error() == JsonReadError::TooDeep ? ErrorCode::MalformedMessage
                                                              : ErrorCode::UntrustedCaller);
    }
    Json& message = *read;
    if (!message.is_object()) return foreign(ErrorCode::UntrustedCaller);
    auto k = message.find("k");
    if (k == message.end() || !k->is_string() || !same_key(k->get_ref<const std::string&>(), key))
        return foreign(ErrorCode::UntrustedCaller);

    // From here on the message is the page's own, and a refusal is worth an answer.
    std::optional<std::int64_t> id;
    if (auto i = message.find("i"); i != message.end() && i->is_number_integer()) id = i->get<std::int64_t>();
    auto reject = [&](ErrorCode code, std::string command = {}) {
        return std::unexpected(Refusal{Error::of(code, std::move(command)), true, id});
    };
    auto c = message.find("c");
    auto a = message.find("a");
    if (c == message.end() || !c->is_string() || a == message.end()) return reject(ErrorCode::MalformedMessage);
    // Compared as the whole text: a name with a NUL or anything after a registered name is
    // not that name.
    const std::string& name = c->get_ref<const std::string&>();
    const Command* command = handler.find(name);
    if (!command) return reject(ErrorCode::UnregisteredCommand, name);
    return Call{command, std::move(*a), id};
}

std::string encode_reply(const Outcome& outcome) {
    Json out = Json::object();
    switch (outcome.kind) {
        case Outcome::Kind::Text:
            out["v"] = outcome.text;
            break;
        case Outcome::Kind::Empty:
            out["v"] = nullptr;
            break;
        case Outcome::Kind::Error:
            out["e"] = outcome.text;
            break;
    }
    // Text that is not valid UTF-8 (a path, a system message) is carried with U+FFFD in its place.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string numbered_reply(std::int64_t id, const Outcome& outcome) {
    return Json{{"i", id}, {"r", encode_reply(outcome)}}.dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tarsel::app
