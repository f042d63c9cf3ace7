#pragma once
// The floors beside the transport: the same frames, cut into as many
// datagrams of the same size as the transport's plain frames, sent from a
// bare UDP socket through two lossy relays (the same loss model and seeds as
// the transport's two links) to two bare receiving sockets. Each datagram
// goes once, alternating between the relays (no recovery at all), or, with
// `both_links`, on both (what the transport's default links do: each carries
// the whole frame). No forward error correction, no regulation, no deadline:
// a frame counts as intact when every one of its datagrams arrived and the
// bytes put back together are the frame sent.
//
// Datagram: u32 frame index, u16 packet index, u16 packet count (host order,
// the 8 bytes of the transport's plain header), then the frame's bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/lltp/lltp_sender.h"
#include "net/relay/lossy_relay.h"

namespace kavo_bench {

using Kavo::u16;
using Kavo::u32;
using Kavo::u64;
using Kavo::u8;

struct BarePathResult {
    u64 measured = 0;
    u64 measured_intact = 0;
    u64 datagrams_sent = 0;
    u64 datagrams_received = 0;
    u64 relay_dropped = 0;
    u64 relay_forwarded = 0;
    std::string error; // empty when every send and receive succeeded

    double intact_fraction() const {
        return measured == 0 ? 0.0 : static_cast<double>(measured_intact) / static_cast<double>(measured);
    }
};

class BareFramePath {
public:
    static constexpr std::size_t kLinks = 2;
    static constexpr std::size_t kHeader = 8;

    // `seed` as the transport's: relay i takes seed + i.
    BareFramePath(net::relay::LossModel loss, double reorder, u32 seed, bool both_links)
        : both_links_(both_links) {
        send_fd_ = open_socket();
        for (std::size_t i = 0; i < kLinks; ++i) {
            receive_fds_[i] = open_socket();
            if (receive_fds_[i] < 0 || send_fd_ < 0) {
                error_ = "could not open a socket";
                return;
            }
            relays_[i] = std::make_unique<net::relay::LossyRelay>(local_port(receive_fds_[i]), loss, reorder,
                                                                   seed + static_cast<u32>(i));
            if (!relays_[i]->ok()) {
                error_ = "could not start a relay";
                return;
            }
            relay_addresses_[i] = loopback(relays_[i]->port());
        }
        receiver_ = std::thread([this] { receive(); });
    }

    ~BareFramePath() {
        stop_ = true;
        if (receiver_.joinable()) {
            receiver_.join();
        }
        relays_ = {};
        for (int fd : receive_fds_) {
            close_fd(fd);
        }
        close_fd(send_fd_);
    }
    BareFramePath(const BareFramePath&) = delete;
    BareFramePath& operator=(const BareFramePath&) = delete;

    // Sends `frame` as the transport's plain frames are cut for two bonded
    // links at `max_packet_size`.
    void send(const std::vector<u8>& frame, Kavo::i32 max_packet_size, bool measured) {
        if (!error_.empty()) {
            return;
        }
        const net::lltp::PayloadConf conf =
            net::lltp::compute_payload_conf(frame.size(), kLinks, false, 0, max_packet_size);
        const std::size_t per = conf.data_per_packet;
        const std::size_t count = (frame.size() + per - 1) / per;
        const u32 index = next_frame_++;
        {
            std::lock_guard lock(mutex_);
            Frame& f = frames_[index];
            f.sent = frame;
            f.measured = measured;
            f.packets.assign(count, false);
            f.per = per;
            f.got.assign(frame.size(), 0);
        }
        std::vector<u8> datagram(kHeader + per);
        for (std::size_t p = 0; p < count; ++p) {
            const std::size_t offset = p * per;
            const std::size_t bytes = std::min(per, frame.size() - offset);
            const u16 packet = static_cast<u16>(p);
            const u16 packets = static_cast<u16>(count);
            std::memcpy(datagram.data(), &index, 4);
            std::memcpy(datagram.data() + 4, &packet, 2);
            std::memcpy(datagram.data() + 6, &packets, 2);
            std::memcpy(datagram.data() + kHeader, frame.data() + offset, bytes);
            for (std::size_t link = 0; link < kLinks; ++link) {
                if (!both_links_ && link != p % kLinks) {
                    continue;
                }
                const sockaddr_in& to = relay_addresses_[link];
                const ssize_t n = ::sendto(send_fd_, datagram.data(), kHeader + bytes, 0,
                                           reinterpret_cast<const sockaddr*>(&to), sizeof(to));
                if (n != static_cast<ssize_t>(kHeader + bytes)) {
                    error_ = std::string("sendto failed: ") + std::strerror(errno);
                    return;
                }
                ++datagrams_sent_;
            }
        }
    }

    // Waits until what the relays forwarded has arrived (at most 300 ms: a
    // datagram held back for reordering behind the last one never leaves),
    // then counts the measured frames.
    BarePathResult finish() {
        BarePathResult r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < deadline && received_ < forwarded()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop_ = true;
        if (receiver_.joinable()) {
            receiver_.join();
        }
        std::lock_guard lock(mutex_);
        for (const auto& [index, f] : frames_) {
            if (!f.measured) {
                continue;
            }
            ++r.measured;
            bool whole = true;
            for (bool p : f.packets) {
                whole = whole && p;
            }
            r.measured_intact += whole && f.got == f.sent ? 1 : 0;
        }
        r.datagrams_sent = datagrams_sent_;
        r.datagrams_received = received_;
        for (const auto& relay : relays_) {
            if (relay) {
                r.relay_dropped += relay->dropped();
                r.relay_forwarded += relay->forwarded();
            }
        }
        r.error = error_.empty() && !receive_error_.empty() ? receive_error_ : error_;
        if (r.error.empty() && r.relay_forwarded > 0 && r.datagrams_received == 0) {
            r.error = "no datagram arrived";
        }
        return r;
    }

private:
    struct Frame {
        std::vector<u8> sent;
        std::vector<u8> got;
        std::vector<bool> packets;
        std::size_t per = 0; // frame bytes in every datagram but the last
        bool measured = false;
    };

    static sockaddr_in loopback(u16 port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static int open_socket() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        const int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        sockaddr_in a = loopback(0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static u16 local_port(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    static void close_fd(int fd) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    u64 forwarded() const {
        u64 n = 0;
        for (const auto& relay : relays_) {
            n += relay ? relay->forwarded() : 0;
        }
        return n;
    }

    void receive() {
        std::array<pollfd, kLinks> fds{};
        for (std::size_t i = 0; i < kLinks; ++i) {
            fds[i] = {receive_fds_[i], POLLIN, 0};
        }
        std::vector<u8> buffer(65536);
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            for (const pollfd& p : fds) {
                if ((p.revents & POLLIN) == 0) {
                    continue;
                }
                const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n >= 0) {
                    take(buffer.data(), static_cast<std::size_t>(n));
                }
            }
        }
    }

    void take(const u8* d, std::size_t n) {
        ++received_;
        u32 index = 0;
        u16 packet = 0;
        u16 packets = 0;
        if (n < kHeader) {
            receive_error_ = "a datagram shorter than its header";
            return;
        }
        std::memcpy(&index, d, 4);
        std::memcpy(&packet, d + 4, 2);
        std::memcpy(&packets, d + 6, 2);
        std::lock_guard lock(mutex_);
        auto it = frames_.find(index);
        if (it == frames_.end() || packets != it->second.packets.size() || packet >= packets) {
            receive_error_ = "a datagram of no frame sent";
            return;
        }
        Frame& f = it->second;
        const std::size_t offset = static_cast<std::size_t>(packet) * f.per;
        const std::size_t bytes = n - kHeader;
        if (offset + bytes > f.got.size()) {
            receive_error_ = "a datagram beyond its frame";
            return;
        }
        std::memcpy(f.got.data() + offset, d + kHeader, bytes);
        f.packets[packet] = true;
    }

    bool both_links_;
    std::array<int, kLinks> receive_fds_{-1, -1};
    int send_fd_ = -1;
    std::array<std::unique_ptr<net::relay::LossyRelay>, kLinks> relays_;
    std::array<sockaddr_in, kLinks> relay_addresses_{};
    std::thread receiver_;
    std::atomic<bool> stop_{false};
    std::atomic<u64> received_{0};
    u64 datagrams_sent_ = 0;
    u32 next_frame_ = 0;
    std::string error_;
    std::string receive_error_; // the receiving thread's; read after it ends
    std::mutex mutex_;
    std::map<u32, Frame> frames_;
};

} // namespace kavo_bench
