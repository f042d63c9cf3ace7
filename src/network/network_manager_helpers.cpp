/*
 * Flattens one configured link into a fixed-size record: zeroed first, then filled with numbers,
 * flags as 0 or 1 and borrowed text pointers. Both text lists go through one helper, and a list
 * that is too long is logged while the rest of the record is still filled.
 */
#include "network/network_manager_helpers.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/log.h"

namespace Kavo {
namespace {

// Points the first entries of `slots` at `values`; more than the slots hold
// leaves every slot null and the count 0.
bool fill_text_slots(const std::vector<std::string>& values, const char* (&slots)[kMaxFfiLinkListEntries],
                     std::int32_t* count) {
    // Tested before any slot is written, so a refusal leaves slots and count as the caller zeroed
    // them: 16 entries pass, 17 do not.
    if (values.size() > static_cast<size_t>(kMaxFfiLinkListEntries)) {
        return false;
    }
    // Slots behind the last entry stay null; an empty list succeeds with count 0.
    for (size_t i = 0; i < values.size(); i++) {
        slots[i] = values[i].c_str();
    }
    *count = static_cast<std::int32_t>(values.size());
    return true;
}

} // namespace

FfiLinkSettings* construct_ffi_link_settings(FfiLinkSettings* out, const std::string& projectDirectory,
                                             const Config::LinkSettings& link) {
    // The list helper relies on this: it never clears slots or count itself.
    std::memset(out, 0, sizeof(*out));
    // The length is that of the record's field, so both uuid arrays must keep the same size.
    std::memcpy(out->uuid, link.uuid.bytes, sizeof(out->uuid));
    out->bind_ip = link.bind_ip.c_str();
    out->bind_device = link.bind_device.c_str();
    // Any mode other than receiver gets the sender form, so a sender with a configured
    // receive_port of 5000 still carries 0.
    if (link.mode == Config::LinkMode::receiver) {
        out->receive_port = link.receive_port;
        out->is_receiver = 1;
    } else {
        // A sender binds a port the system chooses.
        out->receive_port = 0;
        out->is_receiver = 0;
    }
    out->destination_ip = link.destination_ip.c_str();
    out->destination_port = link.destination_port;
    out->reverse = link.reverse ? 1 : 0;
    out->use_dynamic_bonding = link.use_dynamic_bonding ? 1 : 0;
    out->group_fec_redundancy = link.group_fec_redundancy;
    out->bonding_group = link.bonding_group;
    out->bonding_packet_start_range = link.bonding_packet_start_range;
    out->bonding_packet_end_range = link.bonding_packet_end_range;

    const Config::LinkEncryptionSettings& encryption = link.encryption_settings;
    FfiLinkEncryptionSettings& ffiEncryption = out->encryption_settings;
    ffiEncryption.enable = encryption.enable ? 1 : 0;
    ffiEncryption.project_root = projectDirectory.c_str();
    ffiEncryption.private_key_path = encryption.private_key_path.c_str();
    // With 17 keys the count stays 0 from the memset; the caller gets no failure value, only the
    // log line.
    if (!fill_text_slots(encryption.allowed_public_keys, ffiEncryption.allowed_public_keys,
                         &ffiEncryption.allowed_public_key_count)) {
        KAVO_LOG_ERROR("Maximum number of allowed public keys (16) exceeded.");
    }
    ffiEncryption.internal_source_ip = encryption.internal_source_ip.c_str();
    ffiEncryption.internal_destination_ip = encryption.internal_destination_ip.c_str();

    const Config::LinkP2PSettings& p2p = link.p2p_settings;
    FfiLinkP2PSettings& ffiP2p = out->p2p_settings;
    ffiP2p.enable = p2p.enable ? 1 : 0;
    ffiP2p.stun_server = p2p.stun_server.c_str();
    // With 20 subnets the count ends as 20 over null slots, so a reader has to check the count
    // before it follows a slot.
    if (!fill_text_slots(p2p.excluded_subnets, ffiP2p.excluded_subnets, &ffiP2p.excluded_subnets_count)) {
        KAVO_LOG_ERROR("Maximum number of allowed excluded subnets (16) exceeded.");
        // No slot is filled, but the count says how many there were: the link
        // layer refuses such a record rather than run with no exclusions.
        ffiP2p.excluded_subnets_count = static_cast<std::int32_t>(
            std::min<size_t>(p2p.excluded_subnets.size(), static_cast<size_t>(INT32_MAX)));
    }

    out->send_to_relay = link.send_to_relay ? 1 : 0;
    out->is_relay_link = link.is_relay_link ? 1 : 0;
    // When only this field changes, the manager still rebuilds the whole record, and passes it on
    // before it adds or removes links.
    out->drop_outgoing_packets = link.drop_outgoing_packets ? 1 : 0;
    return out;
}

} // namespace Kavo
