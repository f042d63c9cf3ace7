#pragma once
// One configurator client's TLS connection on the server's runtime thread:
// the handshake (limited in time, begun at the client's first bytes), then a
// reader that applies the client's frames (5 s limit per frame) and a writer
// that drains the connection's outgoing queue.

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

#include "services/configurator/configurator_server_state.h"
#include "utils/connection_budget.h"

namespace Kavo::configurator {

using asio::ip::tcp;

// A client that has not finished its handshake by then is dropped; handshakes
// of several clients run side by side.
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// A session that gave way waits this long for its close_notify to go out.
inline constexpr auto kSessionEndBound = std::chrono::seconds(1);

// One client connection on the runtime thread: handshake, then a reader that
// applies frames (5 s limit per frame) and a writer that drains the queue.
class ServerSession : public std::enable_shared_from_this<ServerSession> {
public:
    ServerSession(asio::io_context& io, asio::ssl::context& context, tcp::socket socket,
            std::shared_ptr<ServerState> state, std::shared_ptr<IoPoster> poster, std::string peer,
            std::string source, ConnectionBudget::Ticket ticket)
        : stream_(std::move(socket), context), timer_(io), state_(std::move(state)), poster_(std::move(poster)),
          peer_(std::move(peer)), source_(std::move(source)), ticket_(std::move(ticket)) {}

    bool inHandshake() const { return !closed_ && !handshakeDone_; }
    // Whether the client has sent anything yet (a connection that stays
    // silent is no handshake: it goes first when places are short).
    bool heardFrom() const { return heard_; }
    std::chrono::steady_clock::duration age() const { return std::chrono::steady_clock::now() - startedAt_; }
    const std::string& peer() const { return peer_; }
    // The peer's address without its port (the per-source bound's unit).
    const std::string& source() const { return source_; }
    // Gives up the handshake in progress (its place goes to a newer connection).
    void giveUpHandshake() { close(); }

    void start();
    // Another client took the stream (its handshake done): this session ends
    // with TLS's close_notify, its client told that its stream was taken.
    void giveWay(const std::string& newcomer);
    // Writes the next queued payload unless a write is under way.
    void pumpWriter();

private:
    void onHandshake(const asio::error_code& ec);
    void armReadTimer();
    // After a read or a write completed: clears its flag, and ends the
    // session where it stopped meanwhile or the operation failed; true when
    // the session goes on.
    bool goesOnAfter(bool& inFlight, const asio::error_code& ec);
    // Reads `buffer` whole, then goes on with `next`; a failed read, or a
    // session stopped meanwhile, ends it instead.
    void readInto(asio::mutable_buffer buffer, void (ServerSession::*next)());
    void readHeader();
    void readPayload();
    void applyPayload();
    void close();
    // The close_notify of a session that gave way, once no read or write is
    // under way (bounded by kSessionEndBound), then the socket closes.
    void shutdownWhenIdle();
    // The reader stops: only the connection that stored the sender clears it
    // and the connected flag, so an older connection ending leaves a newer
    // one untouched.
    void stop();

    asio::ssl::stream<tcp::socket> stream_;
    asio::steady_timer timer_;
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<IoPoster> poster_;
    std::string peer_;
    std::string source_;
    ConnectionBudget::Ticket ticket_; // its place among the connections held
    u64 id_ = 0;
    std::shared_ptr<PayloadQueue> queue_;
    bool writing_ = false;
    bool reading_ = false;
    bool displaced_ = false;
    bool shutdownStarted_ = false;
    bool closed_ = false;
    bool handshakeDone_ = false;
    bool heard_ = false;
    std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
    bool stopped_ = false;
    std::array<u8, 4> inHeader_{};
    std::vector<u8> inPayload_;
    std::array<u8, 4> outHeader_{};
    std::vector<u8> outPayload_;
};

} // namespace Kavo::configurator
