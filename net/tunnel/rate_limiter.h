#pragma once
// Handshake rate limiter shared by the peers of one tunnel: checks mac1 of
// every handshake message, counts them, and above the limit per tick (the
// tunnel's timer thread resets the count) asks for a valid mac2, answering
// handshakes without one with a cookie reply bound to the sender's address.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>

#include "net/tunnel/crypto.h"
#include "net/link/socket_address.h"
#include "net/tunnel/engine.h"

namespace net::tunnel {

class RateLimiter {
public:
    RateLimiter(const crypto::Key& own_public, std::uint64_t limit, std::int64_t now);
    ~RateLimiter();

    // New tick: the handshake count starts again; the cookie secret changes
    // every two minutes.
    void reset_count(std::int64_t now);

    struct Verdict {
        enum Kind { Accept, SendCookie, Reject };
        Kind kind = Reject;
        WgError error = WgError::InvalidPacket;
        std::uint32_t type = 0;
        std::uint32_t sender = 0;   // initiation and response
        std::uint32_t receiver = 0; // response, cookie reply and data
        std::span<std::uint8_t> reply; // SendCookie: the cookie reply
    };
    // source: the sender's address bytes (IP, then port); cookies are bound to it.
    Verdict verify_packet(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> source,
                          std::span<std::uint8_t> reply_buffer);
    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    crypto::Mac cookie_for(std::span<const std::uint8_t> source);

    crypto::Key mac1_key_{};
    crypto::Key cookie_key_{};
    std::uint64_t limit_;
    std::atomic<std::uint64_t> count_{0};
    std::mutex secret_mutex_; // guards secret_ and secret_at_
    crypto::Key secret_{};
    std::int64_t secret_at_ = 0;
};

// The handshakes this end starts unasked, for datagrams it cannot read (no
// session for their index): an unauthenticated sender chooses how many of
// those come, so each address a handshake goes to (its IP: an IPv4 address
// whole, an IPv6 one by its /64, whatever the port) gets at most one a
// second, and all of them together at most kPerSecondInAll a second. The
// table of addresses is bounded; when it is full of addresses answered
// within the second, a new one waits.
class PromptLimiter {
public:
    static constexpr std::int64_t kIntervalNs = 1'000'000'000;
    static constexpr std::uint32_t kPerSecondInAll = 16;
    static constexpr std::size_t kMaxAddresses = 1024;

    // True when a handshake may go to `to` at now (monotonic ns), which then counts.
    bool allow(const IpAddress& to, std::int64_t now);

private:
    std::mutex mutex_; // guards the three below
    std::map<std::array<std::uint8_t, 16>, std::int64_t> last_; // address -> its last handshake
    std::int64_t second_started_ = 0;
    std::uint32_t in_second_ = 0;
};

} // namespace net::tunnel
