#pragma once
// Stream feedback (player -> streamer) and statistics (streamer -> player)
// messages: Protocol Buffers wire format (proto3), written and read here by
// hand so that the bytes are exactly these:
//
// ZirodavaStatistics
//   1 kilo_bytes_in_flight float (0x0D)   2 bandwidth_mbit float (0x15)
//   3 round_trip_time_ms float (0x1D)     4 emit_time uint64 (0x20)
//   5 from_gateway bool (0x28)            6 zirodava_to_gateway_channel_usage float (0x35)
// ZirodavaFeedbackMessage
//   1 target_usage float (0x0D)           2 channel_usage float (0x15)
//   3 lost_packets int32 (0x18)           4 frame_no int32 (0x20)
//   5 remote_frame_emit_time uint64 (0x28)
//   6 remote_time_since_packet_was_received uint64 (0x30)
//   7 link_feedback repeated ZirodavaLinkFeedback (0x3A)
//   14 packets_arrived uint64 (0x70): the stream's packets that reached the
//     player, every arrival on every link counted (those after a frame was
//     repaired too), from its first up to this frame's report; 0 (not
//     written): not counted. A peer that does not know the field skips it.
//   15 start_point_wanted uint32 (0x78): the player shows no picture since a
//     frame went missing or could not be decoded, and asks for a start point
//     (an IDR picture) after it: 1 + that frame's 16-bit number; 0 (not
//     written): none wanted. A peer that does not know the field skips it.
// ZirodavaLinkFeedback
//   1 link_channel_usage float (0x0D)     2 link_bitrate float (0x15)
//   3 link_latency_diff float (0x1D)      4 age_ns uint64 (0x20)
//   5 index int32 (0x28)
//   6 received_packets uint64 (0x30): the link's packets the player counted
//     through the frame of field 7 (from the first it counted of the link)
//   7 counted_through uint32 (0x38): 1 + that frame's 16-bit number; 0 (not
//     written): not counted. A peer that does not know 6 and 7 skips them.
// Fields at their default (0, 0.0 or -0.0, false) are not written; NaN is.
// int32 values are sign-extended to 64 bits (a negative one takes 10 bytes).

#include "net/link/frame_sender.h"

#include <cstdint>

extern "C" {

struct ZirodavaStatistics {
    float kilo_bytes_in_flight;
    float bandwidth_mbit;
    float round_trip_time_ms;
    std::uint64_t emit_time;
    bool from_gateway;
    float zirodava_to_gateway_channel_usage;
};

struct FfiZirodavaFeedbackMessage {
    float target_usage;
    float channel_usage;
    std::int32_t lost_packets;
    std::int32_t frame_no;
    std::uint64_t remote_frame_emit_time;
    std::uint64_t remote_time_since_packet_was_received;
    std::uint32_t start_point_wanted; // 0, or 1 + the number of the frame that took the picture
    std::uint64_t packets_arrived;    // 0: not counted
};

using ZirodavaLinkFeedback = net::network_manager::ZirodavaLinkFeedback;

// Returns the encoded length, or -1 when encoding fails. A data_size below the
// encoded length stops the program.
std::int32_t encode_zirodava_statistics(const ZirodavaStatistics* stats, std::uint8_t* data,
                                        std::int32_t data_size);
bool decode_zirodava_statistics(const std::uint8_t* data, std::int32_t data_size, ZirodavaStatistics* out);
std::int32_t encode_zirodava_feedback(const FfiZirodavaFeedbackMessage* message,
                                      const ZirodavaLinkFeedback* feedback_link,
                                      std::int32_t feedback_link_count, std::uint8_t* data,
                                      std::int32_t data_size);
// *feedback_link_count: in, room in feedback_links; out, entries written.
bool decode_zirodava_feedback(const std::uint8_t* data, std::int32_t data_size,
                              FfiZirodavaFeedbackMessage* out, ZirodavaLinkFeedback* feedback_links,
                              std::int32_t* feedback_link_count);
}
