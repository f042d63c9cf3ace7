/*
 * Hands address parsing and formatting to the platform layer and builds the list of the machine's
 * own addresses here. Both list getters go through get_adapter_addresses_filtered and differ only
 * in the family they ask for. Nothing is kept between calls.
 */
#include "utils/network_utils.h"

#include <set>

#include "platform/net_address.h"
#include "utils/log.h"

namespace Kavo {

bool is_ipv4_address(const char* text) {
    return platform::parse_ipv4_text(text, nullptr);
}

bool is_ip_address(const char* text) {
    return is_ipv4_address(text) || platform::parse_ipv6_text(text);
}

Option<u32> parse_ipv4(const char* text) {
    u32 value = 0;
    if (!platform::parse_ipv4_text(text, &value)) {
        return {};
    }
    return value;
}

std::string ipv4_to_string(u32 network_order) {
    return platform::ipv4_text(network_order);
}

std::string ipv4_to_string(Ipv4Address address) {
    return platform::ipv4_text(address.network_order);
}

std::vector<std::string> get_ipv4_adapter_addresses() {
    // The call returns a reference to out, so this return copies the list before the local ends.
    std::vector<std::string> out;
    return get_adapter_addresses_filtered(out, AddressFamily::ipv4);
}

std::vector<std::string> get_adapter_addresses() {
    std::vector<std::string> out;
    return get_adapter_addresses_filtered(out, AddressFamily::unspecified);
}

} // namespace Kavo

std::vector<std::string>& get_adapter_addresses_filtered(std::vector<std::string>& out,
                                                         Kavo::AddressFamily family) {
    using Kavo::platform::AddressFamily;
    AddressFamily wanted = family == Kavo::AddressFamily::ipv4   ? AddressFamily::ipv4
                           : family == Kavo::AddressFamily::ipv6 ? AddressFamily::ipv6
                                                                 : AddressFamily::any;
    std::vector<std::string> all;
    // Cleared before the query, so a failure also empties a list the caller had filled.
    out.clear();
    if (Kavo::platform::list_interface_addresses(wanted, &all) != 0) {
        KAVO_LOG_ERROR("Failed to get adapter addresses");
        return out;
    }
    // The set drops duplicates and orders by text, so an address starting "10." comes before one
    // starting "9.".
    std::set<std::string> sorted;
    for (std::string& text : all) {
        if (text != "127.0.0.1" && text != "::1") {
            sorted.insert(std::move(text));
        }
    }
    out.assign(sorted.begin(), sorted.end());
    return out;
}
