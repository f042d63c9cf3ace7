/*
 * Relays UDP datagrams between a sender and a target through one socket and one thread. run()
 * tells the two sides apart by source address: the sender's datagrams go through lose(), a
 * one-slot hold that swaps neighbours, and emit(), which sends at once or queues for drain_queue()
 * to pace. The target's answers skip all that and at most wait in reverse_ for
 * release_from_target(). The queues, the random generator, the burst state and client_ belong to
 * the relay thread and have no lock; other threads go through atomics or send on the socket
 * directly.
 */
#include "net/relay/lossy_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net::relay {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

sockaddr_in loopback(u16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

} // namespace

LossyRelay::LossyRelay(u16 target_port, const RelayOptions& options)
    : target_(loopback(target_port)), loss_(options.loss), drop_(options.loss.drop), reorder_(options.reorder),
      rng_(options.seed), queue_limit_(options.queue_bytes), cap_(options.cap_bits_per_second) {
    // 100 ms of the cap in bytes: 8,000,000 bit/s / 8 * 0.1 gives 100,000 bytes.
    if (queue_limit_ == 0 && options.cap_bits_per_second > 0) {
        queue_limit_ = static_cast<u64>(options.cap_bits_per_second / 8 * 0.1);
    }
    if (queue_limit_ == 0) {
        queue_limit_ = 1 << 20; // a cap set later gets a 1 MiB queue
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in bind = loopback(options.listen_port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&bind), sizeof(bind)) != 0) {
        ::close(fd_);
        // ok() reads this -1, and no thread is started, so the destructor has nothing to join or
        // close.
        fd_ = -1;
        return;
    }
    // With listen_port 0 the system picks the port at bind, so the real number has to be read
    // back.
    socklen_t len = sizeof(bind);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bind), &len);
    port_ = ntohs(bind.sin_port);
    // Started last, because run() uses the socket and the settings at once.
    thread_ = std::thread([this] { run(); });
}

// The thread is joined before the socket is closed, since run() still polls it. Datagrams still
// queued or held are discarded.
LossyRelay::~LossyRelay() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool LossyRelay::lose(std::uniform_real_distribution<double>& u) {
    if (loss_.mean_burst_s <= 0.0) {
        return u(rng_) < drop_.load();
    }
    const auto now = Clock::now();
    // Walks the state forward to the present, through several switches after a quiet spell.
    // Lengths are added to the previous switch time, not to now, so bursts follow the clock and
    // not the traffic. The first call finds the epoch value, starts the timeline at now and draws
    // a gap, so a relay begins in the good state.
    while (now >= next_switch_) {
        if (next_switch_.time_since_epoch().count() == 0) {
            next_switch_ = now;
        } else {
            in_burst_ = !in_burst_;
        }
        std::exponential_distribution<double> length(1.0 / (in_burst_ ? loss_.mean_burst_s : loss_.mean_gap_s));
        next_switch_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(length(rng_)));
    }
    return in_burst_;
}

void LossyRelay::send_to_target(const std::vector<Kavo::u8>& d) {
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&target_), sizeof(target_));
    // Counted as a datagram leaves, so tail drops are not in it, while forwarded_ counts before
    // the queue.
    forwarded_bytes_ += d.size();
}

void LossyRelay::send_as_source(const std::vector<Kavo::u8>& d) const {
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&target_), sizeof(target_));
}

bool LossyRelay::send_as_target(const std::vector<Kavo::u8>& d) const {
    // Read once, so the port tested is the port used even if the relay thread stores a new one
    // meanwhile.
    const u16 port = source_port_;
    if (port == 0) {
        return false;
    }
    const sockaddr_in to = loopback(port);
    return ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(d.size());
}

void LossyRelay::emit(std::vector<Kavo::u8> d) {
    // After the cap is lifted, datagrams still join a queue that is not empty; sending them
    // directly would overtake the older ones.
    if (cap_.load() <= 0.0 && queue_.empty()) {
        send_to_target(d);
        return;
    }
    if (queued_bytes_ + d.size() > queue_limit_) {
        ++cap_dropped_;
        return;
    }
    queued_bytes_ += d.size();
    queue_.push_back(std::move(d));
}

void LossyRelay::drain_queue() {
    const auto now = Clock::now();
    while (!queue_.empty() && next_send_ <= now) {
        const double cap = cap_.load();
        send_to_target(queue_.front());
        if (cap > 0.0) {
            // 28 is the IPv4 header (20) plus the UDP header (8). A payload of 1222 bytes at 1
            // Mbit/s takes 1250 * 8 / 1,000,000 = 10 ms. Adding to next_send_ instead of now lets
            // a late wake-up catch up and keeps the average rate.
            const double seconds = static_cast<double>(queue_.front().size() + 28) * 8.0 / cap;
            next_send_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        }
        queued_bytes_ -= queue_.front().size();
        queue_.pop_front();
    }
    // An idle link earns no credit: without this, the next datagrams would leave in a burst until
    // next_send_ caught up.
    if (queue_.empty() && next_send_ < now) {
        next_send_ = now;
    }
}

void LossyRelay::release_from_target() {
    const auto now = Clock::now();
    // Only the front is tested, so a datagram given a shorter delay later still waits behind
    // earlier ones.
    while (!reverse_.empty() && reverse_.front().first <= now && client_) {
        const std::vector<Kavo::u8>& d = reverse_.front().second;
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&*client_), sizeof(*client_));
        reverse_.pop_front();
    }
}

void LossyRelay::run() {
    std::vector<Kavo::u8> buf(65536);
    std::optional<std::vector<Kavo::u8>> held;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    while (!stop_) {
        drain_queue();
        release_from_target();
        pollfd p{fd_, POLLIN, 0};
        // The 1 ms wait also bounds how late a stop or a delayed answer is noticed. With a queue,
        // poll returns at once and the short sleep below sets the pace.
        if (::poll(&p, 1, queue_.empty() ? 1 : 0) <= 0) {
            if (held) { // nothing followed it: let it go late rather than never
                emit(std::move(*held));
                held.reset();
            }
            if (!queue_.empty()) {
                std::this_thread::sleep_for(100us);
            }
            continue;
        }
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) {
            continue;
        }
        if (from.sin_port == target_.sin_port && from.sin_addr.s_addr == target_.sin_addr.s_addr) {
            const int delay = reverse_delay_ms_.load();
            if (delay > 0 && buf[static_cast<size_t>(n) - 1] == reverse_type_.load()) {
                reverse_.emplace_back(Clock::now() + std::chrono::milliseconds(delay),
                                      std::vector<Kavo::u8>(buf.begin(), buf.begin() + n));
            } else if (client_) {
                ::sendto(fd_, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&*client_),
                         sizeof(*client_));
            }
            continue;
        }
        client_ = from;
        source_port_ = ntohs(from.sin_port);
        // An LLTP packet (type 0 last, a known magic): its frame number.
        if (n >= 5 && buf[static_cast<size_t>(n) - 1] == 0 && (buf[0] == 0x4F || buf[0] == 0x5A)) {
            // Big-endian: bytes 0x01 0x2C give 300. Taken before the loss draw, so a lost packet
            // moves it too, unlike last_lltp_frame_.
            newest_frame_ = static_cast<u32>(buf[2] << 8 | buf[3]);
        }
        if (lose(u)) {
            dropped_bytes_ += static_cast<u64>(n);
            ++dropped_;
            continue;
        }
        ++forwarded_;
        if (n >= 9 && buf[static_cast<size_t>(n) - 1] == 0) {
            last_lltp_frame_ = (buf[2] << 8) | buf[3];
            ++forwarded_lltp_;
        }
        if (n >= 2 && buf[static_cast<size_t>(n) - 1] == 1) {
            ++forwarded_audio_;
            const Kavo::i64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
            const Kavo::i64 last = last_audio_ns_.exchange(now);
            // The first audio datagram after a restart finds last at 0 and only starts the
            // measurement.
            if (last != 0 && now - last > longest_audio_gap_ns_) {
                longest_audio_gap_ns_ = now - last;
            }
        }
        std::vector<Kavo::u8> d(buf.begin(), buf.begin() + n);
        // One slot: with A held, B goes out first and A right behind it. No draw is made while the
        // slot is taken, so a datagram falls back by one place at most.
        if (!held && u(rng_) < reorder_.load()) {
            held = std::move(d);
            continue;
        }
        emit(std::move(d));
        if (held) {
            emit(std::move(*held));
            held.reset();
        }
    }
}

} // namespace net::relay
