#include "services/configurator/configurator_connection.h"

#include <array>
#include <chrono>
#include <optional>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>

#include "services/configurator/configurator_framing.h"
#include "services/configurator/configurator_tls_context.h"
#include "utils/log.h"

namespace Kavo::configurator {
namespace {

using asio::ip::tcp;

constexpr const char* kConnectionTag = "configurator::connection";
constexpr auto kConnectTimeout = std::chrono::seconds(1);
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
// One loop turn waits at most this long for something to happen.
constexpr auto kTurn = std::chrono::milliseconds(2);
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr const char* kStreamTakenText = "the streamer gave its stream to another configurator client";

class Session {
public:
    Session(ConnectionParams params, std::shared_ptr<ServerMessageHandler> handler,
            std::shared_ptr<BoundedQueue<PlayerToZirodavaMessage>> queue, std::shared_ptr<std::atomic<bool>> running)
        : params_(std::move(params)), handler_(std::move(handler)), queue_(std::move(queue)),
          running_(std::move(running)) {}

    // The server ended the session cleanly: another client took the stream.
    bool streamTaken() const { return streamTaken_; }

    // The error that ended the connection; empty when its owner stopped it.
    std::string run() {
        std::string error;
        std::optional<asio::ssl::context> context = make_tls_context(params_.files, TlsRole::client, &error);
        if (!context) {
            return error;
        }
        stream_.emplace(io_, *context);
        // The name also goes out as SNI, so a server with several names picks this one.
        SSL_set_tlsext_host_name(stream_->native_handle(), params_.files.serverName.c_str());
        tcp::socket& socket = stream_->next_layer();
        asio::error_code ec;
        socket.open(params_.bind.protocol(), ec);
        if (!ec) {
            socket.bind(params_.bind, ec);
        }
        if (ec) {
            return "bind " + params_.bind.address().to_string() + ": " + ec.message();
        }
        if (!waitFor(kConnectTimeout, "connect to " + endpointText(params_.server) + " timed out", &error,
                     [&](auto done) { socket.async_connect(params_.server, done); })) {
            return error;
        }
        socket.set_option(tcp::no_delay(true), ec); // input goes out at once; a refusal is harmless
        if (!waitFor(kHandshakeTimeout, "TLS handshake timed out", &error, [&](auto done) {
                stream_->async_handshake(asio::ssl::stream_base::client, done);
            })) {
            return error;
        }
        return loop();
    }

private:
    static std::string endpointText(const tcp::endpoint& e) {
        return e.address().to_string() + ":" + std::to_string(e.port());
    }

    // Runs one asynchronous step with a time limit, watching the stop flag.
    // False with *error set on failure or time-out; false with an empty error
    // when stopped.
    template <typename Start>
    bool waitFor(std::chrono::steady_clock::duration limit, const std::string& timeoutText, std::string* error,
                 Start&& start) {
        bool done = false;
        asio::error_code result;
        start([&](const asio::error_code& ec) {
            done = true;
            result = ec;
        });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done) {
            if (!running_->load() || std::chrono::steady_clock::now() > deadline) {
                *error = running_->load() ? timeoutText : "";
                asio::error_code ignored;
                stream_->next_layer().close(ignored);
                drain();
                return false;
            }
            runTurn();
        }
        if (result) {
            *error = result.message();
            return false;
        }
        return true;
    }

    void runTurn() {
        io_.run_for(kTurn);
        if (io_.stopped()) {
            io_.restart();
        }
    }

    // Lets cancelled operations finish before the stream goes.
    void drain() {
        io_.restart();
        io_.run_for(std::chrono::milliseconds(50));
    }

    std::string loop() {
        startRead();
        while (running_->load()) {
            if (!writing_) {
                if (std::optional<PlayerToZirodavaMessage> message = queue_->tryPop()) {
                    startWrite(*message);
                }
            }
            runTurn();
            if (!error_.empty()) {
                asio::error_code ignored;
                stream_->next_layer().close(ignored);
                drain();
                return error_;
            }
        }
        asio::error_code ignored;
        stream_->next_layer().close(ignored);
        drain();
        return "";
    }

    void startWrite(const PlayerToZirodavaMessage& message) {
        outFrame_.assign(kFrameHeaderSize, 0);
        encode(message, &outFrame_);
        const u32 n = static_cast<u32>(outFrame_.size() - kFrameHeaderSize);
        outFrame_[0] = static_cast<u8>(n >> 24);
        outFrame_[1] = static_cast<u8>(n >> 16);
        outFrame_[2] = static_cast<u8>(n >> 8);
        outFrame_[3] = static_cast<u8>(n);
        writing_ = true;
        asio::async_write(*stream_, asio::buffer(outFrame_), [this](const asio::error_code& ec, std::size_t) {
            writing_ = false;
            if (ec && error_.empty()) {
                error_ = "write: " + ec.message();
            }
        });
    }

    void startRead() {
        stream_->async_read_some(asio::buffer(chunk_), [this](const asio::error_code& ec, std::size_t n) {
            if (ec) {
                if (error_.empty()) {
                    // The server's close_notify: the only clean end it gives a session.
                    streamTaken_ = ec == asio::error::eof;
                    error_ = streamTaken_ ? std::string(kStreamTakenText) : "read: " + ec.message();
                }
                return;
            }
            received_.insert(received_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(n));
            if (parseFrames()) {
                startRead();
            }
        });
    }

    // Delivers every complete frame; false (error_ set) on a bad one.
    bool parseFrames() {
        for (;;) {
            auto taken = take_message<ZirodavaToPlayerMessage>(
                received_,
                [](std::span<const u8> payload, ZirodavaToPlayerMessage* out, std::string* error) {
                    return decode(payload, out, error);
                },
                kMaxFramePayload);
            if (auto* failure = std::get_if<FrameError>(&taken)) {
                error_ = "bad frame from the server: " + failure->message;
                return false;
            }
            auto* message = std::get_if<ZirodavaToPlayerMessage>(&taken);
            if (message == nullptr) {
                return true;
            }
            (*handler_)(std::move(*message));
        }
    }

    ConnectionParams params_;
    std::shared_ptr<ServerMessageHandler> handler_;
    std::shared_ptr<BoundedQueue<PlayerToZirodavaMessage>> queue_;
    std::shared_ptr<std::atomic<bool>> running_;
    asio::io_context io_;
    std::optional<asio::ssl::stream<tcp::socket>> stream_;
    std::array<u8, kReadChunk> chunk_{};
    std::vector<u8> received_;
    std::vector<u8> outFrame_;
    bool writing_ = false;
    bool streamTaken_ = false;
    std::string error_;
};

} // namespace

Connection start_connection(ConnectionParams params, std::shared_ptr<ServerMessageHandler> handler,
                            std::shared_ptr<ConnectionEndHandler> onEnd) {
    return start_connection_worker<PlayerToZirodavaMessage>(
        std::move(params), std::move(handler),
        [onEnd = std::move(onEnd)](ConnectionParams p, std::shared_ptr<ServerMessageHandler> h,
                                   std::shared_ptr<BoundedQueue<PlayerToZirodavaMessage>> queue,
                                   std::shared_ptr<std::atomic<bool>> running,
                                   std::shared_ptr<std::atomic<bool>> alive) {
            ConnectionEnd end;
            {
                auto session = std::make_unique<Session>(std::move(p), std::move(h), queue, running);
                end.error = session->run();
                end.streamTaken = session->streamTaken();
            }
            if (end.streamTaken) {
                KAVO_TAG_LOG(3, kConnectionTag, "Configurator session ended: %s", end.error.c_str());
            } else if (!end.error.empty()) {
                KAVO_TAG_LOG(4, kConnectionTag, "Configurator Error: %s", end.error.c_str());
            }
            if (!end.error.empty()) {
                if (onEnd) {
                    (*onEnd)(end);
                }
            }
            // Queued messages not yet taken are dropped; a sender waiting for room wakes.
            queue->close();
            alive->store(false);
        });
}

void stop_connection(Connection& connection) {
    if (connection.running) {
        connection.running->store(false);
    }
    if (connection.queue) {
        connection.queue->close();
    }
    if (connection.thread.joinable()) {
        connection.thread.join();
    }
}

bool connection_alive(const Connection& connection) { return connection.connecting && connection.connecting->load(); }

bool resolve_host_port(const char* text, tcp::endpoint* out, std::string* error) {
    const std::string s = text;
    const std::size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon + 1 >= s.size()) {
        *error = "missing port";
        return false;
    }
    std::string host = s.substr(0, colon);
    const std::string port = s.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    asio::io_context io;
    tcp::resolver resolver(io);
    asio::error_code ec;
    const auto results = resolver.resolve(host, port, asio::ip::resolver_base::numeric_service, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    if (results.empty()) {
        *error = "no address";
        return false;
    }
    *out = results.begin()->endpoint();
    return true;
}

} // namespace Kavo::configurator
