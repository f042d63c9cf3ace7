#include "net/link/network_manager.h"

#include <algorithm>
#include <mutex>

#include "net/link/clock.h"
#include "net/link/thread_names.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/uuid.h"

namespace net::network_manager {

namespace {

constexpr const char* kNetworkManagerTag = "net::network_manager";

std::string uuid_text(const link::LinkUuid& uuid) {
    Kavo::Uuid id;
    std::copy(uuid.begin(), uuid.end(), id.bytes);
    return Kavo::uuid_to_string(id);
}

std::mutex g_factory_mutex; // guards g_factory and g_negotiator_starter
FrameSenderFactory g_factory;
std::mutex g_bind_refusal_mutex; // guards g_bind_refusal_listener
BindRefusalListener g_bind_refusal_listener;
link::NegotiatorStarter g_negotiator_starter;

link::ReceiveQueue& queue_for(link::ReceiveChannels& channels, std::uint8_t type, const char* message) {
    link::ReceiveQueue* queue = channels.queue_of(type);
    if (queue == nullptr) {
        dump_core_and_abort(message);
    }
    return *queue;
}

std::thread start_thread(const link::ThreadName& name, std::function<void()> body) {
    try {
        return std::thread([name, body = std::move(body)] {
            link::name_current_thread(name);
            body();
        });
    } catch (const std::system_error&) {
        dump_core_and_abort("Failed to spawn link creation thread");
    }
}

} // namespace

void set_bind_refusal_listener(BindRefusalListener listener) {
    std::lock_guard lock(g_bind_refusal_mutex);
    g_bind_refusal_listener = std::move(listener);
}

void set_default_frame_sender_factory(FrameSenderFactory factory) {
    std::lock_guard lock(g_factory_mutex);
    g_factory = std::move(factory);
}

FrameSenderFactory default_frame_sender_factory() {
    std::lock_guard lock(g_factory_mutex);
    return g_factory;
}

void set_default_negotiator_starter(link::NegotiatorStarter starter) {
    std::lock_guard lock(g_factory_mutex);
    g_negotiator_starter = std::move(starter);
}

link::NegotiatorStarter default_negotiator_starter() {
    std::lock_guard lock(g_factory_mutex);
    return g_negotiator_starter;
}

NetworkManager::NetworkManager(Options options) : options_(std::move(options)) {
    channels_ = std::make_shared<link::ReceiveChannels>();
    index_pool_ = std::make_shared<link::IndexPool>();
    modify_thread_ = start_thread(link::kThreadCreateLinks, [this] { modify_loop(); });
    relay_thread_ = start_thread(link::kThreadCreateLinks, [this] { relay_loop(); });
    send_thread_ = start_thread(link::kThreadSendWorker, [this] { send_loop(); });
    if (!options_.without_frame_sender) {
        if (options_.frame_sender_factory) {
            frame_sender_ = options_.frame_sender_factory(*this);
        } else {
            KAVO_TAG_LOG(3, kNetworkManagerTag,
                         "No LLTP frame sender is available; frames handed to this manager are dropped");
        }
    }
}

NetworkManager::~NetworkManager() {
    // The frame sender's workers read the link list: stop them first.
    frame_sender_.reset();
    std::vector<std::unique_ptr<link::Link>> links;
    {
        std::unique_lock lock(links_mutex_);
        links.swap(links_);
    }
    links.clear();
    send_queue_.push(SendJob{});
    channels_->relay.push({});
    relay_thread_.join();
    modify_queue_.push(LinkModifyRequest{});
    modify_thread_.join();
    send_thread_.join();
    // Wake every reader still blocked in receive.
    for (auto& queue : channels_->queues) {
        queue->close();
    }
    channels_->relay.close();
}

void NetworkManager::add_link(LinkConfig config) {
    if (config.encryption) {
        config.encryption->timers = options_.tunnel_timers;
    }
    LinkModifyRequest request;
    request.kind = LinkModifyRequest::Kind::Add;
    request.uuid = config.uuid;
    request.config = std::move(config);
    if (!modify_queue_.push(std::move(request))) {
        KAVO_TAG_LOG(4, kNetworkManagerTag, "Failed to send to link modify channel: %s", "sending on a closed channel");
    }
}

void NetworkManager::update_link(LinkConfig config, bool soft) {
    if (config.encryption) {
        config.encryption->timers = options_.tunnel_timers;
    }
    LinkModifyRequest request;
    request.kind = LinkModifyRequest::Kind::Update;
    request.uuid = config.uuid;
    request.config = std::move(config);
    request.soft = soft;
    if (!modify_queue_.push(std::move(request))) {
        KAVO_TAG_LOG(4, kNetworkManagerTag, "Failed to send to link modify channel: %s", "sending on a closed channel");
    }
}

void NetworkManager::remove_link(const LinkUuid& uuid) {
    LinkModifyRequest request;
    request.kind = LinkModifyRequest::Kind::Remove;
    request.uuid = uuid;
    if (!modify_queue_.push(std::move(request))) {
        KAVO_TAG_LOG(4, kNetworkManagerTag, "Failed to send to link modify channel: %s", "sending on a closed channel");
    }
}

void NetworkManager::send(std::span<const std::uint8_t> data, std::uint8_t type) {
    if (data.size() + 1 > link::kMaxDatagramSize) {
        // No UDP datagram can carry it; say so instead of losing it in the socket.
        KAVO_TAG_LOG(3, kNetworkManagerTag, "Not sent: a %s datagram of %zu bytes exceeds the largest UDP payload",
                     link::packet_type_name(type) ? link::packet_type_name(type) : "?", data.size() + 1);
        return;
    }
    SendJob job;
    job.datagram.reserve(data.size() + 1);
    job.datagram.assign(data.begin(), data.end());
    job.datagram.push_back(type);
    job.type = static_cast<NetworkPacketType>(type);
    (void)send_queue_.push(std::move(job));
}

namespace {
// Takes the queue's next element into `outcome` (one move, under the queue's
// lock): its packet, or the interrupt marker as Closed. False when empty.
bool take_into(link::ReceiveQueue& queue, ReceiveOutcome& outcome, PopError* error) {
    return queue.try_take(
        [&](std::optional<link::ReceivedPacket>& element) {
            if (element) {
                outcome.reason = ReceiveOutcome::Reason::Packet;
                outcome.packet = std::move(*element);
            } else {
                outcome.reason = ReceiveOutcome::Reason::Closed; // the interrupt marker
            }
        },
        error);
}

// The outcome of a pop_for or pop (the other types' readers wait so).
void set_outcome(ReceiveOutcome& outcome, std::optional<std::optional<link::ReceivedPacket>>& element,
                 PopError error) {
    if (!element) {
        outcome.reason =
            error == PopError::Closed ? ReceiveOutcome::Reason::Closed : ReceiveOutcome::Reason::TimedOut;
    } else if (!element->has_value()) {
        outcome.reason = ReceiveOutcome::Reason::Closed; // the interrupt marker
    } else {
        outcome.reason = ReceiveOutcome::Reason::Packet;
        outcome.packet = std::move(**element);
    }
}
} // namespace

ReceiveOutcome NetworkManager::receive(std::uint8_t type, std::chrono::nanoseconds timeout) {
    link::ReceiveQueue& queue =
        queue_for(*channels_, type, "Keep alive packets should be handled at receive time!");
    ReceiveOutcome outcome;
    PopError error = PopError::Empty;
    if (take_into(queue, outcome, &error)) {
        return outcome;
    }
    if (error == PopError::Closed) {
        outcome.reason = ReceiveOutcome::Reason::Closed;
        return outcome;
    }
    if (type == static_cast<std::uint8_t>(NetworkPacketType::Lltp)) {
        // The stream's reader, rather than sleeping until a receive thread
        // hands something over: what already waits on the links' sockets,
        // taken on this thread, then (one reader at a time) a wait on the
        // sockets themselves. The other types' readers wait on their queues.
        channels_->sockets.take_waiting();
        if (take_into(queue, outcome, &error)) {
            return outcome;
        }
        if (error == PopError::Empty) {
            const auto now = std::chrono::steady_clock::now();
            const auto deadline = timeout >= std::chrono::steady_clock::time_point::max() - now
                                      ? std::chrono::steady_clock::time_point::max()
                                      : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
            bool taken = false;
            const bool stood = channels_->sockets.stand_by(deadline, [&] {
                taken = take_into(queue, outcome, &error);
                return taken || error == PopError::Closed;
            });
            if (taken) {
                return outcome;
            }
            if (!stood) {
                error = PopError::TimedOut;
                auto element = queue.pop_for(std::max(deadline - std::chrono::steady_clock::now(),
                                                      std::chrono::steady_clock::duration(0)),
                                             &error);
                set_outcome(outcome, element, error);
                return outcome;
            }
        }
        outcome.reason =
            error == PopError::Closed ? ReceiveOutcome::Reason::Closed : ReceiveOutcome::Reason::TimedOut;
        return outcome;
    }
    error = PopError::TimedOut;
    auto element = queue.pop_for(timeout, &error);
    set_outcome(outcome, element, error);
    return outcome;
}

ReceiveOutcome NetworkManager::try_receive(std::uint8_t type) {
    link::ReceiveQueue& queue =
        queue_for(*channels_, type, "Keepalive packets should be handled at receive time!");
    ReceiveOutcome outcome;
    PopError error = PopError::Empty;
    if (!take_into(queue, outcome, &error)) {
        outcome.reason =
            error == PopError::Closed ? ReceiveOutcome::Reason::Closed : ReceiveOutcome::Reason::TimedOut;
    }
    return outcome;
}

void NetworkManager::interrupt_receive(std::uint8_t type) {
    link::ReceiveQueue& queue =
        queue_for(*channels_, type, "Keepalive packets should be handled at receive time!");
    (void)queue.try_push(std::nullopt);
}

// ---- Threads ----

void NetworkManager::modify_loop() {
    std::vector<LinkConfig> pending;
    for (;;) {
        // Every pending configuration is tried once more, in order.
        std::erase_if(pending, [&](const LinkConfig& config) { return !try_create_link(config); });

        bool handled = false;
        while (auto request = modify_queue_.try_pop()) {
            if (request->kind == LinkModifyRequest::Kind::Stop) {
                return;
            }
            handle_request(std::move(*request), pending);
            handled = true;
        }
        if (handled) {
            continue;
        }
        PopError error = PopError::TimedOut;
        auto request = modify_queue_.pop_for(std::chrono::seconds(1), &error);
        if (request) {
            if (request->kind == LinkModifyRequest::Kind::Stop) {
                return;
            }
            handle_request(std::move(*request), pending);
        } else if (error == PopError::Closed) {
            KAVO_TAG_LOG(4, kNetworkManagerTag, "Link creation channel has disconnected");
            return;
        }
    }
}

void NetworkManager::handle_request(LinkModifyRequest request, std::vector<LinkConfig>& pending) {
    auto drop_pending = [&](const LinkUuid& uuid) {
        std::erase_if(pending, [&](const LinkConfig& config) { return config.uuid == uuid; });
    };
    switch (request.kind) {
    case LinkModifyRequest::Kind::Add:
        drop_pending(request.uuid);
        if (try_create_link(request.config)) {
            pending.push_back(std::move(request.config));
        }
        return;
    case LinkModifyRequest::Kind::Update: {
        {
            // A new drop rule alone is taken in place: re-creating the link
            // for it would cost a new socket and tunnel session, and the
            // traffic meanwhile (a streamer clears the rule on the replacement
            // link of a relay move while the video runs on it).
            std::unique_lock lock(links_mutex_);
            for (auto& link : links_) {
                if (link->uuid() == request.uuid && link::differs_only_in_drop_rule(link->config(), request.config)) {
                    link->set_drop_outgoing_packets(request.config.drop_outgoing_packets);
                    return;
                }
            }
        }
        if (request.soft) {
            std::unique_lock lock(links_mutex_);
            for (auto& link : links_) {
                if (link->uuid() != request.uuid || link->status().kind != link::LinkStatus::Established) {
                    continue;
                }
                auto reconnected = link->reconnect(request.config);
                if (reconnected) {
                    return;
                }
                KAVO_TAG_LOG(4, kNetworkManagerTag, "Error on soft link update: %s", reconnected.error().text().c_str());
                break;
            }
        }
        remove_links_with(request.uuid);
        clear_link_error(request.uuid);
        drop_pending(request.uuid);
        if (try_create_link(request.config)) {
            pending.push_back(std::move(request.config));
        }
        return;
    }
    case LinkModifyRequest::Kind::Remove:
        remove_links_with(request.uuid);
        clear_link_error(request.uuid);
        drop_pending(request.uuid);
        return;
    case LinkModifyRequest::Kind::Stop:
        return;
    }
}

bool NetworkManager::try_create_link(const LinkConfig& config) {
    auto link = link::Link::create(config, channels_, index_pool_, options_.negotiator_starter);
    if (!link) {
        // Creation is retried every second: say why once, and again only when
        // the reason changes (a port another program holds, say).
        if (set_link_error(config.uuid, link.error())) {
            KAVO_TAG_LOG(4, kNetworkManagerTag, "Failed to create link %s: %s", uuid_text(config.uuid).c_str(),
                         link.error().text().c_str());
            if (link.error().address_in_use()) {
                std::lock_guard lock(g_bind_refusal_mutex);
                if (g_bind_refusal_listener) {
                    g_bind_refusal_listener(config.bind_address.to_string(), link.error().text());
                }
            }
        }
        notify_changed();
        return true;
    }
    {
        std::unique_lock lock(links_mutex_);
        links_.push_back(std::move(*link));
    }
    clear_link_error(config.uuid);
    notify_changed();
    return false;
}

void NetworkManager::notify_changed() {
    { std::lock_guard lock(changed_mutex_); }
    changed_.notify_all();
}

bool NetworkManager::wait_for_link(const LinkUuid& uuid, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(changed_mutex_);
    return changed_.wait_for(lock, timeout, [&] { return link_index(uuid).has_value(); });
}

bool NetworkManager::wait_for_link_error(const LinkUuid& uuid, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(changed_mutex_);
    return changed_.wait_for(lock, timeout, [&] { return link_error(uuid).has_value(); });
}

void NetworkManager::remove_links_with(const LinkUuid& uuid) {
    std::vector<std::unique_ptr<link::Link>> removed;
    {
        std::unique_lock lock(links_mutex_);
        for (auto it = links_.begin(); it != links_.end();) {
            if ((*it)->uuid() == uuid) {
                removed.push_back(std::move(*it));
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joining the link's threads happens outside the list lock, so traffic on
    // the other links goes on meanwhile.
    removed.clear();
}

bool NetworkManager::set_link_error(const LinkUuid& uuid, LinkError error) {
    std::unique_lock lock(link_errors_mutex_);
    const auto found = link_errors_.find(uuid);
    const bool changed = found == link_errors_.end() || found->second.text() != error.text();
    link_errors_.insert_or_assign(uuid, std::move(error));
    return changed;
}

void NetworkManager::clear_link_error(const LinkUuid& uuid) {
    std::unique_lock lock(link_errors_mutex_);
    link_errors_.erase(uuid);
}

void NetworkManager::send_loop() {
    // What is queued goes out together: one hand-over, and per link one
    // batched send for each run of datagrams of one type.
    constexpr std::size_t kBatch = 64;
    std::vector<SendJob> jobs;
    std::vector<std::span<const std::uint8_t>> datagrams;
    jobs.reserve(kBatch);
    datagrams.reserve(kBatch);
    for (;;) {
        jobs.clear();
        if (!send_queue_.pop_batch(jobs, kBatch)) {
            KAVO_TAG_LOG(4, kNetworkManagerTag, "Failed to recv worker message: %s", "receiving on a closed channel");
            return; // the queue only closes at teardown
        }
        // An empty datagram stops the worker after what was queued before it.
        bool stop = false;
        std::size_t end = 0;
        while (end < jobs.size() && !jobs[end].datagram.empty()) {
            ++end;
        }
        stop = end < jobs.size();
        std::shared_lock lock(links_mutex_);
        for (std::size_t start = 0; start < end;) {
            const NetworkPacketType type = jobs[start].type;
            datagrams.clear();
            std::size_t stop_at = start;
            while (stop_at < end && jobs[stop_at].type == type) {
                datagrams.emplace_back(jobs[stop_at].datagram);
                ++stop_at;
            }
            for (auto& link : links_) {
                link->send(link::DatagramList(datagrams), type);
            }
            start = stop_at;
        }
        if (stop) {
            return;
        }
    }
}

void NetworkManager::relay_loop() {
    for (;;) {
        auto message = channels_->relay.pop();
        if (!message || message->empty()) {
            return;
        }
        std::shared_lock lock(links_mutex_);
        for (auto& link : links_) {
            if (link->config().is_relay_link) {
                link->send_relayed(*message);
            }
        }
    }
}

// ---- Queries ----

template <typename F>
auto NetworkManager::find_link(const LinkUuid& uuid, F&& f) const
    -> std::optional<decltype(f(std::declval<link::Link&>()))> {
    std::shared_lock lock(links_mutex_);
    for (const auto& link : links_) {
        if (link->uuid() == uuid) {
            return f(*link);
        }
    }
    return std::nullopt;
}

link::LinkStatus NetworkManager::link_status(const LinkUuid& uuid) const {
    auto status = find_link(uuid, [](link::Link& link) { return link.status(); });
    if (!status) {
        link::LinkStatus unavailable;
        unavailable.kind = link::LinkStatus::Unavailable;
        return unavailable;
    }
    return *status;
}

std::optional<std::uint32_t> NetworkManager::link_index(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) { return static_cast<std::uint32_t>(link.index()); });
}

std::optional<std::optional<std::int64_t>> NetworkManager::time_since_handshake(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) { return link.time_since_handshake(); });
}

std::optional<std::optional<std::int64_t>> NetworkManager::time_since_last_received(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) -> std::optional<std::int64_t> {
        const std::optional<std::int64_t> last = link.stats().last_receive_ns();
        if (!last) {
            return std::nullopt;
        }
        return std::max<std::int64_t>(0, clock::nanos_since_start() - *last);
    });
}

std::optional<std::array<std::uint64_t, 2>> NetworkManager::link_byte_totals(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) {
        return std::array<std::uint64_t, 2>{link.stats().total_received_bytes(),
                                            link.stats().total_sent_bytes()};
    });
}

// These three never wait for the list lock: while links are being added or
// removed they report at once that no link was found.
bool NetworkManager::set_extended_link_stats_enabled(const LinkUuid& uuid, bool enabled) {
    std::shared_lock lock(links_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    for (auto& link : links_) {
        if (link->uuid() == uuid) {
            link->stats().set_extended_enabled(enabled);
            return true;
        }
    }
    return false;
}

std::optional<std::array<std::uint64_t, link::kQueuedTypeCount>>
NetworkManager::link_traffic(const LinkUuid& uuid, int column) const {
    KAVO_ASSERT(column >= 0 && column <= 3);
    std::shared_lock lock(links_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::nullopt;
    }
    for (const auto& link : links_) {
        if (link->uuid() == uuid) {
            return link->stats().column(column);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<link::ExtendedLinkStat>>
NetworkManager::take_extended_link_stats(const LinkUuid& uuid) {
    std::shared_lock lock(links_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::nullopt;
    }
    for (auto& link : links_) {
        if (link->uuid() == uuid) {
            return link->stats().take_extended();
        }
    }
    return std::nullopt;
}

std::optional<std::array<std::uint64_t, static_cast<int>(link::DropReason::Count)>>
NetworkManager::link_drop_counts(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) {
        std::array<std::uint64_t, static_cast<int>(link::DropReason::Count)> counts{};
        for (int i = 0; i < static_cast<int>(link::DropReason::Count); ++i) {
            counts[i] = link.stats().drops(static_cast<link::DropReason>(i));
        }
        return counts;
    });
}

std::optional<std::array<std::uint64_t, link::kPacketTypeCount>>
NetworkManager::link_foreign_counts(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) {
        std::array<std::uint64_t, link::kPacketTypeCount> counts{};
        for (link::NetworkPacketType type : link::kPacketTypes) {
            counts[static_cast<std::size_t>(type)] = link.stats().foreign(type);
        }
        return counts;
    });
}

std::optional<std::uint64_t> NetworkManager::link_foreign_lltp(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) { return link.stats().foreign_lltp(); });
}

std::optional<std::uint64_t> NetworkManager::link_buffer_shortfalls(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) { return link.stats().buffer_shortfalls(); });
}

std::optional<std::uint64_t> NetworkManager::link_socket_drops(const LinkUuid& uuid) const {
    auto drops = find_link(uuid, [](link::Link& link) { return link.socket_drops(); });
    return drops ? *drops : std::nullopt;
}

std::optional<std::string> NetworkManager::link_answer_sources(const LinkUuid& uuid) const {
    return find_link(uuid, [](link::Link& link) { return link.answer_sources_text(); });
}

std::optional<net::SocketAddress> NetworkManager::link_local_address(const LinkUuid& uuid) const {
    auto address = find_link(uuid, [](link::Link& link) { return link.local_address(); });
    return address ? *address : std::nullopt;
}

std::size_t NetworkManager::link_count() const {
    std::shared_lock lock(links_mutex_);
    return links_.size();
}

std::optional<LinkError> NetworkManager::link_error(const LinkUuid& uuid) const {
    std::shared_lock lock(link_errors_mutex_);
    const auto it = link_errors_.find(uuid);
    if (it == link_errors_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::size_t NetworkManager::link_error_count() const {
    std::shared_lock lock(link_errors_mutex_);
    return link_errors_.size();
}

std::vector<FrameSendRecord> NetworkManager::send_statistics() const {
    return frame_sender_ ? frame_sender_->statistics() : std::vector<FrameSendRecord>{};
}

float NetworkManager::send_fps() const {
    return frame_sender_ ? frame_sender_->fps() : 0.0f;
}

float NetworkManager::send_bitrate_mbps() const {
    return frame_sender_ ? frame_sender_->bitrate_mbps() : 0.0f;
}

} // namespace net::network_manager
