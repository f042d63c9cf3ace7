#pragma once
// IP address helpers: validating address texts, IPv4 between text and its
// 32-bit form, and the machine's own unicast addresses (offered as local
// interfaces by device discovery and the capture GUI). No state; any thread.

#include <string>
#include <vector>

#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {

// An IPv4 address in network byte order.
struct Ipv4Address {
    u32 network_order = 0;
};

enum class AddressFamily { unspecified, ipv4, ipv6 };

// Four decimal parts, nothing else (no spaces, no hex, no short forms).
bool is_ipv4_address(const char* text);
// IPv4 as above, or IPv6 text.
bool is_ip_address(const char* text);
Option<u32> parse_ipv4(const char* text);
std::string ipv4_to_string(u32 network_order);
std::string ipv4_to_string(Ipv4Address address);

// Unicast addresses of every interface except the loopback addresses
// 127.0.0.1 and ::1, sorted by text, without duplicates. On failure logs
// "Failed to get adapter addresses" and returns an empty list.
std::vector<std::string> get_ipv4_adapter_addresses();
std::vector<std::string> get_adapter_addresses();

} // namespace Kavo

std::vector<std::string>& get_adapter_addresses_filtered(std::vector<std::string>& out,
                                                         Kavo::AddressFamily family);
