/*
 * Keeps one TLS connection to the fleet server going: each pass of the outer loop resets the
 * session, connects over TCP, shakes hands, exchanges messages and tears down before the next
 * pass. On one connection the writer runs inside that loop, so its return is what ends the
 * connection, while the reader and the address watcher are detached coroutines that hold the
 * Connection through a shared pointer. Teardown sets `torn_down` first and then cancels their
 * waits, and both leave when they see it. Outgoing messages go from `client_queue` through a
 * session check, encoding and framing to the stream; incoming frames are decoded, handled and put
 * in `server_queue`.
 */
#include "fleet_client/connection.h"

#include "fleet_client/session.h"
#include "fleet_shared/fleet_codec.h"
#include "fleet_shared/framing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>

namespace fleet_client {

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Log target for the messages about reaching the server; those about the session on an open
// connection go to kTarget.
constexpr const char* kUtils = "fleet_client::utils";

using TlsStream = asio::ssl::stream<tcp::socket>;

// One TLS connection: the reader and the writer share the stream.
struct Connection {
    // Takes over a socket that is already connected; the TLS handshake is still to be done on the
    // stream.
    explicit Connection(tcp::socket socket, asio::ssl::context& tls) : stream(std::move(socket), tls) {}
    TlsStream stream;
    // Set by run_client_connection before it closes the socket. The reader and the watcher test it
    // after resuming, since they can outlive the loop pass that started them.
    bool torn_down = false;
};

// The error is redirected into a local that is not read, so a cancelled wait ends the sleep early
// instead of throwing into the caller.
awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

// The category tells where an error arose, for example "asio.netdb" for a host that was not found,
// where the message alone may not.
std::string kind_name(const asio::error_code& ec) { return ec.category().name(); }

// Turns "host:port" into endpoints by the first way that applies: a literal address, the `lookup`
// function, then the system's resolver. On false, `error` and `kind` are filled for the log. True
// does not promise an address: `lookup` may find nothing, so callers also test for an empty list.
awaitable<bool> resolve(const std::string& text, std::vector<tcp::endpoint>& out, std::string& error,
                        std::string& kind, const NameLookup& lookup) {
    std::string host, port;
    out.clear();
    if (!split_host_port(text, host, port)) {
        error = "invalid socket address syntax";
        kind = "InvalidInput";
        co_return false;
    }
    asio::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        // The port must be a number up to 65535 with nothing after it: "4000" gives an endpoint
        // here, while "70000" or a service name such as "https" falls through to the lookups
        // below. A literal address with a numeric port therefore never reaches `lookup` or the
        // resolver.
        char* end = nullptr;
        const unsigned long p = std::strtoul(port.c_str(), &end, 10);
        if (end && *end == '\0' && p <= 65535) {
            out.emplace_back(literal, static_cast<unsigned short>(p));
            co_return true;
        }
    }
    if (lookup) {
        out = lookup(host, port);
        co_return true;
    }
    tcp::resolver resolver(co_await asio::this_coro::executor);
    const auto results = co_await resolver.async_resolve(host, port, asio::redirect_error(use_awaitable, ec));
    if (ec) {
        error = ec.message();
        kind = kind_name(ec);
        co_return false;
    }
    for (const auto& entry : results)
        out.push_back(entry.endpoint());
    co_return true;
}

// Looks the server's name up again once per watch period while its connection lasts. It does not
// close anything itself: it sets `changed`, which the writer reads after a send. The flag belongs
// to one connection, so a watcher that is late to stop cannot end the next one.
awaitable<void> watch_server_address(std::string server_address, tcp::endpoint connected,
                                     std::shared_ptr<std::atomic<bool>> changed,
                                     std::shared_ptr<Connection> connection, ConnectionTimings timings) {
    for (;;) {
        if (connection->torn_down)
            co_return; // serves its own connection only
        std::vector<tcp::endpoint> list;
        std::string error, kind;
        // (co_await kept out of the condition: GCC 12 miscompiles it inside &&.)
        const bool resolved = co_await resolve(server_address, list, error, kind, timings.lookup);
        // A failed or empty lookup counts as no news and leaves a working connection alone. With
        // the connection on A, a result of {B, A} changes nothing, while {B} sets the flag. The
        // order of the list does not matter; its first entry is only logged, as the reconnect
        // resolves the name afresh.
        if (resolved && !list.empty() && std::find(list.begin(), list.end(), connected) == list.end()) {
            // The connected address left the resolved set.
            log(LogLevel::Info, kTarget,
                "Fleet server has new address " + endpoint_text(connected) + " => " + endpoint_text(list.front()) +
                    ", reconnecting");
            changed->store(true);
            co_return;
        }
        co_await sleep_for(timings.watch_period);
    }
}

// Reads frames until the stream fails, a length is too large or the connection is torn down.
// `torn_down` is tested after each wait and before its result is used, so that data of a closed
// connection does not reach the shared session or queue, which the next connection uses too.
awaitable<void> receive_server_messages(std::shared_ptr<ClientShared> shared, std::shared_ptr<Connection> connection,
                                        tcp::endpoint server, std::shared_ptr<asio::steady_timer> room_made) {
    std::vector<std::uint8_t> buffer;
    for (;;) {
        std::array<std::uint8_t, fleet_shared::kFrameHeaderSize> header{};
        asio::error_code ec;
        co_await asio::async_read(connection->stream, asio::buffer(header), asio::redirect_error(use_awaitable, ec));
        if (connection->torn_down)
            co_return;
        if (ec) {
            log(LogLevel::Error, kTarget, fleet_shared::to_text(fleet_shared::MessageReadError{fleet_shared::MessageIoError{ec.message()}}));
            co_return;
        }
        // The length comes from the peer, so it is checked before the buffer is resized to it;
        // otherwise one header could demand a huge allocation. Past this limit the reader stops,
        // because without reading the body it cannot find the next header.
        const std::uint64_t size = fleet_shared::frame_length(header);
        if (size > fleet_shared::MAX_MESSAGE_SIZE) {
            log(LogLevel::Error, kTarget,
                fleet_shared::to_text(fleet_shared::MessageReadError{fleet_shared::MessageTooLarge{size}}));
            co_return;
        }
        buffer.resize(static_cast<std::size_t>(size));
        co_await asio::async_read(connection->stream, asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        if (connection->torn_down)
            co_return;
        if (ec) {
            log(LogLevel::Error, kTarget, fleet_shared::to_text(fleet_shared::MessageReadError{fleet_shared::MessageIoError{ec.message()}}));
            co_return;
        }
        auto decoded = fleet_shared::decode_server_message(buffer);
        // The whole body has been consumed by now, so the stream stands at the next header and one
        // undecodable message can be skipped without losing the connection.
        if (auto* error = std::get_if<cbor::DecodeError>(&decoded)) {
            log_repeatable(LogLevel::Warn, kTarget,
                           "Failed to read message, version missmatch? Error: " + cbor::debug_text(*error));
            continue;
        }
        auto event = handle_server_message(*shared, std::move(std::get<fleet_shared::ServerMessage>(decoded)), server);
        // A message may be dealt with entirely by the handler, leaving no event to queue.
        if (!event)
            continue;
        // Wait for room; a full queue holds the server back through the stream.
        while (shared->server_queue.try_push(*event) == BoundedQueue<ServerEvent>::Push::Full) {
            // The timer is set never to expire, so the wait ends only by a cancel: from a change
            // of the queue or from teardown. The loop then tries the push again, as being woken
            // does not prove that there is room.
            room_made->expires_at(asio::steady_timer::time_point::max());
            co_await room_made->async_wait(asio::redirect_error(use_awaitable, ec));
            if (connection->torn_down)
                co_return;
        }
    }
}

// Looks through two nested variants: the message must be of the unauthenticated kind and hold an
// authentication request. Also serves as the predicate that thins out queued logins before a
// connection's first send.
bool is_login(const fleet_shared::ClientMessage& message) {
    const auto* open = std::get_if<fleet_shared::UnauthenticatedMessage>(&message);
    return open != nullptr && std::holds_alternative<fleet_shared::AuthenticationRequest>(*open);
}

// Whether a queued message still belongs on this connection. The queue is
// kept across reconnects and fills with the requests of the session before;
// a request goes out only under a session token of this connection's logins
// (none before the first answer), under the newest one. A login goes out in
// every state but the logged-in one: one queued while the answer to an
// earlier one was on its way is dropped once that answer has logged in.
bool belongs_to_connection(ClientShared& shared, fleet_shared::ClientMessage& message) {
    if (is_login(message)) {
        // The session state is also changed by the handling of server messages, so kind and tokens
        // are read under the mutex. The lock ends with this function, before the writer suspends
        // in its send.
        std::lock_guard lock(shared.session_mutex);
        if (shared.session.kind != SessionState::Kind::Connected)
            return true;
        log_repeatable(LogLevel::Debug, kTarget, "Dropping a login queued before the session was logged in");
        return false;
    }
    auto* signed_message = std::get_if<fleet_shared::Authenticated>(&message);
    // Neither a login nor a signed request: there is no token to compare, so it goes out in any
    // state.
    if (signed_message == nullptr)
        return true;
    std::lock_guard lock(shared.session_mutex);
    if (shared.session.kind == SessionState::Kind::Connected) {
        const ConnectedSession& session = *shared.session.connected;
        if (session.session_token == signed_message->session_token)
            return true;
        // A repeated login on this connection replaces the token while requests signed with the
        // former one may still be queued. With A and B replaced and C current, a request signed B
        // is rewritten to C and sent; one signed X, unknown to this session, is dropped. The
        // message is changed in place, so this must run before encoding.
        const auto& replaced = session.replaced_tokens;
        if (std::find(replaced.begin(), replaced.end(), signed_message->session_token) != replaced.end()) {
            signed_message->session_token = session.session_token;
            return true;
        }
    }
    log_repeatable(LogLevel::Debug, kTarget, "Dropping a request of an earlier session");
    return false;
}

// Sends queued messages one at a time, which keeps frames whole and in queue order. Returning, for
// whatever cause, makes run_client_connection tear the connection down; messages still in the
// queue stay there for the next one.
awaitable<void> send_client_messages(ConnectionContext& context, std::shared_ptr<Connection> connection,
                                     std::shared_ptr<std::atomic<bool>> address_changed) {
    ClientShared& shared = *context.shared;
    std::vector<std::uint8_t> buffer;
    for (;;) {
        // An empty result has two meanings, and `closed` tells them apart: a closed queue ends the
        // writer, an open one makes it wait.
        bool closed = false;
        auto message = shared.client_queue.try_pop(&closed);
        if (!message) {
            if (closed)
                co_return;
            asio::error_code ec;
            // Waits without a time limit until the timer is cancelled on a queue change, then goes
            // back to try_pop, since a wake-up is no promise of a message.
            context.client_queue_changed->expires_at(asio::steady_timer::time_point::max());
            co_await context.client_queue_changed->async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        if (!belongs_to_connection(shared, *message))
            continue;
        // Cleared rather than created anew, so the buffer keeps its capacity from one message to
        // the next.
        buffer.clear();
        std::string error;
        if (!fleet_shared::encode_client_message(*message, buffer, &error)) {
            log(LogLevel::Error, kTarget, "Failed to send client message: " + error);
            co_return;
        }
        const auto header = fleet_shared::frame_header(buffer.size());
        // Header and body go out as one write operation without being copied together. The buffers
        // only point at `header` and `buffer`, so both must stay alive and unchanged until the
        // write completes.
        const std::array<asio::const_buffer, 2> frame{asio::buffer(header), asio::buffer(buffer)};
        asio::error_code ec;
        co_await asio::async_write(connection->stream, frame, asio::redirect_error(use_awaitable, ec));
        if (ec) {
            log(LogLevel::Error, kTarget, "Failed to send client message: " + ec.message());
            co_return;
        }
        // The exchange clears the flag as it reads it, so one request gives one simulated failure.
        // The message before it has really been written by then.
        if (shared.induce_send_error && shared.induce_send_error->exchange(false)) {
            log(LogLevel::Error, kTarget, "Simulating send fail");
            co_return;
        }
        // Tested only after a successful send, so an address change takes effect with the next
        // message that goes out, not while the writer waits on an empty queue.
        if (address_changed->load())
            co_return;
    }
}

} // namespace

// Checks syntax only: the port may be any non-empty text, and resolve decides whether it is a
// number. The outputs may have been written even when the result is false.
bool split_host_port(const std::string& text, std::string& host, std::string& port) {
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:4000"
    // gives "::1" and "4000". "[::1]" and "[::1]:" are both refused for lack of a port.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        return !port.empty();
    }
    const auto colon = text.rfind(':');
    // The first and the last colon must be the same one, so an unbracketed "::1:4000" is refused
    // instead of being split at a guess. An empty host (":4000") or port ("host:") is refused too.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() ||
        text.find(':') != colon)
        return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

// Tries the resolved addresses in order and returns the first TCP connection made. When a lookup
// fails, finds nothing or a whole pass fails, it sleeps for `lookup_retry` and resolves again, so
// a changed DNS record is picked up between passes.
awaitable<Connected> connect_to_server(std::string server_address, std::vector<BindCandidate> binds,
                                       ConnectionTimings timings) {
    auto executor = co_await asio::this_coro::executor;
    log(LogLevel::Debug, kUtils, "Connecting to " + server_address);
    // One counter per address family, kept across passes of this call, so that repeated attempts
    // move through the bind addresses.
    std::uint64_t counter_v4 = 0, counter_v6 = 0;
    for (;;) {
        std::vector<tcp::endpoint> list;
        std::string error, kind;
        const bool resolved = co_await resolve(server_address, list, error, kind, timings.lookup);
        if (!resolved) {
            log(LogLevel::Error, kUtils,
                "DNS lookup failed for " + server_address + ": " + error + " (kind: " + kind + "). Trying again...");
            co_await sleep_for(timings.lookup_retry);
            continue;
        }
        if (list.empty()) {
            log(LogLevel::Error, kUtils, "DNS lookup returned empty address list for " + server_address + ". Trying again...");
            co_await sleep_for(timings.lookup_retry);
            continue;
        }
        std::string listed;
        for (const auto& e : list)
            listed += (listed.empty() ? "" : ", ") + endpoint_text(e);
        log(LogLevel::Debug, kUtils,
            "DNS lookup successful for " + server_address + ", found " + std::to_string(list.size()) +
                " addresses: [" + listed + "]");
        for (const auto& address : list) {
            const bool v6 = address.address().is_v6();
            // A socket can only be bound to an address of its own family, so candidates of the
            // other one are left out.
            std::vector<asio::ip::address> family;
            for (const auto& b : binds)
                if (b.bind_ip.is_v6() == v6)
                    family.push_back(b.bind_ip);
            // With no candidate of the family the wildcard address is used, which leaves the
            // choice of source address to the system.
            asio::ip::address bind_ip = v6 ? asio::ip::address(asio::ip::address_v6::any())
                                           : asio::ip::address(asio::ip::address_v4::any());
            if (!family.empty()) {
                std::uint64_t& counter = v6 ? counter_v6 : counter_v4;
                // Advanced before use: with three candidates the attempts take index 1, 2, 0, 1
                // and so on; with one candidate it is index 0 each time. The modulo needs a
                // non-empty list, which the condition above ensures.
                counter = (counter + 1) % family.size();
                bind_ip = family[counter];
            }
            log(LogLevel::Debug, kUtils, "Connecting on bind_ip: " + bind_ip.to_string() + " and bind_device: None");
            tcp::socket socket(executor);
            asio::error_code ec;
            socket.open(v6 ? tcp::v6() : tcp::v4(), ec);
            if (ec) {
                log(LogLevel::Error, kUtils,
                    "Failed to create TCP socket for " + endpoint_text(address) + ": " + ec.message() +
                        ". Trying next address...");
                continue;
            }
            // Port 0 lets the system pick a free local port.
            socket.bind(tcp::endpoint(bind_ip, 0), ec);
            if (ec) {
                log(LogLevel::Error, kUtils,
                    "Failed to bind ip to socket on address using bind_ip " + bind_ip.to_string() + " with error " +
                        ec.message() + ". Trying next address...");
                continue;
            }
            const auto timeout_ms = std::to_string(timings.connect_timeout.count());
            log(LogLevel::Debug, kUtils,
                "Attempting to connect to " + endpoint_text(address) + " with timeout of " + timeout_ms + "ms");
            // The timer's handler can already be queued, beyond cancel's
            // reach, when the connect completes; it then runs after this
            // attempt's socket is gone (moved out, or a later attempt's in
            // its place) and must leave it alone: it checks `settled`.
            struct Attempt {
                bool settled = false;
                bool timed_out = false;
            };
            auto attempt = std::make_shared<Attempt>();
            asio::steady_timer timer(executor, timings.connect_timeout);
            // Closing the socket is what makes the pending connect complete, with an error, once
            // the time is up. The socket is captured by reference, while `attempt` is shared so
            // that the handler can still read it after this pass has ended.
            timer.async_wait([attempt, &socket](const asio::error_code& e) {
                if (e || attempt->settled)
                    return;
                attempt->timed_out = true;
                asio::error_code ignored;
                socket.close(ignored);
            });
            co_await socket.async_connect(address, asio::redirect_error(use_awaitable, ec));
            // Set before the cancel and with no suspension in between, so a handler that is
            // already queued finds the attempt settled when it runs.
            attempt->settled = true;
            timer.cancel();
            // Tested before `ec`: the timer may close the socket after the connect has succeeded
            // but before this coroutine resumes, and then `ec` shows no error although the socket
            // is closed.
            if (attempt->timed_out) {
                log(LogLevel::Error, kUtils,
                    "Connection timeout after " + timeout_ms + "ms to server " + endpoint_text(address) +
                        " using bind_ip " + bind_ip.to_string() + " and bind_device None. Trying next address...");
                continue;
            }
            if (ec) {
                log(LogLevel::Error, kUtils,
                    "Connection failed to server " + endpoint_text(address) + " using bind_ip " +
                        bind_ip.to_string() + " and bind_device None with error: " + ec.message() +
                        " (kind: " + kind_name(ec) + "). Trying next address...");
                continue;
            }
            log(LogLevel::Debug, kUtils,
                "Successfully connected to server: " + endpoint_text(address) + " using bind_ip: " +
                    bind_ip.to_string() + " and bind_device: None");
            // The endpoint and bind address are returned with the socket because the caller needs
            // them: the watcher compares lookups with the endpoint, and the bind address is
            // published as the current one.
            co_return Connected{std::move(socket), address, bind_ip};
        }
        log(LogLevel::Error, kUtils,
            "All " + std::to_string(list.size()) + " resolved addresses for " + server_address +
                " failed. Retrying DNS lookup...");
        co_await sleep_for(timings.lookup_retry);
    }
}

// Drives the connections one after another. The context is taken by value, so the coroutine's own
// frame keeps the shared state, the TLS context and both timers alive across its suspensions.
awaitable<void> run_client_connection(ConnectionContext context) {
    auto executor = co_await asio::this_coro::executor;
    ClientShared& shared = *context.shared;
    for (;;) {
        {
            // Every connection starts logged out. Without this reset the old token would still
            // count as current, and belongs_to_connection would let requests of the former session
            // through.
            std::lock_guard lock(shared.session_mutex);
            SessionState old = std::move(shared.session);
            shared.session = SessionState{};
        }
        std::vector<BindCandidate> binds;
        {
            // Copied anew for each connection, so changed bind settings apply from the next
            // reconnect. The scope releases the mutex before the connect below suspends, which may
            // last through many retries.
            std::lock_guard lock(shared.settings->bind_mutex);
            binds = shared.settings->bind_candidates;
        }
        Connected tcp_connection =
            co_await connect_to_server(shared.settings->server_address, std::move(binds), context.timings);
        // Flag and Connection are made fresh for each pass and shared with the detached
        // coroutines, which may still hold the previous pair for a while.
        auto address_changed = std::make_shared<std::atomic<bool>>(false);
        auto connection = std::make_shared<Connection>(std::move(tcp_connection.socket), *context.tls);
        asio::co_spawn(executor,
                       watch_server_address(shared.settings->server_address, tcp_connection.address, address_changed,
                                            connection, context.timings),
                       asio::detached);
        {
            std::lock_guard lock(shared.settings->bind_mutex);
            shared.settings->current_bind = CurrentBind{tcp_connection.bind_ip, std::nullopt};
        }
        // The server is always named and checked as the default fleet server.
        SSL_set_tlsext_host_name(connection->stream.native_handle(), kDefaultFleetServerName);
        // This and the callback must be set before the handshake, which is when the certificate is
        // checked. The chain must lead to the trust anchor in the TLS context, and the certificate
        // must carry the default server name, whatever address was dialled.
        connection->stream.set_verify_mode(asio::ssl::verify_peer);
        connection->stream.set_verify_callback(asio::ssl::host_name_verification(kDefaultFleetServerName));
        asio::error_code ec;
        co_await connection->stream.async_handshake(asio::ssl::stream_base::client,
                                                    asio::redirect_error(use_awaitable, ec));
        if (ec) {
            log(LogLevel::Error, kTarget, "TLS connection failed: " + ec.message());
            // The watcher is already running at this point, so a failed handshake has to stop it
            // as well. The reader has not been started yet.
            connection->torn_down = true;
            connection->stream.lowest_layer().close(ec);
            co_await sleep_for(context.timings.tls_retry);
            continue;
        }
        // While the server could not be reached the login period kept
        // queueing logins: of those the newest alone goes out. Later ones
        // go as they are queued, one a period while not logged in.
        if (const std::size_t dropped = shared.client_queue.keep_newest_of(is_login))
            log(LogLevel::Debug, kTarget,
                "Dropping " + std::to_string(dropped) + " logins queued before the connection was made");
        // Started only after the handshake, since application data cannot be read from the stream
        // before that.
        asio::co_spawn(executor,
                       receive_server_messages(context.shared, connection, tcp_connection.address,
                                               context.server_queue_changed),
                       asio::detached);
        co_await send_client_messages(context, connection, address_changed);
        // Teardown: the reader of this connection stops too.
        connection->torn_down = true;
        // `torn_down` is already set here, so a read ended by the cancel or the close finds it and
        // returns without logging an error. Failures of these two calls go into `ec` and are
        // ignored, as the connection is over anyway.
        connection->stream.lowest_layer().cancel(ec);
        connection->stream.lowest_layer().close(ec);
        // A reader that waits for room in `server_queue` is not waiting on the socket, so closing
        // the stream does not wake it; this cancel does.
        context.server_queue_changed->cancel();
    }
}

} // namespace fleet_client
