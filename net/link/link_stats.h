#pragma once
// LinkStats: per-link datagram and byte counters by packet type and
// direction, counters of dropped input, and (when switched on) one extended
// record per received datagram, collected by the "Extended Link Stats" thread.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "net/link/bounded_queue.h"
#include "net/link/datagram.h"
#include "net/link/extended_link_stat.h"

namespace net::link {

// Columns of the traffic counters.
enum TrafficColumn : int { kReceivedDatagrams = 0, kReceivedBytes = 1, kSentDatagrams = 2, kSentBytes = 3 };

// Why received input was dropped (counted per link, never reset).
enum class DropReason : int {
    TooShort = 0,    // fewer than 2 bytes (empty included)
    Oversized = 1,   // larger than the receive buffer (truncated by the system)
    UnknownType = 2, // type byte outside NetworkPacketType
    QueueFull = 3,   // the type's receive queue refused it
    Count = 4,
};

class LinkStats {
public:
    static constexpr std::size_t kExtendedQueueCapacity = 1024;
    static constexpr std::uint32_t kStopRecordType = 8;

    // Starts the "Extended Link Stats" thread; false when it could not start.
    static std::shared_ptr<LinkStats> create(std::string* error);
    ~LinkStats(); // stops and joins the thread

    // A received datagram whose type byte was split off; types 5 and 7 are a
    // broken invariant, type 8 is ignored.
    void on_receive(std::uint8_t type, std::span<const std::uint8_t> payload);
    // Sent datagrams (one unless given) of `bytes` bytes in all, type bytes
    // included; KeepAlive and P2P are not counted.
    void on_send(std::uint8_t type, std::size_t bytes, std::size_t datagrams = 1);
    void on_drop(DropReason reason) {
        drops_[static_cast<int>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
    // A datagram of a NetworkPacketType from an address other than the
    // link's established peer, dropped on arrival; counted by type (kept
    // apart from the drop reasons, whose four the flat interface gives).
    // Returns the count of that type so far.
    std::uint64_t on_foreign(std::uint8_t type) {
        return foreign_[type].fetch_add(1, std::memory_order_relaxed) + 1;
    }
    std::uint64_t foreign(NetworkPacketType type) const {
        return foreign_[static_cast<std::uint8_t>(type)].load(std::memory_order_relaxed);
    }
    std::uint64_t foreign_lltp() const { return foreign(NetworkPacketType::Lltp); }
    // A datagram received while readers held every receive buffer of the
    // link's pool: it was copied (nothing lost), not handed on in place.
    void on_buffer_shortfall(std::uint64_t datagrams = 1) {
        buffer_shortfalls_.fetch_add(datagrams, std::memory_order_relaxed);
    }
    std::uint64_t buffer_shortfalls() const { return buffer_shortfalls_.load(std::memory_order_relaxed); }

    // The counts of `datagrams` received datagrams of a queued row with
    // `bytes` bytes in all (type bytes included) at once: what on_receive
    // counts, for a receive batch without extended records.
    void on_received(int row, std::uint64_t datagrams, std::uint64_t bytes) {
        counters_[row][kReceivedDatagrams].fetch_add(datagrams, std::memory_order_relaxed);
        counters_[row][kReceivedBytes].fetch_add(bytes, std::memory_order_relaxed);
    }

    std::uint64_t counter(int row, int column) const {
        return counters_[row][column].load(std::memory_order_relaxed);
    }
    std::array<std::uint64_t, kQueuedTypeCount> column(int column) const;
    std::uint64_t total_received_bytes() const;
    std::uint64_t total_sent_bytes() const;
    std::uint64_t drops(DropReason reason) const {
        return drops_[static_cast<int>(reason)].load(std::memory_order_relaxed);
    }

    // An authenticated datagram from the peer arrived at now_ns (network clock).
    void on_datagram_received(std::int64_t now_ns) { last_receive_ns_.store(now_ns, std::memory_order_relaxed); }
    // When the last one arrived; nullopt before the first.
    std::optional<std::int64_t> last_receive_ns() const {
        const std::int64_t value = last_receive_ns_.load(std::memory_order_relaxed);
        return value < 0 ? std::nullopt : std::optional<std::int64_t>(value);
    }

    // Returns the old value.
    bool set_extended_enabled(bool enabled) { return extended_enabled_.exchange(enabled); }
    bool extended_enabled() const { return extended_enabled_.load(std::memory_order_relaxed); }
    // The records collected since the last call, in order.
    std::vector<ExtendedLinkStat> take_extended();
    // Waits until at least count records are collected (not taken); false
    // after timeout.
    bool wait_collected(std::size_t count, std::chrono::milliseconds timeout);

private:
    LinkStats();
    void run();

    std::mutex collected_mutex_; // guards collected_; collected_changed_ waits on it
    std::condition_variable collected_changed_;
    std::vector<ExtendedLinkStat> collected_;
    BoundedQueue<ExtendedLinkStat> queue_{kExtendedQueueCapacity};
    std::array<std::array<std::atomic<std::uint64_t>, 4>, kQueuedTypeCount> counters_{};
    std::array<std::atomic<std::uint64_t>, static_cast<int>(DropReason::Count)> drops_{};
    std::array<std::atomic<std::uint64_t>, kPacketTypeCount> foreign_{};
    std::atomic<std::uint64_t> buffer_shortfalls_{0};
    std::thread thread_;
    std::atomic<bool> extended_enabled_{false};
    std::atomic<std::int64_t> last_receive_ns_{-1};
};

} // namespace net::link
