/*
 * Connects one protocol engine to a datagram socket and to the address where the remote end
 * currently is. Engine steps run under mutex_, and their outcomes are either handed to the caller
 * or sent from here with the lock still held. Received datagrams go through the engine first; an
 * authenticated one moves the endpoint before any answer leaves. The endpoint has its own lock,
 * taken after mutex_ when both are needed, so it can be read without waiting for an engine step.
 */
#include "net/tunnel/peer.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "net/tunnel/wire.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"

namespace net::tunnel {

namespace {
constexpr const char* kTag = "net::tunnel::peer";

std::string endpoint_text(const std::optional<SocketAddress>& endpoint) {
    return endpoint ? endpoint->to_string() : std::string("none yet");
}

// Anything but the two handshake types reads as transport data, including the 0 that decapsulate
// passes for a datagram too short to hold a type.
const char* message_name(std::uint32_t type) {
    switch (type) {
    case wire::kHandshakeInitiation: return "handshake initiation";
    case wire::kHandshakeResponse: return "handshake response";
    default: return "transport data";
    }
}
} // namespace

// The steady clock does not jump when the system time is set, so intervals measured with it hold.
// Its values mean nothing as a date.
std::int64_t monotonic_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int send_datagram(int fd, std::span<const std::uint8_t> datagram, const SocketAddress& endpoint,
                  AnswerSources* sources) {
    return send_answering(fd, datagram, endpoint, sources);
}

// Only the low 24 bits of index are kept: 0x01000005 becomes 5. Callers should read index() back
// rather than rely on the number they passed.
Peer::Peer(const KeyBytes& own_private, const KeyBytes& peer_public, std::optional<SocketAddress> endpoint,
           std::shared_ptr<RateLimiter> limiter, std::uint32_t index, MonotonicClock clock, EngineTimers timers,
           std::shared_ptr<AnswerSources> answer_sources)
    : endpoint_(std::move(endpoint)), public_key_(peer_public), index_(index & 0xFFFFFF), clock_(std::move(clock)),
      answer_sources_(std::move(answer_sources)) {
    KAVO_TAG_LOG(1, kTag, "Creating Peer with pub key %s, index %u, and dest. addr. %s",
                 public_key_.to_base64().c_str(), index_, endpoint_text(endpoint_).c_str());
    // Built in the body, not in the initializer list: engine_ is declared before index_ and
    // clock_, so there it would be initialized before the two members it needs.
    engine_ = std::make_unique<Engine>(own_private.inner, peer_public.inner, index_, kPersistentKeepaliveNs,
                                       std::move(limiter), clock_(), timers);
}

Peer::~Peer() {
    KAVO_TAG_LOG(1, kTag, "Dropping Peer with pub key %s, index %u, and dest. addr. %s",
                 public_key_.to_base64().c_str(), index_, endpoint_text(endpoint()).c_str());
}

std::optional<SocketAddress> Peer::endpoint() const {
    std::lock_guard lock(endpoint_mutex_);
    return endpoint_;
}

// Works on a copy of the endpoint, so endpoint_mutex_ is free again during the send. Without an
// endpoint nothing is sent and the result is still 0, so 0 does not prove that a datagram left.
int Peer::send_to_endpoint(int fd, std::span<const std::uint8_t> datagram) const {
    const std::optional<SocketAddress> to = endpoint();
    return to ? send_datagram(fd, datagram, *to, answer_sources_.get()) : 0;
}

bool Peer::initiating_without_session() {
    std::lock_guard lock(mutex_);
    return engine_->initiating_without_session(clock_());
}

// The caller must hold mutex_, which also keeps calls to move_log_ one at a time, and must pass
// only sources of authenticated datagrams, since nothing is verified here.
void Peer::follow(const SocketAddress& source, std::uint32_t message_type) {
    std::optional<SocketAddress> was;
    {
        std::lock_guard lock(endpoint_mutex_);
        // The usual case: the peer has not moved, so there is nothing to store or log.
        if (endpoint_ == source) {
            return;
        }
        was = std::exchange(endpoint_, source);
    }
    // Logged after the inner block has released endpoint_mutex_, so formatting does not hold up
    // senders. held receives the number of moves left out since the last line.
    if (std::uint64_t held = 0; move_log_.allow(clock_(), &held)) {
        KAVO_TAG_LOG(2, kTag, "Peer %s (index %u) is now at %s in place of %s: an authenticated %s came from there%s",
                     public_key_.to_base64().c_str(), index_, source.to_string().c_str(), endpoint_text(was).c_str(),
                     message_name(message_type), Kavo::log_suppressed_note(held).c_str());
    }
}

// The datagram an encapsulation gives to send, if any; errors are logged.
std::optional<std::span<std::uint8_t>> Peer::datagram_to_send(const Outcome& outcome) {
    // Errors and outcomes with nothing for the network both end as nullopt; a caller can tell them
    // apart only by the log.
    if (outcome.kind == Outcome::Error) {
        if (std::uint64_t held = 0; encapsulate_log_.allow(clock_(), &held)) {
            KAVO_TAG_LOG(1, kTag, "Error encapsulating: %s%s", wg_error_name(outcome.error),
                         Kavo::log_suppressed_note(held).c_str());
        }
        return std::nullopt;
    }
    if (outcome.kind == Outcome::WriteToNetwork) {
        return outcome.data;
    }
    return std::nullopt;
}

// The datagram is returned, not sent: the caller sends it after mutex_ has been released.
std::optional<std::span<std::uint8_t>> Peer::encapsulate(std::span<const std::uint8_t> packet,
                                                         std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    return datagram_to_send(engine_->encapsulate(packet, out, clock_()));
}

std::optional<std::span<std::uint8_t>> Peer::format_handshake_initiation(std::span<std::uint8_t> out) {
    KAVO_TAG_LOG(0, kTag, "Sending encryption handshake...");
    std::lock_guard lock(mutex_);
    return datagram_to_send(engine_->format_handshake_initiation(out, true, clock_()));
}

std::optional<std::span<std::uint8_t>> Peer::repeat_initiation(std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    return datagram_to_send(engine_->repeat_handshake_initiation(out, clock_()));
}

// The return value is only ever a decrypted inner packet. nullopt covers errors, nothing to do,
// and answers already sent from here, so it is no sign of failure.
std::optional<std::span<std::uint8_t>> Peer::decapsulate(int fd, std::span<const std::uint8_t> datagram,
                                                         const SocketAddress& source, std::span<std::uint8_t> out,
                                                         const LocalEnd* arrival) {
    std::lock_guard lock(mutex_);
    // One reading serves the engine step, the log limit and the activity time, so they agree on
    // when the datagram came.
    const std::int64_t now = clock_();
    const Outcome outcome = engine_->decapsulate(datagram, out, now);
    if (outcome.authenticated) {
        // Before the answer goes out: it goes where the peer is now, from
        // where the peer sent to.
        follow(source, datagram.size() >= 4 ? wire::read_u32(datagram.data()) : 0);
        if (arrival != nullptr && answer_sources_) {
            answer_sources_->note(source, *arrival);
        }
    }
    switch (outcome.kind) {
    case Outcome::Done:
        return std::nullopt;
    case Outcome::Error:
        // One per datagram the engine cannot read: data of a session this
        // end does not have (yet), replays, junk of a stranger.
        if (std::uint64_t held = 0; decapsulate_log_.allow(now, &held)) {
            KAVO_TAG_LOG(0, kTag, "Error decapsulating: %s%s", wg_error_name(outcome.error),
                         Kavo::log_suppressed_note(held).c_str());
        }
        return std::nullopt;
    case Outcome::WriteToNetwork: {
        // 0 is reserved for "never", so a clock at or below 0 is stored as 1. Done and Error leave
        // the time as it was.
        last_packet_at_.store(static_cast<std::uint64_t>(now > 0 ? now : 1), std::memory_order_relaxed);
        (void)send_to_endpoint(fd, outcome.data);
        // A separate buffer for the held-back packets that may follow the first answer.
        std::vector<std::uint8_t> flush(2048);
        for (;;) {
            std::fill(flush.begin(), flush.end(), 0);
            // An empty datagram asks the engine for the next held-back packet. The first outcome
            // that is not for the network ends the loop, so with three packets waiting it runs
            // four times. Failed sends are ignored and do not stop it.
            const Outcome next = engine_->decapsulate({}, flush, clock_());
            if (next.kind != Outcome::WriteToNetwork) {
                break;
            }
            (void)send_to_endpoint(fd, next.data);
        }
        return std::nullopt;
    }
    case Outcome::WriteToTunnelV4:
    case Outcome::WriteToTunnelV6:
        last_packet_at_.store(static_cast<std::uint64_t>(now > 0 ? now : 1), std::memory_order_relaxed);
        return outcome.data;
    }
    return std::nullopt;
}

// Runs one timer step and sends at most one datagram. Only ConnectionExpired gives false; other
// errors and a failed send are logged and count as still alive, so a passing network fault does
// not end the peer.
bool Peer::update_timers(int fd) {
    std::vector<std::uint8_t> buffer(2048);
    std::lock_guard lock(mutex_);
    const Outcome outcome = engine_->update_timers(buffer, clock_());
    switch (outcome.kind) {
    case Outcome::Done:
        return true;
    case Outcome::Error:
        if (outcome.error == WgError::ConnectionExpired) {
            KAVO_TAG_LOG(0, kTag, "Connection expired!");
            return false;
        }
        KAVO_TAG_LOG(1, kTag, "Unexpected result from update_timers: %s", wg_error_name(outcome.error));
        return true;
    case Outcome::WriteToNetwork:
        if (const int error = send_to_endpoint(fd, outcome.data); error != 0) {
            KAVO_TAG_LOG(4, kTag, "Failed to update timers: %s", std::strerror(error));
        }
        return true;
    default:
        // Timers never decrypt; logged and the timers go on.
        KAVO_TAG_LOG(4, kTag, "Unexpected result from update_timers");
        return true;
    }
}

} // namespace net::tunnel
