#pragma once
// Plain C records in which the engine describes one link to the network side
// (filled from its link settings record). Texts are NUL-terminated UTF-8,
// owned by the engine for the duration of the call, never null where read.
// Ports are 32-bit here so that an out-of-range value from the settings
// arrives as such and is refused with a clear error rather than wrapped.

#include <cstdint>

extern "C" {

struct FfiLinkEncryptionSettings {
    std::uint8_t enable;
    const char* project_root;     // folder of the project file, ending in "/"; "" when unsaved
    const char* private_key_path; // this station's key-pair file
    const char* allowed_public_keys[16];
    std::int32_t allowed_public_key_count; // 0..16
    const char* internal_source_ip;
    const char* internal_destination_ip;
};

struct FfiLinkP2PSettings {
    std::uint8_t enable;
    const char* stun_server;
    const char* excluded_subnets[16];
    std::int32_t excluded_subnets_count; // 0..16
};

struct FfiLinkSettings {
    std::uint8_t uuid[16];
    std::uint8_t is_receiver;
    const char* bind_ip;
    const char* bind_device;
    std::int32_t receive_port; // the configured port for receivers, else 0
    const char* destination_ip;
    std::int32_t destination_port;
    std::uint8_t reverse;
    std::uint8_t use_dynamic_bonding;
    std::int32_t group_fec_redundancy;
    std::int32_t bonding_group;
    float bonding_packet_start_range;
    float bonding_packet_end_range;
    FfiLinkEncryptionSettings encryption_settings;
    FfiLinkP2PSettings p2p_settings;
    std::uint8_t send_to_relay;
    std::uint8_t is_relay_link;
    std::uint8_t drop_outgoing_packets;
};

} // extern "C"
