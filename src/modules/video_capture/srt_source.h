#pragma once
// The SRT pieces of the GStreamer capture: the `srtsrc` address with its
// element properties (from Config::SrtSettings), the element's statistics,
// and the panel blocks that edit the settings and show the statistics.
//
// build_srt_uri writes values from settings through gst_pipeline_value: an
// ordinary value stands as it is, anything else is quoted so that it can
// never add properties or elements to the pipeline.
#include <string>

#include "config/panorama_video_settings.h"

typedef struct _GstStructure GstStructure;

namespace Kavo {

// Counters of the `srtsrc` element's "stats" structure, under its field names;
// 0 when not read.
struct SrtStatistics {
    bool sendAvailable = false; // false when any send field was missing or of another type
    i64 packetsSent = 0;             // packets-sent
    i32 packetsSentLost = 0;         // packets-sent-lost
    i32 packetsRetransmitted = 0;    // packets-retransmitted
    i32 packetAckReceived = 0;       // packet-ack-received
    i32 packetNackReceived = 0;      // packet-nack-received
    u64 sendDurationUs = 0;          // send-duration-us
    u64 bytesSent = 0;               // bytes-sent
    u64 bytesRetransmitted = 0;      // bytes-retransmitted
    u64 bytesSentDropped = 0;        // bytes-sent-dropped
    i32 packetsSentDropped = 0;      // packets-sent-dropped
    r64 sendRateMbps = 0.0;          // send-rate-mbps

    bool receiveAvailable = false;
    i64 packetsReceived = 0;         // packets-received
    i32 packetsReceivedLost = 0;     // packets-received-lost
    i32 packetAckSent = 0;           // packet-ack-sent
    i32 packetNackSent = 0;          // packet-nack-sent
    u64 bytesReceived = 0;           // bytes-received
    u64 bytesReceivedLost = 0;       // bytes-received-lost
    r64 receiveRateMbps = 0.0;       // receive-rate-mbps

    i32 negotiatedLatencyMs = 0;     // negotiated-latency-ms
    r64 bandwidthMbps = 0.0;         // bandwidth-mbps
    r64 rttMs = 0.0;                 // rtt-ms
};

// What follows "srtsrc uri=": the srt:// address, then encryption, stream
// id, mode and local endpoint properties, separated by blanks.
std::string build_srt_uri(const Config::SrtSettings& srt);

// The statistics of one structure; a listener's first caller (field
// "callers") supplies the send and receive blocks. Null gives zeros.
SrtStatistics read_srt_statistics(const GstStructure* structure);
void read_srt_send_statistics(const GstStructure* structure, SrtStatistics* out);
void read_srt_receive_statistics(const GstStructure* structure, SrtStatistics* out);

// Panel blocks (an ImGui frame must be open).
void draw_srt_statistics(const SrtStatistics& stats);
// codec, when given, gets a combo of the three codecs.
void draw_srt_settings_gui(Config::SrtSettings& srt, Config::NvdecCodec* codec);

} // namespace Kavo
