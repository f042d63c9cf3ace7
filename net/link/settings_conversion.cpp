#include "net/link/settings_conversion.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "utils/kavo_assert.h"
#include "kavo_utf8.h"

namespace net::link {

bool IpNetwork::contains(const IpAddress& ip) const {
    if (ip.is_v6 != address.is_v6) {
        return false; // no cross-family matching, IPv4-mapped forms included
    }
    int bits = prefix;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((ip.bytes[i] & mask) != (address.bytes[i] & mask)) {
            return false;
        }
    }
    return true;
}

namespace settings_conversion {

namespace {

[[noreturn]] void broken(const char* what) {
    dump_core_and_abort((std::string("assertion failed: ") + what).c_str());
}

// Decodes one code point at s[i]; returns its length, 0 when invalid.
std::size_t decode(const std::string& s, std::size_t i, std::uint32_t& cp) {
    const kavo_utf8::Decoded d =
        kavo_utf8::decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
    cp = d.codepoint;
    return d.valid ? d.length : 0;
}

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

Result<std::uint16_t, LinkError> check_port(std::int32_t port, const char* what) {
    if (port < 0 || port > 65535) {
        return err(LinkError::of(LinkError::Kind::Settings,
                                 std::string(what) + " " + std::to_string(port) + " is outside 0 to 65535"));
    }
    return static_cast<std::uint16_t>(port);
}

} // namespace

std::string lossy_utf8(const char* text) { return kavo_utf8::lossy(text); }

std::string trim(const std::string& text) {
    // text is valid UTF-8 here (lossy_utf8 ran first).
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t n = decode(text, begin, cp);
        if (n == 0 || !is_white_space(cp)) {
            break;
        }
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::uint32_t cp = 0;
        const std::size_t n = decode(text, start, cp);
        if (n == 0 || start + n != end || !is_white_space(cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

Result<IpAddress, std::string> parse_bind_ip(const char* text) {
    if (text == nullptr) {
        broken("bind_ip != null");
    }
    const std::string trimmed = trim(lossy_utf8(text));
    if (trimmed.empty()) {
        return IpAddress::v6_unspecified();
    }
    if (auto v4 = IpAddress::parse_v4(trimmed)) {
        return *v4;
    }
    if (auto v6 = IpAddress::parse_v6(trimmed)) {
        return *v6;
    }
    return err(std::string("invalid IPv6 address syntax"));
}

Result<IpAddress, Unit> parse_internal_ip(const char* text) {
    if (text == nullptr) {
        broken("internal address != null");
    }
    const std::string trimmed = trim(lossy_utf8(text));
    if (trimmed.empty()) {
        return IpAddress::v4(0u);
    }
    if (auto v4 = IpAddress::parse_v4(trimmed)) {
        return *v4;
    }
    return err(Unit{});
}

Result<tunnel::KeyBytes, tunnel::TunnelError> parse_public_key(const char* text) {
    if (text == nullptr) {
        broken("allowed public key != null");
    }
    auto key = tunnel::KeyBytes::parse(lossy_utf8(text));
    if (!key) {
        return err(tunnel::TunnelError{tunnel::TunnelError::Kind::PublicKey, key.error()});
    }
    return *key;
}

Result<IpNetwork, LinkError> parse_subnet(const char* text) {
    if (text == nullptr) {
        broken("excluded subnet != null");
    }
    const std::string value = lossy_utf8(text);
    const std::size_t slash = value.find('/');
    const std::string address_text = value.substr(0, slash);
    IpNetwork network;
    if (auto v4 = IpAddress::parse_v4(address_text)) {
        network.address = *v4;
    } else if (auto v6 = IpAddress::parse_v6(address_text)) {
        network.address = *v6;
    } else {
        return err(LinkError::of(LinkError::Kind::Subnet, "invalid address: " + address_text));
    }
    const int max_prefix = network.address.is_v6 ? 128 : 32;
    if (slash == std::string::npos) {
        network.prefix = max_prefix;
        return network;
    }
    const std::string prefix_text = value.substr(slash + 1);
    if (prefix_text.find('/') != std::string::npos) {
        return err(LinkError::of(LinkError::Kind::Subnet, "invalid cidr format: " + value));
    }
    if (prefix_text.empty() || prefix_text.size() > 3 ||
        prefix_text.find_first_not_of("0123456789") != std::string::npos) {
        return err(LinkError::of(LinkError::Kind::Subnet, "invalid prefix"));
    }
    network.prefix = std::atoi(prefix_text.c_str());
    if (network.prefix > max_prefix) {
        return err(LinkError::of(LinkError::Kind::Subnet, "invalid prefix"));
    }
    return network;
}

Result<P2pConfig, LinkError> convert_p2p_settings(const FfiLinkP2PSettings* settings) {
    if (settings == nullptr) {
        broken("p2p_settings != null");
    }
    if (settings->stun_server == nullptr) {
        broken("stun_server != null");
    }
    P2pConfig config;
    config.stun_server = trim(lossy_utf8(settings->stun_server));
    if (settings->excluded_subnets_count < 0) {
        broken("excluded_subnets_count >= 0");
    }
    if (settings->excluded_subnets_count > kMaxExcludedSubnets) {
        // The engine carries a longer list as its count alone: running with
        // none of its exclusions would be silently wrong.
        return err(LinkError::of(LinkError::Kind::Settings,
                                 std::to_string(settings->excluded_subnets_count) +
                                     " excluded subnets, at most " + std::to_string(kMaxExcludedSubnets) +
                                     " are allowed"));
    }
    for (std::int32_t i = 0; i < settings->excluded_subnets_count; ++i) {
        auto subnet = parse_subnet(settings->excluded_subnets[i]);
        if (!subnet) {
            return err(subnet.error());
        }
        config.excluded_subnets.push_back(*subnet);
    }
    return config;
}

Result<EncryptionConfig, tunnel::TunnelError>
convert_encryption_settings(const FfiLinkEncryptionSettings* settings) {
    using tunnel::TunnelError;
    if (settings == nullptr || settings->project_root == nullptr || settings->private_key_path == nullptr) {
        broken("project_root != null && private_key_path != null");
    }
    const std::string project_root = lossy_utf8(settings->project_root);
    const std::string key_path = lossy_utf8(settings->private_key_path);
    if (key_path.empty()) {
        return err(TunnelError{TunnelError::Kind::EmptyKeyPairPath, {}});
    }
    // The path as given (relative to the working directory) when something
    // is there; otherwise relative to the project folder, which ends in "/".
    // What is there is read only when it is a regular file (the key pair's
    // reader refuses anything else and names it).
    const std::string chosen = ::access(key_path.c_str(), F_OK) == 0 ? key_path : project_root + key_path;
    char resolved[PATH_MAX];
    if (::realpath(chosen.c_str(), resolved) == nullptr) {
        return err(TunnelError{TunnelError::Kind::KeyPairPath, std::strerror(errno)});
    }
    auto key_pair = tunnel::X25519KeyPair::load(chosen);
    if (!key_pair) {
        return err(key_pair.error());
    }
    if (settings->allowed_public_key_count < 0 || settings->allowed_public_key_count > 16) {
        broken("allowed_public_key_count in 0..16");
    }
    EncryptionConfig config;
    config.key_pair = *key_pair;
    for (std::int32_t i = 0; i < settings->allowed_public_key_count; ++i) {
        auto key = parse_public_key(settings->allowed_public_keys[i]);
        if (!key) {
            return err(key.error());
        }
        config.allowed_public_keys.push_back(*key);
    }
    if (config.allowed_public_keys.empty()) {
        return err(TunnelError{TunnelError::Kind::MissingAllowedPublicKeys, {}});
    }
    auto source = parse_internal_ip(settings->internal_source_ip);
    if (!source) {
        return err(TunnelError{TunnelError::Kind::ParseInternalSourceAddress, {}});
    }
    auto destination = parse_internal_ip(settings->internal_destination_ip);
    if (!destination) {
        return err(TunnelError{TunnelError::Kind::ParseInternalDestinationAddress, {}});
    }
    config.internal_source_ip = *source;
    config.internal_destination_ip = *destination;
    return config;
}

Result<LinkConfig, LinkError> convert_link_settings(const FfiLinkSettings* settings) {
    if (settings == nullptr) {
        broken("settings != null");
    }
    LinkConfig config;
    std::memcpy(config.uuid.data(), settings->uuid, 16);

    auto bind_ip = parse_bind_ip(settings->bind_ip);
    if (!bind_ip) {
        return err(LinkError::of(LinkError::Kind::InvalidBindIp, bind_ip.error()));
    }
    auto receive_port = check_port(settings->receive_port, "receive port");
    if (!receive_port) {
        return err(receive_port.error());
    }
    config.bind_address = SocketAddress(*bind_ip, *receive_port);

    if (settings->bind_device == nullptr) {
        broken("bind_device != null");
    }
    const std::string device = trim(lossy_utf8(settings->bind_device));
    if (!device.empty()) {
        config.bind_device = device;
    }

    if (settings->is_receiver == 0) {
        if (settings->destination_ip == nullptr) {
            broken("destination_ip != null");
        }
        const std::string destination = lossy_utf8(settings->destination_ip);
        if (destination.empty()) {
            return err(LinkError::of(LinkError::Kind::EmptyDestination));
        }
        auto port = check_port(settings->destination_port, "destination port");
        if (!port) {
            return err(port.error());
        }
        const std::string port_text = std::to_string(*port);
        config.destination = destination.find(':') != std::string::npos ? "[" + destination + "]:" + port_text
                                                                        : destination + ":" + port_text;
    }

    if (settings->encryption_settings.enable != 0) {
        auto encryption = convert_encryption_settings(&settings->encryption_settings);
        if (!encryption) {
            return err(LinkError::tunnel(encryption.error()));
        }
        config.encryption = std::move(*encryption);
    }
    if (settings->p2p_settings.enable != 0 && settings->is_relay_link == 0) {
        auto p2p = convert_p2p_settings(&settings->p2p_settings);
        if (!p2p) {
            return err(p2p.error());
        }
        config.p2p = std::move(*p2p);
    }

    config.reverse = settings->reverse != 0;
    config.use_dynamic_bonding = settings->use_dynamic_bonding != 0;
    config.group_fec_redundancy = settings->group_fec_redundancy;
    config.bonding_group = settings->bonding_group;
    config.bonding_packet_start_range = settings->bonding_packet_start_range;
    config.bonding_packet_end_range = settings->bonding_packet_end_range;
    config.send_to_relay = settings->send_to_relay != 0;
    config.is_relay_link = settings->is_relay_link != 0;
    config.drop_outgoing_packets = settings->drop_outgoing_packets != 0;
    return config;
}

} // namespace settings_conversion
} // namespace net::link
