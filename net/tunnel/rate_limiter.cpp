/*
 * Sorts incoming datagrams before costly handshake work is done, and limits the handshakes this
 * end starts itself. verify_packet checks form and length, then mac1, then the count for the tick,
 * and above the limit demands a mac2 made with a cookie. Cookies are recomputed from a rotating
 * secret and the sender's address, so no memory is spent per sender. reset_count must be called
 * regularly, or the count stays above the limit. PromptLimiter does keep a table, bounded in size.
 */
#include "net/tunnel/rate_limiter.h"

#include <algorithm>
#include <cstring>

#include "net/tunnel/wire.h"

namespace net::tunnel {

using namespace wire;

using crypto::text;

// The two keys follow from the public key, so whoever knows it can compute them. The cookie secret
// is random and never leaves this object.
RateLimiter::RateLimiter(const crypto::Key& own_public, std::uint64_t limit, std::int64_t now)
    : mac1_key_(crypto::hash({text(kLabelMac1), own_public})),
      cookie_key_(crypto::hash({text(kLabelCookie), own_public})), limit_(limit), secret_at_(now) {
    crypto::random_bytes(secret_.data(), secret_.size());
}

RateLimiter::~RateLimiter() {
    crypto::wipe(secret_);
}

// The secret is replaced only here, so it lives until the first tick after its lifetime has run
// out. Cookies made with the old one then stop matching, and their holders are sent a new one.
void RateLimiter::reset_count(std::int64_t now) {
    count_.store(0, std::memory_order_relaxed);
    std::lock_guard lock(secret_mutex_);
    if (now - secret_at_ >= kCookieSecretLifetime) {
        crypto::random_bytes(secret_.data(), secret_.size());
        secret_at_ = now;
    }
}

// Locked because a tick may replace the secret while a datagram is being checked.
crypto::Mac RateLimiter::cookie_for(std::span<const std::uint8_t> source) {
    std::lock_guard lock(secret_mutex_);
    return crypto::mac(secret_, source);
}

// The verdict starts as Reject, so each early return only has to name its error. Spans in the
// verdict point into reply_buffer, which must outlive its use.
RateLimiter::Verdict RateLimiter::verify_packet(std::span<const std::uint8_t> datagram,
                                                std::span<const std::uint8_t> source,
                                                std::span<std::uint8_t> reply_buffer) {
    Verdict verdict;
    if (datagram.size() < 4) {
        verdict.error = WgError::IncorrectPacketLength;
        return verdict;
    }
    verdict.type = read_u32(datagram.data());
    std::size_t mac1_offset = 0;
    switch (verdict.type) {
    case kHandshakeInitiation:
        if (datagram.size() != kInitiationSize) {
            verdict.error = WgError::IncorrectPacketLength;
            return verdict;
        }
        verdict.sender = read_u32(datagram.data() + kInitSender);
        mac1_offset = kInitMac1;
        break;
    case kHandshakeResponse:
        if (datagram.size() != kResponseSize) {
            verdict.error = WgError::IncorrectPacketLength;
            return verdict;
        }
        verdict.sender = read_u32(datagram.data() + kRespSender);
        verdict.receiver = read_u32(datagram.data() + kRespReceiver);
        mac1_offset = kRespMac1;
        break;
    case kCookieReply:
        if (datagram.size() != kCookieReplySize) {
            verdict.error = WgError::IncorrectPacketLength;
            return verdict;
        }
        // Cookie replies and transport data are accepted on type and length alone and are not
        // counted; their contents are still unproven.
        verdict.receiver = read_u32(datagram.data() + kCookieReceiver);
        verdict.kind = Verdict::Accept;
        return verdict;
    case kTransportData:
        if (datagram.size() < kDataMinSize) {
            verdict.error = WgError::IncorrectPacketLength;
            return verdict;
        }
        verdict.receiver = read_u32(datagram.data() + kDataReceiver);
        verdict.kind = Verdict::Accept;
        return verdict;
    default:
        verdict.error = WgError::WrongPacketType;
        return verdict;
    }

    // mac1 covers all bytes before it. It is checked ahead of the counter, so messages made
    // without knowledge of the public key don't use up the limit.
    const crypto::Mac mac1 = crypto::mac(mac1_key_, datagram.first(mac1_offset));
    if (!crypto::equal(mac1.data(), datagram.data() + mac1_offset, mac1.size())) {
        verdict.error = WgError::InvalidMac;
        return verdict;
    }
    // fetch_add gives the old value, hence the + 1. With a limit of 10, handshakes 1 to 10 of a
    // tick pass and the 11th needs a valid mac2.
    const std::uint64_t count = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count <= limit_) {
        verdict.kind = Verdict::Accept;
        return verdict;
    }
    // Under load: only handshakes that prove their address pass.
    if (source.empty()) {
        verdict.error = WgError::UnderLoad;
        return verdict;
    }
    // mac2 follows the 16 bytes of mac1 and covers them as well.
    const std::size_t mac2_offset = mac1_offset + 16;
    crypto::Mac cookie = cookie_for(source);
    const crypto::Mac mac2 = crypto::mac(cookie, datagram.first(mac2_offset));
    if (crypto::equal(mac2.data(), datagram.data() + mac2_offset, mac2.size())) {
        crypto::wipe(cookie);
        verdict.kind = Verdict::Accept;
        return verdict;
    }
    if (reply_buffer.size() < kCookieReplySize) {
        crypto::wipe(cookie);
        verdict.error = WgError::DestinationBufferTooSmall;
        return verdict;
    }
    std::uint8_t* reply = reply_buffer.data();
    std::memset(reply, 0, kCookieReplySize);
    write_u32(reply, kCookieReply);
    // The sender's own index goes back as the receiver, so it can match the reply to its
    // handshake.
    write_u32(reply + kCookieReceiver, verdict.sender);
    crypto::random_bytes(reply + kCookieNonce, 24);
    // The handshake's mac1 is the associated data: the cookie opens only for an end that still
    // knows the mac1 it sent.
    crypto::xseal(cookie_key_, reply + kCookieNonce, cookie, datagram.subspan(mac1_offset, 16),
                  reply + kCookieEncrypted);
    crypto::wipe(cookie);
    verdict.kind = Verdict::SendCookie;
    verdict.reply = reply_buffer.first(kCookieReplySize);
    return verdict;
}

// Refusals are not recorded, so asking again too early does not lengthen the wait.
bool PromptLimiter::allow(const IpAddress& to, std::int64_t now) {
    std::array<std::uint8_t, 16> key = to.normal().bytes;
    if (to.normal().is_v6) {
        std::fill(key.begin() + 8, key.end(), 0); // the /64: one site's addresses count as one
    }
    std::lock_guard lock(mutex_);
    // The shared window opens with a handshake, not on whole seconds: if 16 are granted between 0
    // s and 0.3 s, the next can go at 1 s.
    if (in_second_ == 0 || now - second_started_ >= kIntervalNs) {
        second_started_ = now;
        in_second_ = 0;
    }
    if (in_second_ >= kPerSecondInAll) {
        return false;
    }
    const auto seen = last_.find(key);
    if (seen != last_.end() && now - seen->second < kIntervalNs) {
        return false;
    }
    // Only a new address can make the table grow, so the sweep waits until one meets a full table.
    // It drops entries at least a second old, which no longer hold anything back.
    if (seen == last_.end() && last_.size() >= kMaxAddresses) {
        std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= kIntervalNs; });
        if (last_.size() >= kMaxAddresses) {
            return false;
        }
    }
    last_[key] = now;
    ++in_second_;
    return true;
}

} // namespace net::tunnel
