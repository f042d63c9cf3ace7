#pragma once
// The depayloader: owns the "LLTP Depay" thread, which takes received LLTP
// datagrams from a bounded channel (1024) and runs frame reassembly on them.

#include "net/link/bounded_queue.h"
#include "net/lltp/frame_reassembly.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace net::lltp {

// (context, frame bytes, length, frame number); bytes valid during the call only.
using LltpFrameCallback = void (*)(void* context, const u8* data, u64 len, u16 frame_no);

class LltpDepay {
public:
    // An empty element is the stop marker.
    using PacketChannel = BoundedQueue<std::optional<link::ReceivedPacket>>;
    using StatsChannel = BoundedQueue<DepayStatsMessage>;
    static constexpr std::size_t kChannelCapacity = 1024;

    // `stats` and `judge` may be null. Starts "LLTP Depay".
    LltpDepay(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<StatsChannel> stats,
              const DepaySettings& settings, LltpFrameCallback callback, void* context,
              std::shared_ptr<FrameJudge> judge = {});
    // Sets the running flag false and joins the thread. The owner pushes a stop
    // marker first, since the thread waits for packets without time-out.
    ~LltpDepay();
    LltpDepay(const LltpDepay&) = delete;
    LltpDepay& operator=(const LltpDepay&) = delete;

    std::shared_ptr<PacketChannel> packet_sender() const { return packets_; }
    // Source IP addresses since the last reset (ports dropped, duplicates kept).
    std::vector<IpAddress> sources() const;
    const DepayCounters& counters() const { return *counters_view_; }

private:
    void run(std::shared_ptr<StatsChannel> stats, DepaySettings settings, LltpFrameCallback callback,
             void* context);

    std::shared_ptr<std::atomic<bool>> running_;
    std::shared_ptr<SourceList> sources_;
    std::shared_ptr<PacketChannel> packets_;
    std::atomic<const DepayCounters*> counters_view_{nullptr};
    std::unique_ptr<FrameReassembler> reassembler_;
    std::thread thread_;
};

} // namespace net::lltp
