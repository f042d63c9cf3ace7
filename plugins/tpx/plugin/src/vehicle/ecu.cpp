#include "vehicle/ecu.h"

#include "json_decode.h"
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

#include <variant>
#include "kavo_plugin_sdk/thread_name.h"

namespace tpx {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kEcuTag = "tpx::vehicle::ecu";

// How a connection ended: Io (a socket error or end of stream, shown as a
// plain disconnect), Json (a response that does not decode), Other (a
// time-out text).
struct EcuLinkError {
    enum class Kind { Io, Json, Other };
    Kind kind = Kind::Io;
    std::string detail;

    std::string display() const {
        switch (kind) {
        case Kind::Io: return "Io(" + detail + ")";
        case Kind::Json: return "Json(" + detail + ")";
        case Kind::Other: return "Other(\"" + detail + "\")";
        }
        return detail;
    }
};

struct EcuShared {
    EcuServerConfig config;
    ControlLink link;
    SharedVehicleStatus status;
    std::atomic<std::uint16_t>* bound_port = nullptr;
    std::weak_ptr<asio::io_context> io;
    // A storm of connections must not write a line each: the connection's
    // lines, one limit per kind of line.
    Kavo::LogRateLimit connected_line;
    Kavo::LogRateLimit disconnected_line;
    Kavo::LogRateLimit json_error_line;
    Kavo::LogRateLimit other_error_line;
    // The control unit's newest position and user data, for the status: on
    // this runtime's thread only, handed over when the status is free.
    struct VehicleShown {
        std::optional<LatLong> pos;
        JsonValue user_data;
    };
    std::optional<VehicleShown> vehicle_shown;
};

// The reader and the writer share one thread and never wait for the status
// (the status view and the vehicle update take it too): what they would show
// goes over when it is free, else on a later turn. `writer` may be null.
void hand_over_status(EcuShared& s, const VehicleStatusFields* writer) {
    std::unique_lock<std::mutex> lock(s.status->mutex, std::try_to_lock);
    if (!lock)
        return;
    if (writer != nullptr) {
        s.status->fields.sender_fault = writer->sender_fault;
        s.status->fields.last_operator_timestamp = writer->last_operator_timestamp;
        s.status->fields.client_user_data = writer->client_user_data;
        s.status->fields.controller = writer->controller;
        s.status->fields.receiver_fault = writer->receiver_fault;
    }
    if (s.vehicle_shown) {
        s.status->fields.pos = s.vehicle_shown->pos;
        s.status->fields.user_data = std::move(s.vehicle_shown->user_data);
        s.vehicle_shown.reset();
    }
}

// Waits for the next command for at most one command wait; the queue's
// offers wake the timer. A closed queue (the control thread has ended)
// brings no more commands, but the turn still takes its whole wait: the
// writer keeps its pace of one write per wait instead of spinning.
awaitable<std::optional<QueuedCommand>> next_command(const EcuShared& s, asio::steady_timer& wake) {
    const auto until = std::chrono::steady_clock::now() + s.config.limits.command_wait;
    for (;;) {
        if (auto command = s.link.commands->take()) {
            check_command_age(s.link, *command, s.config.limits);
            co_return command;
        }
        if (std::chrono::steady_clock::now() >= until)
            co_return std::nullopt;
        wake.expires_at(until);
        std::error_code ec;
        co_await wake.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

awaitable<EcuLinkError> run_ecu_writer(tcp::socket& socket, EcuShared& s) {
    // The control thread's offers cancel this timer on the runtime's thread;
    // the posted handler keeps the timer alive. The hook itself holds it
    // weakly: the control thread's copy of the hook can outlive this writer
    // and the runtime, and the timer must never be destroyed after its
    // runtime (its last owner is this writer or a handler of the runtime).
    auto wake = std::make_shared<asio::steady_timer>(socket.get_executor());
    s.link.commands->set_on_offer([weak_wake = std::weak_ptr<asio::steady_timer>(wake), weak = s.io] {
        const auto io = weak.lock();
        if (!io)
            return;
        if (auto timer = weak_wake.lock())
            asio::post(*io, [timer] { timer->cancel(); });
    });
    struct Unhook {
        const EcuShared& s;
        ~Unhook() { s.link.commands->set_on_offer(nullptr); }
    } unhook{s};

    AckState ack = new_ack_state(s.config.latency_limit);
    bool fault = false;
    std::uint64_t ack_time_returned = 0;
    std::uint32_t ack_time_returned_mac = 0;
    std::optional<Controller> controller = neutral_controller();
    std::optional<JsonValue> client_user_data;
    bool warned = false;
    bool control_thread_gone = false;
    std::string payload;
    // The writer's fields of the status, newest first here.
    VehicleStatusFields shown;
    for (;;) {
        // Without its control thread the vehicle hears no operator: the
        // control unit is told so (InternalError, hence a neutral controller
        // and the fault) rather than kept on the last command.
        if (!control_thread_gone && s.link.commands->closed()) {
            control_thread_gone = true;
            log(Level::error, kEcuTag, "Error: The control thread has ended; no further commands reach the control unit");
        }
        if (control_thread_gone)
            set_fault(*s.link.faults, ReceiverFault::InternalError, true);
        if (auto command = co_await next_command(s, *wake)) {
            fault = command->fault;
            ack_time_returned = command->ack_time_returned;
            ack_time_returned_mac = command->ack_time_returned_mac;
            controller = command->controller_input;
            client_user_data = command->user_data;
            shown.sender_fault = command->fault;
            shown.last_operator_timestamp = command->operator_timestamp;
            shown.client_user_data = command->user_data;
        }
        const AckCheck check = check_ack(ack, ack_time_returned, ack_time_returned_mac, s.config.mac_key);
        set_fault(*s.link.faults, ReceiverFault::HighLatency, check.high_latency);
        set_fault(*s.link.faults, ReceiverFault::LatencyLoopNotClosed, check.mac_invalid);
        const std::uint32_t faults = s.link.faults->load();
        if (faults != 0)
            fault = true;
        if (fault)
            controller = neutral_controller();
        shown.controller = controller;
        shown.receiver_fault = faults != 0;
        hand_over_status(s, &shown);
        // Nothing is written in the connection's first milliseconds.
        if (std::chrono::steady_clock::now() - ack.started_at < s.config.limits.first_write_after)
            continue;
        EcuCommandMessage message;
        message.controller = controller;
        message.telemetry = {check.latency, fault, fault_reason_text(faults)};
        message.ack_time = check.ack_time;
        message.ack_time_mac = check.ack_time_mac;
        message.client_user_data = client_user_data;
        payload.clear();
        write_ecu_command_json(payload, message);
        const std::error_code ec = co_await write_tcp_message(socket, payload, kEcuTag, warned);
        if (ec)
            co_return EcuLinkError{EcuLinkError::Kind::Io, ec.message()};
    }
}

awaitable<EcuLinkError> run_ecu_reader(tcp::socket& socket, EcuShared& s) {
    for (;;) {
        TcpRead read = co_await read_tcp_message(socket, s.config.limits.tcp_read, kEcuTag);
        if (read.error) {
            if (read.error->kind == TcpReadError::Kind::Timeout)
                co_return EcuLinkError{EcuLinkError::Kind::Other, read.error->text};
            co_return EcuLinkError{EcuLinkError::Kind::Io, read.error->io.message()};
        }
        auto decoded = parse_vehicle_response_message(read.payload);
        if (auto* error = std::get_if<JsonDecodeError>(&decoded))
            co_return EcuLinkError{EcuLinkError::Kind::Json, error->display()};
        auto& response = std::get<VehicleResponseMessage>(decoded);
        if (response.vehicle_user_data) {
            s.vehicle_shown = EcuShared::VehicleShown{response.vehicle_user_data->pos,
                                                      response.vehicle_user_data->user_data};
            hand_over_status(s, nullptr);
        }
        s.link.responses->offer(std::move(response));
    }
}

std::string endpoint_text(const tcp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }

awaitable<void> run_ecu_server(std::shared_ptr<EcuShared> s) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    const std::string where = s->config.address + ":" + std::to_string(s->config.port);
    if (const std::error_code ec = open_listener(acceptor, s->config.address, s->config.port)) {
        const std::string text = "Failed to bind vehicle TCP server on " + where + ": " + ec.message();
        {
            // Shown first: the line reaches the log later, from the log thread.
            std::lock_guard<std::mutex> lock(s->status->mutex);
            s->status->fields.server_error = text;
        }
        log(Level::error, kEcuTag, text);
        co_return;
    }
    if (s->config.address == "0.0.0.0")
        log(Level::warning, kEcuTag, "Vehicle TCP server accepts connections from every host on " + where);
    s->bound_port->store(acceptor.local_endpoint().port());
    for (;;) {
        tcp::socket socket = co_await accept_with_retry(acceptor, s->config.limits.accept_retry_pause, kEcuTag, "Vehicle TCP");
        std::error_code ec;
        s->link.connected->store(true);
        tcp::endpoint peer = socket.remote_endpoint(ec);
        log_limited(s->connected_line, Level::info, kEcuTag, "Vehicle TCP client connected from: " + endpoint_text(peer));
        const auto outcome = co_await (run_ecu_reader(socket, *s) || run_ecu_writer(socket, *s));
        const EcuLinkError& error = outcome.index() == 0 ? std::get<0>(outcome) : std::get<1>(outcome);
        socket.close(ec);
        if (error.kind == EcuLinkError::Kind::Io)
            log_limited(s->disconnected_line, Level::info, kEcuTag, "Vehicle TCP client disconnected");
        else
            log_limited(error.kind == EcuLinkError::Kind::Json ? s->json_error_line : s->other_error_line, Level::error,
                        kEcuTag, "Vehicle TCP client connection error: " + error.display());
        s->link.connected->store(false);
        s->link.commands->clear();
    }
}

} // namespace

struct EcuServerThread::Runtime {
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
    std::shared_ptr<EcuShared> shared;
};

EcuServerThread::EcuServerThread(EcuServerConfig config, ControlLink link, SharedVehicleStatus status)
    : runtime_(std::make_shared<Runtime>()) {
    runtime_->shared = std::make_shared<EcuShared>();
    runtime_->shared->config = std::move(config);
    runtime_->shared->link = std::move(link);
    runtime_->shared->status = std::move(status);
    runtime_->shared->bound_port = &bound_port_;
    runtime_->shared->io = runtime_->io;
    auto io = runtime_->io;
    auto shared = runtime_->shared;
    thread_ = std::thread([io, shared] {
        kavo_sdk::set_thread_name("tpx-ecu");
        mark_log_worker_thread();
        asio::co_spawn(*io, run_ecu_server(shared), asio::detached);
        auto guard = asio::make_work_guard(*io);
        io->run();
    });
}

EcuServerThread::~EcuServerThread() {
    runtime_->shared->link.commands->set_on_offer(nullptr);
    runtime_->io->stop();
    if (thread_.joinable())
        thread_.join();
}

} // namespace tpx
