#pragma once
// link::settings_conversion: turns the engine's plain link record into a
// LinkConfig before a link is created. Pure functions of their input; a null
// text pointer, a negative count or a key count above 16 is a broken
// contract and aborts; more than 16 excluded subnets is an error of the link.

#include <cstdint>
#include <string>

#include "net/link/ffi_link_settings.h"
#include "net/link/link_config.h"
#include "net/link/link_error.h"
#include "net/tunnel/result.h"

namespace net::link::settings_conversion {

Result<LinkConfig, LinkError> convert_link_settings(const FfiLinkSettings* settings);
// Most excluded subnets a link takes; a record counting more is refused.
inline constexpr std::int32_t kMaxExcludedSubnets = 16;
Result<P2pConfig, LinkError> convert_p2p_settings(const FfiLinkP2PSettings* settings);
Result<EncryptionConfig, tunnel::TunnelError>
convert_encryption_settings(const FfiLinkEncryptionSettings* settings);

// Trimmed; empty gives the IPv6 unspecified address; IPv4, else IPv6; the
// error text is "invalid IPv6 address syntax".
Result<IpAddress, std::string> parse_bind_ip(const char* text);
// Trimmed; empty gives 0.0.0.0; IPv4 only.
Result<IpAddress, Unit> parse_internal_ip(const char* text);
Result<tunnel::KeyBytes, tunnel::TunnelError> parse_public_key(const char* text);
// CIDR, untrimmed. Errors: "invalid address: {}", "invalid prefix",
// "invalid cidr format: {}". Without a prefix length the address is a host
// network (/32 or /128).
Result<IpNetwork, LinkError> parse_subnet(const char* text);

// UTF-8 text, bad bytes read by the one lossy policy (kavo_utf8::lossy:
// one U+FFFD per maximal ill-formed subpart); trimming removes
// Unicode white space at both ends.
std::string lossy_utf8(const char* text);
std::string trim(const std::string& text);

} // namespace net::link::settings_conversion
