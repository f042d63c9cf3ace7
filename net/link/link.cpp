#include "net/link/link.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "net/link/clock.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace net::link {

namespace {
constexpr const char* kLinkTag = "net::link";
} // namespace

// ---- IndexPool ----

IndexPool::IndexPool() {
    for (int i = 0; i < kLinkIndexCount; ++i) {
        free_.push(static_cast<std::uint8_t>(i));
    }
}

std::optional<std::uint8_t> IndexPool::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) {
        return std::nullopt;
    }
    const std::uint8_t index = free_.top();
    free_.pop();
    return index;
}

void IndexPool::give_back(std::uint8_t index) {
    std::lock_guard lock(mutex_);
    free_.push(index);
}

// ---- Destination resolution ----

Result<SocketAddress, LinkError> resolve_destination(const std::string& destination, bool bind_is_v6) {
    std::string host;
    std::string port;
    const std::size_t colon = destination.rfind(':');
    if (colon == std::string::npos) {
        return err(LinkError::of(LinkError::Kind::ResolveFailed, "invalid socket address"));
    }
    host = destination.substr(0, colon);
    port = destination.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* results = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &results);
    if (rc != 0) {
        return err(LinkError::of(LinkError::Kind::ResolveFailed, gai_strerror(rc)));
    }
    std::optional<SocketAddress> first;
    std::optional<SocketAddress> first_v4;
    for (addrinfo* ai = results; ai != nullptr; ai = ai->ai_next) {
        auto address = SocketAddress::from_sockaddr(ai->ai_addr, ai->ai_addrlen);
        if (!address) {
            continue;
        }
        address = address->normal(); // the peer, in the form its datagrams arrive in
        if (!first)
            first = address;
        if (!first_v4 && !address->is_v6())
            first_v4 = address;
    }
    freeaddrinfo(results);
    if (!first) {
        return err(LinkError::of(LinkError::Kind::NothingResolved));
    }
    // An IPv4 socket cannot reach an IPv6 address: take the first IPv4 one.
    if (!bind_is_v6 && first_v4) {
        return *first_v4;
    }
    return *first;
}

// ---- LinkConnection ----

Result<std::unique_ptr<LinkConnection>, LinkError>
LinkConnection::create(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<ReceiveChannels> channels,
                       std::shared_ptr<LinkStats> stats, P2pSink p2p, bool forward_to_relay,
                       bool is_relay_link, std::int64_t keep_alive_period_ns) {
    std::unique_ptr<LinkConnection> connection(new LinkConnection());
    connection->channels_ = std::move(channels);
    connection->stats_ = std::move(stats);
    connection->p2p_ = std::move(p2p);
    connection->forward_to_relay_ = forward_to_relay && !is_relay_link;
    connection->is_relay_link_ = is_relay_link;
    if (auto installed = connection->install(std::move(tunnel), keep_alive_period_ns); !installed) {
        return err(installed.error());
    }
    return connection;
}

Result<Unit, LinkError> LinkConnection::install(std::shared_ptr<Tunnel> tunnel,
                                                std::int64_t keep_alive_period_ns) {
    auto receiver = Receiver::spawn(tunnel, channels_, stats_, p2p_, forward_to_relay_, is_relay_link_);
    if (!receiver) {
        return err(receiver.error());
    }
    auto keep_alive = std::make_unique<keep_alive::KeepAlive>(tunnel, tunnel->destination().is_learned(),
                                                              keep_alive_period_ns);
    // New ones run before the old ones stop: the path never lacks either.
    std::swap(keep_alive_, keep_alive);
    keep_alive.reset();
    tunnel_ = std::move(tunnel);
    std::swap(receiver_, *receiver);
    receiver->reset();
    return Unit{};
}

Result<std::unique_ptr<LinkConnection>, LinkError>
LinkConnection::for_p2p(const LinkConnection& main, const tunnel::X25519KeyPair& key_pair,
                        const SocketAddress& peer, const UdpSocket& negotiated_socket,
                        const std::optional<tunnel::KeyBytes>& peer_key, std::int64_t keep_alive_period_ns) {
    const int fd = negotiated_socket.duplicate();
    if (fd < 0) {
        return err(LinkError::io_errno(errno));
    }
    auto socket = std::make_shared<UdpSocket>(fd, negotiated_socket.is_ipv6());
    auto tunnel = Tunnel::with_socket(*main.tunnel_, peer, std::move(socket), key_pair, peer_key);
    if (!tunnel) {
        return err(tunnel.error());
    }
    return create(std::move(*tunnel), main.channels_, main.stats_, main.p2p_, main.forward_to_relay_,
                  main.is_relay_link_, keep_alive_period_ns);
}

// ---- Link ----

Result<std::unique_ptr<Link>, LinkError> Link::create(LinkConfig config,
                                                      std::shared_ptr<ReceiveChannels> channels,
                                                      std::shared_ptr<IndexPool> index_pool,
                                                      NegotiatorStarter negotiator_starter) {
    std::unique_ptr<Link> link(new Link());
    // The index first: with every index in use nothing else is built.
    const auto index = index_pool->take();
    if (!index) {
        return err(LinkError::of(LinkError::Kind::TooManyLinks));
    }
    link->index_ = *index;
    link->index_pool_ = index_pool;

    TunnelDestination destination = TunnelDestination::learn();
    if (config.destination) {
        auto resolved = resolve_destination(*config.destination, config.bind_address.is_v6());
        if (!resolved) {
            return err(resolved.error());
        }
        KAVO_TAG_LOG(0, kLinkTag, "Destination address resolved to: %s", resolved->to_string().c_str());
        destination = TunnelDestination::to(*resolved);
    }
    auto tunnel = Tunnel::create(config.bind_address, destination, config.encryption);
    if (!tunnel) {
        return err(tunnel.error());
    }

    std::string thread_error;
    link->stats_ = LinkStats::create(&thread_error);
    if (!link->stats_) {
        return err(LinkError::of(LinkError::Kind::ThreadSpawn, thread_error));
    }

    P2pContext& context = link->p2p_context_;
    context.bind_device = config.bind_device;
    context.bind_ip = config.bind_address.ip();
    context.outgoing = std::make_shared<BoundedQueue<std::vector<std::uint8_t>>>(kP2pQueueCapacity);
    context.incoming = std::make_shared<BoundedQueue<std::vector<std::uint8_t>>>(kP2pQueueCapacity);
    context.established =
        std::make_shared<BoundedQueue<std::unique_ptr<LinkConnection>>>(kEstablishedQueueCapacity);
    context.status = std::make_shared<SharedStatus>();
    context.key_pair = std::make_shared<tunnel::X25519KeyPair>(tunnel::X25519KeyPair::generate());

    link->p2p_enabled_ = config.p2p.has_value() && !config.is_relay_link;
    P2pSink sink;
    if (link->p2p_enabled_) {
        // Negotiation messages go to the session without waiting; a full queue drops them.
        sink = [incoming = context.incoming](std::span<const std::uint8_t> payload) {
            (void)incoming->try_push(std::vector<std::uint8_t>(payload.begin(), payload.end()));
        };
    }
    auto connection =
        LinkConnection::create(std::move(*tunnel), std::move(channels), link->stats_, std::move(sink),
                               config.send_to_relay, config.is_relay_link, config.keep_alive_period_ns);
    if (!connection) {
        return err(connection.error());
    }
    link->connection_ = std::make_shared<ConnectionSlot>();
    link->connection_->connection = std::move(*connection);
    link->p2p_connection_ = std::make_shared<ConnectionSlot>();

    link->negotiator_starter_ = std::move(negotiator_starter);
    if (link->p2p_enabled_) {
        link->p2p_settings_ = config.p2p;
        if (link->negotiator_starter_) {
            link->negotiator_ =
                link->negotiator_starter_(link->p2p_context_, *link->p2p_settings_, link->connection_);
        } else {
            KAVO_TAG_LOG(2, kLinkTag,
                         "Peer-to-peer negotiation is not available; the link uses its main connection");
        }
    }
    link->drop_outgoing_.store(config.drop_outgoing_packets);
    link->config_ = std::move(config);
    return link;
}

void Link::set_drop_outgoing_packets(bool drop) {
    config_.drop_outgoing_packets = drop;
    drop_outgoing_.store(drop, std::memory_order_relaxed);
}

Link::~Link() {
    // Also runs for a link whose creation failed half-way: every member may be empty.
    running_.store(false);
    if (p2p_context_.outgoing) {
        (void)p2p_context_.outgoing->try_pop();
    }
    if (p2p_context_.established) {
        (void)p2p_context_.established->try_pop();
    }
    {
        std::lock_guard lock(negotiator_mutex_);
        negotiator_.reset();
    }
    if (p2p_connection_) {
        std::unique_lock lock(p2p_connection_->mutex);
        p2p_connection_->connection.reset();
    }
    if (connection_) {
        std::unique_lock lock(connection_->mutex);
        connection_->connection.reset();
    }
    stats_.reset();
    if (index_pool_) {
        index_pool_->give_back(index_);
    }
}

Result<Unit, LinkError> Link::reconnect(const LinkConfig& config) {
    TunnelDestination destination = TunnelDestination::learn();
    if (config.destination) {
        auto resolved = resolve_destination(*config.destination, config.bind_address.is_v6());
        if (!resolved) {
            return err(resolved.error());
        }
        KAVO_TAG_LOG(0, kLinkTag, "Destination address resolved to: %s", resolved->to_string().c_str());
        destination = TunnelDestination::to(*resolved);
    }
    auto tunnel = Tunnel::create(config.bind_address, destination, config.encryption);
    if (!tunnel) {
        return err(tunnel.error());
    }
    std::unique_lock lock(connection_->mutex);
    return connection_->connection->install(std::move(*tunnel), config.keep_alive_period_ns);
}

void Link::send(std::span<const std::uint8_t> datagram, NetworkPacketType type) {
    send(DatagramList(&datagram, 1), type);
}

void Link::send(GatheredDatagrams datagrams, NetworkPacketType type) {
    if (datagrams.empty()) {
        return;
    }
    // Without peer-to-peer nothing is ever queued for the link: skip the polls.
    if (p2p_enabled_) {
        poll_p2p_queues();
    }

    if (drop_outgoing_.load(std::memory_order_relaxed) && type != NetworkPacketType::KeepAlive &&
        type != NetworkPacketType::P2P) {
        const std::int64_t now = clock::nanos_since_start();
        if (now - last_drop_keep_alive_.load(std::memory_order_relaxed) > kDropKeepAliveIntervalNs) {
            last_drop_keep_alive_.store(now, std::memory_order_relaxed);
            std::shared_lock lock(p2p_connection_->mutex);
            if (p2p_connection_->connection) {
                p2p_connection_->connection->send(
                    std::span<const std::uint8_t>(kKeepAliveDatagram, sizeof(kKeepAliveDatagram)));
            }
        }
        return;
    }
    send_raw(datagrams, type);
}

// One queued negotiation message goes out ahead of the datagrams, and a
// delivered P2P connection is put into service.
void Link::poll_p2p_queues() {
    if (auto message = p2p_context_.outgoing->try_pop()) {
        const std::span<const std::uint8_t> datagram(*message);
        send_raw(DatagramList(&datagram, 1), NetworkPacketType::P2P);
    }
    if (auto established = p2p_context_.established->try_pop()) {
        KAVO_TAG_LOG(1, kLinkTag, "P2P connection established");
        {
            std::unique_lock lock(p2p_connection_->mutex);
            p2p_connection_->connection = std::move(*established);
        }
        std::lock_guard lock(negotiator_mutex_);
        negotiator_.reset();
    }
}

void Link::send_main(GatheredDatagrams datagrams) {
    std::shared_lock lock(connection_->mutex);
    connection_->connection->send(datagrams);
}

void Link::send_raw(GatheredDatagrams datagrams, NetworkPacketType type) {
    stats_->on_send(static_cast<std::uint8_t>(type), datagrams.total_bytes(), datagrams.size());
    if (!p2p_enabled_) {
        send_main(datagrams);
        return;
    }
    std::unique_lock upgrade(p2p_upgrade_mutex_);
    std::shared_lock slot(p2p_connection_->mutex);
    LinkConnection* p2p = p2p_connection_->connection.get();
    if (p2p == nullptr) {
        slot.unlock();
        upgrade.unlock();
        send_main(datagrams);
        return;
    }
    std::int64_t main_last;
    {
        std::shared_lock main_lock(connection_->mutex);
        main_last = connection_->connection->last_receive_time();
    }
    const std::int64_t p2p_last = p2p->last_receive_time();
    const std::int64_t now = clock::nanos_since_start();
    if (p2p_path_alive(main_last, p2p_last, now)) {
        p2p->send(datagrams);
        return;
    }
    // Only upgraders give a connection up and we are the one, so the slot can
    // only have changed through an installation, which is then kept.
    slot.unlock();
    std::unique_ptr<LinkConnection> lost;
    {
        std::unique_lock write(p2p_connection_->mutex);
        if (p2p_connection_->connection.get() == p2p) {
            lost = std::move(p2p_connection_->connection);
        }
    }
    upgrade.unlock();
    if (lost) {
        lost.reset();
        KAVO_TAG_LOG(1, kLinkTag, "Lost P2P connection. Trying to establish connection again...");
        {
            std::unique_lock status_lock(p2p_context_.status->mutex);
            p2p_context_.status->status = LinkStatus{};
        }
        restart_negotiator();
    }
    send_main(datagrams);
}

void Link::restart_negotiator() {
    if (!p2p_settings_) {
        dump_core_and_abort("Assertion failed: net/link/link.cpp: peer-to-peer settings missing on restart");
    }
    std::lock_guard lock(negotiator_mutex_);
    negotiator_.reset();
    if (negotiator_starter_) {
        negotiator_ = negotiator_starter_(p2p_context_, *p2p_settings_, connection_);
    }
}

LinkStatus Link::status() const {
    std::shared_lock lock(p2p_context_.status->mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        LinkStatus unavailable;
        unavailable.kind = LinkStatus::Unavailable;
        return unavailable;
    }
    return p2p_context_.status->status;
}

std::optional<std::int64_t> Link::time_since_handshake() const {
    std::optional<std::int64_t> result;
    {
        std::shared_lock lock(connection_->mutex);
        result = connection_->connection->tunnel()->time_since_handshake();
    }
    std::shared_lock lock(p2p_connection_->mutex);
    if (p2p_connection_->connection) {
        const auto p2p = p2p_connection_->connection->tunnel()->time_since_handshake();
        if (p2p && (!result || *p2p < *result)) {
            result = p2p;
        }
    }
    return result;
}

std::optional<SocketAddress> Link::local_address() const {
    std::shared_lock lock(connection_->mutex);
    return connection_->connection->tunnel()->socket()->local_address();
}

std::optional<std::uint64_t> Link::socket_drops() const {
    std::shared_lock lock(connection_->mutex);
    return link::socket_drops(connection_->connection->tunnel()->socket()->fd());
}

std::string Link::answer_sources_text() const {
    std::shared_lock lock(connection_->mutex);
    const auto& sources = connection_->connection->tunnel()->socket()->answer_sources();
    return sources ? sources->text() : std::string();
}

std::vector<SocketAddress> Link::learned_destinations() const {
    std::shared_lock lock(connection_->mutex);
    const auto& destination = connection_->connection->tunnel()->destination();
    return destination.learned ? destination.learned->snapshot() : std::vector<SocketAddress>{};
}

bool Link::has_p2p_connection() const {
    std::shared_lock lock(p2p_connection_->mutex);
    return p2p_connection_->connection != nullptr;
}

// ---- LLTP packets ----

namespace {
// The pieces of one payload's datagrams, kept per sending thread so that a
// frame allocates nothing once they have grown. A datagram is its header, its
// chunk of the payload's bytes (read in place, never copied here), zeros that
// fill a short last chunk, and its type byte. The headers and type bytes lie
// in `heads`, each type byte just before the next datagram's header, so that
// within a GSO message a type byte and the next header go as one piece.
struct PayloadScratch {
    std::vector<std::uint8_t> heads;
    std::vector<std::span<const std::uint8_t>> pieces;
    std::vector<std::uint32_t> ends; // of each datagram's pieces
};
thread_local PayloadScratch payload_scratch;
constexpr std::size_t kPayloadBatchBytes = 1 << 20;
// What fills a short last chunk up to the packet size.
constexpr std::uint8_t kZeroFill[kMaxSendableDatagramSize] = {};
} // namespace

void Link::send_payload(const LltpPayload& payload) {
    if (!payload.data || payload.data->size() < 2) {
        return;
    }
    const std::size_t len = payload.data->size();
    const std::uint64_t dpp = payload.data_per_packet;
    if (dpp == 0) {
        dump_core_and_abort("Assertion failed: net/link/link.cpp: data_per_packet > 0");
    }
    if (payload.fec && len % dpp != 0) {
        dump_core_and_abort(
            "Assertion failed: net/link/link.cpp: data length % data_per_packet == 0 with fec");
    }
    const std::uint64_t last = (len - 1) / dpp;
    if (last > kLltpMaxPacketCount - 1) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(last) + 1;
    const std::size_t header = payload.fec ? kLltpLongHeaderSize : kLltpShortHeaderSize;
    const std::size_t chunk = count == 1 ? len : static_cast<std::size_t>(dpp);
    // Header, chunk and the trailing type byte.
    const std::size_t datagram_size = header + chunk + 1;
    const std::size_t last_chunk = len - static_cast<std::size_t>(last * dpp);

    // The positions to send: the run that the range selects, then (at least
    // two packets per link) a tail of the frame.
    const float count_f = static_cast<float>(count);
    std::size_t first = 0;
    std::size_t sent = 0;
    std::size_t below_start = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const float x = static_cast<float>(j) / count_f;
        if (x < payload.range_start) {
            ++below_start;
        }
        if (payload.range_start <= x && x < payload.range_end) {
            if (sent == 0) {
                first = j;
            }
            ++sent;
        }
    }
    std::size_t tail_from = count;
    if (count >= 2 && sent < 2) {
        const std::size_t next = sent > 0 ? first + sent : below_start;
        tail_from = std::min<std::size_t>(next, static_cast<std::size_t>(last) + sent - 1);
    }
    const std::size_t tail = tail_from < count ? count - tail_from : 0;
    const std::size_t total = sent + tail;
    if (total == 0) {
        return;
    }

    // Sent in batches of at most about 1 MiB, so that a large frame neither
    // waits for all its packets nor keeps a frame-sized list.
    const std::size_t per_batch = std::max<std::size_t>(1, kPayloadBatchBytes / datagram_size);
    const std::size_t head = header + 1;
    PayloadScratch& scratch = payload_scratch;
    if (scratch.heads.size() < std::min(total, per_batch) * head) {
        scratch.heads.resize(std::min(total, per_batch) * head);
    }
    scratch.pieces.clear();
    scratch.ends.clear();
    auto flush = [&] {
        send(GatheredDatagrams(scratch.pieces, scratch.ends), NetworkPacketType::Lltp);
        scratch.pieces.clear();
        scratch.ends.clear();
    };
    auto add = [&](std::size_t position) {
        std::uint8_t* const at = scratch.heads.data() + scratch.ends.size() * head;
        const std::span<const std::uint8_t> data = write_lltp_head(payload, at, position, count, chunk, last_chunk);
        scratch.pieces.emplace_back(at, header);
        scratch.pieces.push_back(data);
        for (std::size_t zeros = chunk - data.size(); zeros > 0;) {
            const std::size_t part = std::min(zeros, sizeof(kZeroFill));
            scratch.pieces.emplace_back(kZeroFill, part);
            zeros -= part;
        }
        scratch.pieces.emplace_back(at + header, 1);
        scratch.ends.push_back(static_cast<std::uint32_t>(scratch.pieces.size()));
        if (scratch.ends.size() == per_batch) {
            flush();
        }
    };
    for (std::size_t j = first; j < first + sent; ++j) {
        add(j);
    }
    for (std::size_t j = tail_from; j < count; ++j) {
        add(j);
    }
    if (!scratch.ends.empty()) {
        flush();
    }
    // A learned link notes whom the frame went to: a sender's feedback
    // answers the stream only where it names a frame that went to it.
    if (!drop_outgoing_.load(std::memory_order_relaxed)) {
        std::shared_lock lock(connection_->mutex);
        const TunnelDestination& destination = connection_->connection->tunnel()->destination();
        if (destination.learned) {
            destination.learned->note_frame_sent(payload.frame_no);
        }
    }
}

std::span<const std::uint8_t> Link::write_lltp_head(const LltpPayload& payload, std::uint8_t* head,
                                                    std::size_t position, std::size_t count, std::size_t chunk_size,
                                                    std::size_t last_chunk) const {
    const std::size_t index = config_.reverse ? count - 1 - position : position;
    LltpPacketHeader header;
    header.magic = payload.fec ? kLltpMagicLong : kLltpMagicShort;
    header.link_index = index_;
    header.frame_no = payload.frame_no;
    header.buffer_count = static_cast<std::uint16_t>(count);
    header.buffer_index = static_cast<std::uint16_t>(index);
    if (payload.fec) {
        header.transfer_length = payload.fec->transfer_length;
        header.symbol_size = payload.fec->symbol_size;
    }
    const std::size_t header_size = write_lltp_header(header, head);
    head[header_size] = static_cast<std::uint8_t>(NetworkPacketType::Lltp);
    const std::vector<std::uint8_t>& data = *payload.data;
    if (count == 1) {
        return data;
    }
    const std::size_t length = index == count - 1 ? last_chunk : chunk_size;
    return std::span<const std::uint8_t>(data).subspan(index * chunk_size, length);
}

} // namespace net::link
