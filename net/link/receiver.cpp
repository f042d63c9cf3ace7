#include "net/link/receiver.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/link/clock.h"
#include "net/link/thread_names.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"

namespace net::link {

namespace {
constexpr const char* kReceiverTag = "net::link::receiver";
}

PacketDispatcher::PacketDispatcher(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<ReceiveChannels> channels,
                                   std::shared_ptr<LinkStats> stats, P2pSink p2p, bool forward_to_relay,
                                   bool ignore_received,
                                   std::shared_ptr<std::atomic<std::int64_t>> last_receive)
    : tunnel_(std::move(tunnel)), channels_(std::move(channels)), stats_(std::move(stats)),
      p2p_(std::move(p2p)), forward_to_relay_(forward_to_relay), ignore_received_(ignore_received),
      last_receive_(std::move(last_receive)) {}

void PacketDispatcher::stage(std::span<const std::uint8_t> bytes, const SocketAddress& source,
                             std::int64_t now_ns, ReceiveBuffer* buffer, const LocalEnd* local) {
    if (bytes.size() < kMinDatagramSize) {
        stats_->on_drop(DropReason::TooShort);
        return;
    }
    // A plain tunnel hands datagrams on as they are and only refreshes the
    // learned source once per batch time: the rest of a train from the same
    // source at the same time needs no call (nor a copy of its source).
    std::optional<Tunnel::Received> received;
    const SocketAddress* from = &source;
    std::span<const std::uint8_t> packet = bytes;
    const bool refreshed = !tunnel_->is_encrypted() && refreshed_ns_ == now_ns && refreshed_source_ == source;
    if (!refreshed) {
        settled_peer_ = false;
        received = tunnel_->receive(bytes, source, local);
        if (!received) {
            return; // consumed by the tunnel (handshake) or rejected by it
        }
        from = &received->source;
        packet = received->packet;
        if (!tunnel_->is_encrypted()) {
            refreshed_source_ = source;
            refreshed_ns_ = now_ns;
        }
    }
    if (packet.size() < kMinDatagramSize) {
        stats_->on_drop(DropReason::TooShort);
        return;
    }
    const std::uint8_t type = packet.back();
    const std::span<const std::uint8_t> payload = packet.first(packet.size() - 1);
    const bool lltp = type == static_cast<std::uint8_t>(NetworkPacketType::Lltp);
    if (ignore_received_) {
        // A relay link only sends: to the peer its rule admits, never to
        // whoever else sent it something.
        if (from_peer(*from, now_ns, type, payload)) {
            tunnel_->learn(*from, learned_table_);
            answer_from(source, local);
        }
        return;
    }
    if (forward_to_relay_) {
        if (auto error = channels_->relay.try_push(std::vector<std::uint8_t>(packet.begin(), packet.end()))) {
            // Every datagram of a flood meets a full relay queue: a line a second.
            static Kavo::LogRateLimit relay_full_log;
            if (std::uint64_t held = 0; relay_full_log.allow(&held)) {
                KAVO_TAG_LOG(4, kReceiverTag, "%s%s", queue_error_text(*error),
                             Kavo::log_suppressed_note(held).c_str());
            }
        }
    }
    bool peer = true;
    // Feedback is judged by what it names, each datagram (it comes alone).
    if (refreshed && settled_peer_ && type != static_cast<std::uint8_t>(NetworkPacketType::Feedback)) {
        if (lltp) {
            peer_streamed_ = true; // as from_peer notes it
        }
    } else {
        peer = from_peer(*from, now_ns, type, payload);
        // The rest of a train from the peer (its source refreshed at this
        // batch time) is the peer's too, and changes nothing once the peer
        // is noted heard at this time: judged once a train.
        settled_peer_ = peer && !tunnel_->is_encrypted() && refreshed_ns_ == now_ns &&
                        (tunnel_->destination().fixed || (peer_ && *peer_ == *from)) && refreshed_source_ == source;
        if (peer) {
            // Only what the peer rule admits is answered: a learned link
            // sends to its peer and to no other sender, from the address
            // the peer sent to.
            tunnel_->learn(*from, learned_table_);
            answer_from(source, local);
        }
    }
    if (!peer) {
        // The one rule for every packet type: on a link with an established
        // peer, what another address sends (the stream, audio, com channel
        // messages, feedback, statistics, configurator input, negotiation)
        // is dropped here, before it acts on the station, costs a copy or
        // counts as the link's traffic (its receive time included).
        drop_foreign(type, *from, now_ns);
        return;
    }
    if (peer_ && type == static_cast<std::uint8_t>(NetworkPacketType::Lltp) && !tunnel_->is_encrypted() &&
        !tunnel_->destination().fixed) {
        note_peer_frame(*from, payload, now_ns);
    }
    last_receive_->store(now_ns, std::memory_order_relaxed);
    stats_->on_datagram_received(now_ns);

    const int row = queued_type_row(type);
    if (row >= 0) {
        // Counted before it is offered (flush adds a batch's counts before
        // it offers the batch), so that the statistics never lag what a
        // reader has already taken. Extended records go one by one.
        if (stats_->extended_enabled()) {
            stats_->on_receive(type, payload);
        } else {
            Counted& counted = counted_[static_cast<std::size_t>(row)];
            ++counted.datagrams;
            counted.bytes += payload.size() + 1;
        }
        staged_[static_cast<std::size_t>(row)].emplace_back(
            ReceivedPacket{*from, hand_on(payload, received ? &received->storage : nullptr, packet, buffer, row == 0),
                           0, peer,
                           tunnel_->is_encrypted()});
        any_staged_ = true;
        return;
    }
    if (type == static_cast<std::uint8_t>(NetworkPacketType::KeepAlive)) {
        return;
    }
    if (type == static_cast<std::uint8_t>(NetworkPacketType::P2P)) {
        if (p2p_) {
            p2p_(payload);
        }
        return;
    }
    drop_unknown_type();
}

void PacketDispatcher::stage_train(const ReceivedTrain& train, std::int64_t now_ns) {
    const SocketAddress& source = *train.source;
    stage(train.datagram(0), source, now_ns, train.buffer, train.local);
    const std::size_t count = train.datagrams();
    if (count == 1) {
        return;
    }
    // What stage() does for the rest of a train of the stream from the
    // settled peer at this batch time (a plain link's source refreshed at
    // it, no relay copy, no extended records) is all that is left here; any
    // other datagram of the train goes through stage() itself, which may
    // unsettle the peer for those after it.
    const bool plain = !tunnel_->is_encrypted() && !ignore_received_ && !forward_to_relay_ &&
                       !stats_->extended_enabled() && refreshed_ns_ == now_ns && refreshed_source_ == source;
    const bool note_frames = !tunnel_->destination().fixed;
    // Whether the last frame noted as offered is this source's (only stage()
    // and note_peer_frame change that).
    bool noted = offered_source_ && *offered_source_ == source;
    for (std::size_t i = 1; i < count; ++i) {
        const std::span<const std::uint8_t> datagram = train.datagram(i);
        if (plain && settled_peer_ && datagram.size() >= kMinDatagramSize &&
            datagram.back() == static_cast<std::uint8_t>(NetworkPacketType::Lltp)) {
            stage_settled_stream(datagram, source, now_ns, train.buffer, note_frames, &noted);
        } else {
            stage(datagram, source, now_ns, train.buffer, train.local);
            noted = offered_source_ && *offered_source_ == source;
        }
    }
}

void PacketDispatcher::stage_settled_stream(std::span<const std::uint8_t> packet, const SocketAddress& source,
                                            std::int64_t now_ns, ReceiveBuffer* buffer, bool note_frames,
                                            bool* noted) {
    static_assert(queued_type_row(static_cast<std::uint8_t>(NetworkPacketType::Lltp)) == 0);
    const std::span<const std::uint8_t> payload = packet.first(packet.size() - 1);
    peer_streamed_ = true;
    // A settled learned peer is peer_ itself: its frame is noted once a
    // frame, as stage() notes it (note_peer_frame, which makes `source` the
    // noted one).
    if (note_frames && payload.size() >= 4) {
        const std::uint16_t frame = static_cast<std::uint16_t>((payload[2] << 8) | payload[3]);
        if (!*noted || frame != offered_frame_) {
            note_peer_frame(source, payload, now_ns);
            *noted = true;
        }
    }
    // The receive times were set to this batch's time with the datagram that
    // settled the peer.
    Counted& counted = counted_[0];
    ++counted.datagrams;
    counted.bytes += packet.size();
    staged_[0].emplace_back(ReceivedPacket{source, hand_on(payload, nullptr, packet, buffer, true), 0, true, false});
    any_staged_ = true;
}

void PacketDispatcher::answer_from(const SocketAddress& source, const LocalEnd* local) const {
    // An encrypted link's tunnel notes what authenticates, itself.
    if (local == nullptr || tunnel_->is_encrypted()) {
        return;
    }
    if (AnswerSources* sources = tunnel_->socket()->answer_sources().get()) {
        sources->note(source, *local);
    }
}

void PacketDispatcher::drop_unknown_type() {
    stats_->on_drop(DropReason::UnknownType);
    static Kavo::LogRateLimit unknown_type_log; // any sender can repeat it at will
    if (std::uint64_t held = 0; unknown_type_log.allow(&held)) {
        KAVO_TAG_LOG(1, kReceiverTag, "No matching NetworkPacketType for value%s",
                     Kavo::log_suppressed_note(held).c_str());
    }
}

void PacketDispatcher::drop_foreign(std::uint8_t type, const SocketAddress& sender, std::int64_t now_ns) {
    if (!packet_type_from_byte(type)) {
        drop_unknown_type();
        return;
    }
    const std::uint64_t count = stats_->on_foreign(type);
    const TunnelDestination& destination = tunnel_->destination();
    if (type == static_cast<std::uint8_t>(NetworkPacketType::Lltp) && !destination.fixed) {
        return; // from_peer named the sender it refused
    }
    // Any sender can repeat it at will: each type's line at most once a second.
    if (std::uint64_t held = 0; peer_log_->foreign[type].allow(now_ns, &held)) {
        const std::optional<SocketAddress>& peer = destination.fixed ? destination.fixed : peer_;
        const std::string why =
            unproven_feedback_
                ? std::string("it names no frame this link sent there, and the link's peer is ") +
                      (peer ? peer->to_string() : "none yet")
                : "the link's peer is " + (peer ? peer->to_string() : std::string("another address"));
        KAVO_TAG_LOG(3, kReceiverTag, "Dropped a datagram of type %s from %s: %s (%llu from other senders so far)%s",
                     packet_type_name(type), sender.to_string().c_str(), why.c_str(),
                     static_cast<unsigned long long>(count), Kavo::log_suppressed_note(held).c_str());
    }
}

ReceivedBytes PacketDispatcher::hand_on(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>* storage,
                                        std::span<const std::uint8_t> packet, ReceiveBuffer* buffer, bool stream) {
    // The stream's packets are the traffic: a view into the receive buffer,
    // no copy. The other types are rare and may sit in a queue nobody drains;
    // they own their bytes, so that they never hold the stream's buffers.
    if (stream && buffer != nullptr && buffer->holds(payload)) {
        return ReceivedBytes::view(*buffer, payload);
    }
    if (storage != nullptr && !storage->empty() && packet.data() == storage->data() &&
        payload.size() < storage->size()) {
        // Decrypted into bytes of its own: taken over without the type byte.
        storage->resize(payload.size());
        return ReceivedBytes(std::move(*storage));
    }
    return ReceivedBytes(std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

PacketDispatcher::Claim PacketDispatcher::claim_of(const SocketAddress& source, std::uint8_t type,
                                                  std::span<const std::uint8_t> payload) const {
    const std::shared_ptr<LearnedDestinations>& learned = tunnel_->destination().learned;
    if (type == static_cast<std::uint8_t>(NetworkPacketType::Lltp)) {
        // A link that sends the stream (a responder streamer's) receives
        // none: LLTP there only talks.
        return learned && learned->streams() ? Claim::Talks : Claim::Delivers;
    }
    if (type != static_cast<std::uint8_t>(NetworkPacketType::Feedback)) {
        return Claim::Talks;
    }
    // Feedback answers the stream only where it names a frame this link
    // sent to that sender, or (the peer silent: a NAT that moved the
    // peer's port) to the link's peer. Any sender can write feedback; only
    // one the stream reached knows a frame it carried.
    const std::optional<std::uint16_t> frame = feedback_frame_no(payload);
    if (!frame || !learned) {
        return Claim::Nothing;
    }
    if (learned->frame_sent_to(source, *frame) || (peer_ && learned->frame_sent_to(*peer_, *frame))) {
        return Claim::Delivers;
    }
    return Claim::Nothing;
}

void PacketDispatcher::note_claim(bool lltp, Claim claim) {
    if (lltp) {
        peer_streamed_ = true;
    } else {
        peer_answered_ = claim == Claim::Delivers;
    }
}

bool PacketDispatcher::peer_delivered() const {
    // The stream's frames from a peer deliver only to a link that receives
    // the stream: one that sends it (a responder streamer's) is answered by
    // feedback, and a sender of LLTP there holds nothing by it.
    if (peer_answered_) {
        return true;
    }
    const std::shared_ptr<LearnedDestinations>& learned = tunnel_->destination().learned;
    return peer_streamed_ && !(learned && learned->streams());
}

bool PacketDispatcher::from_peer(const SocketAddress& source, std::int64_t now_ns, std::uint8_t type,
                                 std::span<const std::uint8_t> payload) {
    if (tunnel_->is_encrypted()) {
        return true; // the tunnel admits its peers' keys only
    }
    const TunnelDestination& destination = tunnel_->destination();
    if (destination.fixed) {
        return source == *destination.fixed;
    }
    // A receiver link takes the first address it hears as its peer and keeps
    // it while it talks; another address takes over after a silence (a
    // restarted or moved sender), and a sender of sound LLTP by the rule of
    // the stream's senders (StreamSenders::contest): the peer is the sender
    // whose frames give pictures. What a datagram claims (claim_of): the
    // stream (LLTP) and feedback naming a frame the link sent there deliver,
    // feedback naming none claims nothing, anything else only talks.
    unproven_feedback_ = false;
    const bool lltp = type == static_cast<std::uint8_t>(NetworkPacketType::Lltp);
    if (peer_ && *peer_ == source) {
        peer_last_ns_ = now_ns;
        if (lltp) {
            peer_streamed_ = true;
        } else if (!peer_answered_ && type == static_cast<std::uint8_t>(NetworkPacketType::Feedback) &&
                   claim_of(source, type, payload) == Claim::Delivers) {
            peer_answered_ = true;
        }
        return true;
    }
    const Claim claim = claim_of(source, type, payload);
    if (claim == Claim::Nothing) {
        // Feedback on no frame of this link's proves nothing: it never takes
        // the link, not even one without a peer, so the stream never goes
        // to whoever writes feedback first.
        unproven_feedback_ = true;
        return false;
    }
    if (!peer_) {
        // The first sender heard: on a responder link an initiator's own
        // first datagrams, which the link answers with the stream.
        take_link(source, now_ns, "");
        note_claim(lltp, claim);
        return true;
    }
    // The peer silent: a sender that delivers takes over at once (a moved
    // sender's stream, or its feedback on frames sent to the peer's old
    // address); one that only talks once the peer has been silent for
    // kPeerSilenceNs and a further kPeerAnswerWaitNs, so that the station
    // that answers the stream, not whoever speaks first, takes it.
    const std::int64_t silent_ns = now_ns - peer_last_ns_;
    if (silent_ns > kPeerSilenceNs &&
        (claim == Claim::Delivers || silent_ns > kPeerSilenceNs + kPeerAnswerWaitNs)) {
        take_link(source, now_ns, "fell silent");
        note_claim(lltp, claim);
        return true;
    }
    // A peer that has neither sent the stream nor answered it since it took
    // the link (a responder link sends the stream to its peer, whose
    // feedback answers it) only talks: it keeps the link no longer than
    // kPeerUndeliveredNs, so that a sender who spoke first never shuts out
    // the station the stream is for. One that delivered keeps it while it
    // talks, as before (a stream paused with its link kept alive).
    if (!peer_delivered() && now_ns - peer_since_ns_ > kPeerUndeliveredNs) {
        take_link(source, now_ns, "neither sent the stream nor answered it");
        note_claim(lltp, claim);
        return true;
    }
    if (claim == Claim::Delivers && lltp && lltp_header_is_sound(payload)) {
        if (contest_peer(source, payload, now_ns)) {
            peer_streamed_ = true;
            return true;
        }
        return false;
    }
    // Other types than the stream's are named where they are dropped.
    if (lltp && claim == Claim::Talks) {
        log_refused(source, now_ns,
                    "this link sends the stream to its peer " + peer_->to_string() +
                        " and receives none: LLTP from another sender takes nothing");
    } else if (lltp) {
        log_refused(source, now_ns,
                    "the link's peer " + peer_->to_string() +
                        " talks, and only a sender of the stream's frames takes the link from a peer that talks");
    }
    return false;
}

void PacketDispatcher::note_peer_frame(const SocketAddress& source, std::span<const std::uint8_t> lltp,
                                       std::int64_t now_ns) {
    if (lltp.size() < 4) {
        return;
    }
    const std::uint16_t frame = static_cast<std::uint16_t>((lltp[2] << 8) | lltp[3]);
    if (offered_source_ == source && offered_frame_ == frame) {
        return; // the rest of a frame already noted
    }
    offered_source_ = source;
    offered_frame_ = frame;
    if (lltp_header_is_sound(lltp)) {
        channels_->stream_senders.note_offered(source, frame, now_ns);
    }
}

bool PacketDispatcher::contest_peer(const SocketAddress& source, std::span<const std::uint8_t> lltp,
                                    std::int64_t now_ns) {
    StreamSenders& senders = channels_->stream_senders;
    const std::optional<LltpPacketHeader> header = read_lltp_header(lltp);
    if (!header) {
        return false; // sound (checked by the caller), so never here
    }
    offered_source_ = source;
    offered_frame_ = header->frame_no;
    // Every packet of a competitor counts towards its frame's wholeness; the
    // rule is asked at a frame's first packet and at the packet that makes
    // it whole. The rest of a refused frame is refused (and was named) with
    // its first packet.
    const StreamSenders::Packet packet =
        senders.note_packet(source, header->frame_no, lltp_packets_needed(*header), now_ns);
    if (packet.beyond_table) {
        char why[256];
        std::snprintf(why, sizeof(why),
                      "the link's peer %s holds it, and the %zu senders of the stream's frames that delivered most "
                      "are judged alone; the others are counted together (%d frames in the last 2 s)",
                      peer_->to_string().c_str(), StreamSenders::kCapacity, senders.beyond_table_frames(now_ns));
        log_refused(source, now_ns, why);
        return false;
    }
    if (packet.whole) {
        competitor_whole_ns_ = now_ns;
    }
    if (!packet.new_frame && !packet.whole) {
        return false;
    }
    const StreamSenders::Contest c = senders.contest(*peer_, peer_since_ns_, source, now_ns);
    if (c.verdict == StreamSenders::Verdict::GivesWay) {
        char why[256];
        std::snprintf(why, sizeof(why),
                      "delivers the stream less: %d pictures (with frames in decoding) in its last 2 s against "
                      "%d that %d whole frames of %s promise; frames of the new peer refused before: %d",
                      c.peer_score, c.competitor_promise, c.competitor_frames, source.to_string().c_str(),
                      c.competitor_refused);
        take_link(source, now_ns, why);
        return true;
    }
    if (packet.new_frame) {
        senders.note_refused_frame(source);
    }
    char why[256];
    if (c.verdict == StreamSenders::Verdict::PeerStarting) {
        std::snprintf(why, sizeof(why),
                      "the link's peer %s has just begun its stream, and a new peer's first frames are judged "
                      "before another sender's",
                      peer_->to_string().c_str());
    } else {
        std::snprintf(why, sizeof(why),
                      "the link keeps the peer that delivers the stream, and %s gave %d pictures (with frames in "
                      "decoding) in its last 2 s against %d that this sender's %d whole frames promise",
                      peer_->to_string().c_str(), c.peer_score, c.competitor_promise, c.competitor_frames);
    }
    log_refused(source, now_ns, why);
    return false;
}

void PacketDispatcher::take_link(const SocketAddress& source, std::int64_t now_ns, const std::string& why) {
    if (!peer_) {
        KAVO_TAG_LOG(2, kReceiverTag, "Link peer is now %s", source.to_string().c_str());
    } else if (std::uint64_t held = 0; peer_log_->change.allow(now_ns, &held)) {
        KAVO_TAG_LOG(3, kReceiverTag, "Link peer is now %s in place of %s, which %s%s", source.to_string().c_str(),
                     peer_->to_string().c_str(), why.c_str(), Kavo::log_suppressed_note(held).c_str());
    }
    // The old peer gets no more of the link's traffic; the new one is learned
    // with the datagram that made it the peer.
    tunnel_->forget_learned(learned_table_);
    peer_ = source;
    peer_last_ns_ = now_ns;
    peer_since_ns_ = now_ns;
    peer_streamed_ = false;
    peer_answered_ = false;
    channels_->stream_senders.note_took_link(source);
}

void PacketDispatcher::log_refused(const SocketAddress& source, std::int64_t now_ns, const std::string& why) {
    if (std::uint64_t held = 0; peer_log_->refused.allow(now_ns, &held)) {
        KAVO_TAG_LOG(3, kReceiverTag, "Sender %s refused: %s%s", source.to_string().c_str(), why.c_str(),
                     Kavo::log_suppressed_note(held).c_str());
    }
}

std::optional<SocketAddress> PacketDispatcher::lltp_source(std::int64_t now_ns) const {
    if (tunnel_->is_encrypted() || forward_to_relay_) {
        return std::nullopt;
    }
    const TunnelDestination& destination = tunnel_->destination();
    if (destination.fixed) {
        return destination.fixed;
    }
    if (peer_ && now_ns - competitor_whole_ns_ > StreamSenders::kWindowNs &&
        channels_->stream_senders.holds_firmly(*peer_, now_ns)) {
        return peer_;
    }
    return std::nullopt;
}

std::optional<std::int64_t> PacketDispatcher::peer_gives_way_at(std::int64_t now_ns) const {
    if (tunnel_->is_encrypted() || tunnel_->destination().fixed || !peer_) {
        return std::nullopt;
    }
    return channels_->stream_senders.firm_until(*peer_, now_ns);
}

void PacketDispatcher::flush() {
    if (!any_staged_) {
        return;
    }
    any_staged_ = false;
    for (int row = 0; row < kQueuedTypeCount; ++row) {
        Counted& counted = counted_[static_cast<std::size_t>(row)];
        if (counted.datagrams != 0) {
            stats_->on_received(row, counted.datagrams, counted.bytes);
            counted = Counted{};
        }
        auto& staged = staged_[static_cast<std::size_t>(row)];
        if (staged.empty()) {
            continue;
        }
        std::optional<QueueError> error;
        channels_->queues[static_cast<std::size_t>(row)]->try_push_batch(staged, &error);
        // A sender can fill a queue nobody drains at will: one line a second
        // per queue, with the count of those held back.
        static Kavo::LogRateLimit full_log[kQueuedTypeCount];
        for (std::size_t i = 0; i < staged.size(); ++i) {
            stats_->on_drop(DropReason::QueueFull);
            if (std::uint64_t held = 0; full_log[row].allow(&held)) {
                KAVO_TAG_LOG(0, kReceiverTag, "Failed to send to %s receive channel: %s%s",
                             packet_type_name(static_cast<std::uint8_t>(kQueuedTypes[row])),
                             queue_error_text(error.value_or(QueueError::Full)),
                             Kavo::log_suppressed_note(held).c_str());
            }
        }
        staged.clear();
    }
}

SocketReceiver::SocketReceiver(int fd, int waker, PacketDispatcher dispatcher, std::size_t pool_buffers)
    : fd_(fd), waker_(waker), dispatcher_(std::move(dispatcher)), batch_(pool_buffers) {}

std::size_t SocketReceiver::take_waiting(bool wait_for_turn) {
    std::unique_lock<std::mutex> lock(turn_, std::defer_lock);
    if (wait_for_turn) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return 0; // the receive thread is taking them
    }
    std::size_t taken = 0;
    for (int i = 0; i < kReaderBatches; ++i) {
        const std::int64_t now = clock::nanos_since_start();
        reader_lease_end_.store(now + kReaderLeaseNs, std::memory_order_release);
        const int n = receive_batch(now);
        if (n < 0) {
            break; // left to the receive thread, which reports it
        }
        taken += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < BatchReceiver::kBatch) {
            if (follow_peer(now)) {
                // The receive thread's poll waits for the moment the new
                // filter's peer may give way: it learns of the change.
                wake_receive_thread();
            }
            return taken;
        }
    }
    // More waits than a reader takes, or the socket failed: the receive
    // thread takes over at once (a reader standing by may have been woken in
    // its place), whatever lease the readers held.
    reader_lease_end_.store(kNoLease, std::memory_order_release);
    wake_receive_thread();
    return taken;
}

void SocketReceiver::wake_receive_thread() const {
    if (waker_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(waker_, &one, sizeof(one));
    }
}

int SocketReceiver::receive_batch(std::int64_t now_ns) {
    const int n = batch_.receive(
        fd_,
        [&](const ReceivedTrain& train) {
            if (train.buffer == nullptr) {
                dispatcher_.note_buffer_shortfall(train.datagrams());
            }
            dispatcher_.stage_train(train, now_ns);
        },
        [&](std::size_t length) {
            dispatcher_.note_oversized();
            if (std::uint64_t held = 0; oversized_log_.allow(&held)) {
                KAVO_TAG_LOG(4, kReceiverTag, "Socket error: datagram of %zu bytes exceeds the receive buffer%s",
                             length, Kavo::log_suppressed_note(held).c_str());
            }
        });
    dispatcher_.flush();
    return n;
}

bool SocketReceiver::follow_peer(std::int64_t now_ns) {
    std::optional<SocketAddress> wanted = dispatcher_.lltp_source(now_ns);
    if (filter_refused_ || wanted == filtered_) {
        return false;
    }
    if (!set_lltp_source_filter(fd_, wanted)) {
        KAVO_TAG_LOG(2, kReceiverTag, "The kernel refused the link's source filter (%s); checked here alone",
                     std::strerror(errno));
        filter_refused_ = true;
        (void)set_lltp_source_filter(fd_, std::nullopt);
        filtered_.reset();
        return true;
    }
    filtered_ = std::move(wanted);
    return true;
}

std::optional<std::int64_t> SocketReceiver::filter_gives_way_at(std::int64_t now_ns) const {
    return filtered_ ? dispatcher_.peer_gives_way_at(now_ns) : std::nullopt;
}

Result<std::unique_ptr<Receiver>, LinkError> Receiver::spawn(std::shared_ptr<Tunnel> tunnel,
                                                             std::shared_ptr<ReceiveChannels> channels,
                                                             std::shared_ptr<LinkStats> stats, P2pSink p2p,
                                                             bool forward_to_relay, bool is_relay_link) {
    std::unique_ptr<Receiver> receiver(new Receiver());
    receiver->last_receive_ = std::make_shared<std::atomic<std::int64_t>>(clock::nanos_since_start());

    // The destructor releases whatever was made when a step fails.
    receiver->socket_fd_ = tunnel->socket()->duplicate();
    if (receiver->socket_fd_ < 0) {
        return err(LinkError::io_errno(errno));
    }
    // Coalesced trains of datagrams where the kernel offers it; single ones otherwise.
    (void)enable_gro(receiver->socket_fd_);
    receiver->epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (receiver->epoll_fd_ < 0) {
        return err(LinkError::io_errno(errno));
    }
    receiver->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (receiver->wake_fd_ < 0) {
        return err(LinkError::io_errno(errno));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = 1;
    if (epoll_ctl(receiver->epoll_fd_, EPOLL_CTL_ADD, receiver->wake_fd_, &event) != 0) {
        return err(LinkError::io_errno(errno));
    }
    receiver->socket_ = std::make_unique<SocketReceiver>(
        receiver->socket_fd_, receiver->wake_fd_,
        PacketDispatcher(std::move(tunnel), channels, std::move(stats), std::move(p2p),
                         forward_to_relay && !is_relay_link, is_relay_link, receiver->last_receive_));
    // The readers' poller first, then this thread's, both exclusive: a
    // datagram wakes a reader standing by, and this thread only when none does.
    receiver->channels_ = std::move(channels);
    receiver->channels_->sockets.add(receiver->socket_.get(), receiver->socket_fd_);
    if (!receiver->poll_socket(true)) {
        return err(LinkError::io_errno(errno));
    }
    try {
        receiver->thread_ = std::thread([raw = receiver.get()] {
            name_current_thread(kThreadPacketReceiver);
            raw->run();
        });
    } catch (const std::system_error& e) {
        return err(LinkError::io(e.what()));
    }
    return receiver;
}

Receiver::~Receiver() {
    if (channels_) {
        channels_->sockets.remove(socket_.get(), socket_fd_); // no reader takes from the socket after this
    }
    running_.store(false);
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof(one));
        thread_.join();
    }
    socket_.reset();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
    if (socket_fd_ >= 0)
        ::close(socket_fd_);
}

bool Receiver::poll_socket(bool on) {
    if (on) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.u32 = 0;
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket_fd_, &event) != 0) {
            event.events = EPOLLIN; // no exclusive polling: every datagram wakes this thread too
            if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket_fd_, &event) != 0) {
                return false;
            }
        }
    } else if (epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, socket_fd_, nullptr) != 0) {
        return false;
    }
    socket_polled_ = on;
    return true;
}

void Receiver::run() {
    SocketReceiver& socket = *socket_;
    epoll_event events[2];
    while (running_.load()) {
        std::int64_t now = clock::nanos_since_start();
        std::optional<std::int64_t> wake_at;
        {
            std::lock_guard<std::mutex> lock(socket.turn());
            wake_at = socket.filter_gives_way_at(now);
        }
        if (!socket_polled_) {
            // Left to a reader: polled again once the readers' lease has
            // ended (level-triggered, so what waits wakes this thread at once).
            const std::int64_t lease_end = socket.reader_lease_end();
            if (lease_end > now) {
                wake_at = wake_at ? std::min(*wake_at, lease_end) : lease_end;
            } else if (!poll_socket(true)) {
                KAVO_TAG_LOG(0, kReceiverTag, "Failed to poll network on link: %s", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
        }
        int timeout_ms = -1;
        if (wake_at) {
            const std::int64_t left = *wake_at - now;
            timeout_ms = left <= 0 ? 0 : static_cast<int>(left / 1'000'000 + 1);
        }
        const int ready = epoll_wait(epoll_fd_, events, 2, timeout_ms);
        if (ready == 0) {
            std::lock_guard<std::mutex> lock(socket.turn());
            socket.follow_peer(clock::nanos_since_start());
            continue;
        }
        if (ready < 0) {
            if (errno != EINTR) {
                KAVO_TAG_LOG(0, kReceiverTag, "Failed to poll network on link: %s", std::strerror(errno));
            }
            continue;
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u32 != 0) {
                // The waker: a stop (running_ says), a reader that left more
                // on the socket than it takes, or a changed filter.
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &count, sizeof(count));
            }
        }
        if (!running_.load()) {
            break;
        }
        now = clock::nanos_since_start();
        if (socket.reader_lease_end() > now) {
            // A reader took from the socket moments ago and takes what woke
            // this thread when it next finds its queue empty: no hand-over.
            if (socket_polled_ && !poll_socket(false)) {
                KAVO_TAG_LOG(0, kReceiverTag, "Failed to poll network on link: %s", std::strerror(errno));
            } else {
                continue;
            }
        }
        // A reader may hold the turn, taking what woke this thread: then
        // this batch finds less or nothing, and the poll sleeps again.
        std::unique_lock<std::mutex> lock(socket.turn());
        while (running_.load()) {
            const std::int64_t now = clock::nanos_since_start();
            const int n = socket.receive_batch(now);
            if (n >= 0 && static_cast<std::size_t>(n) < BatchReceiver::kBatch) {
                // Fewer than a batch: the socket was drained (what came
                // since wakes the level-triggered poll at once), so no
                // further call only to hear that nothing waits.
                socket.follow_peer(now);
                break;
            }
            if (n < 0) {
                const int error = errno;
                if (error == ECONNREFUSED || error == EINTR) {
                    continue; // an earlier send was refused by the peer
                }
                KAVO_TAG_LOG(4, kReceiverTag, "Socket error: %s", std::strerror(error));
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lock.lock();
                continue;
            }
        }
    }
}

} // namespace net::link
