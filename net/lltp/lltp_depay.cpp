/*
 * Runs frame reassembly on a thread of its own: packets popped from the channel go to the
 * reassembler with the current time, and results leave through the frame and statistics sinks
 * built in the constructor. Between packets the loop also serves the reassembler's deadlines. The
 * running flag is shared with the owner, so a stop marker seen here also ends other loops that
 * test it.
 */
#include "net/lltp/lltp_depay.h"

#include "net/link/clock.h"
#include "net/lltp/thread_names.h"

#include <chrono>

namespace net::lltp {

LltpDepay::LltpDepay(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<StatsChannel> stats,
                     const DepaySettings& settings, LltpFrameCallback callback, void* context,
                     std::shared_ptr<FrameJudge> judge)
    : running_(std::move(running)), sources_(std::make_shared<SourceList>()),
      packets_(std::make_shared<PacketChannel>(kChannelCapacity)) {
    StatsChannel* stats_raw = stats.get();
    FrameReassembler::StatsSink sink;
    if (stats_raw) {
        sink = [stats](DepayStatsMessage&& m) -> std::optional<std::string> {
            if (auto err = stats->try_push(std::move(m))) {
                return std::string(queue_error_text(*err));
            }
            return std::nullopt;
        };
    }
    FrameReassembler::FrameSink frames;
    if (callback) {
        frames = [callback, context](const u8* d, u64 n, u16 no) {
            callback(context, d, n, no);
        };
    }
    reassembler_ = std::make_unique<FrameReassembler>(settings, std::move(frames), std::move(sink), sources_);
    reassembler_->set_frame_judge(std::move(judge));
    counters_view_ = &reassembler_->counters();
    // Started last, because run() uses the reassembler at once and without a lock.
    thread_ =
        std::thread([this, stats, settings, callback, context] { run(stats, settings, callback, context); });
}

LltpDepay::~LltpDepay() {
    running_->store(false);
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<IpAddress> LltpDepay::sources() const {
    std::vector<IpAddress> out;
    for (const SocketAddress& a : sources_->snapshot()) {
        out.push_back(a.ip());
    }
    return out;
}

void LltpDepay::run(std::shared_ptr<StatsChannel> stats, DepaySettings, LltpFrameCallback, void*) {
    link::name_current_thread(kThreadLltpDepay);
    while (running_->load()) {
        PopError error{};
        std::optional<std::optional<link::ReceivedPacket>> item;
        // A frame held for late packets goes when its reorder window ends,
        // whether or not a packet comes by then.
        if (const std::optional<u64> deadline = reassembler_->next_deadline()) {
            const u64 now = static_cast<u64>(clock::nanos_since_start());
            // Comparing first keeps the unsigned subtraction below from wrapping: with a deadline
            // of 5000000 and now at 3000000 the wait is 2000000 ns, while a deadline already past
            // is ticked without waiting.
            if (*deadline <= now) {
                reassembler_->tick(now);
                continue;
            }
            item = packets_->pop_for(std::chrono::nanoseconds(*deadline - now), &error);
            // Only a time-out means the window ended; an empty result for another reason falls
            // through to the closed-channel exit.
            if (!item && error == PopError::TimedOut) {
                reassembler_->tick(static_cast<u64>(clock::nanos_since_start()));
                continue;
            }
        } else {
            item = packets_->pop(&error);
        }
        if (!item) {
            break; // channel closed and drained: nothing can arrive any more
        }
        // The outer optional says that something was popped, the inner one whether it is a packet
        // or the stop marker.
        if (!item->has_value()) {
            running_->store(false);
            break;
        }
        reassembler_->push(std::move(**item), static_cast<u64>(clock::nanos_since_start()));
    }
    if (stats) {
        DepayStatsMessage m;
        m.kind = DepayStatsMessage::Kind::Shutdown;
        // Unlike try_push in the sink, this may wait for room, so the channel must still have a
        // reader or be closed by now.
        stats->push(std::move(m));
    }
}

} // namespace net::lltp
