#include "operator/tcp.h"

#include "json_decode.h"
#include "log.h"
#include "tcp_framing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace tpx {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kTag = "tpx::operator::tcp";

struct Shared {
    std::string address;
    std::uint16_t port = 0;
    TimeLimits limits;
    std::shared_ptr<LatestValue<std::optional<ClientTpxShared>>> client_data;
    std::shared_ptr<LatestValue<std::optional<ClientFeedbackMessage>>> feedback;
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<std::atomic<std::uint16_t>> bound_port;
    std::weak_ptr<asio::io_context> io;
};

awaitable<void> read_branch(tcp::socket& socket, const Shared& s) {
    for (;;) {
        TcpRead read = co_await read_tcp_message(socket, std::nullopt, kTag);
        if (read.error)
            co_return;
        auto decoded = parse_client_tpx_shared(read.payload);
        if (auto* error = std::get_if<JsonDecodeError>(&decoded)) {
            log(Level::warning, kTag, "Failed to parse client data: " + error->display());
            continue;
        }
        s.client_data->send(std::move(std::get<ClientTpxShared>(decoded)));
    }
}

awaitable<void> write_branch(tcp::socket& socket, const Shared& s) {
    auto wake = std::make_shared<asio::steady_timer>(socket.get_executor());
    s.feedback->set_on_change([wake, weak = s.io] {
        if (auto io = weak.lock())
            asio::post(*io, [wake] { wake->cancel(); });
    });
    struct Unhook {
        const Shared& s;
        ~Unhook() { s.feedback->set_on_change(nullptr); }
    } unhook{s};
    std::uint64_t seen = 0;
    bool warned = false;
    std::string payload;
    for (;;) {
        auto [value, version] = s.feedback->read();
        if (version == seen) {
            wake->expires_at(asio::steady_timer::time_point::max());
            std::error_code ec;
            co_await wake->async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        seen = version;
        if (!value)
            continue;
        payload.clear();
        write_client_feedback_json(payload, *value);
        if (co_await write_tcp_message(socket, payload, kTag, warned))
            co_return;
    }
}

awaitable<void> run_server(std::shared_ptr<Shared> s) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    if (const std::error_code ec = open_listener(acceptor, s->address, s->port)) {
        log(Level::error, kTag,
            "Failed to bind player TCP server on port " + std::to_string(s->port) + " (" + s->address + ":" +
                std::to_string(s->port) + "): " + ec.message());
        co_return;
    }
    if (s->address == "0.0.0.0")
        log(Level::warning, kTag,
            "Player TCP server accepts connections from every host on 0.0.0.0:" + std::to_string(s->port));
    s->bound_port->store(acceptor.local_endpoint().port());
    for (;;) {
        tcp::socket socket = co_await accept_with_retry(acceptor, s->limits.accept_retry_pause, kTag, "Player TCP");
        std::error_code ec;
        s->connected->store(true);
        co_await (read_branch(socket, *s) || write_branch(socket, *s));
        socket.close(ec);
        s->client_data->send(std::nullopt);
        s->connected->store(false);
    }
}

} // namespace

struct ClientTcpServer::Runtime {
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
};

ClientTcpServer::ClientTcpServer(std::uint16_t port, bool allow_remote, TimeLimits limits)
    : client_data_(std::make_shared<LatestValue<std::optional<ClientTpxShared>>>()),
      feedback_(std::make_shared<LatestValue<std::optional<ClientFeedbackMessage>>>()),
      connected_(std::make_shared<std::atomic<bool>>(false)),
      bound_port_(std::make_shared<std::atomic<std::uint16_t>>(0)),
      runtime_(std::make_shared<Runtime>()) {
    auto shared = std::make_shared<Shared>(Shared{allow_remote ? "0.0.0.0" : "127.0.0.1", port, limits, client_data_,
                                                  feedback_, connected_, bound_port_, runtime_->io});
    auto io = runtime_->io;
    thread_ = std::thread([io, shared] {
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
