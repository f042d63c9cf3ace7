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

// network_manager must outlive the handle. frame_callback may be null. The
// senders of frames rebuilt whole are noted in the manager's receive channels
// (ReceiveChannels::completed_frames), where its receiver links look.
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
// `completed` hears of every sender whose packets made a whole frame.
LltpDepayWrapper* lltp_depay_wrapper_new_with_source(PacketSource source, LltpFrameCallback frame_callback,
                                                     void* frame_context, LltpStatsCallback stats_callback,
                                                     LltpResetCallback reset_callback, void* stats_context,
                                                     const DepaySettings* settings,
                                                     FrameReassembler::CompletionSink completed = {});
const DepayCounters& lltp_depay_wrapper_counters(LltpDepayWrapper* wrapper);
// Notes each sender it hears of in the manager's receive channels
// (ReceiveChannels::completed_frames) at the network clock's time: what
// lltp_depay_wrapper_new hands its depayloader. The manager outlives it.
FrameReassembler::CompletionSink completed_frames_sink(network_manager::NetworkManager& manager);
} // namespace net::lltp
