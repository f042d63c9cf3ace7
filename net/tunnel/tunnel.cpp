/*
 * Wraps link datagrams in WireGuard messages on one socket and unwraps what comes back. Outbound,
 * send builds the inner packet once and has every peer encrypt it; inbound, decapsulate passes a
 * datagram through the rate limiter, works out which key it belongs to and hands it to that key's
 * peer. Transport data for an unknown index turns into a fresh handshake in answer_lost_session,
 * and tick, from the timer thread or a direct call, retires expired peers. Peers are stored by
 * public key but found by a 24-bit index in non-initiation messages, so the code that adds peers
 * guards against two sharing one. Where two of the tunnel's mutexes are held together,
 * peers_mutex_ is taken first.
 */
#include "net/tunnel/tunnel.h"

#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "net/tunnel/wire.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/thread.h"

namespace net::tunnel {

namespace {
constexpr const char* kTunnelTag = "net::tunnel";
constexpr const char* kUtilsTag = "net::tunnel::utils";
constexpr std::size_t kScratchSize = 65535;
// Serves as both the window in which send may repeat a handshake and the cap on the backoff. Since
// the two are equal, a capped backoff never fires: up to 5 s the backoff has not passed, and after
// that the window is closed.
constexpr std::int64_t kRetryWindowNs = 5'000'000'000;

// Per-thread packet scratch buffer, zero-filled once and reused.
std::span<std::uint8_t> scratch() {
    // Calls on one thread all return the same memory, so a message written here must be sent or
    // copied before the next use of the buffer on that thread.
    thread_local std::vector<std::uint8_t> buffer(kScratchSize);
    return buffer;
}

// Indexes are 24 bits wide because the 32-bit sender and receiver fields carry them above a low
// byte: decapsulate shifts right by 8, so a field of 0x00ABCD07 names index 0x00ABCD.
std::uint32_t random_index() {
    std::uint32_t value = 0;
    // Uniform in 0..0xFFFFFE by rejection of the one value above.
    do {
        crypto::random_bytes(reinterpret_cast<std::uint8_t*>(&value), sizeof(value));
        value &= 0xFFFFFF;
    } while (value == 0xFFFFFF);
    return value;
}

// The bytes a cookie binds to: IP address, then port (big-endian).
std::vector<std::uint8_t> source_bytes(const SocketAddress& source) {
    // The port is part of the binding, so a cookie for one port does not fit another port of the
    // same host. An IPv4 source gives 6 bytes and an IPv6 one 18; port 8080 (0x1F90) adds 1F, then
    // 90.
    const IpAddress ip = source.ip();
    std::vector<std::uint8_t> bytes(ip.bytes.begin(), ip.bytes.begin() + (ip.is_v6 ? 16 : 4));
    bytes.push_back(static_cast<std::uint8_t>(source.port() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(source.port()));
    return bytes;
}

// Failures end here: the datagram is dropped with a log line and the caller is not told, so
// recovery rests on handshake retries and on whatever the link does about loss. The error is taken
// from the return value, not from errno.
void send_logged(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& endpoint,
                 AnswerSources* sources) {
    const int error = send_datagram(fd, datagram, endpoint, sources);
    if (error == 0) {
        return;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
        KAVO_TAG_LOG(0, kUtilsTag, "Would block sending to %s: %s", endpoint.to_string().c_str(),
                     std::strerror(error));
    } else {
        KAVO_TAG_LOG(0, kUtilsTag, "Failed to send packet with link: %s. %s", endpoint.to_string().c_str(),
                     std::strerror(error));
    }
}

// Used by create for the address family alone. When getsockname fails the result is empty and the
// tunnel goes on treating its socket as IPv4.
std::optional<SocketAddress> local_address_of(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return std::nullopt;
    }
    return SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
}
} // namespace

// The ones' complement sum of big-endian 16-bit words, inverted. For the bytes FF FF 00 02 the sum
// is 0x10001, which folds to 0x0002 and inverts to 0xFFFD. The 32-bit accumulator has room for
// 65537 words before it could wrap.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += std::uint32_t(bytes[i]) << 8 | bytes[i + 1];
    }
    if (bytes.size() % 2 != 0) {
        // An odd last byte counts as the high half of a word padded with zero: a lone 01 adds
        // 0x0100.
        sum += std::uint32_t(bytes.back()) << 8;
    }
    // One fold can itself carry, hence the loop: 0x1FFFF becomes 0x10000 and then 0x0001.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// The payload follows the 20-byte header directly. Though the protocol byte says 17, no UDP header
// is written, and decapsulate accordingly strips exactly 20 bytes. Both ends must agree on this
// layout.
std::vector<std::uint8_t> build_inner_packet(std::span<const std::uint8_t> payload, const Ipv4& source,
                                             const Ipv4& destination) {
    std::vector<std::uint8_t> packet(20 + payload.size());
    const std::size_t total = packet.size();
    // Version 4 and a header of five 32-bit words, which is 20 bytes. The vector starts zeroed, so
    // the header fields not set here are zero.
    packet[0] = 0x45;
    // The total covers header and payload, big-endian: a 100-byte payload gives 120, stored as 00
    // 78. The field has 16 bits, so the payload must not exceed 65515 bytes.
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total);
    packet[8] = 64;
    packet[9] = 17;
    std::memcpy(&packet[12], source.data(), 4);
    std::memcpy(&packet[16], destination.data(), 4);
    // Must run after the other header fields are set and while bytes 10 and 11 are still zero, as
    // the checksum is defined over a header whose own checksum field is zero.
    const std::uint16_t checksum = internet_checksum(std::span<const std::uint8_t>(packet.data(), 20));
    packet[10] = static_cast<std::uint8_t>(checksum >> 8);
    packet[11] = static_cast<std::uint8_t>(checksum);
    if (!payload.empty()) {
        std::memcpy(&packet[20], payload.data(), payload.size());
    }
    return packet;
}

Result<std::unique_ptr<Tunnel>, TunnelError> Tunnel::create(TunnelSettings settings, int socket_fd,
                                                            std::optional<SocketAddress> endpoint,
                                                            Options options) {
    // An empty list is refused up front because the initiator path below takes front() of it.
    if (settings.allowed_public_keys.empty()) {
        return err(TunnelError{TunnelError::Kind::MissingAllowedPublicKeys, {}});
    }
    std::unique_ptr<Tunnel> tunnel(new Tunnel());
    // The options go in first since the clock is read from them. From here on an early return
    // destroys the tunnel, and the destructor copes with a half-built one: it joins only a started
    // thread and closes only a valid descriptor.
    tunnel->options_ = std::move(options);
    const std::int64_t now = tunnel->options_.clock();
    tunnel->fd_ = ::fcntl(socket_fd, F_DUPFD_CLOEXEC, 0);
    if (tunnel->fd_ < 0) {
        return err(TunnelError{TunnelError::Kind::CreateTunnel, "Failed to clone socket"});
    }
    if (const auto local = local_address_of(tunnel->fd_)) {
        tunnel->socket_is_v6_ = local->is_v6();
    }
    tunnel->settings_ = std::move(settings);
    // Reads the key from the tunnel's settings, because the parameter has just been moved from.
    // The limiter is shared with the peers, so it has to exist before the first one is made.
    tunnel->limiter_ = std::make_shared<RateLimiter>(tunnel->settings_.key_pair.public_key.inner,
                                                     tunnel->options_.handshake_limit, now);
    if (endpoint) {
        tunnel->initiator_ = true;
        const SocketAddress adapted = tunnel->adapt_endpoint(*endpoint);
        const KeyBytes& key = tunnel->settings_.allowed_public_keys.front();
        // No lock is taken: the timer thread has not started and nobody else has the tunnel yet.
        tunnel->peers_[key.inner] =
            std::make_unique<Peer>(tunnel->settings_.key_pair.private_key, key, adapted, tunnel->limiter_,
                                   random_index(), tunnel->options_.clock, tunnel->options_.engine_timers,
                                   tunnel->options_.answer_sources);
    }
    tunnel->retry_started_ = now;
    // The thread starts last, so that its first tick sees a complete tunnel. With a period of zero
    // or less there is no thread, and the owner has to call tick for timers to run. The raw
    // pointer stays valid because the object does not move with its unique_ptr and the destructor
    // joins the thread before releasing anything.
    if (tunnel->options_.timer_period_ns > 0) {
        try {
            tunnel->timer_thread_ = std::thread([raw = tunnel.get()] {
                Kavo::set_thread_name_with_os_name("Update WireGuard timers", "wg-timers",
                                                   Kavo::thread_role_other);
                raw->timer_loop();
            });
        } catch (const std::system_error&) {
            return err(TunnelError{TunnelError::Kind::CreateTunnel, "Failed to spawn update timers thread"});
        }
    }
    return tunnel;
}

Tunnel::~Tunnel() {
    if (timer_thread_.joinable()) {
        {
            // Setting the flag under the mutex keeps the wakeup from being lost between the loop's
            // check of stop_ and its wait. The lock must be released before the join, since the
            // loop needs it to wake up and return.
            std::lock_guard lock(stop_mutex_);
            stop_ = true;
        }
        stop_cv_.notify_all();
        timer_thread_.join();
    }
    {
        std::unique_lock lock(peers_mutex_);
        peers_.clear();
    }
    // The descriptor goes last because tick hands it to the peers' timers; by now the thread is
    // joined and the peers are gone.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

SocketAddress Tunnel::adapt_endpoint(const SocketAddress& endpoint) const {
    // An IPv6 socket reaches IPv4 hosts through mapped addresses. Stored endpoints and comparisons
    // between them use this form too; other combinations pass through unchanged.
    if (socket_is_v6_ && !endpoint.is_v6()) {
        return endpoint.to_v6_mapped();
    }
    return endpoint;
}

// Both limits count from retry_started_, the tunnel's creation, not from the last resend. The
// exponent starts at 8 and send raises it after each resend, so with one peer and steady traffic
// the resends fall just after 256, 512, 1024, 2048 and 4096 ms. The next step, 8192 ms, is capped
// to 5 s and never fires.
bool Tunnel::should_resend_handshake(std::int64_t now) {
    std::shared_lock lock(retry_mutex_);
    if (retry_received_) {
        return false;
    }
    const std::int64_t elapsed = now - retry_started_;
    if (elapsed > kRetryWindowNs) {
        return false;
    }
    // Shifting a 64-bit value by 64 or more is undefined, so large exponents become the largest
    // backoff, which the next step caps. Testing against 5000 before multiplying also keeps the
    // conversion to nanoseconds from overflowing.
    const std::uint64_t backoff_ms = retry_exponent_ >= 64 ? ~0ull : (1ull << retry_exponent_);
    const std::int64_t backoff_ns =
        backoff_ms >= 5000 ? kRetryWindowNs : static_cast<std::int64_t>(backoff_ms) * 1'000'000;
    if (elapsed <= backoff_ns) {
        return false;
    }
    KAVO_TAG_LOG(1, kTunnelTag, "Resending handshake with %llu ms backoff...",
                 static_cast<unsigned long long>(backoff_ms));
    return true;
}

void Tunnel::send(std::span<const std::uint8_t> datagram) {
    const std::vector<std::uint8_t> inner =
        build_inner_packet(datagram, settings_.internal_source_ip, settings_.internal_destination_ip);
    const std::span<std::uint8_t> out = scratch();
    // Held shared through the whole loop: replacing or removing a peer needs the lock exclusively,
    // so the peers used here cannot be destroyed midway. Several threads may send at once, each
    // with its own scratch buffer.
    std::shared_lock lock(peers_mutex_);
    for (auto& [key, peer] : peers_) {
        const std::optional<SocketAddress> endpoint = peer->endpoint();
        // Resends happen only when there is something to send. The initiation must leave before
        // encapsulate below, which writes into the same buffer.
        if (should_resend_handshake(options_.clock())) {
            if (const auto initiation = peer->format_handshake_initiation(out); initiation && endpoint) {
                send_logged(fd_, *initiation, *endpoint, options_.answer_sources.get());
            }
            std::unique_lock retry(retry_mutex_);
            // Stops at the maximum, as wrapping to 0 would turn the longest backoff into one of 1
            // ms. should_resend_handshake has released its shared lock by now, so taking the lock
            // exclusively cannot block on this thread itself.
            if (retry_exponent_ != std::numeric_limits<std::uint32_t>::max()) {
                ++retry_exponent_;
            }
        }
        // A peer without an endpoint holds the packet back until its
        // handshake completes (the flush sends it).
        if (const auto data = peer->encapsulate(inner, out); data && endpoint) {
            send_logged(fd_, *data, *endpoint, options_.answer_sources.get());
        }
    }
}

std::optional<DecapsulatedPacket> Tunnel::decapsulate(std::span<const std::uint8_t> datagram,
                                                      const SocketAddress& source, const LocalEnd* arrival) {
    std::vector<std::uint8_t> reply(2048);
    const std::vector<std::uint8_t> source_key = source_bytes(source);
    const RateLimiter::Verdict verdict = limiter_->verify_packet(datagram, source_key, reply);
    // Answered before any peer is looked up, so a handshake under load costs a cookie reply and
    // leaves the peer table as it was.
    if (verdict.kind == RateLimiter::Verdict::SendCookie) {
        cookies_sent_.fetch_add(1, std::memory_order_relaxed);
        // A reply to this datagram alone: from where it arrived, noting nothing.
        const int error = send_from(fd_, verdict.reply, adapt_endpoint(source),
                                    arrival != nullptr ? std::optional<LocalEnd>(*arrival) : std::nullopt);
        if (error == 0) {
            log_datagram(DatagramLine::cookie_sent, 0, "Sending cookie packet");
        } else {
            log_datagram(DatagramLine::cookie_failed, 1, "Error sending cookie packet: %s", std::strerror(error));
        }
        return std::nullopt;
    }
    if (verdict.kind == RateLimiter::Verdict::Reject) {
        rejected_.fetch_add(1, std::memory_order_relaxed);
        log_datagram(DatagramLine::rejected, 1, "Error verifying packet: %s", wg_error_name(verdict.error));
        return std::nullopt;
    }

    // Filled by one of two routes: an initiation carries its sender's public key encrypted, while
    // other messages carry just a receiver index that is looked up. The delivery step below needs
    // only the key.
    std::array<std::uint8_t, 32> key{};
    std::optional<Tai64n> timestamp;
    if (verdict.type == wire::kHandshakeInitiation) {
        // Read and checked whole before anything changes: identity, both
        // decryptions, and a timestamp newer than any seen for the key.
        auto parsed = parse_handshake_initiation(settings_.key_pair.private_key.inner,
                                                 settings_.key_pair.public_key.inner, datagram);
        if (!parsed) {
            undecrypted_.fetch_add(1, std::memory_order_relaxed);
            log_datagram(DatagramLine::undecrypted, 1, "Error verifying packet: %s", wg_error_name(parsed.error()));
            return std::nullopt;
        }
        log_datagram(DatagramLine::initiation, 0, "Parsed half-handshake");
        key = parsed->peer_static;
        {
            // Timestamps are big-endian, so comparing bytes compares time. An equal one is refused
            // as well, which stops an exact copy of an accepted initiation. The map is only read
            // here; the new value is stored once the peer has accepted the message.
            std::lock_guard lock(timestamps_mutex_);
            const auto seen = timestamps_.find(key);
            if (seen != timestamps_.end() &&
                std::memcmp(parsed->timestamp.data(), seen->second.data(), seen->second.size()) <= 0) {
                replayed_.fetch_add(1, std::memory_order_relaxed);
                log_datagram(DatagramLine::replayed, 1, "Error verifying packet: %s",
                             wg_error_name(WgError::WrongTai64nTimestamp));
                return std::nullopt;
            }
        }
        timestamp = parsed->timestamp;
        const std::uint32_t index = parsed->sender >> 8;
        // The index is copied out so the shared lock ends here: add_peer takes the same mutex
        // exclusively and would deadlock under it. When the key's peer already has this index,
        // neither branch below applies and that peer handles the initiation itself.
        std::optional<std::uint32_t> existing;
        {
            std::shared_lock lock(peers_mutex_);
            if (const auto found = peers_.find(key); found != peers_.end()) {
                existing = found->second->index();
            }
        }
        if (!existing) {
            bool allowed = false;
            for (const KeyBytes& allowed_key : settings_.allowed_public_keys) {
                // Once a key has matched, the remaining ones are not compared. A key that is not
                // allowed raises the unknown peer counter and gets no log line.
                allowed = allowed || crypto::equal(allowed_key.inner.data(), key.data(), 32);
            }
            if (!allowed) {
                unknown_peer_.fetch_add(1, std::memory_order_relaxed);
                return std::nullopt;
            }
            if (!add_peer(KeyBytes{key}, index, source)) {
                return std::nullopt;
            }
        } else if (*existing != index) {
            // Two ends that both begin (a direct path's) cross their first
            // initiations: each would make a new session of the other's and
            // drop its own, again at every retry while the stream runs. One
            // rule on both ends: the larger index goes on, so the end whose
            // own is larger passes the other's over and awaits its answer.
            // A new index while this end has a session is the peer started
            // anew, which takes the peer's place as always.
            if (initiator_ && index < *existing && peer_initiating_without_session(key)) {
                // With indexes 900 here and 500 at the other end, this end drops the 500
                // initiation. The other end finds 900 is not below its 500, replaces its peer with
                // one of index 900 and answers, so a single session survives.
                crossed_.fetch_add(1, std::memory_order_relaxed);
                log_datagram(DatagramLine::crossed, 0,
                             "Handshake initiation of index %u crossed this end's own of index %u: it gives way", index,
                             *existing);
                return std::nullopt;
            }
            if (!add_peer(KeyBytes{key}, index, source)) {
                return std::nullopt;
            }
        }
    } else {
        const std::uint32_t index = verdict.receiver >> 8;
        if (verdict.type == wire::kHandshakeResponse) {
            log_datagram(DatagramLine::response, 0, "Got handshake response with idx: %u", index);
        } else if (verdict.type == wire::kCookieReply) {
            log_datagram(DatagramLine::cookie_reply, 0, "Got packet cookie reply with idx: %u", index);
        }
        // The table is ordered by key, so finding an index takes a walk over the peers. Only the
        // key is kept, not the peer, because the lock is released before the peer is used.
        std::shared_lock lock(peers_mutex_);
        bool found = false;
        for (const auto& [peer_key, peer] : peers_) {
            if (peer->index() == index) {
                key = peer_key;
                found = true;
                break;
            }
        }
        if (!found) {
            unknown_peer_.fetch_add(1, std::memory_order_relaxed);
            if (verdict.type == wire::kTransportData) {
                // answer_lost_session locks peers_mutex_ itself, exclusively when it makes a peer,
                // so the shared lock has to go first. Responses and cookie replies for an unknown
                // index are merely counted.
                lock.unlock();
                answer_lost_session(index, source);
            }
            return std::nullopt;
        }
    }

    std::optional<DecapsulatedPacket> result;
    bool answered = false;
    {
        std::shared_lock lock(peers_mutex_);
        // Looked up again because the lock was released since the key was found, and tick may have
        // removed the peer in between.
        const auto found = peers_.find(key);
        if (found == peers_.end()) {
            unknown_peer_.fetch_add(1, std::memory_order_relaxed);
            return std::nullopt;
        }
        Peer& peer = *found->second;
        const std::uint64_t before = peer.last_packet_at();
        const auto packet = peer.decapsulate(fd_, datagram, source, scratch(), arrival);
        // A message can be good and still yield no packet, as a handshake message does. A change
        // in the peer's last packet time tells that case from a failure, which alone is counted as
        // undecrypted below.
        answered = peer.last_packet_at() != before;
        if (packet) {
            if (packet->size() >= 20) {
                DecapsulatedPacket out;
                // The reverse of build_inner_packet: a 120-byte packet gives a 100-byte payload,
                // with the source address at bytes 12 to 15. The payload is copied out because the
                // packet was decrypted with the scratch buffer, which the next datagram reuses.
                out.payload.assign(packet->begin() + 20, packet->end());
                Ipv4 inner{};
                std::memcpy(inner.data(), packet->data() + 12, 4);
                if (inner != Ipv4{}) {
                    out.inner_source = inner;
                }
                result = std::move(out);
            } else {
                undecrypted_.fetch_add(1, std::memory_order_relaxed);
            }
        } else if (!answered) {
            undecrypted_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Stored only once the peer has taken the initiation. Recording it earlier would let a message
    // that failed there block a later one with the same timestamp.
    if (timestamp && answered) {
        std::lock_guard lock(timestamps_mutex_);
        timestamps_[key] = *timestamp;
    }
    if (result) {
        std::unique_lock retry(retry_mutex_);
        // The first link datagram to arrive ends send's handshake resends for good: nothing sets
        // this back to false. Handshake messages do not count, as they yield no result.
        retry_received_ = true;
    }
    return result;
}

// Works in passes so that the table lock is never held exclusively for long: choose the keys under
// a shared lock, drop those over the rate, add missing peers one at a time, then send under a
// shared lock again. The caller must not hold peers_mutex_.
void Tunnel::answer_lost_session(std::uint32_t index, const SocketAddress& source) {
    const std::int64_t now = options_.clock();
    // Where each key's handshake goes: the last endpoint the key
    // authenticated from, else the datagram's source. A key whose peer has
    // an endpoint keeps it and its own timers: an unauthenticated datagram
    // never moves an existing peer.
    struct Prompt {
        KeyBytes key;
        SocketAddress to;
        // Set when the address comes from remembered_, so it once authenticated. Only then may it
        // become the new peer's endpoint; the datagram's source is used for sending and nothing
        // more.
        bool remembered = false;
        // The key had no peer when the table was read. When false, a peer without an endpoint
        // exists already and only its initiation is sent again.
        bool make = false;
    };
    std::vector<Prompt> prompts;
    {
        std::shared_lock lock(peers_mutex_);
        std::lock_guard remembered(remembered_mutex_);
        for (const KeyBytes& key : settings_.allowed_public_keys) {
            const auto found = peers_.find(key.inner);
            if (found != peers_.end() && found->second->endpoint()) {
                continue;
            }
            Prompt prompt{key, adapt_endpoint(source), false, found == peers_.end()};
            if (const auto last = remembered_.find(key.inner); last != remembered_.end()) {
                prompt.to = last->second;
                prompt.remembered = true;
            }
            prompts.push_back(prompt);
        }
    }
    if (prompts.empty()) {
        return; // every key has its peer: the index names no session (counted as an unknown peer)
    }
    // One handshake per address and second, whatever the datagrams say.
    std::vector<SocketAddress> allowed;
    // Asking the limiter uses up the address's allowance, so it is asked once per destination.
    // With three keys all bound for the datagram's source, the first asks and the other two pass
    // through the allowed list. The limiter sees the IP without the port.
    std::erase_if(prompts, [&](const Prompt& prompt) {
        if (std::find(allowed.begin(), allowed.end(), prompt.to) != allowed.end()) {
            return false;
        }
        if (prompts_.allow(prompt.to.ip(), now)) {
            allowed.push_back(prompt.to);
            return false;
        }
        return true;
    });
    if (prompts.empty()) {
        const std::uint64_t refused = prompts_refused_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (std::uint64_t held = 0; refused_log_.allow(now, &held)) {
            KAVO_TAG_LOG(2, kTunnelTag,
                         "Transport data from %s for no session here: no handshake sent for it (one a second per "
                         "address; %llu held back so far)",
                         source.to_string().c_str(), static_cast<unsigned long long>(refused));
        }
        return;
    }
    // A new peer of the first key takes the datagram's index, so that a
    // sender that lost nothing keeps its peer and answers with the same
    // one; further keys get their own, as the tunnel finds peers by index
    // (and so does the first when a peer was given that index meanwhile).
    bool index_taken = false;
    for (const Prompt& prompt : prompts) {
        if (!prompt.make) {
            continue;
        }
        std::optional<SocketAddress> endpoint;
        if (prompt.remembered) {
            endpoint = prompt.to;
        }
        std::unique_lock lock(peers_mutex_);
        if (peers_.count(prompt.key.inner) != 0) {
            continue; // a peer made meanwhile is kept
        }
        // For data with index 700 and two missing keys, the first key gets 700 and the second a
        // random index. If another peer has taken 700 meanwhile, the first gets a random one too
        // and no later key tries for it. The exclusive lock spans both the choice and the
        // insertion, so the index stays unique.
        const std::uint32_t own =
            !index_taken && !index_held_by_other(index, prompt.key.inner) ? index : free_index();
        index_taken = true;
        peers_.emplace(prompt.key.inner,
                       std::make_unique<Peer>(settings_.key_pair.private_key, prompt.key, endpoint, limiter_, own,
                                              options_.clock, options_.engine_timers, options_.answer_sources));
    }
    const std::span<std::uint8_t> out = scratch();
    std::shared_lock lock(peers_mutex_);
    for (const Prompt& prompt : prompts) {
        // Covers the peers just made as well as those that existed without an endpoint. One
        // removed since the pass above is skipped.
        const auto found = peers_.find(prompt.key.inner);
        if (found == peers_.end()) {
            continue;
        }
        if (const auto initiation = found->second->repeat_initiation(out)) {
            send_logged(fd_, *initiation, prompt.to, options_.answer_sources.get());
            prompts_sent_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (std::uint64_t held = 0; prompt_log_.allow(now, &held)) {
        KAVO_TAG_LOG(2, kTunnelTag,
                     "Transport data with idx %u from %s for no session here: a handshake initiation sent to %s%s",
                     index, source.to_string().c_str(), prompts.front().to.to_string().c_str(),
                     Kavo::log_suppressed_note(held).c_str());
    }
}

// Takes peers_mutex_ itself, so it must be called without it, unlike index_held_by_other and
// free_index, whose callers already hold it.
bool Tunnel::peer_initiating_without_session(const std::array<std::uint8_t, 32>& key) const {
    std::shared_lock lock(peers_mutex_);
    const auto found = peers_.find(key);
    return found != peers_.end() && found->second->initiating_without_session();
}

bool Tunnel::index_held_by_other(std::uint32_t index, const std::array<std::uint8_t, 32>& key) const {
    index &= 0xFFFFFF;
    return std::any_of(peers_.begin(), peers_.end(),
                       [&](const auto& entry) { return entry.first != key && entry.second->index() == index; });
}

// Draws until an index is free, which almost always takes one try with a few peers in 2^24 values.
// The answer holds only while the caller keeps the exclusive lock, so the peer must be inserted
// before that is released.
std::uint32_t Tunnel::free_index() const {
    for (;;) {
        const std::uint32_t index = random_index();
        if (!index_held_by_other(index, {})) {
            return index;
        }
    }
}

bool Tunnel::add_peer(const KeyBytes& key, std::uint32_t index, const SocketAddress& endpoint) {
    // Direct callers may pass more than 24 bits: 0x1ABCDEF0 becomes 0xBCDEF0. Without the cut, the
    // comparisons with the peers' indexes below could miss a match.
    index &= 0xFFFFFF;
    const SocketAddress adapted = adapt_endpoint(endpoint);
    // The index names the peer every datagram for it is handed to: a second
    // peer holding it would take datagrams of the first, which it cannot read.
    // A peer that never authenticated (made for data of no session) gives way;
    // one that has keeps its index, and the initiation is refused.
    const auto refused_for = [&]() -> std::optional<std::string> {
        // Needs peers_mutex_ held. Having an endpoint is the sign that a peer has authenticated.
        // The holder's key is returned as text because the peer itself may be gone once the lock
        // is released.
        for (const auto& [other, peer] : peers_) {
            if (other != key.inner && peer->index() == index && peer->endpoint()) {
                return peer->public_key().to_base64();
            }
        }
        return std::nullopt;
    };
    // Called after the table lock is released, so that logging does not hold up other threads.
    const auto refuse = [&](const std::string& holder) {
        index_in_use_.fetch_add(1, std::memory_order_relaxed);
        log_datagram(DatagramLine::index_in_use, 3,
                     "Handshake initiation of %s from %s refused: its index %u is the peer %s's", key.to_base64().c_str(),
                     adapted.to_string().c_str(), index, holder.c_str());
        return false;
    };
    // A new session of a key this end knows starts where the key's peer was:
    // the initiation it is made for moves it once it authenticates, and the
    // move is named as any other (Peer::follow). A key met for the first
    // time starts at the initiation's source.
    std::optional<SocketAddress> start = adapted;
    {
        std::shared_lock lock(peers_mutex_);
        if (const auto holder = refused_for()) {
            lock.unlock();
            return refuse(*holder);
        }
        if (const auto known = peers_.find(key.inner); known != peers_.end()) {
            // This may be empty, when the known peer never authenticated; the replacement then
            // starts without an endpoint as well.
            start = known->second->endpoint();
        }
    }
    KAVO_TAG_LOG(0, kTunnelTag, "Adding new peer with pub key %s, index: %u, addr: %s", key.to_base64().c_str(), index,
                 adapted.to_string().c_str());
    // Built before the exclusive lock is taken, so datagrams on other threads do not wait for the
    // setup. The price is that the index has to be checked a second time under that lock.
    auto peer = std::make_unique<Peer>(settings_.key_pair.private_key, key, start, limiter_, index, options_.clock,
                                       options_.engine_timers, options_.answer_sources);
    std::vector<std::unique_ptr<Peer>> released; // dropped once the lock is let go
    std::unique_lock lock(peers_mutex_);
    if (const auto holder = refused_for()) { // given meanwhile
        lock.unlock();
        return refuse(*holder);
    }
    // Any other peer still holding the index has no endpoint here, since one with an endpoint was
    // refused just above. Removing it keeps the index unique.
    for (auto it = peers_.begin(); it != peers_.end();) {
        if (it->first != key.inner && it->second->index() == index) {
            released.push_back(std::move(it->second));
            it = peers_.erase(it);
        } else {
            ++it;
        }
    }
    // For a new key this creates an empty slot, and the null pointer moved to released is
    // harmless. The slot is filled before the lock is dropped, so no reader meets a null peer.
    auto& slot = peers_[key.inner];
    released.push_back(std::move(slot));
    slot = std::move(peer);
    lock.unlock();
    return true;
}

void Tunnel::log_datagram(DatagramLine kind, int level, const char* format, ...) {
    std::uint64_t held = 0;
    // Kinds have separate limiters, so a flood of one does not silence the others. Formatting is
    // skipped for a held line, though the caller's arguments have been evaluated by then.
    if (!datagram_logs_[static_cast<std::size_t>(kind)].allow(options_.clock(), &held)) {
        return;
    }
    // vsnprintf cuts longer text to 511 characters and a terminator; the note on held lines is
    // added afterwards and so is never cut off here.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    KAVO_TAG_LOG(level, kTunnelTag, "%s%s", text, Kavo::log_suppressed_note(held).c_str());
}

// The caller owns the new descriptor and must close it. It refers to the same socket, so status
// flags such as O_NONBLOCK are shared with the tunnel, while closing either descriptor leaves the
// other working.
int Tunnel::try_clone_socket() const {
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

std::optional<std::int64_t> Tunnel::time_since_last_received_packet() const {
    std::shared_lock lock(peers_mutex_);
    if (peers_.empty()) {
        return std::nullopt;
    }
    const std::int64_t now = options_.clock();
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (const auto& [key, peer] : peers_) {
        const std::uint64_t at = peer->last_packet_at();
        // Zero means the peer has had no packet yet and must not be read as a time. At 10 s, peers
        // last heard at 4 s and 7 s and one never heard give 3 s.
        if (at == 0) {
            continue;
        }
        const std::int64_t since = now - static_cast<std::int64_t>(at);
        shortest = std::min(shortest, since);
    }
    return shortest;
}

TunnelCounters Tunnel::counters() const {
    // Filled by position, so the order must follow the fields of TunnelCounters; as they share one
    // type, a swap would compile unnoticed. The values are loaded one after another and need not
    // match a single moment.
    return TunnelCounters{rejected_.load(),       cookies_sent_.load(), unknown_peer_.load(),
                          replayed_.load(),       undecrypted_.load(),  prompts_sent_.load(),
                          prompts_refused_.load(), index_in_use_.load(), crossed_.load()};
}

std::size_t Tunnel::peer_count() const {
    std::shared_lock lock(peers_mutex_);
    return peers_.size();
}

std::optional<std::uint32_t> Tunnel::peer_index(const KeyBytes& key) const {
    std::shared_lock lock(peers_mutex_);
    const auto found = peers_.find(key.inner);
    return found == peers_.end() ? std::nullopt : std::optional<std::uint32_t>(found->second->index());
}

std::optional<SocketAddress> Tunnel::peer_endpoint(const KeyBytes& key) const {
    std::shared_lock lock(peers_mutex_);
    const auto found = peers_.find(key.inner);
    // Empty both for a key without a peer and for a peer that has no endpoint yet; peer_index
    // tells the two apart.
    return found == peers_.end() ? std::nullopt : found->second->endpoint();
}

std::uint32_t Tunnel::retry_exponent() const {
    std::shared_lock lock(retry_mutex_);
    return retry_exponent_;
}

void Tunnel::tick() {
    limiter_->reset_count(options_.clock());
    std::vector<std::array<std::uint8_t, 32>> expired;
    {
        std::shared_lock lock(peers_mutex_);
        // Timers run under the shared lock, so traffic goes on meanwhile. Expired keys are only
        // collected, because erasing needs the lock exclusively and would upset this iteration.
        for (const auto& [key, peer] : peers_) {
            if (!peer->update_timers(fd_)) {
                expired.push_back(key);
            }
        }
    }
    if (expired.empty()) {
        return;
    }
    std::vector<std::unique_ptr<Peer>> released;
    std::unique_lock lock(peers_mutex_);
    for (const auto& key : expired) {
        const auto found = peers_.find(key);
        if (found == peers_.end()) {
            continue;
        }
        KAVO_TAG_LOG(1, kTunnelTag, "Removing expired peer with public key %s and index %u",
                     found->second->public_key().to_base64().c_str(), found->second->index());
        // Read before the peer is moved out of the table, as both branches below need it.
        const std::optional<SocketAddress> endpoint = found->second->endpoint();
        released.push_back(std::move(found->second));
        peers_.erase(found);
        // The initiator starts over with a new peer, under a new index and at the old endpoint, so
        // the table keeps an entry for the key. A responder drops the peer and remembers its
        // address for answer_lost_session.
        if (initiator_) {
            peers_[key] = std::make_unique<Peer>(settings_.key_pair.private_key, KeyBytes{key}, endpoint, limiter_,
                                                 free_index(), options_.clock, options_.engine_timers,
                                                 options_.answer_sources);
        } else if (endpoint) {
            std::lock_guard remembered(remembered_mutex_);
            remembered_[key] = *endpoint;
        }
    }
    // Unlocked by hand so that the old peers in released are destroyed without blocking the table.
    lock.unlock();
}

void Tunnel::timer_loop() {
    std::unique_lock lock(stop_mutex_);
    for (;;) {
        // wait_for returns the predicate's value: true means stop, false means the period ran out.
        // A stop request ends the wait at once instead of after the full period.
        if (stop_cv_.wait_for(lock, std::chrono::nanoseconds(options_.timer_period_ns), [&] { return stop_; })) {
            return;
        }
        // tick runs without stop_mutex_, so the destructor can set stop_ during a long tick and
        // then waits for that one tick at most. The period counts from the end of one tick to the
        // start of the next.
        lock.unlock();
        tick();
        lock.lock();
    }
}

} // namespace net::tunnel
