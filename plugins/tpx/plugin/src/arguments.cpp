#include "arguments.h"

#include "log.h"
#include "utils/spritz.h"

#include <cctype>

namespace tpx {

std::optional<std::uint64_t> parse_unsigned_argument(const std::string& text, std::uint64_t max) {
    std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
    if (i >= text.size())
        return std::nullopt;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

namespace {

std::string lower_case(const std::string& text) {
    std::string lower;
    for (const char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

bool allow_remote_argument(const std::optional<std::string>& value, const char* tag) {
    if (!value)
        return false;
    const std::string lower = lower_case(*value);
    if (lower == "true" || lower == "1" || lower == "yes" || lower == "on")
        return true;
    if (lower != "false" && lower != "0" && lower != "no" && lower != "off")
        log(Level::warning, tag,
            "Warning: Supplied argument '" + *value +
                "' for 'tpx_tcp_allow_remote' is not one of true, 1, yes, on, false, 0, no, off. "
                "The TCP server listens on 127.0.0.1 only.");
    return false;
}

std::array<std::uint8_t, 4> ack_mac_key_argument(const std::optional<std::string>& value, const char* tag) {
    if (!value)
        return DEFAULT_ACK_MAC_KEY;
    if (auto key = parse_ack_mac_key(*value))
        return *key;
    log(Level::error, tag, "Error: Supplied argument for 'tpx_ack_mac_key' is not 8 hex digits. Using default.");
    return DEFAULT_ACK_MAC_KEY;
}

Role role_of_application(std::int32_t application_type) {
    return application_type == 0 ? Role::Operator : Role::Vehicle;
}

} // namespace tpx
