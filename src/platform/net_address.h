#pragma once
// IP address texts and the machine's own interface addresses.

#include <cstdint>
#include <string>
#include <vector>

namespace Kavo::platform {

// Strict dotted-quad IPv4 (inet_pton rules: four decimal parts, nothing else).
// On success *network_order holds the address in network byte order.
bool parse_ipv4_text(const char* text, std::uint32_t* network_order);
// IPv6 text as inet_pton accepts it.
bool parse_ipv6_text(const char* text);
// Dotted text of an IPv4 address given in network byte order.
std::string ipv4_text(std::uint32_t network_order);

enum class AddressFamily { any, ipv4, ipv6 };
// Text of every unicast address of every interface of the given family, in
// the system's canonical form, in the order the system lists them (loopback
// addresses included). 0 or an error code.
int list_interface_addresses(AddressFamily family, std::vector<std::string>* out);

} // namespace Kavo::platform
