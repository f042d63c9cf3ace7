#include "services/configurator/configurator_listener.h"

#include <netinet/tcp.h>

#include <optional>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include "net/mdns/mdns_service.h"
#include "services/configurator/configurator_server_session.h"
#include "services/configurator/configurator_tls_context.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo::configurator {

namespace {

// A handshake that has heard from its client is given up for a newer
// connection only once it is this old: a client that answers within a few
// round trips always completes.
constexpr auto kHandshakeGrace = std::chrono::seconds(1);
constexpr int kDeferAcceptSeconds = 2;
// After a failed accept (descriptors or memory short): the next one waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

void finish_listen(ServerState& s, u16 port) {
    {
        std::lock_guard lock(s.mutex);
        s.listeningPort = port;
        s.listenDone = true;
    }
    s.listenChanged.notify_all();
}

// The peer's address alone, the unit of the per-source bound ("Unknown"
// when it cannot be read); an IPv4 peer mapped into IPv6 counts as itself.
std::string endpoint_address(const tcp::socket& socket) {
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) {
        return "Unknown";
    }
    const asio::ip::address a = peer.address();
    return a.is_v6() && a.to_v6().is_v4_mapped() ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                                                 : a.to_string();
}

std::string endpoint_text(const tcp::socket& socket) {
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    return ec ? std::string("Unknown") : peer.address().to_string() + ":" + std::to_string(peer.port());
}

void accept_next(tcp::acceptor& acceptor, asio::io_context& io, asio::ssl::context& context,
                 const std::shared_ptr<ServerState>& state, const std::shared_ptr<IoPoster>& poster);

// Closes a handshake in progress for a newer connection's place (of the
// newcomer's own source when `source` is given): the oldest whose client has
// sent nothing yet, else the oldest past the grace; false when every such
// handshake is young and under way (the newcomer is refused).
bool give_up_a_handshake(ServerState& s, const std::string& newcomer, const std::string* source) {
    std::erase_if(s.handshaking, [](const std::weak_ptr<ServerSession>& w) {
        const std::shared_ptr<ServerSession> session = w.lock();
        return !session || !session->inHandshake();
    });
    std::shared_ptr<ServerSession> chosen;
    std::shared_ptr<ServerSession> oldest;
    for (const std::weak_ptr<ServerSession>& w : s.handshaking) {
        std::shared_ptr<ServerSession> session = w.lock();
        if (!session || (source != nullptr && session->source() != *source)) {
            continue;
        }
        if (!session->heardFrom()) {
            chosen = std::move(session);
            break;
        }
        if (!oldest) {
            oldest = std::move(session);
        }
    }
    if (!chosen && oldest && oldest->age() >= kHandshakeGrace) {
        chosen = std::move(oldest);
    }
    if (!chosen) {
        return false;
    }
    if (u64 held = 0; s.connectionRefusals.allow(&held)) {
        KAVO_TAG_LOG(3, kServerTag, "Configurator handshake with %s given up for %s: %s%s", chosen->peer().c_str(),
                     newcomer.c_str(), s.connections->refusal_text(ConnectionBudget::Refusal::Handshakes).c_str(),
                     log_suppressed_note(held).c_str());
    }
    chosen->giveUpHandshake();
    return true;
}

// A connection taken from the backlog: a session with a ticket from the
// budget, or closed at once (refused, named once a second).
void take_connection(tcp::socket socket, asio::io_context& io, asio::ssl::context& context,
                     const std::shared_ptr<ServerState>& state, const std::shared_ptr<IoPoster>& poster) {
    std::string peer = endpoint_text(socket);
    const std::string source = endpoint_address(socket);
    ConnectionBudget::Refusal why{};
    ConnectionBudget::Ticket ticket = state->connections->admit(source, &why);
    if (!ticket && (why == ConnectionBudget::Refusal::Handshakes || why == ConnectionBudget::Refusal::Source) &&
        give_up_a_handshake(*state, peer, why == ConnectionBudget::Refusal::Source ? &source : nullptr)) {
        ticket = state->connections->admit(source, &why);
    }
    if (!ticket) {
        asio::error_code ignored;
        socket.close(ignored);
        if (u64 held = 0; state->connectionRefusals.allow(&held)) {
            KAVO_TAG_LOG(3, kServerTag, "Configurator connection from %s refused: %s%s", peer.c_str(),
                         state->connections->refusal_text(why).c_str(), log_suppressed_note(held).c_str());
        }
        return;
    }
    // Frames go out as soon as they are written: no coalescing delay.
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<ServerSession>(io, context, std::move(socket), state, poster, std::move(peer), source,
                                             std::move(ticket));
    std::erase_if(state->handshaking, [](const std::weak_ptr<ServerSession>& w) {
        const std::shared_ptr<ServerSession> s = w.lock();
        return !s || !s->inHandshake();
    });
    state->handshaking.push_back(session);
    session->start();
}

void accept_next(tcp::acceptor& acceptor, asio::io_context& io, asio::ssl::context& context,
                 const std::shared_ptr<ServerState>& state, const std::shared_ptr<IoPoster>& poster) {
    acceptor.async_accept([&acceptor, &io, &context, state, poster](const asio::error_code& ec, tcp::socket socket) {
        if (!acceptor.is_open()) {
            return;
        }
        if (!ec) {
            take_connection(std::move(socket), io, context, state, poster);
            accept_next(acceptor, io, context, state, poster);
            return;
        }
        // Short of descriptors or memory (the process's, not only ours): the
        // connection waits in the backlog; accepting again at once would spin.
        if (u64 held = 0; state->acceptFailures.allow(&held)) {
            KAVO_TAG_LOG(kError, kServerTag, "Configurator could not accept a connection: %s%s",
                         ec.message().c_str(), log_suppressed_note(held).c_str());
        }
        auto pause = std::make_shared<asio::steady_timer>(io, kAcceptPause);
        pause->async_wait([&acceptor, &io, &context, state, poster, pause](const asio::error_code&) {
            accept_next(acceptor, io, context, state, poster);
        });
    });
}

} // namespace

void run_server(std::shared_ptr<ServerState> state, std::shared_ptr<IoPoster> poster, ListenOptions options) {
    set_thread_info("Configurator Server", thread_role_other);
    const u16 port = options.port;
    const TlsFiles& files = options.files;
    std::string error;
    std::optional<asio::ssl::context> context = make_tls_context(files, TlsRole::server, &error);
    if (!context) {
        KAVO_TAG_LOG(kError, kServerTag, "Configurator not listening: %s", error.c_str());
        finish_listen(*state, 0);
        return;
    }
    asio::io_context io;
    tcp::acceptor acceptor(io);
    asio::error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(options.address, ec);
    const tcp::endpoint endpoint(address, port);
    if (!ec) {
        acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        // A restarted server gets its port back while old connections linger in TIME_WAIT.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        // A connection reaches the server once its client has sent its first
        // bytes (or after kDeferAcceptSeconds of silence): connections that
        // open and say nothing, by the hundred a second, stay with the
        // kernel and take no handshake place from an operator's client.
        acceptor.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_DEFER_ACCEPT>(kDeferAcceptSeconds),
                            ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        KAVO_TAG_LOG(kError, kServerTag, "Failed to bind tcp: %s:%u: %s", options.address.c_str(), port,
                     ec.message().c_str());
        finish_listen(*state, 0);
        return;
    }
    const u16 bound = acceptor.local_endpoint().port();
    if (!poster->attach(&io)) {
        finish_listen(*state, 0);
        return;
    }
    KAVO_TAG_LOG(kInfo, kServerTag, "Configurator listening on: %s:%u", options.address.c_str(), bound);
    // Withdrawn (goodbye) when the runtime ends.
    std::unique_ptr<net::mdns::Responder> advertiser;
    if (options.mdnsEnabled) {
        std::string mdnsError;
        advertiser = net::mdns::Responder::start({kServiceType, kServiceInstance, bound, {kServiceTxt}},
                                                 options.mdnsInterface, &mdnsError);
        if (!advertiser) {
            KAVO_TAG_LOG(1, kServerTag, "Configurator not advertised: %s", mdnsError.c_str());
        }
    }
    finish_listen(*state, bound);
    accept_next(acceptor, io, *context, state, poster);
    io.run();
    poster->detach();
    acceptor.close(ec);
}

} // namespace Kavo::configurator
