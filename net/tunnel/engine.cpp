/*
 * Runs the tunnel protocol with one peer as a state machine that does no network input or output.
 * The caller passes datagrams, packets, an output buffer and the current time, and the Outcome
 * says what to send, deliver or report. A handshake begun here goes from pending_ to current_; one
 * begun by the peer waits in next_ until data arrives under its keys, and the replaced session
 * stays in previous_ for late datagrams. Packets without a usable session wait in queue_.
 * update_timers() has to be called regularly for retries, rekeying and expiry. There is no
 * locking, so calls on one Engine must not overlap.
 */
#include "net/tunnel/engine.h"

#include <cstring>

#include "net/tunnel/noise.h"
#include "net/tunnel/rate_limiter.h"
#include "net/tunnel/wire.h"

namespace net::tunnel {

using namespace wire;
using crypto::Bytes;
using crypto::Key;

using crypto::text;

// Runs whenever an optional session is reset or replaced, so keys are wiped at that moment and not
// only with the engine.
EngineSession::~EngineSession() {
    crypto::wipe(send_key);
    crypto::wipe(receive_key);
}

// Also covers the local object in write_initiation(), on each of its return paths.
EnginePendingInitiation::~EnginePendingInitiation() {
    crypto::wipe(chaining);
    crypto::wipe(hash);
    crypto::wipe(ephemeral_private);
}

// The MAC and cookie keys hash the peer's public key, since they serve messages sent to the peer
// and the cookies it returns. index is cut to 24 bits to leave the low byte of a session index for
// a counter. The time fields start at now, so a new engine counts as neither expired nor silent.
Engine::Engine(const Key& own_private, const Key& peer_public, std::uint32_t index,
               std::int64_t persistent_keepalive_ns, std::shared_ptr<RateLimiter> limiter, std::int64_t now,
               EngineTimers timers)
    : own_private_(own_private), own_public_(crypto::x25519_base(own_private)), peer_public_(peer_public),
      mac1_key_(crypto::hash({text(kLabelMac1), peer_public})),
      cookie_key_(crypto::hash({text(kLabelCookie), peer_public})), index_(index & 0xFFFFFF),
      persistent_keepalive_ns_(persistent_keepalive_ns), limiter_(std::move(limiter)), timers_(timers),
      last_handshake_(now),
      last_sent_(now), last_received_(now) {
    (void)crypto::x25519(own_private_, peer_public_, static_static_);
}

// Sessions and the pending handshake wipe their own keys.
Engine::~Engine() {
    crypto::wipe(own_private_);
    crypto::wipe(static_static_);
}

std::uint32_t Engine::next_local_index() {
    // index_ 5 with counter 3 gives 0x503. The peer sends this number back as the receiver, which
    // is how answers and data find their handshake or session.
    return (index_ << 8) | index_counter_++;
}

// The test for sending. Receiving in on_data() checks the age but not the message count.
bool Engine::usable(const Session& session, std::int64_t now) const {
    return now - session.established < kRejectAfterTime && session.send_counter < kRejectAfterMessages;
}

bool Engine::has_session(std::int64_t now) const {
    return current_ && usable(*current_, now);
}

// Packets still waiting in the queue are lost here as well.
void Engine::clear_all() {
    current_.reset();
    previous_.reset();
    next_.reset();
    pending_.reset();
    queue_.clear();
}

void Engine::write_macs(std::uint8_t* message, std::size_t mac1_offset, std::int64_t now) {
    // mac1 covers the bytes before it and mac2 covers those plus mac1, so this has to run after
    // the rest of the message is written.
    const crypto::Mac mac1 = crypto::mac(mac1_key_, Bytes(message, mac1_offset));
    std::memcpy(message + mac1_offset, mac1.data(), 16);
    // A cookie reply is bound to the mac1 it answers, so on_cookie() needs this value later.
    last_mac1_ = mac1;
    has_last_mac1_ = true;
    if (cookie_ && now - cookie_at_ < kCookieLifetime) {
        const crypto::Mac mac2 = crypto::mac(*cookie_, Bytes(message, mac1_offset + 16));
        std::memcpy(message + mac1_offset + 16, mac2.data(), 16);
    } else {
        // All zeros stands for a message without a cookie.
        std::memset(message + mac1_offset + 16, 0, 16);
    }
}

Outcome Engine::write_initiation(std::span<std::uint8_t> out, std::int64_t now) {
    if (out.size() < kInitiationSize) {
        return Outcome::fail(WgError::DestinationBufferTooSmall);
    }
    // Built in a local object, so a failure below leaves a handshake that is already pending as it
    // was.
    PendingInitiation pending;
    pending.local_index = next_local_index();
    pending.ephemeral_private = crypto::random_private_key();
    const Key ephemeral_public = crypto::x25519_base(pending.ephemeral_private);
    // c and h refer into pending: each kdf() step moves the chaining key on, and each mix_hash()
    // binds the bytes just written. The peer repeats the same steps, so their order can't change.
    Key& c = pending.chaining;
    Key& h = pending.hash;
    initial_state(peer_public_, c, h);

    std::uint8_t* m = out.data();
    std::memset(m, 0, kInitiationSize);
    write_u32(m, kHandshakeInitiation);
    write_u32(m + kInitSender, pending.local_index);
    std::memcpy(m + kInitEphemeral, ephemeral_public.data(), 32);
    crypto::kdf(c, ephemeral_public, &c, nullptr, nullptr);
    mix_hash(h, ephemeral_public);
    Key shared{};
    Key key{};
    if (!crypto::x25519(pending.ephemeral_private, peer_public_, shared)) {
        return Outcome::fail(WgError::WrongKey);
    }
    crypto::kdf(c, shared, &c, &key, nullptr);
    // Counter 0 is used again below, but under a new key each time. The 32-byte public key and the
    // tag make the 48 bytes hashed next.
    crypto::seal(key, 0, own_public_, h, m + kInitStatic);
    mix_hash(h, Bytes(m + kInitStatic, 48));
    crypto::kdf(c, static_static_, &c, &key, nullptr);
    const Tai64n timestamp = tai64n_now();
    crypto::seal(key, 0, timestamp, h, m + kInitTimestamp);
    mix_hash(h, Bytes(m + kInitTimestamp, 28));
    crypto::wipe(shared);
    crypto::wipe(key);
    write_macs(m, kInitMac1, now);

    // Set for the first attempt only. Retries leave it alone, so the limit on the whole attempt in
    // update_timers() keeps running.
    if (!pending_) {
        attempts_started_ = now;
    }
    // Replaces an earlier attempt; a late response to that one then fails with WrongIndex.
    pending_.emplace();
    pending_->local_index = pending.local_index;
    pending_->chaining = pending.chaining;
    pending_->hash = pending.hash;
    pending_->ephemeral_private = pending.ephemeral_private;
    last_initiation_ = now;
    last_sent_ = now;
    std::memcpy(last_initiation_message_.data(), m, kInitiationSize);
    return Outcome::write(Outcome::WriteToNetwork, out.first(kInitiationSize));
}

// Within the retry time the same bytes go out again, so a response to either copy fits the pending
// handshake. last_initiation_ stays, so the next new initiation is not put off.
Outcome Engine::repeat_handshake_initiation(std::span<std::uint8_t> out, std::int64_t now) {
    if (!pending_ || now - last_initiation_ >= kRekeyTimeout) {
        return write_initiation(out, now);
    }
    if (out.size() < kInitiationSize) {
        return Outcome::fail(WgError::DestinationBufferTooSmall);
    }
    std::memcpy(out.data(), last_initiation_message_.data(), kInitiationSize);
    last_sent_ = now;
    return Outcome::write(Outcome::WriteToNetwork, out.first(kInitiationSize));
}

Outcome Engine::format_handshake_initiation(std::span<std::uint8_t> out, bool force, std::int64_t now) {
    // Without force, at most one initiation goes out per kRekeyTimeout.
    if (!force && pending_ && now - last_initiation_ < kRekeyTimeout) {
        return Outcome::done();
    }
    return write_initiation(out, now);
}

Outcome Engine::encrypt(Session& session, std::span<const std::uint8_t> packet, std::span<std::uint8_t> out,
                        std::int64_t now) {
    // Rounds up to the padding multiple: with a multiple of 16, 100 bytes become 112. An empty
    // packet stays at 0 and goes out as a keepalive of header and tag.
    const std::size_t padded = (packet.size() + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple;
    const std::size_t total = kDataHeaderSize + padded + crypto::kTagSize;
    if (out.size() < total) {
        return Outcome::fail(WgError::DestinationBufferTooSmall);
    }
    std::uint8_t* m = out.data();
    write_u32(m, kTransportData);
    write_u32(m + kDataReceiver, session.peer_index);
    // Taken before sealing, so a number is used up even if sealing fails and no nonce can occur
    // twice under this key. The size check above comes earlier and costs no number.
    const std::uint64_t counter = session.send_counter++;
    write_u64(m + kDataCounter, counter);
    // Plain text in place, padded with zeros, then sealed in place.
    std::uint8_t* body = m + kDataHeaderSize;
    if (!packet.empty()) {
        // memmove, because the packet may already lie in the output buffer and overlap its new
        // place.
        std::memmove(body, packet.data(), packet.size());
    }
    std::memset(body + packet.size(), 0, padded - packet.size());
    if (!crypto::seal(session.send_key, counter, Bytes(body, padded), {}, body)) {
        return Outcome::fail(WgError::InvalidPacket);
    }
    last_sent_ = now;
    if (!packet.empty() && !data_unanswered_) {
        // The answer is due from the first unanswered datagram on; later
        // ones do not put it off.
        unanswered_since_ = now;
        data_unanswered_ = true;
    }
    // Whatever was just sent also tells the peer that this side is alive, so no separate keepalive
    // is due.
    keepalive_owed_ = false;
    return Outcome::write(Outcome::WriteToNetwork, out.first(total));
}

Outcome Engine::encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out, std::int64_t now) {
    if (current_ && usable(*current_, now)) {
        // Initiator of an old session starts a new handshake on the side; data still flows.
        return encrypt(*current_, packet, out, now);
    }
    // An empty packet only asks for a keepalive and is not worth keeping. When the queue is full
    // the oldest packet gives way to the new one.
    if (!packet.empty()) {
        if (queue_.size() >= kMaxQueuedPackets) {
            queue_.pop_front();
        }
        queue_.emplace_back(packet.begin(), packet.end());
    }
    return format_handshake_initiation(out, false, now);
}

Outcome Engine::decapsulate(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                            std::int64_t now) {
    // An empty datagram asks for queued packets, one per call; the caller repeats it until the
    // outcome is done.
    if (datagram.empty()) {
        if (!queue_.empty() && current_ && usable(*current_, now)) {
            std::vector<std::uint8_t> packet = std::move(queue_.front());
            queue_.pop_front();
            return encrypt(*current_, packet, out, now);
        }
        return Outcome::done();
    }
    if (datagram.size() < 4) {
        return Outcome::fail(WgError::IncorrectPacketLength);
    }
    switch (read_u32(datagram.data())) {
    case kHandshakeInitiation: return on_initiation(datagram, out, now);
    case kHandshakeResponse: return on_response(datagram, out, now);
    case kCookieReply: return on_cookie(datagram, now);
    case kTransportData: return on_data(datagram, out, now);
    default: return Outcome::fail(WgError::WrongPacketType);
    }
}

// Answers a handshake begun by the peer. Each check comes before the first change of state, so a
// refused message leaves the engine as it was.
Outcome Engine::on_initiation(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                              std::int64_t now) {
    auto parsed = parse_handshake_initiation(own_private_, own_public_, datagram);
    if (!parsed) {
        return Outcome::fail(parsed.error());
    }
    if (!crypto::equal(parsed->peer_static.data(), peer_public_.data(), 32)) {
        return Outcome::fail(WgError::WrongKey);
    }
    // TAI64N is stored with the high byte first, so comparing bytes compares times. An equal stamp
    // is refused too, which stops a replay of the same message.
    if (std::memcmp(parsed->timestamp.data(), last_timestamp_.data(), last_timestamp_.size()) <= 0) {
        return Outcome::fail(WgError::WrongTai64nTimestamp);
    }
    // Checked before the timestamp is stored; otherwise the same message could not be tried again
    // with a larger buffer.
    if (out.size() < kResponseSize) {
        return Outcome::fail(WgError::DestinationBufferTooSmall);
    }
    last_timestamp_ = parsed->timestamp;

    Key c = parsed->chaining;
    Key h = parsed->hash;
    Key ephemeral_private = crypto::random_private_key();
    const Key ephemeral_public = crypto::x25519_base(ephemeral_private);
    std::uint8_t* m = out.data();
    std::memset(m, 0, kResponseSize);
    const std::uint32_t local_index = next_local_index();
    write_u32(m, kHandshakeResponse);
    write_u32(m + kRespSender, local_index);
    write_u32(m + kRespReceiver, parsed->sender);
    std::memcpy(m + kRespEphemeral, ephemeral_public.data(), 32);
    Key key{};
    const bool ok = response_schedule(c, h, ephemeral_public, ephemeral_private, parsed->peer_ephemeral,
                                      ephemeral_private, parsed->peer_static, key);
    // There is no text to seal, so this writes just the 16-byte tag.
    crypto::seal(key, 0, {}, h, m + kRespEmpty);
    mix_hash(h, Bytes(m + kRespEmpty, 16));
    write_macs(m, kRespMac1, now);

    // Not current_ yet: until the peer sends data under the new keys, this side goes on sending
    // with the old session. An earlier unconfirmed session is dropped.
    Session& session = next_.emplace();
    session.local_index = local_index;
    session.peer_index = parsed->sender;
    // The first output is the receive key here and the send key in on_response(), so each side's
    // send key is the other's receive key.
    crypto::kdf(c, {}, &session.receive_key, &session.send_key, nullptr);
    session.established = now;
    session.initiator = false;
    crypto::wipe(c);
    crypto::wipe(h);
    crypto::wipe(ephemeral_private);
    crypto::wipe(key);
    // Tested only now, so that the secrets are wiped on the failure path too.
    if (!ok) {
        next_.reset();
        return Outcome::fail(WgError::WrongKey);
    }
    last_received_ = now;
    last_sent_ = now;
    return Outcome::write(Outcome::WriteToNetwork, out.first(kResponseSize)).authentic();
}

Outcome Engine::on_response(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                            std::int64_t now) {
    if (datagram.size() != kResponseSize) {
        return Outcome::fail(WgError::IncorrectPacketLength);
    }
    if (!pending_) {
        return Outcome::fail(WgError::UnexpectedPacket);
    }
    if (read_u32(datagram.data() + kRespReceiver) != pending_->local_index) {
        return Outcome::fail(WgError::WrongIndex);
    }
    // Works on copies. A response that does not verify leaves pending_ intact, and the right one
    // can still complete the handshake.
    Key c = pending_->chaining;
    Key h = pending_->hash;
    Key ephemeral{};
    std::memcpy(ephemeral.data(), datagram.data() + kRespEphemeral, 32);
    Key key{};
    bool ok = response_schedule(c, h, ephemeral, pending_->ephemeral_private, ephemeral, own_private_, ephemeral, key);
    // The sealed text is empty, so open() writes nothing here but still needs a pointer.
    std::uint8_t nothing[1];
    ok = crypto::open(key, 0, datagram.subspan(kRespEmpty, 16), h, nothing) && ok;
    crypto::wipe(key);
    if (!ok) {
        crypto::wipe(c);
        crypto::wipe(h);
        return Outcome::fail(WgError::InvalidAeadTag);
    }
    // Saved first, because the reset destroys the pending handshake.
    const std::uint32_t local_index = pending_->local_index;
    pending_.reset();
    // A moved-from optional still holds a value; emplace() below destroys it, which wipes the old
    // keys left there.
    previous_ = std::move(current_);
    Session& session = current_.emplace();
    session.local_index = local_index;
    session.peer_index = read_u32(datagram.data() + kRespSender);
    crypto::kdf(c, {}, &session.send_key, &session.receive_key, nullptr);
    session.established = now;
    session.initiator = true;
    crypto::wipe(c);
    crypto::wipe(h);
    last_handshake_ = now;
    last_received_ = now;
    // Confirms the keys to the responder: a keepalive, or the first held-back packet.
    if (!queue_.empty()) {
        std::vector<std::uint8_t> packet = std::move(queue_.front());
        queue_.pop_front();
        // Only one packet fits in the output buffer. The rest of the queue goes out through
        // decapsulate() calls with an empty datagram.
        return encrypt(*current_, packet, out, now).authentic();
    }
    return encrypt(*current_, {}, out, now).authentic();
}

Outcome Engine::on_cookie(std::span<const std::uint8_t> datagram, std::int64_t now) {
    if (datagram.size() != kCookieReplySize) {
        return Outcome::fail(WgError::IncorrectPacketLength);
    }
    if (!has_last_mac1_) {
        return Outcome::fail(WgError::UnexpectedPacket);
    }
    crypto::Mac cookie{};
    // The last mac1 is the additional data, so only a reply to the latest handshake message opens.
    // The 32 bytes are the 16-byte cookie and its tag.
    if (!crypto::xopen(cookie_key_, datagram.data() + kCookieNonce, datagram.subspan(kCookieEncrypted, 32),
                       last_mac1_, cookie.data())) {
        return Outcome::fail(WgError::InvalidAeadTag);
    }
    cookie_ = cookie;
    crypto::wipe(cookie);
    // Seen by the caller only as "nothing to do": the next retry carries mac2.
    cookie_at_ = now;
    return Outcome::done();
}

// The order matters: find the session, check its age and the counter, verify the tag, and only
// then change any state.
Outcome Engine::on_data(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out, std::int64_t now) {
    if (datagram.size() < kDataMinSize) {
        return Outcome::fail(WgError::IncorrectPacketLength);
    }
    const std::uint32_t receiver = read_u32(datagram.data() + kDataReceiver);
    Session* session = nullptr;
    // During a rekey, datagrams under old and new keys can arrive mixed, so all three sessions are
    // searched.
    for (std::optional<Session>* candidate : {&current_, &next_, &previous_}) {
        if (*candidate && (*candidate)->local_index == receiver) {
            session = &**candidate;
        }
    }
    if (session == nullptr) {
        return Outcome::fail(WgError::WrongIndex);
    }
    if (now - session->established >= kRejectAfterTime) {
        return Outcome::fail(WgError::ConnectionExpired);
    }
    const std::uint64_t counter = read_u64(datagram.data() + kDataCounter);
    // This only looks. The counter is marked after the tag has verified, so a forged datagram
    // can't use up numbers of genuine ones.
    if (!session->window.acceptable(counter)) {
        return Outcome::fail(WgError::DuplicateCounter);
    }
    const Bytes cipher = datagram.subspan(kDataHeaderSize);
    const std::size_t plain_size = cipher.size() - crypto::kTagSize;
    if (out.size() < plain_size) {
        return Outcome::fail(WgError::DestinationBufferTooSmall);
    }
    if (!crypto::open(session->receive_key, counter, cipher, {}, out.data())) {
        return Outcome::fail(WgError::InvalidAeadTag);
    }
    if (!session->window.mark(counter)) {
        return Outcome::fail(WgError::DuplicateCounter);
    }
    // Data under the new keys proves that the peer has them. Any handshake this side has pending
    // is then dropped as no longer needed.
    if (next_ && session == &*next_) {
        // The initiator used the new keys: they become current.
        previous_ = std::move(current_);
        current_ = std::move(next_);
        // Moving from an optional leaves it engaged. Without the reset the old copy would still
        // count as a waiting session.
        next_.reset();
        session = &*current_;
        last_handshake_ = now;
        pending_.reset();
    }
    last_received_ = now;
    // A keepalive counts as an answer too, since this runs before the test for empty text.
    data_unanswered_ = false;
    // Returns before a keepalive is noted as owed; otherwise two idle sides would answer each
    // other's keepalives without end.
    if (plain_size == 0) {
        return Outcome::done().authentic(); // keepalive
    }
    last_data_received_ = now;
    // Only the first datagram starts the clock, so a steady stream does not put the keepalive off.
    if (!keepalive_owed_) {
        owed_since_ = now;
        keepalive_owed_ = true;
    }
    return inner_packet(out.first(plain_size)).authentic();
}

// Cuts off the padding by the length in the IP header. plain must not be empty; on_data() has
// already returned for keepalives.
Outcome Engine::inner_packet(std::span<std::uint8_t> plain) {
    const std::uint8_t version = plain[0] >> 4;
    if (version == 4 && plain.size() >= 20) {
        // The total length includes the header: bytes 00 54 mean 84, so 84 of 96 padded bytes are
        // handed on.
        const std::size_t total = std::size_t(plain[2]) << 8 | plain[3];
        if (total < 20 || total > plain.size()) {
            return Outcome::fail(WgError::InvalidPacket);
        }
        return Outcome::write(Outcome::WriteToTunnelV4, plain.first(total));
    }
    if (version == 6 && plain.size() >= 40) {
        // IPv6 gives the payload length without the 40-byte header: bytes 00 40 mean 64, and the
        // packet is 104 long.
        const std::size_t total = 40 + (std::size_t(plain[4]) << 8 | plain[5]);
        if (total > plain.size()) {
            return Outcome::fail(WgError::InvalidPacket);
        }
        return Outcome::write(Outcome::WriteToTunnelV6, plain.first(total));
    }
    return Outcome::fail(WgError::InvalidPacket);
}

// Does at most one thing per call, in order of weight: expiry, handshake, owed keepalive,
// persistent keepalive. What is left over comes up again at the next call.
Outcome Engine::update_timers(std::span<std::uint8_t> out, std::int64_t now) {
    // Expiry: handshakes unanswered for the whole attempt time, or no
    // handshake at all for three reject times.
    if (pending_ && now - attempts_started_ >= kRekeyAttemptTime) {
        clear_all();
        return Outcome::fail(WgError::ConnectionExpired);
    }
    if (now - last_handshake_ >= kExpireAfterTime) {
        clear_all();
        return Outcome::fail(WgError::ConnectionExpired);
    }
    for (std::optional<Session>* session : {&current_, &previous_, &next_}) {
        if (*session && now - (*session)->established >= kRejectAfterTime) {
            // Removes single sessions that are too old even to receive, while the engine itself
            // goes on.
            session->reset();
        }
    }
    // While a handshake is pending only its retry is considered; rekeying waits for its outcome.
    if (pending_) {
        if (now - last_initiation_ >= kRekeyTimeout) {
            return write_initiation(out, now);
        }
    } else if (current_) {
        const std::int64_t age = now - current_->established;
        // The initiator renews by age or message count. The responder steps in only shortly before
        // the session expires, and only if data came in during it, so both sides do not normally
        // start at once.
        const bool rekey = (current_->initiator && (age >= timers_.rekey_after_time ||
                                                    current_->send_counter >= kRekeyAfterMessages)) ||
                           (!current_->initiator && age >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout &&
                            last_data_received_ >= current_->established && last_data_received_ > 0);
        // Data went out and nothing came back within the keepalive and retry times together, so
        // the peer may have lost its keys.
        const bool unanswered = data_unanswered_ && now - unanswered_since_ >= kKeepaliveTimeout + kRekeyTimeout;
        if (rekey || unanswered) {
            // The next datagram sent starts this clock anew.
            data_unanswered_ = false;
            return write_initiation(out, now);
        }
        if (keepalive_owed_ && now - owed_since_ >= kKeepaliveTimeout) {
            return encrypt(*current_, {}, out, now);
        }
    }
    if (persistent_keepalive_ns_ > 0 && now - last_sent_ >= persistent_keepalive_ns_) {
        // With a usable session this sends a keepalive; without one it starts a handshake, so the
        // persistent interval also brings a lost tunnel back.
        return encapsulate({}, out, now);
    }
    return Outcome::done();
}

} // namespace net::tunnel
