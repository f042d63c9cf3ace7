/*
 * Counts a link's datagrams and bytes by type with relaxed atomics and, when switched on, records
 * received datagrams. The receive path updates the counters, then tries to queue a record; a
 * separate thread moves records into a mutex-guarded vector, which callers wait on and empty. That
 * thread uses the object through a raw pointer, so the destructor joins it before the members go.
 */
#include "net/link/link_stats.h"

#include <chrono>

#include "net/link/clock.h"
#include "net/link/thread_names.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace net::link {

namespace {
constexpr const char* kLinkStatsTag = "net::link::link_stats";
}

LinkStats::LinkStats() = default;

std::shared_ptr<LinkStats> LinkStats::create(std::string* error) {
    std::shared_ptr<LinkStats> stats(new LinkStats());
    try {
        // A shared_ptr held by the thread would keep the count above zero, and the destructor that
        // ends the thread would never run.
        stats->thread_ = std::thread([raw = stats.get()] {
            name_current_thread(kThreadExtendedLinkStats);
            raw->run();
        });
    } catch (const std::system_error& e) {
        if (error) {
            *error = e.what();
        }
        return nullptr;
    }
    return stats;
}

LinkStats::~LinkStats() {
    // No thread exists when create failed to start one, and joining would then throw.
    if (!thread_.joinable()) {
        return;
    }
    ExtendedLinkStat stop{};
    stop.packet_type = kStopRecordType;
    if (!queue_.push_for(stop, std::chrono::seconds(1))) {
        // A thread that no longer drains its queue: closing wakes it anyway,
        // so the stop neither blocks forever nor ends the process.
        KAVO_TAG_LOG(3, kLinkStatsTag, "Extended link statistics queue did not take the stop record; closing it");
    }
    queue_.close();
    thread_.join();
}

void LinkStats::run() {
    for (;;) {
        auto record = queue_.pop();
        if (!record || record->packet_type == kStopRecordType) {
            return;
        }
        {
            std::lock_guard lock(collected_mutex_);
            collected_.push_back(*record);
        }
        collected_changed_.notify_all();
    }
}

void LinkStats::on_receive(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (type == static_cast<std::uint8_t>(NetworkPacketType::KeepAlive) ||
        type == static_cast<std::uint8_t>(NetworkPacketType::P2P)) {
        dump_core_and_abort(
            "Assertion failed: net/link/link_stats.cpp: Keepalive packets shouldn't get here!");
    }
    const int row = queued_type_row(type);
    // This return also keeps type 8 out of the queue, where run would take it for the stop record.
    if (row < 0) {
        return; // type 8 and other values: no row
    }
    counters_[row][kReceivedDatagrams].fetch_add(1, std::memory_order_relaxed);
    // The payload lacks its type byte, hence the 1: a 1200-byte payload counts as 1201.
    counters_[row][kReceivedBytes].fetch_add(payload.size() + 1, std::memory_order_relaxed);

    // Shorter payloads are counted but get no record; the check also keeps the header reads below,
    // up to byte 7, in bounds.
    if (!extended_enabled_.load(std::memory_order_relaxed) || payload.size() < 9) {
        return;
    }
    ExtendedLinkStat record{};
    record.packet_type = type;
    if (type == static_cast<std::uint8_t>(NetworkPacketType::Lltp)) {
        record.frame_no = load_be16(&payload[2]);
        record.buffer_count = load_be16(&payload[4]);
        record.buffer_index = load_be16(&payload[6]);
    }
    // Datagrams are at most 65535 bytes, so the size always fits.
    record.size = static_cast<std::uint32_t>(payload.size() + 1);
    record.time = clock::secs_since_start();
    if (auto error = queue_.try_push(record)) {
        KAVO_TAG_LOG(1, kLinkStatsTag, "Failed to send to extended stats channel: %s", queue_error_text(*error));
    }
}

void LinkStats::on_send(std::uint8_t type, std::size_t bytes, std::size_t datagrams) {
    const int row = queued_type_row(type);
    if (row < 0) {
        return;
    }
    counters_[row][kSentDatagrams].fetch_add(datagrams, std::memory_order_relaxed);
    counters_[row][kSentBytes].fetch_add(bytes, std::memory_order_relaxed);
}

std::array<std::uint64_t, kQueuedTypeCount> LinkStats::column(int column) const {
    std::array<std::uint64_t, kQueuedTypeCount> values{};
    // Rows are loaded one after another, so under traffic the values, and totals summed from them,
    // need not belong to one instant.
    for (int row = 0; row < kQueuedTypeCount; ++row) {
        values[row] = counters_[row][column].load(std::memory_order_relaxed);
    }
    return values;
}

std::uint64_t LinkStats::total_received_bytes() const {
    std::uint64_t sum = 0;
    for (std::uint64_t v : column(kReceivedBytes))
        sum += v;
    return sum;
}

std::uint64_t LinkStats::total_sent_bytes() const {
    std::uint64_t sum = 0;
    for (std::uint64_t v : column(kSentBytes))
        sum += v;
    return sum;
}

bool LinkStats::wait_collected(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(collected_mutex_);
    // Returns at once when enough records are already there; a take_extended on another thread
    // lowers the size again.
    return collected_changed_.wait_for(lock, timeout, [&] { return collected_.size() >= count; });
}

std::vector<ExtendedLinkStat> LinkStats::take_extended() {
    std::vector<ExtendedLinkStat> taken;
    std::lock_guard lock(collected_mutex_);
    // Swapping empties collected_ without copying records, so the lock is held only briefly.
    taken.swap(collected_);
    return taken;
}

} // namespace net::link
