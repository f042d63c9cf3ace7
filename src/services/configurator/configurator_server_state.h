#pragma once
// The configurator server's shared state and what works on it, for the units
// of the server (configurator_server*.cpp, configurator_session.cpp,
// configurator_listener.cpp) alone:
//   - ServerState: the one record behind one mutex that the flat functions,
//     the runtime thread and every connection share;
//   - apply_locked: a client message's effect on it;
//   - offer_locked: a payload for the current connection's writer.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_server.h"
#include "services/configurator/connection_worker.h"
#include "utils/connection_budget.h"
#include "utils/log_rate_limit.h"

namespace Kavo::configurator {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kServerTag = "configurator::configurator_server";
inline constexpr int kInfo = 2;
inline constexpr int kWarning = 3;
inline constexpr int kError = 4;
inline constexpr std::size_t kOutQueueCapacity = 16;
inline constexpr auto kLinkSilence = std::chrono::seconds(5);
// The encoder's largest side and the output's size until the streamer names its own.
inline constexpr i32 kDefaultViewBound = 4096;
inline constexpr i32 kDefaultOutputWidth = 1920;
inline constexpr i32 kDefaultOutputHeight = 1080;
// Connections held at once, and of them in their handshake: anyone who
// reaches the port can open connections, and each costs a descriptor. An
// operator's client holds one, and a reconnect one more for a moment.
// A host may hold two of the eight handshake places: one for its operator,
// one for a reconnect still in progress.
inline constexpr ConnectionBudget::Limits kConnectionLimits{16, 8, 2};

// The runtime's io_context as other threads may reach it: posting wakes and
// the stop request. Cleared by the runtime thread before the context goes, so
// nobody posts into a destroyed context; a stop that comes before the runtime
// attached keeps it from running at all.
class IoPoster {
public:
    bool attach(asio::io_context* io) {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return false;
        }
        io_ = io;
        return true;
    }
    void detach() {
        std::lock_guard lock(mutex_);
        io_ = nullptr;
    }
    template <typename F> void post(F&& f) {
        std::lock_guard lock(mutex_);
        if (io_ != nullptr) {
            asio::post(*io_, std::forward<F>(f));
        }
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (io_ != nullptr) {
            io_->stop();
        }
    }

private:
    std::mutex mutex_; // guards io_ and stopped_
    asio::io_context* io_ = nullptr;
    bool stopped_ = false;
};

class ServerSession;
using PayloadQueue = BoundedQueue<std::vector<u8>>;

// The outgoing queue of the current TLS connection, as the render thread sees it.
struct Sender {
    u64 connectionId = 0;
    std::shared_ptr<PayloadQueue> queue;
    std::shared_ptr<IoPoster> poster;
    std::weak_ptr<ServerSession> session;
};

struct ServerThreads {
    std::shared_ptr<IoPoster> poster;
    std::thread runtime;

    void stop() {
        poster->stop();
        if (runtime.joinable()) {
            runtime.join();
        }
    }
};

struct ServerState {
    std::mutex mutex; // guards every member below; listenChanged waits on it
    std::condition_variable listenChanged;
    std::optional<ServerThreads> threads;
    TlsFiles files;
    std::string mdnsInterface;
    bool mdnsEnabled = true;
    std::string listenAddress = "0.0.0.0";

    std::vector<GuiEventRecord> events;
    std::optional<std::string> clipboardOut;
    std::optional<std::string> clipboardIn;
    Clock::time_point lastLinkMessageTime = Clock::now();
    LinkSequence link;
    bool linkActive = false;
    std::optional<Sender> sender;
    u64 nextConnectionId = 1;
    ConfiguratorMouse mouse;
    // The client's last Configure, its size as served (configurator_view_size
    // of the size asked, within viewBound): what every reader gets.
    ConfiguratorConfig config;
    Vec2i requestedView{0, 0}; // as the client asked
    Vec2i viewBound{kDefaultViewBound, kDefaultViewBound};
    Vec2i outputSize{kDefaultOutputWidth, kDefaultOutputHeight}; // the output's own size
    Vec2i namedRequest{0, 0}; // the last size asked named in the log for being bounded
    bool connected = false;
    bool connectedLatched = false;
    // Counts the ends of a client's input: a Disconnect, its connection's
    // end, another client taking the stream, the link's silence. The window
    // releases what the client held when it changes.
    u64 inputSession = 1;
    // A client took the stream (its handshake, or a Configure while none was
    // connected): the encoder is asked for a start point for its first
    // picture (configurator_server_take_start_point).
    bool startPointWanted = false;

    bool listenDone = false;
    u16 listeningPort = 0;
    ConfiguratorLinkCounters counters;
    bool unauthenticatedLogged = false;
    // Refused TLS handshakes: anyone can knock, so one line a second at most.
    LogRateLimit handshakeRefusals;
    // Connections from outside: every one holds a ticket; beyond the bound
    // of connections the rest are refused at once, and beyond the bound of
    // handshakes the oldest handshake in progress gives way to the new
    // connection (idle connections never keep a client out), each named at
    // most once a second, like failed accepts. Runtime thread.
    std::shared_ptr<ConnectionBudget> connections = ConnectionBudget::create(kConnectionLimits);
    std::deque<std::weak_ptr<ServerSession>> handshaking; // oldest first
    LogRateLimit connectionRefusals;
    LogRateLimit acceptFailures;
};

// Applies one client message (TLS frame or accepted link datagram); the state
// mutex is held.
void apply_locked(ServerState& s, const PlayerToZirodavaMessage& message);
// The input of the client that had the stream ends: its buttons are
// released, its queued events dropped and the input session counted on (the
// window then releases the keys and buttons it pressed). The state mutex is
// held.
void end_client_input_locked(ServerState& s);
// Serves the size the client asked within the bound (configurator_view_size),
// naming a bounded one once; the state mutex is held.
void serve_requested_view_locked(ServerState& s);
// Offers a payload to the current connection without waiting; dropped when
// its queue is full or closed. The state mutex is held.
void offer_locked(ServerState& s, std::vector<u8> payload);

} // namespace Kavo::configurator

namespace Kavo {

struct ConfiguratorServerHandle {
    std::shared_ptr<configurator::ServerState> state;
};

} // namespace Kavo
