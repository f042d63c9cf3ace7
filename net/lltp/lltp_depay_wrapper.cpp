/*
 * Ties three threads to one handle: the receiver loop moves packets from a source into the
 * depayloader's channel, the depayloader reassembles them, and the statistics loop turns its
 * messages into callbacks. The threads share one running flag, and two bounded channels carry the
 * data between them. Construction goes from the last consumer back to the producer, so each thread
 * finds the objects it uses already made. Teardown clears the flag, wakes the waiting threads and
 * joins them in an order that keeps borrowed pointers valid.
 */
#include "net/lltp/lltp_depay_wrapper.h"

#include "net/link/clock.h"
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay.h"
#include "net/lltp/thread_names.h"
#include "net/lltp/log_levels.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

#include <cstring>
#include <thread>

using namespace net::lltp;

// Both std::thread members must be joined before the struct is deleted, since destroying a
// joinable std::thread terminates the program.
struct LltpDepayWrapper {
    std::shared_ptr<std::atomic<bool>> running;
    std::unique_ptr<LltpDepay> depay;
    std::shared_ptr<LltpDepay::StatsChannel> stats;
    std::thread stats_thread;
    std::thread receiver_thread;
};

namespace {

constexpr const char* kDepayTag = "net::lltp::lltp_depay_wrapper";
// The receiver's wait per round: bounds how long free() waits for it.
constexpr std::chrono::milliseconds kReceiveWait{113};

// Copies the first four address bytes unchanged, so octets 1, 2, 3, 4 keep that order in memory;
// read as a number on a little-endian host, the result is 0x04030201.
u32 ipv4_network_order(const net::IpAddress& ip) {
    u32 v = 0;
    std::memcpy(&v, ip.bytes.data(), 4);
    return v;
}

void stats_loop(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<LltpDepay::StatsChannel> channel,
                LltpStatsCallback stats_cb, LltpResetCallback reset_cb, void* context) {
    net::link::name_current_thread(kThreadLltpStatsReceiver);
    while (running->load()) {
        // Waits without a time-out, so clearing the running flag does not by itself end this
        // thread; a message or a closed channel has to wake it.
        std::optional<DepayStatsMessage> m = channel->pop();
        if (!m) {
            break; // closed and drained
        }
        switch (m->kind) {
        case DepayStatsMessage::Kind::Shutdown:
            return;
        case DepayStatsMessage::Kind::Reset:
            reset_cb(context);
            break;
        case DepayStatsMessage::Kind::Stats: {
            // A message without a source is the frame total. For an IPv6 source the address stays
            // 0 but the port is still passed on, so an address of 0 alone does not mark a total.
            const bool total = !m->source.has_value();
            u32 ip = 0;
            u16 port = 0;
            if (m->source) {
                port = m->source->port();
                if (!m->source->is_v6()) {
                    ip = ipv4_network_order(m->source->ip());
                }
            }
            // The array pointers lead into m, which is destroyed at the end of this round, so the
            // callback must copy what it wants to keep.
            stats_cb(context, &m->stats, m->link_by_index.data(), static_cast<u32>(m->link_by_index.size()),
                     m->marker_by_index.data(), static_cast<u32>(m->marker_by_index.size()), total, ip, port,
                     m->link_index.value_or(0));
            break;
        }
        }
    }
}

void receiver_loop(std::shared_ptr<std::atomic<bool>> running, PacketSource source,
                   std::shared_ptr<LltpDepay::PacketChannel> sender, const DepayCounters* counters) {
    net::link::name_current_thread(kThreadLltpReceiver);
    while (running->load()) {
        std::optional<net::link::ReceivedPacket> packet = source(kReceiveWait);
        if (!packet) {
            continue;
        }
        // The packet is known to be present here, so this loop cannot queue an empty element,
        // which the depay thread would take as its stop marker. When the channel is full the
        // packet is lost and counted, rather than holding up reception.
        if (auto err = sender->try_push(std::move(packet))) {
            ++counters->queue_full;
            KAVO_TAG_LOG(kLogTrace, kDepayTag, "Error sending to lltp depay channel: %s",
                         net::queue_error_text(*err));
        }
    }
}

} // namespace

namespace net::lltp {

LltpDepayWrapper* lltp_depay_wrapper_new_with_source(PacketSource source, LltpFrameCallback frame_callback,
                                                     void* frame_context, LltpStatsCallback stats_callback,
                                                     LltpResetCallback reset_callback, void* stats_context,
                                                     const DepaySettings* settings,
                                                     std::shared_ptr<FrameJudge> judge) {
    KAVO_ASSERT(source != nullptr);
    KAVO_ASSERT(settings != nullptr);
    KAVO_ASSERT(stats_callback != nullptr && reset_callback != nullptr);
    auto* w = new LltpDepayWrapper;
    w->running = std::make_shared<std::atomic<bool>>(true);
    w->stats = std::make_shared<LltpDepay::StatsChannel>(LltpDepay::kChannelCapacity);
    w->stats_thread =
        std::thread(stats_loop, w->running, w->stats, stats_callback, reset_callback, stats_context);
    w->depay = std::make_unique<LltpDepay>(w->running, w->stats, *settings, frame_callback, frame_context,
                                           std::move(judge));
    // Started last because it needs the depayloader's channel and counters. The channel is shared,
    // but the counters are a plain pointer into the depayloader.
    w->receiver_thread = std::thread(receiver_loop, w->running, std::move(source), w->depay->packet_sender(),
                                     &w->depay->counters());
    return w;
}

std::shared_ptr<FrameJudge> stream_frame_judge(NetworkManagerHandle* network_manager) {
    KAVO_ASSERT(network_manager != nullptr);
    network_manager::NetworkManager* manager = network_manager_raw_handle(network_manager);
    KAVO_ASSERT(manager != nullptr);
    return stream_frame_judge(*manager);
}

std::shared_ptr<FrameJudge> stream_frame_judge(network_manager::NetworkManager& manager) {
    return std::make_shared<FrameJudge>(stream_senders_sink(manager.channels()));
}

LltpDepayWrapper* lltp_depay_wrapper_new_judged(NetworkManagerHandle* network_manager, LltpFrameCallback frame_callback,
                                                void* frame_context, LltpStatsCallback stats_callback,
                                                LltpResetCallback reset_callback, void* stats_context,
                                                const DepaySettings* settings, std::shared_ptr<FrameJudge> judge) {
    KAVO_ASSERT(network_manager != nullptr);
    network_manager::NetworkManager* manager = network_manager_raw_handle(network_manager);
    KAVO_ASSERT(manager != nullptr);
    PacketSource source = [manager](std::chrono::nanoseconds timeout) -> std::optional<link::ReceivedPacket> {
        network_manager::ReceiveOutcome out = manager->receive(0, timeout);
        // Any outcome other than a packet becomes an empty result, on which the receiver loop goes
        // round and tests its running flag again.
        if (out.reason != network_manager::ReceiveOutcome::Reason::Packet) {
            if (out.reason == network_manager::ReceiveOutcome::Reason::Closed) {
                std::this_thread::sleep_for(timeout); // keep the loop from spinning on a closed manager
            }
            return std::nullopt;
        }
        return std::move(out.packet);
    };
    return lltp_depay_wrapper_new_with_source(std::move(source), frame_callback, frame_context, stats_callback,
                                              reset_callback, stats_context, settings, std::move(judge));
}

const DepayCounters& lltp_depay_wrapper_counters(LltpDepayWrapper* wrapper) {
    KAVO_ASSERT(wrapper != nullptr);
    return wrapper->depay->counters();
}

} // namespace net::lltp

extern "C" {

LltpDepayWrapper* lltp_depay_wrapper_new(NetworkManagerHandle* network_manager,
                                         LltpFrameCallback frame_callback, void* frame_context,
                                         LltpStatsCallback stats_callback, LltpResetCallback reset_callback,
                                         void* stats_context, const DepaySettings* settings) {
    return net::lltp::lltp_depay_wrapper_new_judged(network_manager, frame_callback, frame_context, stats_callback,
                                                    reset_callback, stats_context, settings,
                                                    net::lltp::stream_frame_judge(network_manager));
}

std::uint32_t lltp_depay_wrapper_get_ipv4_sources(LltpDepayWrapper* wrapper, std::uint32_t* out16) {
    KAVO_ASSERT(wrapper != nullptr);
    KAVO_ASSERT(out16 != nullptr);
    u32 n = 0;
    for (const net::IpAddress& ip : wrapper->depay->sources()) {
        if (ip.is_v6) {
            continue;
        }
        // Tested after the IPv6 skip and before the write, so IPv6 entries use no slot: 20 sources
        // of which 3 are IPv6 give 16, and 5 of which 2 are IPv6 give 3.
        if (n == 16) {
            break; // the caller's array holds 16
        }
        out16[n++] = ipv4_network_order(ip);
    }
    return n;
}

void lltp_depay_wrapper_free(LltpDepayWrapper* w) {
    KAVO_ASSERT(w != nullptr);
    w->running->store(false);
    // Wakes the depay thread if it is waiting with no deadline set, since it does not look at the
    // flag during such a wait.
    w->depay->packet_sender()->push(std::nullopt);
    {
        DepayStatsMessage m;
        m.kind = DepayStatsMessage::Kind::Shutdown;
        // A full channel whose reader already stopped must not block the free.
        if (w->stats->try_push(std::move(m))) {
            // try_push returns an error when it fails, so this is the branch without room for the
            // message; closing ends the reader instead.
            w->stats->close();
        }
    }
    if (w->stats_thread.joinable()) {
        w->stats_thread.join();
    }
    // Must come before the depayloader is destroyed, because the loop counts failed pushes through
    // a pointer into it. The wait is normally no longer than one receive round.
    if (w->receiver_thread.joinable()) {
        w->receiver_thread.join();
    }
    // Nobody reads statistics any more: the depay thread's final messages must
    // not wait for room.
    w->stats->close();
    // The destructor joins the depay thread, the last of the three, so the struct can be deleted
    // afterwards.
    w->depay.reset();
    delete w;
}

} // extern "C"
