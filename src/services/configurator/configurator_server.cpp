#include "services/configurator/configurator_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <netinet/tcp.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "net/mdns/mdns_service.h"
#include "services/configurator/configurator_checks.h"
#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_tls_context.h"
#include "services/configurator/connection_worker.h"
#include "utils/connection_budget.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

using namespace configurator;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kServerTag = "configurator::configurator_server";
constexpr int kInfo = 2;
constexpr int kError = 4;
constexpr std::size_t kOutQueueCapacity = 16;
// A client that has not finished its handshake by then is dropped; handshakes
// of several clients run side by side.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kLinkSilence = std::chrono::seconds(5);
// Connections held at once, and of them in their handshake: anyone who
// reaches the port can open connections, and each costs a descriptor. An
// operator's client holds one, and a reconnect one more for a moment.
// A host may hold two of the eight handshake places: one for its operator,
// one for a reconnect still in progress.
constexpr ConnectionBudget::Limits kConnectionLimits{16, 8, 2};
// A handshake that has heard from its client is given up for a newer
// connection only once it is this old: a client that answers within a few
// round trips always completes.
constexpr auto kHandshakeGrace = std::chrono::seconds(1);
constexpr int kDeferAcceptSeconds = 2;
// After a failed accept (descriptors or memory short): the next one waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);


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

class Session;
using PayloadQueue = BoundedQueue<std::vector<u8>>;

// The outgoing queue of the current TLS connection, as the render thread sees it.
struct Sender {
    u64 connectionId = 0;
    std::shared_ptr<PayloadQueue> queue;
    std::shared_ptr<IoPoster> poster;
    std::weak_ptr<Session> session;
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

} // namespace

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
    ConfiguratorConfig config;
    bool connected = false;
    bool connectedLatched = false;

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
    std::deque<std::weak_ptr<Session>> handshaking; // oldest first
    LogRateLimit connectionRefusals;
    LogRateLimit acceptFailures;
};

struct ConfiguratorServerHandle {
    std::shared_ptr<ServerState> state;
};

namespace {

GuiEventRecord to_record(const GuiEvent& event) {
    GuiEventRecord r;
    r.kind = static_cast<u32>(event.index());
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, GuiEventKey>) {
                const i32 v[4] = {e.key, e.scancode, e.action, e.mods};
                std::memcpy(r.payload, v, sizeof(v));
            } else if constexpr (std::is_same_v<T, GuiEventMouseButton>) {
                const i32 v[3] = {e.button, e.action, e.mods};
                std::memcpy(r.payload, v, sizeof(v));
            } else if constexpr (std::is_same_v<T, GuiEventScroll>) {
                const r64 v[2] = {e.x_offset, e.y_offset};
                std::memcpy(r.payload, v, sizeof(v));
            } else {
                std::memcpy(r.payload, &e.codepoint, sizeof(e.codepoint));
            }
        },
        event);
    return r;
}

// Applies one client message (TLS frame or accepted link datagram); the state
// mutex is held.
void apply_locked(ServerState& s, const PlayerToZirodavaMessage& message) {
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Configure>) {
                s.config = ConfiguratorConfig{m.width, m.height, m.bitrate_mbps};
                s.connected = true;
            } else if constexpr (std::is_same_v<T, Disconnect>) {
                s.connected = false;
            } else if constexpr (std::is_same_v<T, Mouse>) {
                s.mouse = ConfiguratorMouse{m.x, m.y, static_cast<u8>(m.left_mouse_pressed),
                                            static_cast<u8>(m.right_mouse_pressed),
                                            static_cast<u8>(m.center_mouse_pressed)};
            } else if constexpr (std::is_same_v<T, Events>) {
                if (s.events.size() > kConfiguratorEventQueueLimit) {
                    s.events.erase(s.events.begin(),
                                   s.events.end() - static_cast<std::ptrdiff_t>(kConfiguratorEventQueueLimit));
                }
                for (const GuiEvent& e : m.events) {
                    s.events.push_back(to_record(e));
                }
            } else {
                s.clipboardIn = m.text;
            }
        },
        message);
}

// One client connection on the runtime thread: handshake, then a reader that
// applies frames (5 s limit per frame) and a writer that drains the queue.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::io_context& io, asio::ssl::context& context, tcp::socket socket,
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

    void start() {
        auto self = shared_from_this();
        timer_.expires_after(kHandshakeTimeout);
        timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            if (auto s = weak.lock(); s && !ec) {
                s->close();
            }
        });
        // The handshake starts with the client's first bytes.
        stream_.lowest_layer().async_wait(tcp::socket::wait_read, [self](const asio::error_code& ec) {
            if (self->closed_) {
                return;
            }
            if (ec) {
                self->onHandshake(ec);
                return;
            }
            self->heard_ = true;
            self->stream_.async_handshake(asio::ssl::stream_base::server,
                                          [self](const asio::error_code& e) { self->onHandshake(e); });
        });
    }

    void pumpWriter() {
        if (writing_ || closed_ || !queue_) {
            return;
        }
        std::optional<std::vector<u8>> payload = queue_->tryPop();
        if (!payload) {
            return;
        }
        writing_ = true;
        outPayload_ = std::move(*payload);
        const u32 n = static_cast<u32>(outPayload_.size());
        outHeader_ = {static_cast<u8>(n >> 24), static_cast<u8>(n >> 16), static_cast<u8>(n >> 8), static_cast<u8>(n)};
        const std::array<asio::const_buffer, 2> buffers = {asio::buffer(outHeader_), asio::buffer(outPayload_)};
        asio::async_write(stream_, buffers, [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
            self->writing_ = false;
            if (ec) {
                self->stop();
                return;
            }
            self->pumpWriter();
        });
    }

private:
    void onHandshake(const asio::error_code& ec) {
        timer_.cancel();
        if (ec || closed_) {
            u64 held = 0;
            if (state_->handshakeRefusals.allow(&held)) {
                KAVO_TAG_LOG(3, kServerTag, "Configurator handshake with %s failed: %s%s", peer_.c_str(),
                             ec.message().c_str(), log_suppressed_note(held).c_str());
            }
            close();
            return;
        }
        ticket_.handshake_done();
        handshakeDone_ = true;
        queue_ = std::make_shared<PayloadQueue>(kOutQueueCapacity);
        {
            std::lock_guard lock(state_->mutex);
            id_ = state_->nextConnectionId++;
            if (state_->sender) {
                state_->sender->queue->close();
            }
            state_->sender = Sender{id_, queue_, poster_, weak_from_this()};
        }
        KAVO_TAG_LOG(kInfo, kServerTag, "Configurator Client Connected: %s", peer_.c_str());
        readHeader();
    }

    void armReadTimer() {
        timer_.expires_after(std::chrono::milliseconds(kReadTimeoutMs));
        timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            if (auto s = weak.lock(); s && !ec) {
                s->stop();
            }
        });
    }

    void readHeader() {
        armReadTimer();
        asio::async_read(stream_, asio::buffer(inHeader_),
                         [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                             if (ec) {
                                 self->stop();
                                 return;
                             }
                             self->readPayload();
                         });
    }

    void readPayload() {
        const u32 n = (u32(inHeader_[0]) << 24) | (u32(inHeader_[1]) << 16) | (u32(inHeader_[2]) << 8) |
                      u32(inHeader_[3]);
        if (n == 0 || n > kMaxFramePayload) {
            KAVO_TAG_LOG(kError, kServerTag, "Configurator client %s sent a frame of %u bytes (1..%u allowed)",
                         peer_.c_str(), n, kMaxFramePayload);
            stop();
            return;
        }
        inPayload_.resize(n);
        asio::async_read(stream_, asio::buffer(inPayload_),
                         [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                             if (ec) {
                                 self->stop();
                                 return;
                             }
                             self->applyPayload();
                         });
    }

    void applyPayload() {
        PlayerToZirodavaMessage message;
        std::string error;
        if (!decode(inPayload_, &message, &error)) {
            KAVO_TAG_LOG(kError, kServerTag, "Configurator client %s sent an undecodable frame: %s", peer_.c_str(),
                         error.c_str());
            stop();
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            apply_locked(*state_, message);
        }
        readHeader();
    }

    void close() {
        closed_ = true;
        timer_.cancel();
        asio::error_code ignored;
        stream_.lowest_layer().close(ignored);
        ticket_.release();
    }

    // The reader stops: only the connection that stored the sender clears it
    // and the connected flag, so an older connection ending leaves a newer
    // one untouched.
    void stop() {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        close();
        {
            std::lock_guard lock(state_->mutex);
            if (state_->sender && state_->sender->connectionId == id_) {
                state_->connected = false;
                state_->sender->queue->close();
                state_->sender.reset();
            }
        }
        KAVO_TAG_LOG(kInfo, kServerTag, "Configurator Client Disconnected: %s", peer_.c_str());
    }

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

// Offers a payload to the current connection without waiting; dropped when
// its queue is full or closed.
void offer_locked(ServerState& s, std::vector<u8> payload) {
    if (!s.sender) {
        return;
    }
    if (s.sender->queue->tryPush(std::move(payload))) {
        s.sender->poster->post([weak = s.sender->session]() {
            if (auto session = weak.lock()) {
                session->pumpWriter();
            }
        });
    }
}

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
    std::erase_if(s.handshaking, [](const std::weak_ptr<Session>& w) {
        const std::shared_ptr<Session> session = w.lock();
        return !session || !session->inHandshake();
    });
    std::shared_ptr<Session> chosen;
    std::shared_ptr<Session> oldest;
    for (const std::weak_ptr<Session>& w : s.handshaking) {
        std::shared_ptr<Session> session = w.lock();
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
    auto session = std::make_shared<Session>(io, context, std::move(socket), state, poster, std::move(peer), source,
                                             std::move(ticket));
    std::erase_if(state->handshaking, [](const std::weak_ptr<Session>& w) {
        const std::shared_ptr<Session> s = w.lock();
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

struct ListenOptions {
    std::string address;
    u16 port = 0;
    TlsFiles files;
    std::string mdnsInterface;
    bool mdnsEnabled = true;
};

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

// Takes a running server's threads out of the state; the caller stops them
// without holding the state mutex (their connection tasks take it).
std::optional<ServerThreads> take_threads(ServerState& s) {
    std::lock_guard lock(s.mutex);
    std::optional<ServerThreads> threads = std::move(s.threads);
    s.threads.reset();
    return threads;
}

} // namespace

ConfiguratorServerHandle* configurator_server_create() {
    return new ConfiguratorServerHandle{std::make_shared<ServerState>()};
}

void configurator_server_destroy(ConfiguratorServerHandle* handle) {
    if (std::optional<ServerThreads> threads = take_threads(*handle->state)) {
        threads->stop();
    }
    delete handle;
}

void configurator_server_set_tls_files(ConfiguratorServerHandle* handle, const TlsFiles& files) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->files = files;
}

void configurator_server_set_mdns(ConfiguratorServerHandle* handle, const std::string& interfaceAddress,
                                  bool enabled) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->mdnsInterface = interfaceAddress;
    handle->state->mdnsEnabled = enabled;
}

void configurator_server_set_listen_address(ConfiguratorServerHandle* handle, const std::string& address) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->listenAddress = address;
}

void configurator_server_start(ConfiguratorServerHandle* handle, u16 port) {
    ServerState& s = *handle->state;
    if (std::optional<ServerThreads> old = take_threads(s)) {
        old->stop();
    }
    ListenOptions options;
    options.port = port;
    {
        std::lock_guard lock(s.mutex);
        options.files = s.files;
        options.address = s.listenAddress;
        options.mdnsInterface = s.mdnsInterface;
        options.mdnsEnabled = s.mdnsEnabled;
        s.listenDone = false;
        s.listeningPort = 0;
    }
    ServerThreads threads;
    threads.poster = std::make_shared<IoPoster>();
    try {
        threads.runtime = std::thread(run_server, handle->state, threads.poster, std::move(options));
    } catch (const std::system_error&) {
        dump_core_and_abort("failed to spawn thread");
    }
    std::lock_guard lock(s.mutex);
    s.threads = std::move(threads);
}

u16 configurator_server_listening_port(ConfiguratorServerHandle* handle, i32 timeoutMs) {
    ServerState& s = *handle->state;
    std::unique_lock lock(s.mutex);
    s.listenChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.listenDone; });
    return s.listeningPort;
}

void configurator_server_send_video_frame(ConfiguratorServerHandle* handle, const u8* data, i32 length, i32 codec) {
    KAVO_REQUIRE_NOT_NULL(data, "data");
    if (length < 0) {
        dump_core_and_abort("assertion failed: length >= 0");
    }
    if (length == 0 || static_cast<u32>(length) > kMaxVideoFrameBytes || (codec != 0 && codec != 1)) {
        return;
    }
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.connected || !s.sender) {
        return;
    }
    std::vector<u8> payload;
    encode_video_frame(static_cast<VideoFrameCodec>(codec), std::span<const u8>(data, static_cast<size_t>(length)),
                       &payload);
    offer_locked(s, std::move(payload));
}

void configurator_server_update_timers(ConfiguratorServerHandle* handle) {
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (s.linkActive && Clock::now() - s.lastLinkMessageTime > kLinkSilence) {
        s.connected = false;
        s.linkActive = false;
        s.link.fresh = true;
    }
}

void configurator_server_apply_link_datagram(ConfiguratorServerHandle* handle, const u8* data, i32 length,
                                             bool fromEncryptedLink) {
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!fromEncryptedLink && !s.sender) {
        ++s.counters.unauthenticated;
        if (!s.unauthenticatedLogged) {
            s.unauthenticatedLogged = true;
            KAVO_TAG_LOG(3, kServerTag,
                         "Configurator input from a plain link dropped: it is applied only from an encrypted "
                         "link or while a TLS client is connected");
        }
        return;
    }
    PlayerToZirodavaUdpMessage message;
    if (length <= 0 || !decode(std::span<const u8>(data, static_cast<size_t>(length)), &message, nullptr)) {
        ++s.counters.undecodable;
        return;
    }
    if (!s.link.accept(message.sequence_no)) {
        ++s.counters.outOfOrder;
        return;
    }
    s.linkActive = true;
    s.lastLinkMessageTime = Clock::now();
    apply_locked(s, message.message);
}

bool configurator_server_take_clipboard_out(ConfiguratorServerHandle* handle, std::string* text) {
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.clipboardOut) {
        return false;
    }
    *text = std::move(*s.clipboardOut);
    s.clipboardOut.reset();
    return true;
}

ConfiguratorConnectionCounts configurator_server_connection_counts(ConfiguratorServerHandle* handle) {
    const ConnectionBudget& budget = *handle->state->connections;
    return ConfiguratorConnectionCounts{budget.connections(), budget.handshakes(), budget.refused()};
}

ConfiguratorLinkCounters configurator_server_link_counters(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->counters;
}

void configurator_server_get_config(ConfiguratorServerHandle* handle, ConfiguratorConfig* config) {
    KAVO_REQUIRE_NOT_NULL(config, "config");
    std::lock_guard lock(handle->state->mutex);
    *config = handle->state->config;
}

bool configurator_server_is_connected(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->connectedLatched;
}

bool configurator_server_is_link_active(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->linkActive;
}

void configurator_server_latch_connected(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->connectedLatched = handle->state->connected;
}

void configurator_server_get_mouse(ConfiguratorServerHandle* handle, ConfiguratorMouse* mouse) {
    KAVO_REQUIRE_NOT_NULL(mouse, "mouse");
    std::lock_guard lock(handle->state->mutex);
    *mouse = handle->state->mouse;
}

void configurator_server_poll_events(ConfiguratorServerHandle* handle, GuiEventRecord* events, i32* eventsCount) {
    KAVO_REQUIRE_NOT_NULL(events, "events");
    KAVO_REQUIRE_NOT_NULL(eventsCount, "events_count");
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(*eventsCount, 0)), s.events.size());
    std::copy_n(s.events.begin(), n, events);
    s.events.erase(s.events.begin(), s.events.begin() + static_cast<std::ptrdiff_t>(n));
    *eventsCount = static_cast<i32>(n);
}

bool configurator_server_get_clipboard(ConfiguratorServerHandle* handle, char* buffer, i32 capacity) {
    KAVO_REQUIRE_NOT_NULL(buffer, "buffer");
    if (capacity < 1) {
        dump_core_and_abort("assertion failed: capacity >= 1");
    }
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.clipboardIn) {
        return false;
    }
    const std::size_t n = std::min<std::size_t>(s.clipboardIn->size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, s.clipboardIn->data(), n);
    buffer[n] = '\0';
    s.clipboardIn.reset();
    return true;
}

void configurator_server_set_clipboard(ConfiguratorServerHandle* handle, const char* buffer) {
    KAVO_REQUIRE_NOT_NULL(buffer, "buffer");
    std::string text = repair_utf8(buffer);
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.connected) {
        return;
    }
    s.clipboardOut = text;
    if (s.sender) {
        std::vector<u8> payload;
        encode(ZirodavaToPlayerMessage{Clipboard{std::move(text)}}, &payload);
        offer_locked(s, std::move(payload));
    }
}

} // namespace Kavo
