#pragma once
// Statistics of a com channel manager: packet counts and smoothed rates of all
// its links together, the compression ratio, the figures the station at the
// other end last reported, and per message id counts, totals and rates.
// Counters are atomics written by the send and receive threads; the per-id
// table is guarded by its own mutex, never held with another lock.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/com_channel/com_channel_packets.h"
#include "utils/timer.h"
#include "utils/types.h"

namespace Kavo::com_channel {

struct MessageQueueStats {
    std::string name; // empty for ids only received
    u32 id = 0;
    u64 txCount = 0;
    u64 rxCount = 0;
    u64 txTotal = 0; // estimated wire bytes
    u64 rxTotal = 0;
    r64 maxTxRate = 0.0; // kilobits per second
    r64 maxRxRate = 0.0;
    u64 txSinceUpdate = 0;
    u64 rxSinceUpdate = 0;
    r64 txRate = 0.0;
    r64 rxRate = 0.0;
};

// A copy for readers (GUI, tests).
struct StatisticsView {
    u64 txPackets = 0;
    u64 rxPackets = 0;
    r64 txRateKbps = 0.0;
    r64 rxRateKbps = 0.0;
    r64 txCompressionRatio = 0.0;
    StatisticsSnapshot remote;
    r64 remoteArrivalSeconds = 0.0; // 0: none yet
    u16 nextSequence = first_sender_sequence;
    std::vector<MessageQueueStats> messages; // in id order
    // Filled by the manager: what its receive threads dropped and delivered.
    ReceiverCounters receiver;
    u64 droppedOversized = 0;        // outgoing messages over the largest size
    u64 droppedReceiveQueueFull = 0; // deliveries skipped for a full reader queue
    u64 droppedSendQueueFull = 0;    // outgoing messages refused by a full pending or send queue
    u64 sendQueueLength = 0;         // batches waiting for the send thread
};

class LinkStatistics {
public:
    LinkStatistics();

    // The next transmit sequence number (wraps from 0xFFFF to 0).
    u16 takeSequence() { return txSequence_.fetch_add(1, std::memory_order_relaxed); }

    void countTxPacket(u64 bytes);
    void countRxPacket() { rxPackets_.fetch_add(1, std::memory_order_relaxed); }
    void addRxBytes(u64 bytes) { rxBytesSinceUpdate_.fetch_add(bytes, std::memory_order_relaxed); }
    // Moves the running compression ratio towards sent / uncompressed.
    void addCompressionSample(u64 sentBytes, u64 uncompressedBytes);
    void setRemote(const StatisticsSnapshot& remote);
    StatisticsSnapshot localSnapshot() const;

    // Per-id figures, one lock per call.
    struct TxEntry {
        u32 id;
        const std::string* name;
        u64 messages;
        u64 wireBytes;
    };
    void addTx(const std::vector<TxEntry>& entries);
    struct RxEntry {
        u32 id;
        u64 messages;
        u64 wireBytes;
    };
    void addRx(const std::vector<RxEntry>& entries);

    // Render thread, every frame while the threads run.
    void updateRates();
    void reset();
    StatisticsView view() const;

private:
    std::atomic<u64> txPackets_{0};
    std::atomic<u64> rxPackets_{0};
    std::atomic<r64> txRate_{0.0};
    std::atomic<r64> rxRate_{0.0};
    std::atomic<r64> txCompressionRatio_{0.0};
    std::atomic<u64> remoteTxPackets_{0};
    std::atomic<u64> remoteRxPackets_{0};
    std::atomic<r64> remoteTxRate_{0.0};
    std::atomic<r64> remoteRxRate_{0.0};
    std::atomic<r64> remoteArrival_{0.0};
    std::atomic<u16> txSequence_{first_sender_sequence};
    std::atomic<u64> txBytesSinceUpdate_{0};
    std::atomic<u64> rxBytesSinceUpdate_{0};
    std::atomic<r64> runningCompressionRatio_{0.0};
    Timer rateTimer_;       // render thread
    r64 lastPerIdUpdate_ = -1.0; // render thread

    mutable std::mutex messageQueueStatsMutex_; // "LinkSharedData::messageQueueStats"
    std::map<u32, MessageQueueStats> messageQueueStats_;
};

// "%.2f Kbps" / "Mbps" / "Gbps" of a rate in kilobits per second.
std::string format_rate(r64 kbps);
// "%.2f B" / "KB" / "MB" / "GB".
std::string format_bytes(r64 bytes);

} // namespace Kavo::com_channel
