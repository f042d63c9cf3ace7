#pragma once
// link::receiver: the "Connection Packet Receiver" thread of every link
// connection. It drains the connection's UDP socket, lets the tunnel unwrap
// each datagram, and dispatches it by its trailing NetworkPacketType byte into
// the manager's receive queues, the relay queue or the P2P session.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/link/link_error.h"
#include "net/link/link_stats.h"
#include "net/link/receive_buffer.h"
#include "net/link/receive_channels.h"
#include "net/link/tunnel.h"
#include "net/link/udp_socket.h"
#include "utils/log_rate_limit.h"

namespace net::link {

// Consumer of P2P negotiation datagrams (payload without type byte). Empty
// when the link has no P2P session: such datagrams are dropped silently.
using P2pSink = std::function<void(std::span<const std::uint8_t>)>;

// The delivery steps for one received UDP payload, apart from the socket.
// Used by the receive thread; driven directly by tests and the fuzz target.
class PacketDispatcher {
public:
    PacketDispatcher(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<ReceiveChannels> channels,
                     std::shared_ptr<LinkStats> stats, P2pSink p2p, bool forward_to_relay,
                     bool ignore_received, std::shared_ptr<std::atomic<std::int64_t>> last_receive);

    // One UDP payload with its source; now_ns is the process clock.
    void deliver(std::span<const std::uint8_t> bytes, const SocketAddress& source, std::int64_t now_ns,
                 const LocalEnd* local = nullptr) {
        stage(bytes, source, now_ns, nullptr, local);
        flush();
    }
    // The delivery steps, except that what goes into the receive queues waits
    // for flush(), which hands each queue its share under one lock. When
    // `buffer` (a pooled receive buffer) holds `bytes`, an LLTP packet goes on
    // as a view into it; otherwise (no buffer, a decrypted datagram, the
    // other types) the packet owns its bytes. `local`: the local end the
    // payload arrived at (null: the socket does not report it); the source
    // is answered from there once the peer rule admits it.
    void stage(std::span<const std::uint8_t> bytes, const SocketAddress& source, std::int64_t now_ns,
               ReceiveBuffer* buffer = nullptr, const LocalEnd* local = nullptr);
    // stage() of each datagram of a received train in order, the rules
    // applied as they are to each: a train's datagrams share their source,
    // local end and batch time, so the rest of a train of the stream from
    // the peer its first datagram settled is taken without judging each
    // again.
    void stage_train(const ReceivedTrain& train, std::int64_t now_ns);
    void flush();
    // A datagram larger than the receive buffer was cut by the system.
    void note_oversized() { stats_->on_drop(DropReason::Oversized); }
    // A datagram came in spare bytes: every pooled receive buffer was held.
    void note_buffer_shortfall(std::uint64_t datagrams = 1) { stats_->on_buffer_shortfall(datagrams); }
    // The one address whose LLTP datagrams the link takes at now_ns, as
    // from_peer decides it (the socket's filter then lets through only a
    // sample of other senders' frames), or nothing while any address may be
    // taken (no peer yet, a learned peer that does not hold the link
    // firmly, another sender's whole frame in the window, an encrypted
    // link) or the link forwards all it receives to the relay links.
    std::optional<SocketAddress> lltp_source(std::int64_t now_ns) const;
    // When a learned peer that holds the link firmly stops holding it so if
    // no further picture of its comes (process ns), or nothing while none does.
    std::optional<std::int64_t> peer_gives_way_at(std::int64_t now_ns) const;

    // A receiver link's learned peer gives way to any address after it has
    // been silent this long (keep-alives come three times a second); to a
    // sender of sound LLTP by the rule of StreamSenders::contest.
    static constexpr std::int64_t kPeerSilenceNs = 2'000'000'000;
    // ... and to any address after this long when it has sent no datagram
    // of the stream (LLTP) nor of its answer (feedback) since it took the
    // link: a sender that only talks (keep-alives, messages) holds no link.
    static constexpr std::int64_t kPeerUndeliveredNs = 2'000'000'000;
    // A silent peer gives way at once to a sender that delivers (its stream,
    // or feedback on the link's frames: a NAT moved the peer's port), and to
    // one that only talks once it has been silent this much longer: the
    // station that answers the stream takes the link, not whoever spoke first.
    static constexpr std::int64_t kPeerAnswerWaitNs = 1'000'000'000;

private:
    // The bytes a queued packet carries on: a view into `buffer` where it
    // holds them and the packet is the stream's, else bytes of its own.
    // `storage` holds the bytes of a decrypted `packet` (null: none).
    static ReceivedBytes hand_on(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>* storage,
                                 std::span<const std::uint8_t> packet, ReceiveBuffer* buffer, bool stream);
    // A datagram of the stream from the settled peer at the batch time: the
    // part of stage() that is left for it (its frame noted where it is new,
    // counted and staged). `noted`: the last frame noted as offered is
    // `source`'s.
    void stage_settled_stream(std::span<const std::uint8_t> packet, const SocketAddress& source,
                              std::int64_t now_ns, ReceiveBuffer* buffer, bool note_frames, bool* noted);
    // Whether a datagram from `source` comes from the link's established
    // peer; `payload` is the datagram without its type byte, an LLTP
    // packet's header judged (lltp_header_is_sound) and feedback read
    // (feedback_frame_no) only where it matters.
    bool from_peer(const SocketAddress& source, std::int64_t now_ns, std::uint8_t type,
                   std::span<const std::uint8_t> payload);
    // What a learned link's datagram from a sender claims: it delivers (the
    // stream, or feedback naming a frame the link sent to that sender or to
    // its peer), only talks (keep-alives, messages, every other type), or
    // claims nothing (feedback naming no such frame).
    enum class Claim { Nothing, Talks, Delivers };
    Claim claim_of(const SocketAddress& source, std::uint8_t type, std::span<const std::uint8_t> payload) const;
    // What the datagram that made its sender the peer delivered.
    void note_claim(bool lltp, Claim claim);
    // The peer delivered since it took the link: it answered the stream, or
    // sent the stream to a link that does not send one itself.
    bool peer_delivered() const;
    // A receiver link's learned peer: the frame of an LLTP packet of its
    // noted as offered (once a frame), for the contest with other senders.
    void note_peer_frame(const SocketAddress& source, std::span<const std::uint8_t> lltp,
                         std::int64_t now_ns);
    // A sender of sound LLTP against the learned peer: true when it takes
    // the link (StreamSenders::contest), the refusal logged otherwise.
    bool contest_peer(const SocketAddress& source, std::span<const std::uint8_t> lltp, std::int64_t now_ns);
    // `source` becomes the learned peer; `why` says what the old one did.
    void take_link(const SocketAddress& source, std::int64_t now_ns, const std::string& why);
    void log_refused(const SocketAddress& source, std::int64_t now_ns, const std::string& why);
    // A datagram from another address than the established peer's: counted
    // by type and named (each type at most once a second).
    void drop_foreign(std::uint8_t type, const SocketAddress& sender, std::int64_t now_ns);
    void drop_unknown_type();
    // A plain link's datagram from `source` that the peer rule admitted
    // arrived at `local`: the link answers the source from there.
    void answer_from(const SocketAddress& source, const LocalEnd* local) const;

    std::shared_ptr<Tunnel> tunnel_;
    std::shared_ptr<ReceiveChannels> channels_;
    std::shared_ptr<LinkStats> stats_;
    P2pSink p2p_;
    bool forward_to_relay_;
    bool ignore_received_;
    std::shared_ptr<std::atomic<std::int64_t>> last_receive_;
    LearnedAddressTable learned_table_;
    // The plain source the tunnel last saw, and the batch time it saw it at.
    SocketAddress refreshed_source_;
    std::int64_t refreshed_ns_ = -1;
    // from_peer found the refreshed source to be the peer at the refreshed
    // time, and would change nothing for another datagram of it then.
    bool settled_peer_ = false;
    // A receiver link's learned peer, when it was last heard and since when
    // it is the peer. The rule that keeps it (StreamSenders, in the shared
    // receive channels) holds it only while its frames give pictures, and
    // only a peer that holds the link firmly gets the socket's filter: a
    // sender of anything else, of junk frames or of one picture again and
    // again never keeps the stream's sender out.
    std::optional<SocketAddress> peer_;
    std::int64_t peer_last_ns_ = 0;
    std::int64_t peer_since_ns_ = 0;
    // Since it took the link the peer sent the stream (LLTP), or answered
    // it (feedback naming a frame the link sent it).
    bool peer_streamed_ = false;
    bool peer_answered_ = false;
    // from_peer refused feedback that names no frame of this link's (drop_foreign says so).
    bool unproven_feedback_ = false;
    // When another sender's frame last arrived whole: the socket's filter
    // stays off for the window after it, so that the contest counts each
    // competitor in full.
    std::int64_t competitor_whole_ns_ = std::numeric_limits<std::int64_t>::min() / 2;
    // The last LLTP frame noted as offered, and whose (once a frame, not a datagram).
    std::optional<SocketAddress> offered_source_;
    std::uint16_t offered_frame_ = 0;
    // Peer changes and refused senders: warnings, on the dispatcher's clock
    // (any sender can repeat them at will). A sender that takes the link in
    // the stream's absence and the stream taking it back come moments apart,
    // and both are worth their line: up to 4 changes a second are named;
    // refusals once a second.
    struct ChangeLimit {
        static constexpr std::size_t kLines = 4;
        std::array<std::int64_t, kLines> times{}; // of the last lines written, the oldest at `next`
        std::size_t next = 0;
        std::size_t written = 0;
        std::uint64_t held = 0;
        bool allow(std::int64_t now_ns, std::uint64_t* held_out) {
            if (written == kLines && now_ns - times[next] < 1'000'000'000) {
                ++held;
                return false;
            }
            times[next] = now_ns;
            next = (next + 1) % kLines;
            written = std::min(written + 1, kLines);
            *held_out = std::exchange(held, 0);
            return true;
        }
    };
    struct PeerLogLimits {
        ChangeLimit change;
        Kavo::LogRateLimit refused;
        std::array<Kavo::LogRateLimit, kPacketTypeCount> foreign; // by type
    };
    std::unique_ptr<PeerLogLimits> peer_log_ = std::make_unique<PeerLogLimits>();
    std::array<std::vector<std::optional<ReceivedPacket>>, kQueuedTypeCount> staged_;
    // Received counts of the staged packets per row, added to the statistics
    // by flush before it offers them.
    struct Counted {
        std::uint64_t datagrams = 0;
        std::uint64_t bytes = 0;
    };
    std::array<Counted, kQueuedTypeCount> counted_{};
    bool any_staged_ = false;
};

// The receive steps of one link socket: its batch of pooled receive
// buffers, its dispatcher and its source filter. One thread at a time runs
// them, holding turn(): the link's receive thread when the socket wakes it,
// or a reader of the receive queues on its own thread (SocketDrains), so
// that datagrams reach a waiting reader without the receive thread's
// hand-over. Datagrams go into the queues in the order the socket gives
// them, whichever thread takes them.
class SocketReceiver final : public SocketDrain {
public:
    // Batches a reader takes at most in one take_waiting: more waiting (a
    // flood) is left to the receive thread, which is woken for it, so that
    // the reader returns to its own work.
    static constexpr int kReaderBatches = 4;

    // `fd`: the socket's receive descriptor; `waker`: an eventfd that wakes
    // the receive thread (-1: none). Both outlive this.
    SocketReceiver(int fd, int waker, PacketDispatcher dispatcher,
                   std::size_t pool_buffers = BatchReceiver::kPoolBuffers);

    std::size_t take_waiting(bool wait_for_turn) override;

    // While a reader takes from the socket the receive thread leaves the
    // socket to it: woken by the socket within this long of a reader's take,
    // the thread stops polling the socket until no reader has taken from it
    // for this long (then what waits wakes it at once). A stream's reader
    // takes at least once a frame; its own send-and-read loop, or a frame
    // arriving while it is still busy with the last, then costs no wake-up
    // and no hand-over. A reader that stops taking (or is busy that long)
    // delays the socket's datagrams of every type by this much at most.
    static constexpr std::int64_t kReaderLeaseNs = 20'000'000;

    // When the lease of the readers' last take ends (process ns), or a time
    // long past when no reader took or a reader left more than it takes.
    std::int64_t reader_lease_end() const { return reader_lease_end_.load(std::memory_order_acquire); }

    // The steps, for the holder of turn():
    std::mutex& turn() { return turn_; }
    // One recvmmsg delivered: the number of slots filled (fewer than
    // BatchReceiver::kBatch: the socket was drained) or -1 with errno.
    int receive_batch(std::int64_t now_ns);
    // Follows the link's peer with the socket's filter (after a drained batch
    // and when the filter's peer may give way); true when the filter changed.
    bool follow_peer(std::int64_t now_ns);
    // When the filtered peer gives way if nothing changes (process ns).
    std::optional<std::int64_t> filter_gives_way_at(std::int64_t now_ns) const;

    ReceiveBufferPool& pool() { return batch_.pool(); }

private:
    void wake_receive_thread() const;

    // One reader of the socket at a time (the receive thread or a caller taking what waits): guards batch_
    // and the reads.
    std::mutex turn_;
    const int fd_;
    const int waker_;
    PacketDispatcher dispatcher_;
    BatchReceiver batch_;
    Kavo::LogRateLimit oversized_log_; // a sender can repeat it at will
    // LLTP from other addresses than the peer's is dropped by the kernel, so
    // a flood of it never wakes the receive thread; the dispatcher's checks
    // stay as they are. The filter follows the peer, and goes when a learned
    // peer has been silent long enough to give way to another address.
    std::optional<SocketAddress> filtered_;
    bool filter_refused_ = false;
    static constexpr std::int64_t kNoLease = std::numeric_limits<std::int64_t>::min();
    std::atomic<std::int64_t> reader_lease_end_{kNoLease};
};

class Receiver {
public:
    // Duplicates the tunnel's socket (turning UDP GRO on where the kernel
    // offers it), makes an epoll poller with an eventfd waker and starts the
    // thread. Failures give "io error: ...". The thread takes datagrams in
    // batches (recvmmsg) and hands each receive queue its share of a batch at
    // once. The socket joins `channels`' sockets first, which readers take
    // from too: a reader standing by is woken in the thread's place.
    static Result<std::unique_ptr<Receiver>, LinkError> spawn(std::shared_ptr<Tunnel> tunnel,
                                                              std::shared_ptr<ReceiveChannels> channels,
                                                              std::shared_ptr<LinkStats> stats, P2pSink p2p,
                                                              bool forward_to_relay, bool is_relay_link);
    // Leaves the channels' sockets, stops at once (the waker interrupts the
    // poll) and joins.
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Process-clock ns of the last accepted datagram (creation time at first).
    std::int64_t last_receive_time() const { return last_receive_->load(std::memory_order_relaxed); }
    const std::shared_ptr<std::atomic<std::int64_t>>& last_receive_handle() const { return last_receive_; }

private:
    Receiver() = default;
    void run();
    // Adds the socket to this thread's poll, or takes it out (while a reader
    // holds the lease); false when the system refused.
    bool poll_socket(bool on);

    std::atomic<bool> running_{true};
    std::shared_ptr<ReceiveChannels> channels_;
    std::unique_ptr<SocketReceiver> socket_;
    std::shared_ptr<std::atomic<std::int64_t>> last_receive_;
    int socket_fd_ = -1; // the duplicate, owned
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    bool socket_polled_ = false;
    std::thread thread_;
};

} // namespace net::link
