#include "net/link/local_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace net::link::p2p {

Result<std::vector<IpAddress>, std::string> interface_addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return err(std::string("Failed to list network interfaces: ") + std::strerror(errno));
    }
    std::vector<IpAddress> addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            addresses.push_back(IpAddress::v4(reinterpret_cast<const std::uint8_t*>(&a->sin_addr)));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            addresses.push_back(IpAddress::v6(reinterpret_cast<const std::uint8_t*>(&a->sin6_addr)));
        }
    }
    freeifaddrs(list);
    return addresses;
}

std::vector<IpAddress> filter_excluded_subnets(std::vector<IpAddress> addresses,
                                               const std::vector<IpNetwork>& excluded) {
    std::erase_if(addresses, [&](const IpAddress& address) {
        for (const IpNetwork& network : excluded) {
            if (network.contains(address)) {
                return true;
            }
        }
        return false;
    });
    return addresses;
}

Result<std::vector<IpAddress>, std::string> local_interface_ips(const std::vector<IpNetwork>& excluded) {
    auto addresses = interface_addresses();
    if (!addresses) {
        return err(addresses.error());
    }
    return filter_excluded_subnets(std::move(*addresses), excluded);
}

std::vector<LocalCandidate> bind_candidate_sockets(const std::vector<IpAddress>& addresses) {
    std::vector<LocalCandidate> candidates;
    for (const IpAddress& address : addresses) {
        auto socket = UdpSocket::create_link_socket(SocketAddress(address, 0));
        if (!socket) {
            continue;
        }
        const auto local = (*socket)->local_address();
        if (!local) {
            continue;
        }
        candidates.push_back(LocalCandidate{*local, std::move(*socket)});
    }
    return candidates;
}

} // namespace net::link::p2p
