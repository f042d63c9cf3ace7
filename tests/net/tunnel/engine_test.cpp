// The protocol engine between two ends, driven by a test clock.
#include <gtest/gtest.h>

#include <vector>

#include "net/tunnel/engine.h"
#include "net/tunnel/key_pair.h"
#include "net/tunnel/rate_limiter.h"
#include "net/tunnel/wire.h"

using namespace net::tunnel;

namespace {

constexpr std::int64_t kS = wire::kSecond;

std::vector<std::uint8_t> inner_packet(std::size_t payload, std::uint8_t fill) {
    std::vector<std::uint8_t> p(20 + payload, fill);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(p.size() >> 8);
    p[3] = static_cast<std::uint8_t>(p.size());
    return p;
}

struct Pair {
    X25519KeyPair a = X25519KeyPair::generate();
    X25519KeyPair b = X25519KeyPair::generate();
    std::int64_t now = 1000 * kS;
    Engine initiator{a.private_key.inner, b.public_key.inner, 0x123456, 0, nullptr, now};
    Engine responder{b.private_key.inner, a.public_key.inner, 0x123456, 0, nullptr, now};
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65535);
    std::vector<std::uint8_t> buffer2 = std::vector<std::uint8_t>(65535);

    std::vector<std::uint8_t> copy(const Outcome& o) { return {o.data.begin(), o.data.end()}; }

    // Completes a handshake started by the initiator; returns the confirming keepalive.
    void handshake() {
        Outcome init = initiator.format_handshake_initiation(buffer, true, now);
        ASSERT_EQ(init.kind, Outcome::WriteToNetwork);
        const auto initiation = copy(init);
        Outcome response = responder.decapsulate(initiation, buffer2, now);
        ASSERT_EQ(response.kind, Outcome::WriteToNetwork);
        const auto resp = copy(response);
        Outcome confirm = initiator.decapsulate(resp, buffer, now);
        ASSERT_EQ(confirm.kind, Outcome::WriteToNetwork);
        const auto keepalive = copy(confirm);
        EXPECT_EQ(responder.decapsulate(keepalive, buffer2, now).kind, Outcome::Done);
        ASSERT_TRUE(initiator.has_session(now));
        ASSERT_TRUE(responder.has_session(now));
    }
};

} // namespace

TEST(TunnelEngine, HandshakeCarriesHeldBackPacketsAndDataBothWays) {
    Pair p;
    const auto first = inner_packet(100, 0xAB);
    // No keys yet: the packet is held back and an initiation goes out.
    Outcome out = p.initiator.encapsulate(first, p.buffer, p.now);
    ASSERT_EQ(out.kind, Outcome::WriteToNetwork);
    ASSERT_EQ(out.data.size(), wire::kInitiationSize);
    EXPECT_EQ(out.data[4] | out.data[5] << 8 | out.data[6] << 16 | out.data[7] << 24, (0x123456 << 8) | 0);
    const auto initiation = p.copy(out);
    // A second packet before the answer waits too, without a second initiation.
    EXPECT_EQ(p.initiator.encapsulate(inner_packet(10, 1), p.buffer, p.now).kind, Outcome::Done);

    Outcome response = p.responder.decapsulate(initiation, p.buffer2, p.now);
    ASSERT_EQ(response.kind, Outcome::WriteToNetwork);
    ASSERT_EQ(response.data.size(), wire::kResponseSize);
    const auto resp = p.copy(response);
    // The response's sender index carries the same 24-bit index.
    EXPECT_EQ((resp[4] | resp[5] << 8 | resp[6] << 16 | std::uint32_t(resp[7]) << 24) >> 8, 0x123456u);

    // The initiator answers with its first held-back packet, then flushes the rest.
    Outcome data1 = p.initiator.decapsulate(resp, p.buffer, p.now);
    ASSERT_EQ(data1.kind, Outcome::WriteToNetwork);
    const auto d1 = p.copy(data1);
    Outcome data2 = p.initiator.decapsulate({}, p.buffer, p.now);
    ASSERT_EQ(data2.kind, Outcome::WriteToNetwork);
    const auto d2 = p.copy(data2);
    EXPECT_EQ(p.initiator.decapsulate({}, p.buffer, p.now).kind, Outcome::Done);

    Outcome got1 = p.responder.decapsulate(d1, p.buffer2, p.now);
    ASSERT_EQ(got1.kind, Outcome::WriteToTunnelV4);
    EXPECT_EQ(std::vector<std::uint8_t>(got1.data.begin(), got1.data.end()), first);
    ASSERT_EQ(p.responder.decapsulate(d2, p.buffer2, p.now).kind, Outcome::WriteToTunnelV4);

    // Replays of transport data and of the initiation are refused.
    Outcome replay = p.responder.decapsulate(d1, p.buffer2, p.now);
    EXPECT_EQ(replay.kind, Outcome::Error);
    EXPECT_EQ(replay.error, WgError::DuplicateCounter);
    Outcome replayed_init = p.responder.decapsulate(initiation, p.buffer2, p.now);
    EXPECT_EQ(replayed_init.kind, Outcome::Error);
    EXPECT_EQ(replayed_init.error, WgError::WrongTai64nTimestamp);

    // And back.
    const auto back = inner_packet(1400, 0x5C);
    Outcome reply = p.responder.encapsulate(back, p.buffer2, p.now);
    ASSERT_EQ(reply.kind, Outcome::WriteToNetwork);
    EXPECT_EQ(reply.data.size(), 16 + 1424 + 16u);
    const auto r = p.copy(reply);
    Outcome got = p.initiator.decapsulate(r, p.buffer, p.now);
    ASSERT_EQ(got.kind, Outcome::WriteToTunnelV4);
    EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()), back);
}

// Transport data sealed in order and delivered with the first counter of
// every word of the window overtaken by the second: each is taken once, after
// any number of datagrams; a replay and a counter behind the window are not.
TEST(TunnelEngine, LateDataIsTakenOnceAfterTheWindowHasWrappedManyTimes) {
    Pair p;
    p.handshake();
    std::vector<std::vector<std::uint8_t>> sealed;
    for (int i = 0; i < 3 * int(wire::kReplayWindowBits) + 100; ++i) {
        const Outcome o = p.initiator.encapsulate(inner_packet(4, static_cast<std::uint8_t>(i)), p.buffer, p.now);
        ASSERT_EQ(o.kind, Outcome::WriteToNetwork);
        sealed.push_back(p.copy(o));
    }
    // The keepalive of the handshake took counter 0: datagram i carries
    // counter i + 1. The first counter of every word of the window comes
    // just after the second.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        order.push_back(i);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if ((i + 1) % 64 == 0) {
            std::swap(order[i], order[i + 1]);
        }
    }
    std::size_t taken = 0;
    for (const std::size_t i : order) {
        const Outcome o = p.responder.decapsulate(sealed[i], p.buffer2, p.now);
        EXPECT_EQ(o.kind, Outcome::WriteToTunnelV4) << "datagram " << i << ": " << wg_error_name(o.error);
        taken += o.kind == Outcome::WriteToTunnelV4;
    }
    EXPECT_EQ(taken, sealed.size());
    for (const std::size_t i : {sealed.size() - 1, sealed.size() - 70, sealed.size() - 1500,
                                sealed.size() - wire::kReplayWindowBits - 10, std::size_t{0}}) {
        const Outcome again = p.responder.decapsulate(sealed[i], p.buffer2, p.now);
        EXPECT_EQ(again.kind, Outcome::Error) << "datagram " << i;
        EXPECT_EQ(again.error, WgError::DuplicateCounter) << "datagram " << i;
    }
}

TEST(TunnelEngine, TamperedAndForeignDatagramsGiveErrors) {
    Pair p;
    p.handshake();
    Outcome data = p.initiator.encapsulate(inner_packet(40, 7), p.buffer, p.now);
    auto d = p.copy(data);
    auto tampered = d;
    tampered[20] ^= 0x80;
    EXPECT_EQ(p.responder.decapsulate(tampered, p.buffer2, p.now).error, WgError::InvalidAeadTag);
    auto wrong_index = d;
    wrong_index[4] ^= 1;
    EXPECT_EQ(p.responder.decapsulate(wrong_index, p.buffer2, p.now).error, WgError::WrongIndex);
    // After a failed attempt the real datagram still passes.
    EXPECT_EQ(p.responder.decapsulate(d, p.buffer2, p.now).kind, Outcome::WriteToTunnelV4);

    // An initiation from a third key is not the responder's peer.
    const X25519KeyPair stranger = X25519KeyPair::generate();
    Engine other(stranger.private_key.inner, p.b.public_key.inner, 1, 0, nullptr, p.now);
    Outcome init = other.format_handshake_initiation(p.buffer, true, p.now);
    const auto i = p.copy(init);
    EXPECT_EQ(p.responder.decapsulate(i, p.buffer2, p.now).error, WgError::WrongKey);

    // Not an IP packet inside: refused.
    std::vector<std::uint8_t> junk(30, 0x11);
    Outcome sealed = p.initiator.encapsulate(junk, p.buffer, p.now);
    const auto j = p.copy(sealed);
    EXPECT_EQ(p.responder.decapsulate(j, p.buffer2, p.now).error, WgError::InvalidPacket);
    // IPv4 header claiming more than was sent: refused.
    auto lying = inner_packet(10, 1);
    lying[3] = 200;
    Outcome l = p.initiator.encapsulate(lying, p.buffer, p.now);
    const auto ll = p.copy(l);
    EXPECT_EQ(p.responder.decapsulate(ll, p.buffer2, p.now).error, WgError::InvalidPacket);
}

TEST(TunnelEngine, TimersFollowTheProtocolLimits) {
    Pair p;
    p.handshake();
    // Nothing due right after the handshake.
    EXPECT_EQ(p.initiator.update_timers(p.buffer, p.now).kind, Outcome::Done);

    // Data received and nothing sent for 10 s: a keepalive.
    Outcome d = p.initiator.encapsulate(inner_packet(5, 1), p.buffer, p.now);
    const auto data = p.copy(d);
    ASSERT_EQ(p.responder.decapsulate(data, p.buffer2, p.now).kind, Outcome::WriteToTunnelV4);
    EXPECT_EQ(p.responder.update_timers(p.buffer2, p.now + 9 * kS).kind, Outcome::Done);
    Outcome keepalive = p.responder.update_timers(p.buffer2, p.now + 10 * kS);
    ASSERT_EQ(keepalive.kind, Outcome::WriteToNetwork);
    EXPECT_EQ(keepalive.data.size(), wire::kDataMinSize);
    const auto k = p.copy(keepalive);
    EXPECT_EQ(p.initiator.decapsulate(k, p.buffer, p.now + 10 * kS).kind, Outcome::Done);

    // The initiator rekeys once the session is 120 s old.
    Outcome before = p.initiator.update_timers(p.buffer, p.now + 119 * kS);
    EXPECT_NE(before.data.size(), wire::kInitiationSize);
    Outcome rekey = p.initiator.update_timers(p.buffer, p.now + 120 * kS);
    ASSERT_EQ(rekey.kind, Outcome::WriteToNetwork);
    EXPECT_EQ(rekey.data.size(), wire::kInitiationSize);
    // Unanswered, it retries every 5 s ...
    EXPECT_EQ(p.initiator.update_timers(p.buffer, p.now + 124 * kS).kind, Outcome::Done);
    Outcome retry = p.initiator.update_timers(p.buffer, p.now + 125 * kS);
    EXPECT_EQ(retry.data.size(), wire::kInitiationSize);
    // ... keys are unusable after 180 s ...
    EXPECT_TRUE(p.initiator.has_session(p.now + 179 * kS));
    EXPECT_FALSE(p.initiator.has_session(p.now + 180 * kS));
    // ... and after 90 s of attempts the peer has expired.
    (void)p.initiator.update_timers(p.buffer, p.now + 209 * kS);
    Outcome expired = p.initiator.update_timers(p.buffer, p.now + 210 * kS);
    ASSERT_EQ(expired.kind, Outcome::Error);
    EXPECT_EQ(expired.error, WgError::ConnectionExpired);
}

// A steady stream one way: the sender's "no answer" timer runs from the
// first unanswered datagram (keepalive + rekey timeout later, a new
// handshake), and the receiver's keepalive is due keepalive timeout after
// the first datagram it got, however many follow.
TEST(TunnelEngine, SteadyDataOneWayDoesNotPutOffTheTimersItStarted) {
    Pair p;
    p.handshake();
    const std::int64_t start = p.now;
    std::int64_t initiation_at = -1;
    std::int64_t keepalive_at = -1;
    for (std::int64_t t = 0; t <= 20 * kS && (initiation_at < 0 || keepalive_at < 0); t += kS / 10) {
        const Outcome d = p.initiator.encapsulate(inner_packet(50, 1), p.buffer, start + t);
        ASSERT_EQ(d.kind, Outcome::WriteToNetwork);
        const auto data = p.copy(d);
        ASSERT_EQ(p.responder.decapsulate(data, p.buffer2, start + t).kind, Outcome::WriteToTunnelV4);
        // Nothing comes back to the initiator.
        const Outcome a = p.initiator.update_timers(p.buffer, start + t);
        if (initiation_at < 0 && a.kind == Outcome::WriteToNetwork && a.data.size() == wire::kInitiationSize) {
            initiation_at = t;
        }
        const Outcome b = p.responder.update_timers(p.buffer2, start + t);
        if (keepalive_at < 0 && b.kind == Outcome::WriteToNetwork && b.data.size() == wire::kDataMinSize) {
            keepalive_at = t;
        }
    }
    EXPECT_EQ(initiation_at, wire::kKeepaliveTimeout + wire::kRekeyTimeout);
    EXPECT_EQ(keepalive_at, wire::kKeepaliveTimeout);
}

// The rekey time comes from the engine's timers record.
TEST(TunnelEngine, AShortenedRekeyTimeRekeysThen) {
    X25519KeyPair a = X25519KeyPair::generate();
    X25519KeyPair b = X25519KeyPair::generate();
    const std::int64_t now = 1000 * kS;
    EngineTimers timers;
    timers.rekey_after_time = 3 * kS;
    Engine initiator{a.private_key.inner, b.public_key.inner, 7, 0, nullptr, now, timers};
    Engine responder{b.private_key.inner, a.public_key.inner, 7, 0, nullptr, now};
    std::vector<std::uint8_t> buffer(65535);
    std::vector<std::uint8_t> buffer2(65535);
    const Outcome init = initiator.format_handshake_initiation(buffer, true, now);
    const std::vector<std::uint8_t> initiation(init.data.begin(), init.data.end());
    const Outcome response = responder.decapsulate(initiation, buffer2, now);
    const std::vector<std::uint8_t> resp(response.data.begin(), response.data.end());
    ASSERT_EQ(initiator.decapsulate(resp, buffer, now).kind, Outcome::WriteToNetwork);
    EXPECT_NE(initiator.update_timers(buffer, now + 3 * kS - 1).data.size(), wire::kInitiationSize);
    EXPECT_EQ(initiator.update_timers(buffer, now + 3 * kS).data.size(), wire::kInitiationSize);
}

TEST(TunnelEngine, SendCounterLimitsEndTheSession) {
    Pair p;
    p.handshake();
    p.initiator.set_send_counter(wire::kRekeyAfterMessages);
    Outcome rekey = p.initiator.update_timers(p.buffer, p.now + kS);
    EXPECT_EQ(rekey.data.size(), wire::kInitiationSize);
    p.initiator.set_send_counter(wire::kRejectAfterMessages);
    EXPECT_FALSE(p.initiator.has_session(p.now + kS));
}

TEST(TunnelEngine, RateLimiterAnswersWithCookiesUnderLoadAndAcceptsProvenAddresses) {
    Pair p;
    auto limiter = std::make_shared<RateLimiter>(p.b.public_key.inner, 2, p.now);
    const std::vector<std::uint8_t> source = {127, 0, 0, 1, 0x30, 0x39};
    std::vector<std::uint8_t> reply(2048);
    std::vector<std::uint8_t> last;
    for (int i = 0; i < 2; ++i) {
        Outcome init = p.initiator.format_handshake_initiation(p.buffer, true, p.now);
        last = p.copy(init);
        EXPECT_EQ(limiter->verify_packet(last, source, reply).kind, RateLimiter::Verdict::Accept);
    }
    // The third in this tick gets a cookie reply, which the initiator takes.
    Outcome init = p.initiator.format_handshake_initiation(p.buffer, true, p.now);
    last = p.copy(init);
    auto verdict = limiter->verify_packet(last, source, reply);
    ASSERT_EQ(verdict.kind, RateLimiter::Verdict::SendCookie);
    const std::vector<std::uint8_t> cookie(verdict.reply.begin(), verdict.reply.end());
    EXPECT_EQ(p.initiator.decapsulate(cookie, p.buffer, p.now).kind, Outcome::Done);
    // Its next initiation carries mac2 and passes; from another address it does not.
    Outcome proven = p.initiator.format_handshake_initiation(p.buffer, true, p.now);
    last = p.copy(proven);
    EXPECT_EQ(limiter->verify_packet(last, source, reply).kind, RateLimiter::Verdict::Accept);
    const std::vector<std::uint8_t> elsewhere = {127, 0, 0, 2, 0x30, 0x39};
    EXPECT_EQ(limiter->verify_packet(last, elsewhere, reply).kind, RateLimiter::Verdict::SendCookie);
    // A broken mac1 is refused outright.
    last[wire::kInitMac1] ^= 1;
    EXPECT_EQ(limiter->verify_packet(last, source, reply).error, WgError::InvalidMac);
    // The next tick starts counting again.
    limiter->reset_count(p.now);
    Outcome fresh = p.initiator.format_handshake_initiation(p.buffer, true, p.now);
    last = p.copy(fresh);
    EXPECT_EQ(limiter->verify_packet(last, elsewhere, reply).kind, RateLimiter::Verdict::Accept);
}

TEST(TunnelEngine, MalformedDatagramsAreRefusedByLengthAndType) {
    Pair p;
    auto limiter = std::make_shared<RateLimiter>(p.b.public_key.inner, 100, p.now);
    std::vector<std::uint8_t> reply(2048);
    const std::vector<std::uint8_t> source = {127, 0, 0, 1, 0, 1};
    struct Case {
        std::vector<std::uint8_t> bytes;
        WgError error;
    };
    std::vector<std::uint8_t> short_init(147, 0);
    short_init[0] = 1;
    std::vector<std::uint8_t> long_resp(93, 0);
    long_resp[0] = 2;
    std::vector<std::uint8_t> short_data(31, 0);
    short_data[0] = 4;
    std::vector<std::uint8_t> bad_type(148, 0);
    bad_type[0] = 9;
    const Case cases[] = {{{}, WgError::IncorrectPacketLength},
                          {{1, 0, 0}, WgError::IncorrectPacketLength},
                          {short_init, WgError::IncorrectPacketLength},
                          {long_resp, WgError::IncorrectPacketLength},
                          {short_data, WgError::IncorrectPacketLength},
                          {bad_type, WgError::WrongPacketType}};
    for (const Case& c : cases) {
        const auto verdict = limiter->verify_packet(c.bytes, source, reply);
        EXPECT_EQ(verdict.kind, RateLimiter::Verdict::Reject);
        EXPECT_EQ(verdict.error, c.error) << c.bytes.size();
        EXPECT_NE(p.responder.decapsulate(c.bytes, p.buffer2, p.now).kind, Outcome::WriteToTunnelV4);
    }
}
