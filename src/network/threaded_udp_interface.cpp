#include "network/threaded_udp_interface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

struct UdpHandle {
    std::atomic<bool> running{false};
    std::atomic<bool> receiving{false};
    std::thread thread;
    UdpReceiveCallback callback = nullptr;
    void* user_data = nullptr;
    int socket = -1;
};

namespace {

constexpr std::size_t kReceiveBufferBytes = 10000;

void udp_receive_loop(UdpHandle* handle, std::string threadName) {
    set_thread_name("%s", threadName.c_str());
    // MSG_TRUNC reports a longer datagram's real length: it is dropped, not cut.
    std::vector<u8> buffer(kReceiveBufferBytes, 0);
    while (handle->running.load()) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = ::recvfrom(handle->socket, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0 || static_cast<std::size_t>(n) > buffer.size() || handle->callback == nullptr) {
            continue;
        }
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
        handle->callback(handle->user_data, buffer.data(), static_cast<u32>(n), address,
                         ntohs(from.sin_port));
    }
    handle->receiving.store(false);
}

} // namespace

bool udp_open_port(UdpHandle** handle, i32 port, UdpReceiveCallback callback, void* userData,
                   const u32* bindAddress, UdpPortOptions options) {
    if (handle == nullptr || *handle != nullptr) {
        KAVO_LOG_ERROR("Udp handle was not nullptr - old handles must be closed before opening new ports!");
        return false;
    }
    const std::string threadName = "UDP Rx: " + (options.name.empty() ? std::to_string(port) : options.name);
    if (port < 0 || port > 65535) {
        KAVO_LOG_ERROR("Invalid UDP port %d", port);
        return false;
    }

    auto* h = new UdpHandle();
    h->callback = callback;
    h->user_data = userData;
    auto fail = [h](const char* message) {
        if (message != nullptr) {
            KAVO_LOG_ERROR("%s", message);
        }
        if (h->socket >= 0) {
            ::close(h->socket);
        }
        delete h;
        return false;
    };

    sockaddr_in bind{};
    bind.sin_family = AF_INET;
    bind.sin_port = htons(static_cast<u16>(port));
    bind.sin_addr.s_addr = bindAddress != nullptr ? *bindAddress : htonl(INADDR_ANY);

    h->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (h->socket < 0) {
        return fail("Failed create socket");
    }
    if (options.receive_buffer_size != 0) {
        const int size = static_cast<int>(std::min<u32>(options.receive_buffer_size, 0x7fffffff));
        if (setsockopt(h->socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
            return fail("Failed to set socket option (SO_RCVBUF)");
        }
    }
    timeval timeout{};
    timeout.tv_sec = options.receive_timeout_ms / 1000;
    timeout.tv_usec = static_cast<suseconds_t>((options.receive_timeout_ms % 1000) * 1000);
    if (setsockopt(h->socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        return fail("Failed to set socket option (SO_RECVTIMEO)");
    }
    const int on = 1;
    if (options.reuse_address && setsockopt(h->socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        return fail("Failed to set socket option (SO_REUSEADDR)");
    }
    if (options.broadcast && setsockopt(h->socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        return fail("Failed to set socket option (SO_BROADCAST)");
    }
    if (::bind(h->socket, reinterpret_cast<sockaddr*>(&bind), sizeof(bind)) != 0) {
        return fail(nullptr);
    }
    if (!options.multicast_group.empty()) {
        ip_mreq request{};
        request.imr_interface = bind.sin_addr;
        if (inet_pton(AF_INET, options.multicast_group.c_str(), &request.imr_multiaddr) != 1 ||
            setsockopt(h->socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
            KAVO_LOG_ERROR("Failed to join multicast group %s", options.multicast_group.c_str());
            return fail(nullptr);
        }
    }
    h->running.store(true);
    h->receiving.store(true);
    h->thread = std::thread(udp_receive_loop, h, threadName);
    *handle = h;
    return true;
}

bool udp_send_to(UdpHandle* handle, const char* address, i32 port, const u8* data, i32 length) {
    if (handle == nullptr || address == nullptr || data == nullptr || port < 1 || port > 65535 ||
        length <= 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u16>(port));
    // Dotted decimal only; "255.255.255.255" is the broadcast address.
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        return false;
    }
    const ssize_t sent = ::sendto(handle->socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                  reinterpret_cast<sockaddr*>(&to), sizeof(to));
    return sent == length;
}

bool udp_is_receiving(UdpHandle* handle) {
    return handle != nullptr && handle->receiving.load();
}

bool udp_get_socket_info(UdpHandle* handle, i32* port, char* address) {
    if (handle == nullptr) {
        return false;
    }
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(handle->socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        KAVO_LOG_ERROR("Error getting socket info (in getsockname)");
        return false;
    }
    char text[256] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) == nullptr) {
        KAVO_LOG_ERROR("Error getting socket info (in inet_ntop)");
        return false;
    }
    if (port != nullptr) {
        *port = ntohs(local.sin_port);
    }
    if (address != nullptr) {
        std::strcpy(address, text);
    }
    return true;
}

void udp_close_port(UdpHandle* handle) {
    if (handle == nullptr) {
        return;
    }
    handle->running.store(false);
    // Shutting the receive side down wakes a recvfrom that would otherwise
    // wait out its timeout (or forever with a timeout of 0).
    ::shutdown(handle->socket, SHUT_RD);
    if (handle->thread.joinable()) {
        handle->thread.join();
    }
    ::close(handle->socket);
    delete handle;
}

} // namespace Kavo
