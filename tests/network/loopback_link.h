#pragma once
// Link settings for tests on real loopback links: a plain link (no
// encryption, no peer-to-peer, one bonding range) bound to `bindIp` that
// receives on `port` or sends to 127.0.0.1:`port`.
#include "net/link/ffi_link_settings.h"
#include "utils/types.h"

namespace Kavo::test {

inline FfiLinkSettings loopback_link(u8 id, bool receiver, i32 port, const char* bindIp = "127.0.0.1") {
    FfiLinkSettings s{};
    s.uuid[0] = id;
    s.is_receiver = receiver ? 1 : 0;
    s.bind_ip = bindIp;
    s.bind_device = "";
    s.receive_port = receiver ? port : 0;
    s.destination_ip = "127.0.0.1";
    s.destination_port = receiver ? 0 : port;
    s.bonding_packet_end_range = 1.0f;
    s.encryption_settings.project_root = "";
    s.encryption_settings.private_key_path = "";
    s.encryption_settings.internal_source_ip = "";
    s.encryption_settings.internal_destination_ip = "";
    s.p2p_settings.stun_server = "";
    return s;
}

} // namespace Kavo::test
