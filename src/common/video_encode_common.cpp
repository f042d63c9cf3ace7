/*
 * Builds the starting encoder record, converts the target bitrate to Mbit/s and appends metadata
 * behind the encoded data. The rest maintains a caller-owned store that maps group ids to groups
 * and, inside each, link uuids to links. The two report callbacks create and refresh entries and
 * restart their timers, which prune_link_stats reads to decide what to drop.
 */
#include "common/video_encode_common.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/encoder_settings_utils.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

Config::VideoEncoderSettings make_video_encoder_settings() {
    Config::VideoEncoderSettings s;
    s.use_custom_resolution = true;
    s.use_scene_specific_resolution = false;
    s.force_valid_nvdec_hevc_resolution = true;
    s.width = 1920;
    s.height = 1088;
    s.scene_resolution.clear();
    s.frame_rate = Config::FrameRate::f_r_30;
    // A value of -1 means no custom rate, so the 30 fps preset above applies.
    s.fps = -1.0f;
    s.bitrate = 4000000;
    s.bitrate_per_pixel = Option<r32>();
    s.bitrate_per_pixel.value = 0.0f;
    s.bitrate_per_pixel_cap = Option<r32>(6.0f);
    s.intra_refresh_period = 30;
    s.color_format = ColorFormat::y_cb_cr_hd_full;
    s.intra_refresh = true;
    s.codec = Config::VideoCodec::hevc;
    s.max_bitrate = 40000000;
    s.const_q = 10;
    // Kept below the refresh period: 29 frames out of every 30.
    s.intra_refresh_count = 29;
    s.auto_intra_refresh = false;
    s.spatial_adaptive_quantization = false;
    s.temporal_adaptive_quantization = false;
    s.zero_reorder_delay = false;
    s.gop_length = 30;
    s.frames_type = Config::NvencFramesType::ipp;
    s.preset = Config::NvencPreset::low_latency_high_performance;
    s.profile_h264 = static_cast<Config::NvencProfileH264>(0);
    s.profile_h265 = static_cast<Config::NvencProfileH265>(0);
    s.profile_av1 = static_cast<Config::NvencProfileAV1>(0);
    s.level_h264 = static_cast<Config::NvencLevelH264>(0);
    s.level_h265 = static_cast<Config::NvencLevelH265>(0);
    s.level_av1 = static_cast<Config::NvencLevelAV1>(0);
    s.rate_control_mode = Config::NvencRateControlMode::cbr;
    s.tuning_info = Config::NvencTuningInfo::ultra_low_latency;
    s.pipelining_type = Config::NvencPipeliningType::one_wait_state;
    s.all_i_fast_start = false;
    s.tegra_encoder_settings.tegra_hw_preset = static_cast<Config::V4l2HwPresetType>(1);
    s.tegra_encoder_settings.profile_h264 = static_cast<Config::V4l2H264Profile>(0);
    s.tegra_encoder_settings.profile_h265 = static_cast<Config::V4l2H265Profile>(0);
    s.nvmedia_encoder_settings.ultra_fast_encode = true;
    s.nvmedia_encoder_settings.instance_id = static_cast<Config::KavoNvMediaEncoderInstanceId>(0);
    s.nvmedia_encoder_settings.encode_quality = static_cast<Config::KavoNvMediaEncodeQuality>(0);
    s.nvmedia_encoder_settings.profile_h264 = static_cast<Config::KavoNvMediaProfileH264>(0);
    s.nvmedia_encoder_settings.profile_h265 = static_cast<Config::KavoNvMediaProfileH265>(0);
    s.nvmedia_encoder_settings.level_h264 = static_cast<Config::KavoNvMediaLevelH264>(0);
    s.nvmedia_encoder_settings.level_h265 = static_cast<Config::KavoNvMediaLevelH265>(0);
    return s;
}

r64 target_bitrate_mbps(const Config::VideoEncoderSettings& settings, Vec2i size) {
    // The cast comes before the division, so the fraction survives: 2500000 gives 2.5.
    return static_cast<r64>(target_bitrate(settings, size)) / 1000000.0;
}

// The checks all run before the first append, so a refusal leaves the bitstream as it was.
// Metadata that is present but has no items still gets a bare 7-byte trailer with length 0.
i32 append_frame_metadata(const FrameMetadataItems& metadata, PodVec<u8>* bitstream) {
    if (bitstream->len <= 0 || !metadata.present) {
        return 0;
    }
    const size_t payload = metadata.items.size();
    if (payload % kFrameMetadataItemSize != 0) {
        KAVO_LOG_ERROR("Frame metadata of %zu bytes is not made of %d-byte items; not sent", payload,
                       kFrameMetadataItemSize);
        return 0;
    }
    // With whole items only, the most that passes is 3640 items (65520 bytes); 3641 would need
    // 65538. This bound also keeps the cast to u16 below from truncating.
    if (payload > static_cast<size_t>(kFrameMetadataMaxPayload)) {
        KAVO_LOG_ERROR("Frame metadata of %zu bytes does not fit the trailer (at most %d); not sent", payload,
                       kFrameMetadataMaxPayload);
        return 0;
    }
    const u16 length = static_cast<u16>(payload);
    // The length goes low byte first: 15 items are 270 bytes, 0x010e, stored as 0e 01.
    const u8 trailer[kFrameMetadataTrailerSize] = {static_cast<u8>(length & 0xff), static_cast<u8>(length >> 8),
                                                   0x00, 0x00, 0x00, 'V', 'J'};
    if (payload > 0) {
        bitstream->append(metadata.items.data(), static_cast<i32>(payload));
    }
    bitstream->append(trailer, kFrameMetadataTrailerSize);
    return static_cast<i32>(payload) + kFrameMetadataTrailerSize;
}

void link_group_stats_callback(LinkStatsStore* store, i32 group, r32 bandwidth, bool allLinksBad) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    LinkGroupStats& g = (*store)[group];
    g.bandwidth.pushBack(bandwidth);
    g.allLinksBad = allLinksBad;
    g.lastUpdate.start();
}

void link_stats_callback(LinkStatsStore* store, i32 group, const Uuid* link, const r32 values[3], r32 rangeStart,
                         r32 rangeEnd, r32 maxBandwidth, bool ok, bool fallbackRange) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    // A link report may come before its group's first one; the group entry is then made here with
    // allLinksBad still true. Only the link's timer is restarted below; the group's follows group
    // reports alone.
    LinkGroupStats& g = (*store)[group];
    LinkStats& l = g.links[*link];
    l.uuid = *link;
    l.rangeStart = rangeStart;
    l.rangeEnd = rangeEnd;
    // Each report adds one sample to all four histories, which have the same length, so equal
    // positions belong to the same report.
    l.channelUsage.pushBack(values[0]);
    l.bandwidth.pushBack(values[1]);
    l.maxBandwidth.pushBack(maxBandwidth);
    l.latencyDiff.pushBack(values[2]);
    l.ok = ok;
    l.fallbackRange = fallbackRange;
    l.lastUpdate.start();
}

Uuid link_uuid_from_report_id(const u8 id[16]) {
    Uuid u;
    std::memcpy(u.bytes, id, 16);
    // Bytes 00 11 22 33 44 55 66 77 become 33 22 11 00 55 44 77 66; the last eight keep their
    // order.
    std::reverse(u.bytes, u.bytes + 4);
    std::swap(u.bytes[4], u.bytes[5]);
    std::swap(u.bytes[6], u.bytes[7]);
    return u;
}

void prune_link_stats(LinkStatsStore* store, r64 idleSeconds) {
    for (auto group = store->begin(); group != store->end();) {
        // An idle group goes together with its links, however recent those are. erase already
        // returns the next entry, so the loop must not advance again.
        if (group->second.lastUpdate.elapsedSeconds() > idleSeconds) {
            group = store->erase(group);
            continue;
        }
        auto& links = group->second.links;
        for (auto link = links.begin(); link != links.end();) {
            link = link->second.lastUpdate.elapsedSeconds() > idleSeconds ? links.erase(link) : std::next(link);
        }
        ++group;
    }
}

} // namespace Kavo
