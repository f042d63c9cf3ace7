#pragma once
// network_manager::NetworkManager: owns every link of a station and the
// threads and queues between the links and their users.
//
// Threads: "Create links thread" (link modification: creates, updates and
// removes links, retries failed ones about once a second), a second "Create
// links thread" (relay), "Send Worker" (sends every queued datagram on every
// link). Receive loops of the links feed the six per-type receive queues.
//
// Lock order: the link list lock is taken before any lock inside a link; the
// link list lock and the link error map lock are never held together.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/link/bounded_queue.h"
#include "net/link/frame_sender.h"
#include "net/link/link.h"
#include "net/link/receive_channels.h"

namespace net::network_manager {

using link::LinkConfig;
using link::LinkError;
using link::LinkUuid;
using link::NetworkPacketType;

struct LinkModifyRequest {
    enum class Kind { Add, Update, Remove, Stop };
    Kind kind = Kind::Stop;
    LinkConfig config;
    bool soft = false;
    LinkUuid uuid{};
};

struct SendJob {
    std::vector<std::uint8_t> datagram; // payload and type byte; empty: stop
    NetworkPacketType type = NetworkPacketType::Lltp;
};

struct Options {
    bool without_frame_sender = true;
    FrameSenderFactory frame_sender_factory;
    link::NegotiatorStarter negotiator_starter;
    // The encrypted links' protocol timers (tests shorten the rekey time).
    tunnel::EngineTimers tunnel_timers;
};

// Told, on a manager's link creation thread, of each link whose address
// another socket holds (its bind refused: "Address already in use"), once
// for each refusal a link's error names anew: the address it would bind and
// the link's error text. The program decides whether it runs without it.
// Process-wide, like the defaults below; an empty listener hears nothing.
using BindRefusalListener = std::function<void(const std::string& address, const std::string& error)>;
void set_bind_refusal_listener(BindRefusalListener listener);

// The P2P session starter network_manager_create uses; the P2P module sets
// it once at start-up. Without one, links with P2P settings keep their main
// connection.
void set_default_negotiator_starter(link::NegotiatorStarter starter);
link::NegotiatorStarter default_negotiator_starter();

// Outcome of receive / try_receive: a packet, or nothing with a reason.
struct ReceiveOutcome {
    enum class Reason { Packet, TimedOut, Closed };
    Reason reason = Reason::TimedOut; // TimedOut also means "empty" for try_receive
    link::ReceivedPacket packet;
};

class NetworkManager {
public:
    static constexpr std::size_t kModifyQueueCapacity = 1024;
    static constexpr std::size_t kSendQueueCapacity = 32;

    explicit NetworkManager(Options options);
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Queued for the link modification thread; block while 1024 requests wait.
    void add_link(LinkConfig config);
    void update_link(LinkConfig config, bool soft);
    void remove_link(const LinkUuid& uuid);

    // Appends the type byte and queues the datagram for every link (blocks
    // while 32 jobs wait). A datagram above 65535 bytes is refused with a warning.
    void send(std::span<const std::uint8_t> data, std::uint8_t type);

    // Types 5 and 7 are never queued: asking for them is a broken invariant.
    // The stream's reader (Lltp), finding its queue empty, first takes what
    // waits on the links' sockets on its own thread and then waits on the
    // sockets themselves (link::SocketDrains); the others wait on their queues.
    ReceiveOutcome receive(std::uint8_t type, std::chrono::nanoseconds timeout);
    ReceiveOutcome try_receive(std::uint8_t type);
    void interrupt_receive(std::uint8_t type);

    // Queries by uuid (first matching link in list order).
    link::LinkStatus link_status(const LinkUuid& uuid) const;
    std::optional<std::uint32_t> link_index(const LinkUuid& uuid) const;
    std::optional<std::optional<std::int64_t>> time_since_handshake(const LinkUuid& uuid) const;
    // Nanoseconds since the link last received a datagram from its peer;
    // the inner value is empty while it never did.
    std::optional<std::optional<std::int64_t>> time_since_last_received(const LinkUuid& uuid) const;
    bool set_extended_link_stats_enabled(const LinkUuid& uuid, bool enabled);
    std::optional<std::array<std::uint64_t, 2>> link_byte_totals(const LinkUuid& uuid) const;
    std::optional<std::array<std::uint64_t, link::kQueuedTypeCount>> link_traffic(const LinkUuid& uuid,
                                                                                  int column) const;
    std::optional<std::vector<link::ExtendedLinkStat>> take_extended_link_stats(const LinkUuid& uuid);
    // Dropped input of a link by reason (TooShort, Oversized, UnknownType, QueueFull).
    std::optional<std::array<std::uint64_t, static_cast<int>(link::DropReason::Count)>>
    link_drop_counts(const LinkUuid& uuid) const;
    // Datagrams the link dropped for coming from another address than its
    // peer, by NetworkPacketType value; the LLTP ones alone.
    std::optional<std::array<std::uint64_t, link::kPacketTypeCount>>
    link_foreign_counts(const LinkUuid& uuid) const;
    std::optional<std::uint64_t> link_foreign_lltp(const LinkUuid& uuid) const;
    // Datagrams the link received while readers held every one of its receive
    // buffers: copied instead of handed on in place (none lost).
    std::optional<std::uint64_t> link_buffer_shortfalls(const LinkUuid& uuid) const;
    // Datagrams the link's socket dropped before the program saw them: LLTP
    // from another address than the peer's (refused by the kernel once the
    // peer is known), and any over a full receive buffer.
    std::optional<std::uint64_t> link_socket_drops(const LinkUuid& uuid) const;
    std::optional<net::SocketAddress> link_local_address(const LinkUuid& uuid) const;
    // Link::answer_sources_text of the link; nothing without such a link.
    std::optional<std::string> link_answer_sources(const LinkUuid& uuid) const;
    std::size_t link_count() const;

    // Waits until a link with the uuid runs (or, for the error variant, until
    // its creation has failed); false after timeout. For callers that must
    // not go on before the asynchronous creation has happened (tests, tools).
    bool wait_for_link(const LinkUuid& uuid, std::chrono::milliseconds timeout) const;
    bool wait_for_link_error(const LinkUuid& uuid, std::chrono::milliseconds timeout) const;

    // Link errors of failed creations (the flat interface adds its own).
    std::optional<LinkError> link_error(const LinkUuid& uuid) const;
    std::size_t link_error_count() const;

    // Frame sender.
    FrameSender* frame_sender() { return frame_sender_.get(); }
    std::vector<FrameSendRecord> send_statistics() const;
    float send_fps() const;
    float send_bitrate_mbps() const;

    // The link list for the frame sender: f(const std::vector<std::unique_ptr<Link>>&)
    // runs under the list's read lock.
    template <typename F> void with_links(F&& f) const {
        std::shared_lock lock(links_mutex_);
        f(links_);
    }
    std::shared_ptr<link::ReceiveChannels> channels() const { return channels_; }

private:
    void modify_loop();
    void relay_loop();
    void send_loop();
    void handle_request(LinkModifyRequest request, std::vector<LinkConfig>& pending);
    // One creation attempt; true when the configuration stays pending.
    bool try_create_link(const LinkConfig& config);
    void remove_links_with(const LinkUuid& uuid);
    // True when the uuid had no error or another one.
    bool set_link_error(const LinkUuid& uuid, LinkError error);
    void clear_link_error(const LinkUuid& uuid);
    void notify_changed();
    template <typename F>
    auto find_link(const LinkUuid& uuid, F&& f) const
        -> std::optional<decltype(f(std::declval<link::Link&>()))>;

    Options options_;
    std::unique_ptr<FrameSender> frame_sender_;
    // Guards links_: shared to use the links, exclusive to add or remove one.
    mutable std::shared_mutex links_mutex_;
    std::vector<std::unique_ptr<link::Link>> links_;
    mutable std::mutex changed_mutex_; // pairs a change of links_ or link_errors_ with the waits on changed_
    mutable std::condition_variable changed_;
    mutable std::shared_mutex link_errors_mutex_; // guards link_errors_
    std::map<LinkUuid, LinkError> link_errors_;
    BoundedQueue<LinkModifyRequest> modify_queue_{kModifyQueueCapacity};
    std::shared_ptr<link::IndexPool> index_pool_;
    std::shared_ptr<link::ReceiveChannels> channels_;
    BoundedQueue<SendJob> send_queue_{kSendQueueCapacity};
    std::thread send_thread_;
    std::thread modify_thread_;
    std::thread relay_thread_;
};

} // namespace net::network_manager
