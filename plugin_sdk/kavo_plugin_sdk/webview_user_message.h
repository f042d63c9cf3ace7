#pragma once
// WebviewUserMessage: one user message exchanged with a webview plug-in (not
// part of this system): a name and a JSON payload, passed within the process
// as a value. Plug-ins send to the webview on the named channel
// "user_message_kavo_to_webview" (capacity 128, sends never wait and fail when
// it is full); the webview answers into each instance's own queue
// (webview_shared.h).

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

#include "kavo_plugin_sdk/named_shared_data.h"

namespace kavo_sdk {

// Data only (it travels through shared channels): the payload is kept as
// compact JSON text.
struct WebviewUserMessage {
    std::string name;
    std::string payloadJson = "null";
};

WebviewUserMessage make_webview_message(std::string name, const nlohmann::json& payload);
// The payload as a JSON value; nothing when its text is not JSON (a message
// from outside this system), which never fails the caller.
std::optional<nlohmann::json> webview_payload(const WebviewUserMessage& message);

constexpr const char* kWebviewChannelName = "user_message_kavo_to_webview";
constexpr size_t kWebviewChannelCapacity = 128;
constexpr const char* kWebviewMessageTypeName = "webview_user_message::WebviewUserMessage";

// The channel to the webview (created with capacity 128 by the first caller).
NamedChannel<WebviewUserMessage>* webview_channel(const NamedDataAccess& access);
// Sends without waiting; false (message dropped) when the channel is full.
bool send_to_webview(const NamedDataAccess& access, WebviewUserMessage message);

} // namespace kavo_sdk
