#include "net/p2p/session.h"

#include "net/link/clock.h"
#include "net/link/network_manager.h"
#include "net/p2p/stun.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace net::link::p2p {

namespace {
constexpr const char* kSessionTag = "net::link::p2p";

// Sends the phase message and waits for the peer's: messages queued before
// are dropped (noting whether the peer's was among them); any other message
// after that (other than a late answer of the negotiation), or a closed
// queue, fails the exchange.
awaitable<bool> exchange_phase_message(MessageChannel& channel, P2pMessage::Kind phase) {
    bool seen = false;
    bool closed = false;
    while (auto queued = channel.try_take(&closed)) {
        seen = seen || queued->kind == phase;
    }
    const P2pMessage mine = P2pMessage::unit(phase);
    const bool sent = co_await channel.put(mine);
    if (!sent) {
        co_return false;
    }
    if (seen) {
        co_return true;
    }
    for (;;) {
        bool is_closed = false;
        auto next = co_await channel.take_step_for(std::chrono::hours(1), &is_closed);
        if (is_closed) {
            co_return false;
        }
        if (next) {
            co_return next->kind == phase;
        }
    }
}
} // namespace

P2pSession::P2pSession(const P2pContext& context, const P2pConfig& settings, std::shared_ptr<ConnectionSlot> main,
                       SessionTiming timing)
    : context_(context), settings_(settings), main_(std::move(main)), timing_(timing),
      channel_(context.outgoing, context.incoming) {
    asio::co_spawn(runtime_, run(), asio::detached);
    thread_ = std::thread([this] {
        Kavo::set_thread_name_with_os_name("P2P Session", "p2p-session", Kavo::thread_role_other);
        runtime_.run();
    });
}

P2pSession::~P2pSession() {
    runtime_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Pending coroutines (and the sockets they hold) go with the runtime.
}

void P2pSession::set_status(LinkStatus status) {
    std::unique_lock lock(context_.status->mutex);
    context_.status->status = std::move(status);
}

void P2pSession::note_failure(const std::string& cause) {
    ++failures_in_row_;
    const auto now = Clock::now();
    // Each attempt's failure is a debug line; a negotiation that keeps
    // failing is named at the default level with its cause: at the
    // kNamedAfter-th failure in a row, then when the cause changes or a
    // minute has passed.
    if (failures_in_row_ >= kNamedAfter &&
        (cause != named_cause_ || named_at_ == Clock::time_point{} || now - named_at_ >= std::chrono::minutes(1))) {
        KAVO_TAG_LOG(3, kSessionTag, "Peer-to-peer negotiation failed %llu times in a row, the link keeps its own path: %s",
                     static_cast<unsigned long long>(failures_in_row_), cause.c_str());
        named_cause_ = cause;
        named_at_ = now;
    } else {
        KAVO_TAG_LOG(1, kSessionTag, "%s", cause.c_str());
    }
}

awaitable<void> P2pSession::run() {
    for (;;) {
        attempts_.fetch_add(1);
        auto connection = co_await establish();
        if (!connection) {
            note_failure(connection.error().text());
            co_await sleep_for(timing_.retry_pause);
            continue;
        }
        if (failures_in_row_ >= kNamedAfter) {
            KAVO_TAG_LOG(2, kSessionTag, "Peer-to-peer negotiation succeeded after %llu failed attempts",
                         static_cast<unsigned long long>(failures_in_row_));
        }
        failures_in_row_ = 0;
        LinkStatus established;
        {
            std::shared_lock lock(context_.status->mutex);
            established = context_.status->status;
        }
        established.kind = LinkStatus::Established;
        // Written before the hand-over: once the link has taken the
        // connection it may release this session at any moment.
        set_status(established);
        if (const auto refused = context_.established->try_push(std::move(*connection))) {
            KAVO_TAG_LOG(1, kSessionTag, "%s", queue_error_text(*refused));
            continue;
        }
        co_return;
    }
}

awaitable<Result<std::unique_ptr<LinkConnection>, LinkError>> P2pSession::establish() {
    LinkStatus querying;
    querying.kind = LinkStatus::Querying;
    querying.stun_server = settings_.stun_server;
    set_status(querying);

    const SocketAddress bind_addr(context_.bind_ip, 0);
    awaitable<Result<StunWanAddrs, LinkError>> query = query_wan_addresses(bind_addr, settings_.stun_server);
    awaitable<void> limit = sleep_for(timing_.stun_limit);
    auto lookup = co_await (std::move(query) || std::move(limit));
    if (lookup.index() != 0) {
        co_return err(p2p_failed("STUN server query timed out"));
    }
    auto& wan = std::get<0>(lookup);
    if (!wan) {
        co_return err(p2p_failed("Failed to query STUN candidate: " + wan.error().text()));
    }

    std::vector<LocalCandidate> locals;
    if (!context_.bind_ip.is_unspecified()) {
        auto socket = UdpSocket::create_link_socket(bind_addr);
        if (!socket) {
            co_return err(LinkError::io_errno(socket.error()));
        }
        if (const auto local = (*socket)->local_address()) {
            locals.push_back(LocalCandidate{*local, std::move(*socket)});
        }
    } else {
        auto ips = local_interface_ips(settings_.excluded_subnets);
        if (!ips) {
            co_return err(p2p_failed(ips.error()));
        }
        locals = bind_candidate_sockets(*ips);
    }

    CandidateAddrs own;
    for (const LocalCandidate& candidate : locals) {
        own.local_addrs.push_back(candidate.address);
    }
    own.wan_addr = wan->v4 ? wan->v4->mapped : wan->v6->mapped;
    if (wan->v6) {
        own.wan_addr_v6 = wan->v6->mapped;
    }

    set_status(LinkStatus{LinkStatus::Negotiating, {}, {}, {}});
    auto negotiated = co_await negotiate_candidates(own, context_.key_pair->public_key,
                                                    clock::nanos_since_start(), channel_, timing_.handshakes);
    if (!negotiated) {
        co_return err(negotiated.error());
    }

    auto tested = co_await test_candidates(locals, negotiated->peer_addrs.local_addrs, channel_, timing_.hole_punch);
    std::vector<CandidatePair> pairs;
    if (wan->v4) {
        pairs.push_back(CandidatePair{wan->v4->mapped, wan->v4->socket, negotiated->peer_addrs.wan_addr});
    }
    if (wan->v6 && negotiated->peer_addrs.wan_addr_v6) {
        pairs.push_back(CandidatePair{wan->v6->mapped, wan->v6->socket, *negotiated->peer_addrs.wan_addr_v6});
    }
    for (CandidatePair& pair : tested) {
        pairs.push_back(std::move(pair));
    }

    // Both sides enter each phase together; a peer that does not answer
    // within the wait lets the attempt go on.
    auto exchange = [this](P2pMessage::Kind phase) -> awaitable<bool> {
        awaitable<bool> waiting = exchange_phase_message(channel_, phase);
        awaitable<void> limit = sleep_for(timing_.phase_wait);
        auto race = co_await (std::move(waiting) || std::move(limit));
        co_return race.index() != 0 || std::get<0>(race);
    };
    const bool punching = co_await exchange(P2pMessage::StartHolePunching);
    if (!punching) {
        co_return err(LinkError::of(LinkError::Kind::HolePunch, "the peer was at another step"));
    }
    auto status_writer = [status = context_.status](const LinkStatus& value) {
        std::unique_lock lock(status->mutex);
        status->status = value;
    };
    const std::size_t tried = pairs.size();
    auto punched = co_await punch_candidate_pairs(std::move(pairs), negotiated->learns_destination,
                                                  negotiated->peer_key, status_writer, timing_.hole_punch);
    if (!punched) {
        co_return err(LinkError::of(LinkError::Kind::HolePunch,
                                    "no answer on any of " + std::to_string(tried) + " candidate pairs"));
    }
    const bool validating = co_await exchange(P2pMessage::StartValidation);
    if (!validating) {
        co_return err(LinkError::of(LinkError::Kind::HolePunch, "the peer was at another step after the punch"));
    }

    std::unique_ptr<LinkConnection> connection;
    {
        std::shared_lock lock(main_->mutex);
        if (!main_->connection) {
            co_return err(LinkError::of(LinkError::Kind::NotFound));
        }
        auto built = LinkConnection::for_p2p(*main_->connection, *context_.key_pair, punched->remote_addr,
                                             *punched->socket, punched->peer_key, timing_.keep_alive_period_ns);
        if (!built) {
            co_return err(built.error());
        }
        connection = std::move(*built);
    }
    set_status(LinkStatus{LinkStatus::Verifying, {}, punched->local_addr, punched->remote_addr});
    LinkConnection* raw = connection.get();
    auto verified = co_await verify_connection(
        [raw](const std::vector<std::uint8_t>& bytes) { raw->send(std::span<const std::uint8_t>(bytes)); },
        punched->local_addr, channel_, timing_.handshakes);
    if (!verified) {
        co_return err(verified.error());
    }
    co_return std::move(connection);
}

NegotiatorStarter make_p2p_negotiator_starter(SessionTiming timing) {
    return [timing](const P2pContext& context, const P2pConfig& settings, std::shared_ptr<ConnectionSlot> main) {
        return std::make_unique<P2pSession>(context, settings, std::move(main), timing);
    };
}

void install_p2p_negotiator() {
    network_manager::set_default_negotiator_starter(make_p2p_negotiator_starter());
}

} // namespace net::link::p2p
