/*
 * Collects per-frame receive results into fixed-length histories, one for the whole stream and one
 * per sender. The static callbacks get the object back through their context pointer and write
 * under the mutex, while take() hands a reader a copy under the same mutex, so producer and reader
 * may run on different threads.
 */
#pragma once
// What the tests that run the stream feedback loop need of the player's LLTP
// capture: its receive statistics, filled from the depayloader's callbacks.

#include <algorithm>
#include <array>
#include <mutex>

#include "net/link/link_config.h"
#include "net/lltp/frame_reassembly.h"
#include "network/link_uuid.h"
#include "network/receive_stats_utils.h"
#include "utils/uuid.h"

namespace Kavo::test {

// The LLTP capture's side of the receive statistics, reduced to what the
// stream feedback reads.
struct CaptureStatistics {
    std::mutex mutex;
    ReceiveStatistics stats;

    // Keeps the newest entry last at constant length: rotating [a, b, c] gives [b, c, a], and d
    // then overwrites a. Callers hold the mutex.
    static void push(std::array<FrameReceiveStats, kReceiveStatsFrames>& frames, FrameReceiveStats f) {
        std::rotate(frames.begin(), frames.begin() + 1, frames.end());
        frames.back() = std::move(f);
    }

    static void onStats(void* context, const net::lltp::LltpFrameStats* s, const i32* linkByIndex,
                        u32 linkCount, const u8* markers, u32 markerCount, bool isTotal, u32 ipv4, u16 port,
                        i32 linkIndex) {
        auto* self = static_cast<CaptureStatistics*>(context);
        FrameReceiveStats f;
        f.emit_time = static_cast<i64>(s->finish_time);
        f.lost_packets = s->packets_missing;
        f.frame_number = static_cast<i32>(s->frame_no);
        f.channel_usage = s->transfer_ratio;
        f.arrival_time = static_cast<i64>(s->finish_time);
        f.packet_receive_time = static_cast<i64>(s->last_packet_time);
        f.received_bytes = static_cast<i32>(s->received_bytes);
        // The link and marker arrays are copied into the entry, so the entry doesn't depend on the
        // caller's buffers after the callback returns.
        f.packet_senders.assign(linkByIndex, linkByIndex + linkCount);
        f.packet_flags.assign(markers, markers + markerCount);
        // Taken only once the entry is built. It must cover the sender lookup and every use of the
        // returned reference, because onReset replaces the whole structure.
        std::lock_guard lock(self->mutex);
        if (isTotal) {
            push(self->stats.frames, std::move(f));
        } else {
            SenderReceiveStats& sender = find_or_add_sender_stats(SenderKey{ipv4, port, 1, 0}, self->stats);
            sender.link_index = linkIndex;
            sender.last_seen.start();
            push(sender.frames, std::move(f));
        }
    }
    static void onReset(void* context) {
        auto* self = static_cast<CaptureStatistics*>(context);
        std::lock_guard lock(self->mutex);
        self->stats = ReceiveStatistics{};
        // Set after the assignment, which would otherwise overwrite it.
        self->stats.reset = true;
    }
    // Reports a reset once: the first copy after onReset carries the flag, the next doesn't. The
    // histories stay, so successive copies overlap.
    ReceiveStatistics take() {
        std::lock_guard lock(mutex);
        ReceiveStatistics copy = stats;
        stats.reset = false;
        return copy;
    }
};

} // namespace Kavo::test
