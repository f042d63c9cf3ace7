#include "network/threaded_udp_interface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "net/link/udp_socket.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

struct UdpHandle {
    std::atomic<bool> running{false};
    std::atomic<bool> receiving{false};
    std::thread thread;
    UdpReceiveCallback callback = nullptr;
    void* user_data = nullptr;
    std::shared_ptr<net::link::UdpSocket> socket;
};

namespace {

// Whole datagrams up to the largest GigE Vision packet size a stream may be
// set to (15000 bytes on the wire); anything longer is dropped.
constexpr std::size_t kReceiveBufferBytes = 16384;
// Datagrams taken off the socket in one system call. A camera stream sends
// hundreds of datagrams a picture back to back: a receive thread that was
// not scheduled for a while (a loaded machine) catches up on its backlog a
// batch at a time instead of one system call and one wake-up per datagram.
constexpr unsigned kReceiveBatch = 32;

// The sender of every datagram as dotted decimal. A port hears from one or a
// few senders: the last one's text is kept.
class SourceText {
public:
    const char* of(const sockaddr_in& from) {
        if (!valid_ || from.sin_addr.s_addr != last_) {
            last_ = from.sin_addr.s_addr;
            valid_ = inet_ntop(AF_INET, &from.sin_addr, text_, sizeof text_) != nullptr;
            if (!valid_) {
                text_[0] = '\0';
            }
        }
        return text_;
    }

private:
    in_addr_t last_ = 0;
    bool valid_ = false;
    char text_[INET_ADDRSTRLEN] = {};
};

void udp_receive_loop(UdpHandle* handle, std::string threadName) {
    set_thread_name("%s", threadName.c_str());
    std::vector<u8> buffer(kReceiveBatch * kReceiveBufferBytes, 0);
    std::array<mmsghdr, kReceiveBatch> messages{};
    std::array<iovec, kReceiveBatch> slices{};
    std::array<sockaddr_in, kReceiveBatch> sources{};
    SourceText sourceText;
    const int fd = handle->socket->fd();
    while (handle->running.load()) {
        for (unsigned i = 0; i < kReceiveBatch; ++i) {
            slices[i] = {buffer.data() + i * kReceiveBufferBytes, kReceiveBufferBytes};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &slices[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        // Waits (up to the socket's receive timeout) for the first datagram,
        // then takes what else is waiting without waiting again. MSG_TRUNC:
        // a longer datagram reports its real length.
        const int n = ::recvmmsg(fd, messages.data(), kReceiveBatch, MSG_WAITFORONE | MSG_TRUNC, nullptr);
        if (n <= 0 || handle->callback == nullptr) {
            continue;
        }
        for (int i = 0; i < n && handle->running.load(); ++i) {
            const std::size_t length = messages[i].msg_len;
            // A longer datagram is dropped, not cut.
            if (length == 0 || length > kReceiveBufferBytes || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                continue;
            }
            const sockaddr_in& from = sources[i];
            handle->callback(handle->user_data, buffer.data() + i * kReceiveBufferBytes, static_cast<u32>(length),
                             sourceText.of(from), ntohs(from.sin_port));
        }
    }
    handle->receiving.store(false);
}

const char* open_step_message(net::link::PortStep step) {
    switch (step) {
    case net::link::PortStep::Socket:
        return "Failed create socket";
    case net::link::PortStep::ReceiveBuffer:
        return "Failed to set socket option (SO_RCVBUF)";
    case net::link::PortStep::ReceiveTimeout:
        return "Failed to set socket option (SO_RECVTIMEO)";
    case net::link::PortStep::ReuseAddress:
        return "Failed to set socket option (SO_REUSEADDR)";
    case net::link::PortStep::Broadcast:
        return "Failed to set socket option (SO_BROADCAST)";
    case net::link::PortStep::Bind:
    case net::link::PortStep::Multicast:
        return nullptr;
    }
    return nullptr;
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
    net::link::PortOptions portOptions;
    portOptions.receive_buffer_size = options.receive_buffer_size;
    portOptions.receive_timeout_ms = options.receive_timeout_ms;
    portOptions.reuse_address = options.reuse_address;
    portOptions.broadcast = options.broadcast;
    portOptions.multicast_group = options.multicast_group;
    auto socket = net::link::open_ipv4_port(bindAddress != nullptr ? std::optional<u32>(*bindAddress) : std::nullopt,
                                            static_cast<u16>(port), portOptions);
    if (!socket) {
        if (socket.error() == net::link::PortStep::Multicast) {
            KAVO_LOG_ERROR("Failed to join multicast group %s", options.multicast_group.c_str());
        } else if (const char* message = open_step_message(socket.error())) {
            KAVO_LOG_ERROR("%s", message);
        }
        return false; // a failed bind says nothing
    }
    auto* h = new UdpHandle();
    h->callback = callback;
    h->user_data = userData;
    h->socket = std::move(*socket);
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
    // Dotted decimal only; "255.255.255.255" is the broadcast address.
    return net::link::send_ipv4(*handle->socket, address, static_cast<u16>(port), data,
                                static_cast<std::size_t>(length));
}

bool udp_is_receiving(UdpHandle* handle) {
    return handle != nullptr && handle->receiving.load();
}

bool udp_get_socket_info(UdpHandle* handle, i32* port, char* address) {
    if (handle == nullptr) {
        return false;
    }
    char text[16] = {};
    auto local = net::link::local_ipv4(*handle->socket, text);
    if (!local) {
        KAVO_LOG_ERROR(local.error() == net::link::LocalInfoError::Name
                           ? "Error getting socket info (in getsockname)"
                           : "Error getting socket info (in inet_ntop)");
        return false;
    }
    if (port != nullptr) {
        *port = *local;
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
    // Shutting the receive side down wakes a receive that would otherwise
    // wait out its timeout (or forever with a timeout of 0).
    net::link::shutdown_receive(*handle->socket);
    if (handle->thread.joinable()) {
        handle->thread.join();
    }
    delete handle; // closes the socket
}

} // namespace Kavo
