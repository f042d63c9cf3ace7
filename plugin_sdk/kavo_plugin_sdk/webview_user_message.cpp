#include "kavo_plugin_sdk/webview_user_message.h"

#include <nlohmann/json.hpp>

namespace kavo_sdk {

// Texts in a payload often come from outside (names a server sent): bytes
// that are not UTF-8 become U+FFFD rather than failing the sender.
WebviewUserMessage make_webview_message(std::string name, const nlohmann::json& payload) {
    return WebviewUserMessage{std::move(name), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::optional<nlohmann::json> webview_payload(const WebviewUserMessage& message) {
    nlohmann::json value = nlohmann::json::parse(message.payloadJson, nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

NamedChannel<WebviewUserMessage>* webview_channel(const NamedDataAccess& access) {
    return get_named_channel<WebviewUserMessage>(access, kWebviewChannelName, kWebviewMessageTypeName,
                                                 kWebviewChannelCapacity);
}

bool send_to_webview(const NamedDataAccess& access, WebviewUserMessage message) {
    return webview_channel(access)->trySend(std::move(message));
}

} // namespace kavo_sdk
