/*
 * Keeps one link's traffic statistics: totals, smoothed rates, the peer's last reported figures
 * and a table per message id. Counting calls only add to atomics or, under the mutex, to the
 * table; updateRates later turns the bytes gathered since its last run into rates. It therefore
 * has to be called regularly, or the rates stand still. view copies everything for display, and
 * the two format functions turn numbers into text.
 */
#include "services/com_channel/com_channel_stats.h"

#include <cstdio>

#include "utils/chrono.h"

namespace Kavo::com_channel {

namespace {
// Moves value a fraction of the way to target: from 0 towards 1000 with 0.005 gives 5, then 9.975.
// Load and store are two steps, so two threads smoothing the same value at once could lose one of
// the changes.
void smooth(std::atomic<r64>& value, r64 target, r64 factor) {
    const r64 old = value.load(std::memory_order_relaxed);
    value.store(old + (target - old) * factor, std::memory_order_relaxed);
}
} // namespace

LinkStatistics::LinkStatistics() {
    reset();
}

void LinkStatistics::countTxPacket(u64 bytes) {
    txPackets_.fetch_add(1, std::memory_order_relaxed);
    txBytesSinceUpdate_.fetch_add(bytes, std::memory_order_relaxed);
}

// The ratio is sent over uncompressed, so smaller means better compression: 300 of 1000 bytes is
// 0.3. Readers see the result once updateRates has published it.
void LinkStatistics::addCompressionSample(u64 sentBytes, u64 uncompressedBytes) {
    if (uncompressedBytes == 0) {
        return;
    }
    smooth(runningCompressionRatio_, static_cast<r64>(sentBytes) / static_cast<r64>(uncompressedBytes), 0.005);
}

void LinkStatistics::setRemote(const StatisticsSnapshot& remote) {
    remoteTxPackets_.store(remote.txPackets, std::memory_order_relaxed);
    remoteRxPackets_.store(remote.rxPackets, std::memory_order_relaxed);
    remoteTxRate_.store(remote.txRateKbps, std::memory_order_relaxed);
    remoteRxRate_.store(remote.rxRateKbps, std::memory_order_relaxed);
    remoteArrival_.store(time_now_seconds(), std::memory_order_relaxed);
}

StatisticsSnapshot LinkStatistics::localSnapshot() const {
    StatisticsSnapshot s;
    s.txPackets = txPackets_.load(std::memory_order_relaxed);
    s.rxPackets = rxPackets_.load(std::memory_order_relaxed);
    s.txRateKbps = txRate_.load(std::memory_order_relaxed);
    s.rxRateKbps = rxRate_.load(std::memory_order_relaxed);
    return s;
}

void LinkStatistics::addTx(const std::vector<TxEntry>& entries) {
    std::lock_guard<std::mutex> lock(messageQueueStatsMutex_);
    for (const TxEntry& e : entries) {
        auto [it, inserted] = messageQueueStats_.try_emplace(e.id);
        MessageQueueStats& s = it->second;
        s.id = e.id;
        // The first name given for an id is kept. Received entries bring none, so an id only ever
        // received stays nameless.
        if (s.name.empty() && e.name != nullptr) {
            s.name = *e.name;
        }
        s.txCount += e.messages;
        s.txTotal += e.wireBytes;
        s.txSinceUpdate += e.wireBytes;
    }
}

void LinkStatistics::addRx(const std::vector<RxEntry>& entries) {
    std::lock_guard<std::mutex> lock(messageQueueStatsMutex_);
    for (const RxEntry& e : entries) {
        auto [it, inserted] = messageQueueStats_.try_emplace(e.id);
        MessageQueueStats& s = it->second;
        s.id = e.id;
        s.rxCount += e.messages;
        s.rxTotal += e.wireBytes;
        s.rxSinceUpdate += e.wireBytes;
    }
}

void LinkStatistics::updateRates() {
    const r64 elapsed = rateTimer_.lapSeconds();
    // exchange reads and clears in one step, so bytes counted meanwhile fall into this interval or
    // the next and are not lost between a load and a store.
    const u64 tx = txBytesSinceUpdate_.exchange(0, std::memory_order_relaxed);
    const u64 rx = rxBytesSinceUpdate_.exchange(0, std::memory_order_relaxed);
    const r64 now = time_now_seconds();
    const r64 sinceIdUpdate = now - lastPerIdUpdate_;
    // The table pass needs the mutex and visits every id, so it runs only when more than 0.2 s
    // have passed. Until then the per-id byte counts keep growing, and delta covers that whole
    // time.
    if (lastPerIdUpdate_ < 0.0 || sinceIdUpdate > 0.2) {
        // The first pass has no earlier time to measure from; it uses the elapsed time, or 1 s so
        // that the division below never sees zero.
        const r64 delta = lastPerIdUpdate_ < 0.0 ? (elapsed > 0.0 ? elapsed : 1.0) : sinceIdUpdate;
        std::lock_guard<std::mutex> lock(messageQueueStatsMutex_);
        for (auto& [id, s] : messageQueueStats_) {
            // 12800 bytes in 0.25 s are 100 kilobits of 1024 bits, so 400 Kbps; from 0 the rate
            // moves by 0.025 of that, to 10.
            s.txRate += (static_cast<r64>(s.txSinceUpdate) * 8.0 / 1024.0 / delta - s.txRate) * 0.025;
            s.rxRate += (static_cast<r64>(s.rxSinceUpdate) * 8.0 / 1024.0 / delta - s.rxRate) * 0.025;
            // The maximum follows the smoothed rate, so a short burst shows up well below its real
            // peak.
            s.maxTxRate = s.txRate > s.maxTxRate ? s.txRate : s.maxTxRate;
            s.maxRxRate = s.rxRate > s.maxRxRate ? s.rxRate : s.maxRxRate;
            s.txSinceUpdate = 0;
            s.rxSinceUpdate = 0;
        }
        lastPerIdUpdate_ = now;
    }
    if (elapsed > 0.0) {
        smooth(txRate_, static_cast<r64>(tx) * 8.0 / 1024.0 / elapsed, 0.005);
        smooth(rxRate_, static_cast<r64>(rx) * 8.0 / 1024.0 / elapsed, 0.005);
    }
    txCompressionRatio_.store(runningCompressionRatio_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void LinkStatistics::reset() {
    {
        // The lock covers the table only; the atomics below are cleared one by one, and a
        // concurrent reader can see old and new values mixed.
        std::lock_guard<std::mutex> lock(messageQueueStatsMutex_);
        messageQueueStats_.clear();
    }
    txPackets_ = 0;
    rxPackets_ = 0;
    txRate_ = 0.0;
    rxRate_ = 0.0;
    txCompressionRatio_ = 0.0;
    remoteTxPackets_ = 0;
    remoteRxPackets_ = 0;
    remoteTxRate_ = 0.0;
    remoteRxRate_ = 0.0;
    remoteArrival_ = 0.0;
    txBytesSinceUpdate_ = 0;
    rxBytesSinceUpdate_ = 0;
    runningCompressionRatio_ = 0.0;
    // A new receiver accepts this number as its first. One that has already accepted, say, 500
    // finds it older and refuses records until its limit of stale ones in a row is reached.
    txSequence_ = first_sender_sequence;
    rateTimer_.start();
    // Negative means that no per-id pass has run yet; updateRates tests for it.
    lastPerIdUpdate_ = -1.0;
}

// Each value is loaded on its own, so totals and rates may come from slightly different moments.
// Only the table is copied as one consistent state, under the mutex.
StatisticsView LinkStatistics::view() const {
    StatisticsView v;
    v.txPackets = txPackets_.load(std::memory_order_relaxed);
    v.rxPackets = rxPackets_.load(std::memory_order_relaxed);
    v.txRateKbps = txRate_.load(std::memory_order_relaxed);
    v.rxRateKbps = rxRate_.load(std::memory_order_relaxed);
    v.txCompressionRatio = txCompressionRatio_.load(std::memory_order_relaxed);
    v.remote.txPackets = remoteTxPackets_.load(std::memory_order_relaxed);
    v.remote.rxPackets = remoteRxPackets_.load(std::memory_order_relaxed);
    v.remote.txRateKbps = remoteTxRate_.load(std::memory_order_relaxed);
    v.remote.rxRateKbps = remoteRxRate_.load(std::memory_order_relaxed);
    v.remoteArrivalSeconds = remoteArrival_.load(std::memory_order_relaxed);
    v.nextSequence = txSequence_.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(messageQueueStatsMutex_);
    for (const auto& [id, s] : messageQueueStats_) {
        v.messages.push_back(s);
    }
    return v;
}

std::string format_rate(r64 kbps) {
    static const char* const units[] = {"Kbps", "Mbps", "Gbps"};
    int unit = 0;
    // 1500 becomes "1.50 Mbps". The unit is chosen before rounding, so 999.999 prints as "1000.00
    // Kbps". The bound on unit keeps the index inside the array, and larger values stay in Gbps.
    while (kbps >= 1000.0 && unit < 2) {
        kbps /= 1000.0;
        unit += 1;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f %s", kbps, units[unit]);
    return text;
}

std::string format_bytes(r64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    // Steps of 1024 here: 1536 becomes "1.50 KB", and from GB on only the number grows.
    while (bytes >= 1024.0 && unit < 3) {
        bytes /= 1024.0;
        unit += 1;
    }
    char text[64];
    // snprintf cuts text that would not fit, so even a huge value cannot overrun the buffer.
    std::snprintf(text, sizeof(text), "%.2f %s", bytes, units[unit]);
    return text;
}

} // namespace Kavo::com_channel
