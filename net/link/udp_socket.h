#pragma once
// The UDP socket of a link (and of a peer-to-peer path): created with the
// link's socket steps, shared by the tunnel, the receive thread (through a
// duplicate) and the keep-alive. send_to and send_batch are the routines that
// put plain datagrams on the wire; receive_batch takes them off it.
//
// Batches: sends go out with sendmmsg, runs of equal-sized datagrams (of at
// most 1452 bytes, which fit a 1500-byte MTU) as one UDP GSO message each
// (UDP_SEGMENT) where the kernel takes it; receives come
// in with recvmmsg, coalesced by UDP GRO where the kernel offers it. A socket
// whose kernel or device refuses GSO falls back to one message per datagram
// for good, and one without GRO gets single datagrams; nothing else differs.
//
// A socket bound to a wildcard address answers each remote end from the
// local address its datagrams arrived at (answer_sources.h): every send
// here and the tunnel's take the source from the socket's AnswerSources,
// which the receive path fills from the local ends it reads.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "net/link/answer_sources.h"
#include "net/link/receive_buffer.h"
#include "net/link/socket_address.h"
#include "net/tunnel/result.h"

namespace net::link {

class UdpSocket {
public:
    // Socket and receive/send buffers of every link socket (10 MiB each).
    static constexpr int kBufferBytes = 10'485'760;

    // In this order: a UDP socket of the bind address's family (close-on-exec);
    // IPv6: IPV6_V6ONLY off (dual stack), IPv4: IP_TOS 1; SO_RCVBUF and
    // SO_SNDBUF 10 MiB; non-blocking; for a wildcard bind address the local
    // end of every received datagram reported (enable_local_ends); bind. The
    // error is the errno of the first failing step; the socket is closed then.
    static Result<std::shared_ptr<UdpSocket>, int> create_link_socket(const SocketAddress& bind_address);
    // Takes over an open socket descriptor; with `answer_sources` it answers
    // each remote end from the local end noted there.
    UdpSocket(int fd, bool is_ipv6, std::shared_ptr<AnswerSources> answer_sources = nullptr)
        : fd_(fd), is_ipv6_(is_ipv6), answer_sources_(std::move(answer_sources)) {}
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    bool is_ipv6() const { return is_ipv6_; }
    // Whether sends still try UDP GSO (cleared for good at its first refusal).
    bool uses_gso() const { return gso_.load(std::memory_order_relaxed); }
    void disable_gso() { gso_.store(false, std::memory_order_relaxed); }
    std::optional<SocketAddress> local_address() const;
    // A second descriptor of the same socket (close-on-exec); -1 and errno on failure.
    int duplicate() const;
    // The local end each remote end is answered from; null for a socket
    // bound to an address of its own (the system sends from it).
    const std::shared_ptr<AnswerSources>& answer_sources() const { return answer_sources_; }

private:
    int fd_;
    bool is_ipv6_;
    std::atomic<bool> gso_{true};
    std::shared_ptr<AnswerSources> answer_sources_;
};

// ---- Plain IPv4 ports: the engine's own UDP facility outside the links ----

struct PortOptions {
    std::uint32_t receive_buffer_size = 0; // bytes; 0 keeps the system default
    std::uint32_t receive_timeout_ms = 0;  // 0 waits without limit
    bool reuse_address = false;
    bool broadcast = false;
    std::string multicast_group; // dotted decimal; the socket binds it and joins it on bind_address's interface
};
// The step of opening a port that failed.
enum class PortStep { Socket, ReceiveBuffer, ReceiveTimeout, ReuseAddress, Broadcast, Bind, Multicast };

// An IPv4 UDP socket (close-on-exec, blocking) with the options set in the
// order of PortOptions, bound to bind_address (network byte order; every
// interface when absent) and port.
Result<std::shared_ptr<UdpSocket>, PortStep> open_ipv4_port(std::optional<std::uint32_t> bind_address,
                                                            std::uint16_t port, const PortOptions& options);
// Waits (up to the receive timeout) for one datagram into buffer. Returns its
// whole length, more than `size` when it did not fit (then cut), or -1 for a
// timeout or an error; the sender as dotted decimal and host-order port.
long receive_ipv4(const UdpSocket& socket, std::uint8_t* buffer, std::size_t size, char (&source)[16],
                  std::uint16_t* source_port);
// One datagram to a dotted-decimal IPv4 address ("255.255.255.255": broadcast);
// false when the text is no address or the datagram did not leave whole.
bool send_ipv4(const UdpSocket& socket, const char* address, std::uint16_t port, const std::uint8_t* data,
               std::size_t length);
// The local IPv4 address as dotted decimal and the port.
enum class LocalInfoError { Name, Text };
Result<std::uint16_t, LocalInfoError> local_ipv4(const UdpSocket& socket, char (&address)[16]);
// Wakes a receive waiting on the socket for good (shuts its receive side).
void shutdown_receive(const UdpSocket& socket);

// Complete datagrams handed to one batched send.
using DatagramList = std::span<const std::span<const std::uint8_t>>;

// Datagrams each gathered from pieces of memory, so that a sender need not
// copy a datagram's parts together before the system copies them once more:
// datagram i is pieces[ends[i - 1], ends[i]) (ends[-1] taken as 0). Built
// from a DatagramList alone, each piece is a datagram of its own. Views only:
// the pieces and ends outlive it.
class GatheredDatagrams {
public:
    GatheredDatagrams(DatagramList whole) : pieces_(whole) {} // NOLINT(google-explicit-constructor)
    GatheredDatagrams(DatagramList pieces, std::span<const std::uint32_t> ends) : pieces_(pieces), ends_(ends) {}

    std::size_t size() const { return ends_.empty() ? pieces_.size() : ends_.size(); }
    bool empty() const { return size() == 0; }
    DatagramList pieces() const { return pieces_; }
    // Datagram i's pieces.
    DatagramList pieces_of(std::size_t i) const {
        if (ends_.empty()) {
            return pieces_.subspan(i, 1);
        }
        const std::size_t first = i == 0 ? 0 : ends_[i - 1];
        return pieces_.subspan(first, ends_[i] - first);
    }
    std::size_t datagram_size(std::size_t i) const {
        std::size_t bytes = 0;
        for (const auto& piece : pieces_of(i)) {
            bytes += piece.size();
        }
        return bytes;
    }
    // Bytes of all datagrams.
    std::size_t total_bytes() const {
        std::size_t bytes = 0;
        for (const auto& piece : pieces_) {
            bytes += piece.size();
        }
        return bytes;
    }
    // Datagram i as one run of bytes: its only piece, or its pieces copied
    // into `scratch`.
    std::span<const std::uint8_t> joined(std::size_t i, std::vector<std::uint8_t>& scratch) const;

private:
    DatagramList pieces_;
    std::span<const std::uint32_t> ends_;
};

// Sends every datagram of the list to one destination in as few system calls
// as the kernel allows, from the local end the socket answers it from (one
// look-up a batch); failures are logged as send_to logs them and the
// datagrams concerned are lost, never the ones after them. Returns how many
// were lost. No allocation. Pieces adjacent in memory within one GSO message
// go as one.
std::size_t send_batch(UdpSocket& socket, GatheredDatagrams datagrams, const SocketAddress& destination);

// Turns UDP GRO on for a socket where the kernel offers it; false otherwise
// (the socket then receives single datagrams, which BatchReceiver handles too).
bool enable_gro(int fd);

// Lets the kernel drop LLTP datagrams (trailing type byte 0) whose source is
// not `lltp_source`, but for those of a sample of frame numbers (an eighth,
// drawn anew for each filter; every packet of a sampled frame passes), and
// datagrams of no link type (above P2P) from anyone, before they wake the
// receive thread: a hostile address then costs the process an eighth of its
// frames, and every sender of whole frames is still seen. Only IPv4 sources are compared; any other datagram (other
// types, IPv6, too short) passes to the receive loop, which checks every
// datagram itself as before. Without a source the filter is removed. False
// (errno set) when the kernel refused.
bool set_lltp_source_filter(int fd, const std::optional<SocketAddress>& lltp_source);
// How many datagrams the socket dropped so far (its filter, or a full receive
// buffer), or nothing when the kernel does not say.
std::optional<std::uint64_t> socket_drops(int fd);

// The datagrams of one filled receive slot, all from one source and arrived
// at one local end: a GRO train of datagrams of `step` bytes each (the last
// may be shorter), or a single datagram (`step` its size).
struct ReceivedTrain {
    std::span<const std::uint8_t> bytes;
    std::size_t step = 0;
    const SocketAddress* source = nullptr;
    ReceiveBuffer* buffer = nullptr; // the pooled buffer holding the bytes, null: spare bytes
    const LocalEnd* local = nullptr; // null: the socket does not report it

    std::size_t datagrams() const { return bytes.empty() ? 1 : (bytes.size() + step - 1) / step; }
    std::span<const std::uint8_t> datagram(std::size_t i) const {
        const std::size_t at = i * step;
        return bytes.subspan(at, std::min(step, bytes.size() - at));
    }
};

// Receives datagrams in batches (recvmmsg) into pooled buffers, one GRO
// train (or single datagram) per buffer, and splits the trains into their
// datagrams (or offers each train whole). One per receive thread.
//
// Each slot of the batch holds an armed buffer from the pool (the receiver's
// own reference). A filled slot's datagrams are offered with their buffer, so
// that a consumer can keep a ReceivedBytes view of it; the receiver then drops
// its reference and arms the slot anew, so the buffer goes back to the pool
// as soon as no view of it is left. When the pool is dry a slot receives into
// the receiver's own spare bytes instead, offered without a buffer: whoever
// keeps such a datagram copies it (and the pool counts the shortfall).
class BatchReceiver {
public:
    static constexpr std::size_t kBatch = 16;
    // Each slot holds the largest UDP payload (or GRO train), plus one byte
    // so that a datagram cut by the system is told apart.
    static constexpr std::size_t kSlotBytes = 65536;
    // Buffers a receive thread may have made at most (8 MiB): the batch's
    // own slots and what consumers hold, e.g. a full LLTP queue of trains.
    static constexpr std::size_t kPoolBuffers = 128;

    explicit BatchReceiver(std::size_t pool_buffers = kPoolBuffers);
    ~BatchReceiver();
    BatchReceiver(const BatchReceiver&) = delete;
    BatchReceiver& operator=(const BatchReceiver&) = delete;
    // One recvmmsg on a non-blocking socket; calls f(train) for each filled
    // slot (a ReceivedTrain), or f(datagram, source, buffer, local) for each
    // datagram (or f(datagram, source, buffer), or f(datagram, source)),
    // where buffer is the pooled buffer holding it or
    // null (spare bytes, valid during the call only) and local the local end
    // it arrived at (null where the socket does not report it), and
    // oversized() for each one cut by the system. Returns the number of
    // slots filled (0: nothing waiting), or -1 with errno.
    template <typename F, typename O> int receive(int fd, F&& f, O&& oversized);

    ReceiveBufferPool& pool() { return *pool_; }

private:
    int receive_raw(int fd);
    // Arms every slot without a buffer from the pool (spare bytes where it is dry).
    void arm();
    // Drops the receiver's reference to slot i's buffer after its datagrams went.
    void disarm(std::size_t i);
    std::uint8_t* slot_bytes(std::size_t i) const;
    // Slot i's control messages: its GRO segment size (0: none) and its local end.
    void read_controls(std::size_t i, std::size_t* segment, std::optional<LocalEnd>* local) const;
    bool truncated(std::size_t i) const;
    std::size_t length(std::size_t i) const;
    std::optional<SocketAddress> source(std::size_t i) const;

    // Declared first: destroyed after the slots have let go of their buffers.
    std::unique_ptr<ReceiveBufferPool> pool_;
    std::array<ReceiveBuffer*, kBatch> slots_{}; // armed buffers, null: spare bytes
    std::unique_ptr<std::uint8_t[]> spare_;      // kBatch slots, made at the first shortfall
    struct State;
    std::unique_ptr<State> state_;
};

template <typename F, typename O> int BatchReceiver::receive(int fd, F&& f, O&& oversized) {
    const int n = receive_raw(fd);
    for (int i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(i);
        ReceiveBuffer* const buffer = slots_[index];
        if (truncated(index)) {
            oversized(length(index));
            continue; // the slot keeps its buffer: nothing refers to it
        }
        const auto from = source(index);
        if (!from) {
            continue;
        }
        const std::size_t total = length(index);
        std::size_t segment = 0;
        std::optional<LocalEnd> local;
        read_controls(index, &segment, &local);
        const ReceivedTrain train{std::span<const std::uint8_t>(slot_bytes(index), total),
                                  segment == 0 ? total : segment, &*from, buffer, local ? &*local : nullptr};
        const std::size_t datagrams = train.datagrams();
        if constexpr (std::is_invocable_v<F&, const ReceivedTrain&>) {
            f(train);
        } else {
            for (std::size_t d = 0; d < datagrams; ++d) {
                const std::span<const std::uint8_t> datagram = train.datagram(d);
                if constexpr (std::is_invocable_v<F&, std::span<const std::uint8_t>, const SocketAddress&,
                                                  ReceiveBuffer*, const LocalEnd*>) {
                    f(datagram, *from, buffer, train.local);
                } else if constexpr (std::is_invocable_v<F&, std::span<const std::uint8_t>, const SocketAddress&,
                                                         ReceiveBuffer*>) {
                    f(datagram, *from, buffer);
                } else {
                    f(datagram, *from);
                }
            }
        }
        if (buffer == nullptr) {
            pool_->note_shortfall(datagrams);
        } else {
            disarm(index);
        }
    }
    return n;
}

// Sends one datagram, from the local end the socket answers the destination
// from; an IPv4 destination on an IPv6 socket goes to its IPv4-mapped form.
// Failures are logged at trace level under "net::link::utils" and the
// datagram is lost (false).
bool send_to(const UdpSocket& socket, const std::uint8_t* data, std::size_t length,
             const SocketAddress& destination);

} // namespace net::link
