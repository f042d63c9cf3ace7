#pragma once
// Local candidates of a peer-to-peer negotiation: every address of every
// network interface (both families, in the order the system lists them, no
// filter but the link's excluded subnets), and one bound UDP socket per address.

#include <memory>
#include <string>
#include <vector>

#include "net/link/link_config.h"
#include "net/link/udp_socket.h"
#include "net/tunnel/result.h"

namespace net::link::p2p {

struct LocalCandidate {
    SocketAddress address; // as bound, with the system-chosen port
    std::shared_ptr<UdpSocket> socket;
};

// Every interface address in system order; the error text of the enumeration.
Result<std::vector<IpAddress>, std::string> interface_addresses();
// Drops addresses inside an excluded subnet of the same family.
std::vector<IpAddress> filter_excluded_subnets(std::vector<IpAddress> addresses,
                                               const std::vector<IpNetwork>& excluded);
Result<std::vector<IpAddress>, std::string> local_interface_ips(const std::vector<IpNetwork>& excluded);
// One socket per address (port 0, link socket steps); addresses that cannot
// be bound or read back are skipped silently.
std::vector<LocalCandidate> bind_candidate_sockets(const std::vector<IpAddress>& addresses);

} // namespace net::link::p2p
