/*
 * Converts between IP address texts and their binary form with inet_pton and inet_ntop, and lists
 * the machine's addresses by walking the list from getifaddrs. The functions share no state.
 */
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace Kavo::platform {

bool parse_ipv4_text(const char* text, std::uint32_t* network_order) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1) {
        return false;
    }
    // A null pointer is allowed, for callers that only want the text checked.
    if (network_order != nullptr) {
        *network_order = address.s_addr;
    }
    return true;
}

bool parse_ipv6_text(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    in6_addr address{};
    return ::inet_pton(AF_INET6, text, &address) == 1;
}

std::string ipv4_text(std::uint32_t network_order) {
    in_addr address{};
    address.s_addr = network_order;
    char buffer[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, buffer, sizeof(buffer)) == nullptr) {
        return {};
    }
    return buffer;
}

int list_interface_addresses(AddressFamily family, std::vector<std::string>* out) {
    if (out == nullptr) {
        return EINVAL;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return errno;
    }
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // The system may list an interface without an address; reading its family would then
        // dereference null.
        if (item->ifa_addr == nullptr) {
            continue;
        }
        char buffer[INET6_ADDRSTRLEN] = {};
        int kind = item->ifa_addr->sa_family;
        // Each branch excludes the other family instead of asking for its own, so
        // AddressFamily::any passes both tests.
        if (kind == AF_INET && family != AddressFamily::ipv6) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof(buffer)) != nullptr) {
                // Texts are added after whatever *out already holds.
                out->emplace_back(buffer);
            }
        } else if (kind == AF_INET6 && family != AddressFamily::ipv4) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
            if (IN6_IS_ADDR_MULTICAST(&address->sin6_addr)) {
                continue;
            }
            // inet_ntop sees only the address bytes, so a link-local address such as fe80::1 is
            // listed without its interface scope.
            if (::inet_ntop(AF_INET6, &address->sin6_addr, buffer, sizeof(buffer)) != nullptr) {
                out->emplace_back(buffer);
            }
        }
    }
    ::freeifaddrs(list);
    return 0;
}

} // namespace Kavo::platform
