#include "net/p2p/hole_punch.h"

#include <algorithm>
#include <cstring>

#include "utils/log.h"

namespace net::link::p2p {

namespace {

constexpr const char* kHolePunchTag = "net::link::p2p::hole_punch";
constexpr std::size_t kReceiveBuffer = 2048;
std::atomic<std::uint64_t> g_malformed_hole_punch{0};
std::atomic<std::uint64_t> g_foreign_hole_punch{0};

// Runs every task at once on this runtime and gives each one's result (an
// empty optional for a task that failed), in start order.
template <typename T> awaitable<std::vector<std::optional<T>>> run_all(std::vector<awaitable<T>> tasks) {
    auto executor = co_await asio::this_coro::executor;
    struct State {
        std::vector<std::optional<T>> results;
        std::size_t left = 0;
    };
    auto state = std::make_shared<State>();
    state->results.resize(tasks.size());
    state->left = tasks.size();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        asio::co_spawn(executor, std::move(tasks[i]), [state, i](std::exception_ptr error, T value) {
            if (!error) {
                state->results[i] = std::move(value);
            }
            --state->left;
        });
    }
    while (state->left > 0) {
        co_await sleep_for(Millis(1));
    }
    co_return std::move(state->results);
}

// The first datagram on the socket within window: its sender, or the
// receive error; nothing when the window passed first.
struct Heard {
    asio::error_code error;
    SocketAddress sender;
};
awaitable<std::optional<Heard>> first_datagram_within(asio::ip::udp::socket& socket, Millis window) {
    std::vector<std::uint8_t> buffer(kReceiveBuffer, 0);
    asio::ip::udp::endpoint from;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(window);
    auto receiving = socket.async_receive_from(asio::buffer(buffer), from, as_tuple(use_awaitable));
    auto waiting = timer.async_wait(use_awaitable);
    auto first = co_await (std::move(receiving) || std::move(waiting));
    if (first.index() != 0) {
        co_return std::nullopt;
    }
    co_return Heard{std::get<0>(std::get<0>(first)), from_endpoint(from)};
}

awaitable<std::optional<SocketAddress>> respond_to_first_datagram(SocketAddress local,
                                                                 std::shared_ptr<asio::ip::udp::socket> socket,
                                                                 Millis window) {
    const auto heard = co_await first_datagram_within(*socket, window);
    if (!heard || heard->error) {
        co_return std::nullopt;
    }
    const SocketAddress sender = heard->sender;
    KAVO_TAG_LOG(0, kHolePunchTag, "Got a message from %s when listening on %s", sender.to_string().c_str(),
                 local.to_string().c_str());
    const std::uint8_t answer = 0;
    asio::error_code ec;
    socket->send_to(asio::buffer(&answer, 1), to_endpoint(sender), 0, ec);
    if (ec) {
        KAVO_TAG_LOG(0, kHolePunchTag, "Failed to respond to %s: %s", sender.to_string().c_str(), ec.message().c_str());
        co_return std::nullopt;
    }
    co_return sender;
}

awaitable<std::optional<SocketAddress>> wait_for_probe_response(SocketAddress local, SocketAddress remote,
                                                               std::shared_ptr<asio::ip::udp::socket> socket,
                                                               Millis window) {
    const auto heard = co_await first_datagram_within(*socket, window);
    if (!heard) {
        co_return std::nullopt;
    }
    if (heard->error) {
        KAVO_TAG_LOG(0, kHolePunchTag, "Failed to receive when probing socket: %s", heard->error.message().c_str());
        co_return std::nullopt;
    }
    KAVO_TAG_LOG(0, kHolePunchTag, "Got a response from %s when probing socket: %s -> %s", heard->sender.to_string().c_str(),
                 local.to_string().c_str(), remote.to_string().c_str());
    co_return heard->sender;
}

awaitable<std::optional<CandidatePair>> probe_pair(SocketAddress local, SocketAddress remote,
                                                   std::shared_ptr<UdpSocket> candidate,
                                                   std::shared_ptr<asio::ip::udp::socket> socket, HolePunchTiming t) {
    KAVO_TAG_LOG(0, kHolePunchTag, "Listening on %s in probe_remote_candidates", local.to_string().c_str());
    auto executor = co_await asio::this_coro::executor;
    struct Waiter {
        bool done = false;
        std::optional<SocketAddress> heard;
    };
    auto waiter = std::make_shared<Waiter>();
    asio::cancellation_signal cancel;
    asio::co_spawn(executor, wait_for_probe_response(local, remote, socket, t.probe_window),
                   asio::bind_cancellation_slot(cancel.slot(), [waiter](std::exception_ptr error,
                                                                        std::optional<SocketAddress> heard) {
                       if (!error)
                           waiter->heard = heard;
                       waiter->done = true;
                   }));
    co_await sleep_for(t.probe_delay);
    const std::uint8_t probe = 0;
    for (;;) {
        KAVO_TAG_LOG(0, kHolePunchTag, "Probing socket: %s -> %s", local.to_string().c_str(), remote.to_string().c_str());
        asio::error_code ec;
        socket->send_to(asio::buffer(&probe, 1), to_endpoint(remote), 0, ec);
        if (ec) {
            KAVO_TAG_LOG(0, kHolePunchTag, "Failed to probe socket: %s -> %s: %s", local.to_string().c_str(),
                         remote.to_string().c_str(), ec.message().c_str());
            cancel.emit(asio::cancellation_type::terminal);
            while (!waiter->done) {
                co_await sleep_for(Millis(1));
            }
            co_return std::nullopt;
        }
        if (waiter->done) {
            break;
        }
        co_await sleep_for(t.probe_interval);
    }
    if (!waiter->heard) {
        co_return std::nullopt;
    }
    co_return CandidatePair{local, candidate, *waiter->heard};
}

awaitable<std::vector<CandidatePair>> probe_local_socket(SocketAddress local, std::shared_ptr<UdpSocket> candidate,
                                                         std::shared_ptr<asio::ip::udp::socket> socket,
                                                         std::vector<SocketAddress> remotes, HolePunchTiming t) {
    std::vector<awaitable<std::optional<CandidatePair>>> probes;
    for (const SocketAddress& remote : remotes) {
        if (remote.is_v6() == local.is_v6()) {
            probes.push_back(probe_pair(local, remote, candidate, socket, t));
        }
    }
    std::vector<CandidatePair> pairs;
    for (auto& result : co_await run_all(std::move(probes))) {
        if (result && *result) {
            pairs.push_back(std::move(**result));
        }
    }
    co_return pairs;
}

// One word to `remote`; an opening word leaves with kOpeningHops hops, so it
// makes this side's NAT map the pair and dies on the way before the peer's
// NAT (whose unsolicited-datagram entry would otherwise make that NAT give
// the peer's own first word another port). The hop limit is set on the
// shared socket only around the send: no other coroutine runs in between.
awaitable<bool> send_hole_punch_packet(asio::ip::udp::socket& socket, HolePunchPacket packet,
                                       const SocketAddress& remote, bool opening = false) {
    const std::string text = encode_hole_punch_packet(packet);
    asio::error_code ec;
    if (opening) {
        asio::error_code ignored;
        socket.set_option(asio::ip::unicast::hops(kOpeningHops), ignored);
    }
    socket.send_to(asio::buffer(text), to_endpoint(remote), 0, ec);
    if (opening) {
        asio::error_code ignored;
        socket.set_option(asio::ip::unicast::hops(-1), ignored); // the system's default again
    }
    if (ec) {
        KAVO_TAG_LOG(1, kHolePunchTag, "Failed to send P2P hole punch packet: %s", ec.message().c_str());
        co_return false;
    }
    KAVO_TAG_LOG(0, kHolePunchTag, "Sent %s to %s%s", hole_punch_packet_text(packet), remote.to_string().c_str(),
                 opening ? " (opening this side's NAT)" : "");
    co_return true;
}

// SYN until both this side's ACK went out and the peer's ACK came in; the
// peer's address as the exchange ended (its port as its words came), or
// nothing when it gave up.
awaitable<std::optional<SocketAddress>> punch_exchange(asio::ip::udp::socket& socket, SocketAddress remote,
                                                       HolePunchTiming t) {
    const auto start = Clock::now();
    auto last_syn = start - t.syn_interval - Millis(1); // the first word goes out at once
    bool got_ack = false;
    bool ack_sent = false;
    bool heard = false;
    std::vector<std::uint8_t> buffer(kReceiveBuffer, 0);
    asio::ip::udp::endpoint from;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        if (Clock::now() - start >= t.exchange_give_up) {
            co_return std::nullopt;
        }
        if (Clock::now() - last_syn > t.syn_interval) {
            // Until the peer is heard, the first words only open this side's NAT.
            const bool opening = !heard && Clock::now() - start < t.opening_window;
            (void)co_await send_hole_punch_packet(socket, HolePunchPacket::Syn, remote, opening);
            last_syn = Clock::now();
        }
        timer.expires_after(t.exchange_wait);
        std::fill(buffer.begin(), buffer.end(), 0);
        auto first = co_await (socket.async_receive_from(asio::buffer(buffer), from, as_tuple(use_awaitable)) ||
                               timer.async_wait(use_awaitable));
        if (first.index() == 0) {
            const auto [ec, n] = std::get<0>(first);
            const SocketAddress sender = from_endpoint(from);
            if (!ec && !punch_word_admitted(remote, sender)) {
                g_foreign_hole_punch.fetch_add(1, std::memory_order_relaxed);
            } else if (!ec) {
                auto packet = decode_hole_punch_packet(std::span<const std::uint8_t>(buffer.data(), n));
                if (!packet) {
                    g_malformed_hole_punch.fetch_add(1, std::memory_order_relaxed);
                } else {
                    if (!(sender == remote)) {
                        // The peer's NAT gave its words another port than the
                        // one its STUN lookup saw (a clash in its table):
                        // answer where they come from.
                        KAVO_TAG_LOG(0, kHolePunchTag, "The peer's words come from %s, not %s: answering there",
                                     sender.to_string().c_str(), remote.to_string().c_str());
                        remote = sender;
                    }
                    heard = true;
                    KAVO_TAG_LOG(0, kHolePunchTag, "Got %s from %s", hole_punch_packet_text(*packet), remote.to_string().c_str());
                    switch (*packet) {
                    case HolePunchPacket::Syn:
                        (void)co_await send_hole_punch_packet(socket, HolePunchPacket::SynAck, remote);
                        break;
                    case HolePunchPacket::SynAck: {
                        const bool sent = co_await send_hole_punch_packet(socket, HolePunchPacket::Ack, remote);
                        ack_sent = ack_sent || sent;
                        break;
                    }
                    case HolePunchPacket::Ack:
                        got_ack = true;
                        break;
                    }
                }
            }
        }
        if (ack_sent && got_ack) {
            co_return remote;
        }
    }
}

} // namespace

std::uint64_t malformed_hole_punch_count() {
    return g_malformed_hole_punch.load(std::memory_order_relaxed);
}

std::uint64_t foreign_hole_punch_count() {
    return g_foreign_hole_punch.load(std::memory_order_relaxed);
}

bool punch_word_admitted(const SocketAddress& negotiated, const SocketAddress& sender) {
    // A dual-stack socket names an IPv4 sender in its mapped form.
    return negotiated.to_v6_mapped().ip() == sender.to_v6_mapped().ip();
}

bool socket_address_less(const SocketAddress& a, const SocketAddress& b) {
    if (a.is_v6() != b.is_v6()) {
        return !a.is_v6();
    }
    const IpAddress x = a.ip();
    const IpAddress y = b.ip();
    const int order = std::memcmp(x.bytes.data(), y.bytes.data(), x.is_v6 ? 16 : 4);
    if (order != 0) {
        return order < 0;
    }
    return a.port() < b.port();
}

awaitable<std::vector<CandidatePair>> listen_on_local_candidates(std::vector<LocalCandidate> candidates,
                                                                 MessageChannel& to_peer, HolePunchTiming t) {
    KAVO_TAG_LOG(0, kHolePunchTag, "Listening on local candidates...");
    auto executor = co_await asio::this_coro::executor;
    std::vector<awaitable<std::optional<SocketAddress>>> responders;
    std::vector<const LocalCandidate*> listening;
    for (const LocalCandidate& candidate : candidates) {
        auto registered = register_duplicate(executor, *candidate.socket);
        if (!registered) {
            continue;
        }
        KAVO_TAG_LOG(0, kHolePunchTag, "Listening on %s in listen_on_local_candidates", candidate.address.to_string().c_str());
        responders.push_back(respond_to_first_datagram(
            candidate.address, std::make_shared<asio::ip::udp::socket>(std::move(*registered)), t.respond_window));
        listening.push_back(&candidate);
    }
    // The responders start now; the peer starts probing once it hears we listen.
    struct Done {
        bool done = false;
        std::vector<std::optional<std::optional<SocketAddress>>> results;
    };
    auto done = std::make_shared<Done>();
    asio::co_spawn(executor, run_all(std::move(responders)),
                   [done](std::exception_ptr error, std::vector<std::optional<std::optional<SocketAddress>>> r) {
                       if (!error)
                           done->results = std::move(r);
                       done->done = true;
                   });
    co_await sleep_for(t.ready_delay);
    const P2pMessage listening_now = P2pMessage::unit(P2pMessage::StartTestingCandidates);
    (void)co_await to_peer.put(listening_now);
    while (!done->done) {
        co_await sleep_for(Millis(1));
    }
    std::vector<CandidatePair> pairs;
    for (std::size_t i = 0; i < done->results.size() && i < listening.size(); ++i) {
        if (done->results[i] && *done->results[i]) {
            pairs.push_back(CandidatePair{listening[i]->address, listening[i]->socket, **done->results[i]});
        }
    }
    co_return pairs;
}

awaitable<std::vector<CandidatePair>> probe_remote_candidates(std::vector<LocalCandidate> candidates,
                                                              std::vector<SocketAddress> remote_candidates,
                                                              MessageChannel& from_peer, HolePunchTiming t) {
    KAVO_TAG_LOG(0, kHolePunchTag, "Probing remote candidates...");
    bool ready = false;
    bool closed = false;
    while (auto message = from_peer.try_take(&closed)) {
        ready = ready || message->kind == P2pMessage::StartTestingCandidates;
    }
    if (!ready) {
        if (closed) {
            co_return std::vector<CandidatePair>{};
        }
        // Bounded: a peer that went away after the negotiation ends the test.
        auto next = co_await from_peer.take_step_for(t.start_testing_wait, &closed);
        if (!next || next->kind != P2pMessage::StartTestingCandidates) {
            if (!next && !closed) {
                KAVO_TAG_LOG(1, kHolePunchTag, "The peer did not start testing candidates within %lld ms",
                             static_cast<long long>(t.start_testing_wait.count()));
            }
            co_return std::vector<CandidatePair>{};
        }
    }
    auto executor = co_await asio::this_coro::executor;
    std::vector<awaitable<std::vector<CandidatePair>>> probes;
    std::size_t pairs_left = kMaxProbedPairs;
    std::size_t dropped = 0;
    for (const LocalCandidate& candidate : candidates) {
        // This socket's share of the session's pairs: the remotes of its family, up to what is left.
        std::vector<SocketAddress> remotes;
        for (const SocketAddress& remote : remote_candidates) {
            if (remote.is_v6() != candidate.address.is_v6()) {
                continue;
            }
            if (pairs_left == 0) {
                ++dropped;
                continue;
            }
            remotes.push_back(remote);
            --pairs_left;
        }
        if (remotes.empty()) {
            continue;
        }
        auto registered = register_duplicate(executor, *candidate.socket);
        if (!registered) {
            continue;
        }
        probes.push_back(probe_local_socket(candidate.address, candidate.socket,
                                            std::make_shared<asio::ip::udp::socket>(std::move(*registered)),
                                            std::move(remotes), t));
    }
    if (dropped > 0) {
        KAVO_TAG_LOG(3, kHolePunchTag, "%zu candidate pairs are not probed: at most %zu are probed per session",
                     dropped, kMaxProbedPairs);
    }
    std::vector<CandidatePair> pairs;
    for (auto& result : co_await run_all(std::move(probes))) {
        if (result) {
            for (CandidatePair& pair : *result) {
                pairs.push_back(std::move(pair));
            }
        }
    }
    co_return pairs;
}

awaitable<std::vector<CandidatePair>> test_candidates(std::vector<LocalCandidate> candidates,
                                                      std::vector<SocketAddress> remote_candidates,
                                                      MessageChannel& channel, HolePunchTiming t) {
    awaitable<std::vector<CandidatePair>> listening = listen_on_local_candidates(candidates, channel, t);
    awaitable<std::vector<CandidatePair>> probing = probe_remote_candidates(candidates, remote_candidates, channel, t);
    auto [listened, probed] = co_await (std::move(listening) && std::move(probing));
    std::vector<CandidatePair> pairs = std::move(listened);
    for (CandidatePair& pair : probed) {
        pairs.push_back(std::move(pair));
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const CandidatePair& a, const CandidatePair& b) {
        if (!(a.local_addr == b.local_addr)) {
            return socket_address_less(a.local_addr, b.local_addr);
        }
        return socket_address_less(a.remote_addr, b.remote_addr);
    });
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const CandidatePair& a, const CandidatePair& b) {
                                return a.local_addr == b.local_addr && a.remote_addr == b.remote_addr;
                            }),
                pairs.end());
    co_return pairs;
}

awaitable<std::optional<HolePunchResult>> punch_pair(CandidatePair pair, bool learns_destination,
                                                     std::optional<tunnel::KeyBytes> peer_key, StatusWriter status,
                                                     HolePunchTiming t) {
    LinkStatus punching;
    punching.kind = LinkStatus::HolePunching;
    punching.local = pair.local_addr;
    punching.remote = pair.remote_addr;
    status(punching);
    auto executor = co_await asio::this_coro::executor;
    auto registered = register_duplicate(executor, *pair.socket);
    if (!registered) {
        co_return std::nullopt;
    }
    KAVO_TAG_LOG(0, kHolePunchTag, "Connecting to remote candidate: %s -> %s", pair.local_addr.to_string().c_str(),
                 pair.remote_addr.to_string().c_str());
    // Not connected while punching: the peer's words may come from another
    // port of its address than the one negotiated (punch_word_admitted).
    awaitable<std::optional<SocketAddress>> exchange = punch_exchange(*registered, pair.remote_addr, t);
    awaitable<void> limit = sleep_for(t.pair_limit);
    auto outcome = co_await (std::move(exchange) || std::move(limit));
    if (outcome.index() != 0 || !std::get<0>(outcome)) {
        KAVO_TAG_LOG(1, kHolePunchTag, "%s", LinkError::of(LinkError::Kind::HolePunch).text().c_str());
        co_return std::nullopt;
    }
    const SocketAddress punched = *std::get<0>(outcome);
    KAVO_TAG_LOG(0, kHolePunchTag, "Hole punched to candidate with address: %s", punched.to_string().c_str());
    co_return HolePunchResult{pair.local_addr, punched, pair.socket, peer_key, learns_destination};
}

awaitable<std::optional<HolePunchResult>> punch_candidate_pairs(std::vector<CandidatePair> pairs,
                                                                bool learns_destination,
                                                                std::optional<tunnel::KeyBytes> peer_key,
                                                                StatusWriter status, HolePunchTiming t) {
    auto executor = co_await asio::this_coro::executor;
    struct State {
        std::optional<HolePunchResult> winner;
        std::size_t running = 0;
    };
    auto state = std::make_shared<State>();
    std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
    for (CandidatePair& pair : pairs) {
        signals.push_back(std::make_unique<asio::cancellation_signal>());
        ++state->running;
        asio::co_spawn(executor, punch_pair(std::move(pair), learns_destination, peer_key, status, t),
                       asio::bind_cancellation_slot(signals.back()->slot(),
                                                    [state](std::exception_ptr error,
                                                            std::optional<HolePunchResult> result) {
                                                        if (!error && result && !state->winner) {
                                                            state->winner = std::move(result);
                                                        }
                                                        --state->running;
                                                    }));
    }
    const auto deadline = Clock::now() + t.pair_limit;
    while (!state->winner && Clock::now() < deadline) {
        co_await sleep_for(Millis(1));
    }
    for (auto& signal : signals) {
        signal->emit(asio::cancellation_type::terminal);
    }
    while (state->running > 0) {
        co_await sleep_for(Millis(1));
    }
    if (state->winner) {
        // From now on the winner's socket hears the punched peer only (once
        // every pair task has ended: pairs may share a socket).
        auto registered = register_duplicate(executor, *state->winner->socket);
        asio::error_code ec;
        if (registered) {
            registered->connect(to_endpoint(state->winner->remote_addr), ec);
        }
        if (!registered || ec) {
            KAVO_TAG_LOG(1, kHolePunchTag, "io error: %s",
                         registered ? ec.message().c_str() : "the punched socket could not be registered");
            co_return std::nullopt;
        }
    }
    co_return std::move(state->winner);
}

} // namespace net::link::p2p
