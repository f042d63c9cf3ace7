#include "net/p2p/handshakes.h"

#include "net/link/clock.h"
#include "utils/log.h"

namespace net::link::p2p {

namespace {
constexpr const char* kHandshakeTag = "net::link::p2p";
} // namespace

awaitable<Result<NegotiationResult, LinkError>> negotiate_candidates(CandidateAddrs own, tunnel::KeyBytes own_key,
                                                                     std::int64_t started_ns, MessageChannel& channel,
                                                                     HandshakeTiming t) {
    const LinkError failed = LinkError::of(LinkError::Kind::Negotiation);
    std::optional<PeerInfo> peer;
    bool got_syn_ack = false;
    bool got_ack = false;
    bool long_list_named = false; // one line per negotiation, however often the peer repeats itself
    // Messages are named before they are awaited on: temporaries inside a
    // co_await expression are not safe with this compiler.
    const P2pMessage hello = P2pMessage::peer_info(PeerInfo{std::move(own), own_key, started_ns});
    const P2pMessage syn_ack = P2pMessage::syn_ack();
    const P2pMessage ack = P2pMessage::ack();
    // What is queued came before this attempt (the peer's last attempt, or
    // its words of this one, which it repeats until they are answered).
    if (const std::size_t stale = channel.drop_queued(); stale > 0) {
        KAVO_TAG_LOG(0, kHandshakeTag, "Dropped %zu P2P messages queued before the negotiation", stale);
    }
    const bool sent = co_await channel.put(hello);
    if (!sent) {
        co_return err(failed);
    }
    const auto start = Clock::now();
    auto last_hello = start;
    bool complete = false;
    while (Clock::now() - start < t.negotiation_window) {
        // Repeated until the peer answers it: a peer whose attempt starts
        // later hears it all the same, so both attempts fall into step.
        if (!got_syn_ack && Clock::now() - last_hello >= t.peer_info_repeat) {
            const bool repeated = co_await channel.put(hello);
            if (!repeated) {
                co_return err(failed);
            }
            last_hello = Clock::now();
        }
        bool closed = false;
        auto message = co_await channel.take_for(t.wake, &closed);
        if (closed) {
            co_return err(failed);
        }
        if (message && message->kind == P2pMessage::Negotiate) {
            switch (message->negotiate.kind) {
            case NegotiateMessage::PeerInfo: {
                KAVO_TAG_LOG(0, kHandshakeTag, "Got Candidate Addr");
                peer = message->negotiate.peer_info;
                std::vector<SocketAddress>& named = peer->addrs.local_addrs;
                if (named.size() > kMaxPeerCandidates) {
                    if (!long_list_named) {
                        long_list_named = true;
                        KAVO_TAG_LOG(3, kHandshakeTag,
                                     "The peer named %zu candidate addresses; the first %zu are tested",
                                     named.size(), kMaxPeerCandidates);
                    }
                    named.resize(kMaxPeerCandidates);
                }
                const bool answered = co_await channel.put(syn_ack);
                if (!answered) {
                    KAVO_TAG_LOG(4, kHandshakeTag, "Failed to send CandidateListSynAck: %s", queue_error_text(QueueError::Closed));
                }
                break;
            }
            case NegotiateMessage::SynAck: {
                KAVO_TAG_LOG(0, kHandshakeTag, "Got CandidateListSynAck");
                const bool acknowledged = co_await channel.put(ack);
                if (acknowledged) {
                    got_syn_ack = true;
                } else {
                    KAVO_TAG_LOG(4, kHandshakeTag, "Failed to send CandidateListAck: %s", queue_error_text(QueueError::Closed));
                }
                break;
            }
            case NegotiateMessage::Ack:
                KAVO_TAG_LOG(0, kHandshakeTag, "Got CandidateListAck");
                got_ack = true;
                break;
            }
        }
        if (peer && got_syn_ack && got_ack) {
            KAVO_TAG_LOG(0, kHandshakeTag, "Negotiation is done");
            complete = true;
            break;
        }
    }
    if (!complete) {
        const char* cause = !peer ? "nothing of the peer's came over the link"
                                  : "the peer's addresses came, its acknowledgement did not";
        co_return err(LinkError::of(LinkError::Kind::Negotiation, cause));
    }
    co_return NegotiationResult{std::move(peer->addrs), peer->key, started_ns <= peer->started_ns};
}

awaitable<Result<Unit, LinkError>> verify_connection(ConnectionSend send, SocketAddress local,
                                                     MessageChannel& channel, HandshakeTiming t) {
    const LinkError failed = LinkError::of(LinkError::Kind::Verification);
    const auto start = Clock::now();
    auto last_syn = start;
    bool got_peer = false;
    bool got_syn_ack = false;
    bool got_ack = false;
    while (Clock::now() - start < t.verification_window) {
        if (Clock::now() - last_syn > t.syn_interval) {
            PeerInfo syn;
            syn.addrs.local_addrs = {local};
            syn.addrs.wan_addr = local;
            syn.started_ns = clock::nanos_since_start();
            send(encode_p2p_message(P2pMessage::peer_info(syn)));
            last_syn = Clock::now();
        }
        bool closed = false;
        auto message = co_await channel.take_for(t.wake, &closed);
        if (closed) {
            co_return err(failed);
        }
        if (message && message->kind == P2pMessage::Negotiate) {
            switch (message->negotiate.kind) {
            case NegotiateMessage::PeerInfo:
                KAVO_TAG_LOG(0, kHandshakeTag, "Got verification SYN");
                got_peer = true;
                send(encode_p2p_message(P2pMessage::syn_ack()));
                break;
            case NegotiateMessage::SynAck:
                KAVO_TAG_LOG(0, kHandshakeTag, "Got verification SYN-ACK");
                send(encode_p2p_message(P2pMessage::ack()));
                got_syn_ack = true;
                break;
            case NegotiateMessage::Ack:
                KAVO_TAG_LOG(0, kHandshakeTag, "Got verification ACK");
                got_ack = true;
                break;
            }
        }
        if (got_peer && got_syn_ack && got_ack) {
            KAVO_TAG_LOG(0, kHandshakeTag, "Verification is done");
            co_return Unit{};
        }
    }
    co_return err(LinkError::of(LinkError::Kind::Verification,
                                got_peer ? "the peer's words came over the punched path, its answers did not"
                                         : "nothing of the peer's came over the punched path"));
}

} // namespace net::link::p2p
