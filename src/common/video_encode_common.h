#pragma once
// Helpers of the realtime output path beside the encoder settings rules
// (encoder_settings_utils.h): the preset encoder settings record, the target
// bitrate in Mbit/s, the frame metadata trailer appended to each encoded
// frame, and the link statistics store that the network side fills through
// two callbacks during the frame hand-over. Render thread.
//
// Frame metadata trailer (little-endian), found by the receiver from the end
// of the frame data:
//   N x 18 bytes   the items, unchanged, in order (output alignment regions)
//   u16            N x 18
//   00 00 00 'V' 'J'

#include <unordered_map>
#include <vector>

#include "config/stream_settings.h"
#include "math/vec.h"
#include "utils/pod_ringbuf.h"
#include "utils/pod_vec.h"
#include "utils/timer.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

// The encoder settings a new streamer project starts with: HEVC 1920 x 1088
// at 30 fps, 4 Mbit/s constant bitrate (per-megapixel cap 6), intra refresh,
// the fastest low-latency preset.
Config::VideoEncoderSettings make_video_encoder_settings();

// target_bitrate (encoder_settings_utils.h) in Mbit/s.
r64 target_bitrate_mbps(const Config::VideoEncoderSettings& settings, Vec2i size);

inline constexpr i32 kFrameMetadataItemSize = 18;
inline constexpr i32 kFrameMetadataTrailerSize = 7;
// The largest item payload the u16 length can describe.
inline constexpr i32 kFrameMetadataMaxPayload = 65534;

// One frame's metadata: absent (nothing is appended), or whole items.
struct FrameMetadataItems {
    bool present = false;
    std::vector<u8> items; // count x kFrameMetadataItemSize bytes
};

// Appends the items and the trailer to a non-empty bitstream and returns the
// bytes appended (N x 18 + 7); 0 and nothing appended for an empty bitstream
// or absent metadata. Items that are not whole 18-byte records or whose
// payload does not fit the u16 length are refused with a logged error (0).
i32 append_frame_metadata(const FrameMetadataItems& metadata, PodVec<u8>* bitstream);

// --- Link statistics ---

inline constexpr i32 kLinkStatsStoreHistory = 1000;

struct LinkStats {
    Uuid uuid;
    r32 rangeStart = 0.0f; // the link's share range, shown in its line
    r32 rangeEnd = 0.0f;
    PodRingbuf<r32> channelUsage{kLinkStatsStoreHistory, 0.0f};
    PodRingbuf<r32> bandwidth{kLinkStatsStoreHistory, 0.0f};
    PodRingbuf<r32> maxBandwidth{kLinkStatsStoreHistory, 0.0f};
    PodRingbuf<r32> latencyDiff{kLinkStatsStoreHistory, 0.0f};
    bool ok = false;
    bool fallbackRange = true;
    Timer lastUpdate;
};

struct LinkGroupStats {
    std::unordered_map<Uuid, LinkStats> links;
    PodRingbuf<r32> bandwidth{kLinkStatsStoreHistory, 0.0f}; // Mbit/s
    bool allLinksBad = true;
    Timer lastUpdate;
};

// Bonding group id -> the group's statistics.
using LinkStatsStore = std::unordered_map<i32, LinkGroupStats>;

// The bandwidth regulator's record of one bonding group: its channel usage
// history and whether the group is the regulator's input.
inline constexpr i32 kRegulatorHistorySize = 1000;
struct RegulatorInput {
    PodRingbuf<r32> usage{kRegulatorHistorySize, 0.0f};
    bool active = false;
};
using RegulatorInputs = std::unordered_map<i32, RegulatorInput>;

// The two reports of the network side, render thread only (anything else
// ends the process). The group's entry (and the link's) is made on first
// report with zero histories.
void link_group_stats_callback(LinkStatsStore* store, i32 group, r32 bandwidth, bool allLinksBad);
// values: channel usage, bandwidth, latency difference.
void link_stats_callback(LinkStatsStore* store, i32 group, const Uuid* link, const r32 values[3], r32 rangeStart,
                         r32 rangeEnd, r32 maxBandwidth, bool ok, bool fallbackRange);

// The settings uuid of a link as the network side's reports name it (the
// uuid's first three fields byte-reversed; the same swap undoes it).
Uuid link_uuid_from_report_id(const u8 id[16]);

// Drops groups and links that have not been reported for longer than
// idleSeconds (a link removed from the settings, a stopped stream).
void prune_link_stats(LinkStatsStore* store, r64 idleSeconds);

} // namespace Kavo
