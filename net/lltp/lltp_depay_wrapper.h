#pragma once
// LLTP receive facade: the flat interface through which the LLTP video capture
// receives frames. One handle runs three threads: "LLTP Receiver" (pulls LLTP
// datagrams out of the network manager), "LLTP Depay" (reassembly and the
// frame callback) and "LLTP Stats Receiver" (statistics and reset callbacks).

#include "net/link/network_manager_threaded_api.h"
#include "net/lltp/frame_reassembly.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace net::lltp {
// Source of received LLTP datagrams for the receiver thread: waits at most
// `timeout` and gives a packet or nothing.
using PacketSource = std::function<std::optional<link::ReceivedPacket>(std::chrono::nanoseconds timeout)>;
} // namespace net::lltp

extern "C" {

typedef struct LltpDepayWrapper LltpDepayWrapper;

typedef void (*LltpFrameCallback)(void* context, const std::uint8_t* data, std::uint64_t len,
                                  std::uint16_t frame_no);
// ipv4: the four octets in network order in memory (0 for the frame total and
// IPv6 sources); port 0 and link index 0 for the frame total.
typedef void (*LltpStatsCallback)(void* context, const net::lltp::LltpFrameStats* stats,
                                  const std::int32_t* link_by_index, std::uint32_t link_by_index_len,
                                  const std::uint8_t* marker_by_index, std::uint32_t marker_by_index_len,
                                  bool is_frame_total, std::uint32_t ipv4, std::uint16_t port,
                                  std::int32_t link_index);
typedef void (*LltpResetCallback)(void* context);

// network_manager must outlive the handle. frame_callback may be null. What
// each frame gave is noted for its senders in the manager's receive channels
// (ReceiveChannels::stream_senders), by which its receiver links keep the
// peer that delivers the stream: the depayloader's frame judge hears of
// every frame handed on or given up (here one of its own, which hears from
// no decoder; net::lltp::lltp_depay_wrapper_new_judged takes the caller's).
LltpDepayWrapper* lltp_depay_wrapper_new(NetworkManagerHandle* network_manager,
                                         LltpFrameCallback frame_callback, void* frame_context,
                                         LltpStatsCallback stats_callback, LltpResetCallback reset_callback,
                                         void* stats_context, const net::lltp::DepaySettings* settings);
// Writes up to 16 IPv4 source addresses (network order in memory); returns the count.
std::uint32_t lltp_depay_wrapper_get_ipv4_sources(LltpDepayWrapper* wrapper, std::uint32_t* out16);
void lltp_depay_wrapper_free(LltpDepayWrapper* wrapper);
}

namespace net::lltp {
// The same facade over any packet source (tests, in-process pipelines);
// `judge` (may be null) hears of every frame handed on or given up.
LltpDepayWrapper* lltp_depay_wrapper_new_with_source(PacketSource source, LltpFrameCallback frame_callback,
                                                     void* frame_context, LltpStatsCallback stats_callback,
                                                     LltpResetCallback reset_callback, void* stats_context,
                                                     const DepaySettings* settings,
                                                     std::shared_ptr<FrameJudge> judge = {});
const DepayCounters& lltp_depay_wrapper_counters(LltpDepayWrapper* wrapper);
// A frame judge that notes in the manager's receive channels
// (ReceiveChannels::stream_senders); it may outlive the manager. Made before
// the depayloader, so that the frames' decoder reports to it
// (FrameJudge::decoded) from the first frame on.
std::shared_ptr<FrameJudge> stream_frame_judge(NetworkManagerHandle* network_manager);
std::shared_ptr<FrameJudge> stream_frame_judge(network_manager::NetworkManager& manager);
// lltp_depay_wrapper_new with the caller's frame judge (null: none).
LltpDepayWrapper* lltp_depay_wrapper_new_judged(NetworkManagerHandle* network_manager, LltpFrameCallback frame_callback,
                                                void* frame_context, LltpStatsCallback stats_callback,
                                                LltpResetCallback reset_callback, void* stats_context,
                                                const DepaySettings* settings, std::shared_ptr<FrameJudge> judge);
} // namespace net::lltp
