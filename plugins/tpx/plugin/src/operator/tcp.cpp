#include "operator/tcp.h"

#include "json_decode.h"
#include "log.h"
#include "tcp_framing.h"

#include "utils/log_rate_limit.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include "kavo_plugin_sdk/thread_name.h"

namespace tpx {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kTcpTag = "tpx::operator::tcp";

// One connected client program. `last_heard` is when it connected or last
// sent a whole message: the measure of an idle client.
struct Client {
    explicit Client(tcp::socket s)
        : socket(std::move(s)), turn(socket.get_executor()),
          direct(socket.get_executor(), asio::steady_timer::time_point::max()) {
        std::error_code ec;
        const tcp::endpoint e = socket.remote_endpoint(ec);
        peer = e.address().to_string() + ":" + std::to_string(e.port());
    }
    tcp::socket socket;
    asio::steady_timer turn; // a waiting client's wait for its turn; cancelled when the turn may have come
    asio::steady_timer direct; // when the operator side asked to be called again
    std::string peer;
    std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
};

// Everything below runs on the server thread's runtime, so the server's own
// state needs no lock; the two channels are the only ways in and out.
struct TcpShared {
    std::string address;
    std::uint16_t port = 0;
    TimeLimits limits;
    std::shared_ptr<LatestValue<std::optional<ClientTpxShared>>> client_data;
    std::shared_ptr<LatestValue<std::optional<ClientFeedbackMessage>>> feedback;
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<std::atomic<std::uint16_t>> bound_port;
    std::weak_ptr<asio::io_context> io;
    ClientTcpServer::DirectSend direct;
    // Cancelled (never re-armed) whenever a newer feedback is sent: each
    // wait of the writing branch ends at the next one.
    std::shared_ptr<asio::steady_timer> feedback_changed;
    std::shared_ptr<Client> current; // the client being served
    std::shared_ptr<Client> waiting; // the newest connection waiting for its turn
    Kavo::LogRateLimit waiting_closed_line; // one per connection in a storm of them
};

std::string seconds_text(std::chrono::nanoseconds d) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f", std::chrono::duration<double>(d).count());
    return buf;
}

awaitable<void> read_branch(Client& client, const TcpShared& s) {
    for (;;) {
        TcpRead read = co_await read_tcp_message(client.socket, std::nullopt, kTcpTag);
        if (read.error)
            co_return;
        client.last_heard = std::chrono::steady_clock::now();
        auto decoded = parse_client_tpx_shared(read.payload);
        if (auto* error = std::get_if<JsonDecodeError>(&decoded)) {
            log(Level::warning, kTcpTag, "Failed to parse client data: " + error->display());
            continue;
        }
        ClientTpxShared& record = std::get<ClientTpxShared>(decoded);
        if (!s.direct) {
            s.client_data->send(std::move(record));
            continue;
        }
        // The record is the newest client data before it goes out directly:
        // an update that runs in between sends it or a newer one, never the
        // record before it once this one has gone (which a thread preempted
        // between the two steps allowed when the direct send came first).
        const std::uint64_t version = s.client_data->send(record);
        const auto again = s.direct(&record, version);
        client.direct.expires_at(again ? asio::steady_timer::clock_type::now() + *again
                                       : asio::steady_timer::time_point::max());
    }
}

// Calls the operator side again when it asked to be (re-armed by every
// record the reading branch hands over).
awaitable<void> direct_branch(Client& client, const TcpShared& s) {
    for (;;) {
        std::error_code ec;
        co_await client.direct.async_wait(asio::redirect_error(use_awaitable, ec));
        if (ec || client.direct.expiry() > asio::steady_timer::clock_type::now())
            continue; // re-armed meanwhile
        const auto again = s.direct(nullptr, 0);
        client.direct.expires_at(again ? asio::steady_timer::clock_type::now() + *again
                                       : asio::steady_timer::time_point::max());
    }
}

awaitable<void> write_branch(Client& client, const TcpShared& s) {
    std::uint64_t seen = 0;
    bool warned = false;
    std::string payload;
    for (;;) {
        auto [value, version] = s.feedback->read();
        if (version == seen) {
            std::error_code ec;
            co_await s.feedback_changed->async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        seen = version;
        if (!value)
            continue;
        payload.clear();
        write_client_feedback_json(payload, *value);
        if (co_await write_tcp_message(client.socket, payload, kTcpTag, warned))
            co_return;
    }
}

// Ends the current client's connection; the operator side sees its data go.
void drop_current(TcpShared& s) {
    std::error_code ec;
    s.current->socket.close(ec);
    s.current.reset();
    s.client_data->send(std::nullopt);
    s.connected->store(false);
    if (s.waiting)
        s.waiting->turn.cancel();
}

// One client at a time. A newer connection waits while the current client
// talks, and takes over once the current one has sent nothing for the idle
// limit, so a silent or stuck client cannot shut out the real one. Of
// several waiting connections only the newest waits; older ones are closed.
awaitable<void> serve(std::shared_ptr<TcpShared> s, std::shared_ptr<Client> c) {
    std::error_code ec;
    if (s->waiting) {
        log_limited(s->waiting_closed_line, Level::info, kTcpTag,
            "Player TCP client connection from " + s->waiting->peer + " closed: a newer one from " + c->peer +
                " waits in its place");
        s->waiting->socket.close(ec);
        s->waiting->turn.cancel();
    }
    s->waiting = c;
    while (s->current) {
        const auto idle = std::chrono::steady_clock::now() - s->current->last_heard;
        if (idle >= s->limits.client_idle) {
            log(Level::warning, kTcpTag,
                "Player TCP client " + s->current->peer + " sent nothing for " + seconds_text(idle) +
                    " s: replaced by the newer connection from " + c->peer);
            drop_current(*s);
            break;
        }
        c->turn.expires_at(s->current->last_heard + s->limits.client_idle);
        co_await c->turn.async_wait(asio::redirect_error(use_awaitable, ec));
        if (s->waiting != c)
            co_return; // a newer connection took this one's place
    }
    s->waiting.reset();
    s->current = c;
    c->last_heard = std::chrono::steady_clock::now();
    s->connected->store(true);
    if (s->direct)
        co_await (read_branch(*c, *s) || write_branch(*c, *s) || direct_branch(*c, *s));
    else
        co_await (read_branch(*c, *s) || write_branch(*c, *s));
    if (s->current == c)
        drop_current(*s);
}

awaitable<void> run_server(std::shared_ptr<TcpShared> s) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    if (const std::error_code ec = open_listener(acceptor, s->address, s->port)) {
        log(Level::error, kTcpTag,
            "Failed to bind player TCP server on port " + std::to_string(s->port) + " (" + s->address + ":" +
                std::to_string(s->port) + "): " + ec.message());
        co_return;
    }
    if (s->address == "0.0.0.0")
        log(Level::warning, kTcpTag,
            "Player TCP server accepts connections from every host on 0.0.0.0:" + std::to_string(s->port));
    s->bound_port->store(acceptor.local_endpoint().port());
    for (;;) {
        tcp::socket socket = co_await accept_with_retry(acceptor, s->limits.accept_retry_pause, kTcpTag, "Player TCP");
        asio::co_spawn(executor, serve(s, std::make_shared<Client>(std::move(socket))), asio::detached);
    }
}

} // namespace

struct ClientTcpServer::Runtime {
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
};

ClientTcpServer::ClientTcpServer(std::uint16_t port, bool allow_remote, TimeLimits limits, DirectSend direct)
    : client_data_(std::make_shared<LatestValue<std::optional<ClientTpxShared>>>()),
      feedback_(std::make_shared<LatestValue<std::optional<ClientFeedbackMessage>>>()),
      connected_(std::make_shared<std::atomic<bool>>(false)),
      bound_port_(std::make_shared<std::atomic<std::uint16_t>>(0)),
      runtime_(std::make_shared<Runtime>()) {
    auto shared = std::make_shared<TcpShared>();
    shared->address = allow_remote ? "0.0.0.0" : "127.0.0.1";
    shared->port = port;
    shared->limits = limits;
    shared->client_data = client_data_;
    shared->feedback = feedback_;
    shared->connected = connected_;
    shared->bound_port = bound_port_;
    shared->io = runtime_->io;
    shared->direct = std::move(direct);
    auto io = runtime_->io;
    shared->feedback_changed = std::make_shared<asio::steady_timer>(*io, asio::steady_timer::time_point::max());
    // Sends come from the operator's update thread: the cancel is posted to
    // the runtime's thread; the handler keeps the timer alive.
    feedback_->set_on_change([timer = shared->feedback_changed, weak = std::weak_ptr<asio::io_context>(io)] {
        if (auto io = weak.lock())
            asio::post(*io, [timer] { timer->cancel(); });
    });
    thread_ = std::thread([io, shared] {
        kavo_sdk::set_thread_name("tpx-operator");
        mark_log_worker_thread();
        asio::co_spawn(*io, run_server(shared), asio::detached);
        auto guard = asio::make_work_guard(*io);
        io->run();
    });
}

ClientTcpServer::~ClientTcpServer() {
    feedback_->set_on_change(nullptr);
    runtime_->io->stop();
    if (thread_.joinable())
        thread_.join();
}

} // namespace tpx
