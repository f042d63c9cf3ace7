/*
 * Keeps a table of flat videos by alignment id and repacks it when something the layout depends on
 * changes. Each update rebuilds or refreshes the table from the host, reads the player's messages
 * into it and hands it to pack_and_apply, which writes placements straight into the video
 * settings. Crops take a slower path: they wait in cropUpdates_ until the next applyCropUpdates,
 * so that call has to come before update in a frame. Without video messages or a settings change,
 * update ends early unless a reset arrives or the idle full repack is due.
 */
#include "services/video_packing/auto_packer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/log.h"

namespace Kavo {

namespace {

// Full updates without a video message for this long end in one full repack.
constexpr r64 kPackerIdleRepackSeconds = 10.0;
// A fixed resolution holds this long after its last message.
constexpr r64 kPackerFixedResolutionSeconds = 5.0;
// One step of a 16-bit report is 1/65535, about 0.000015, so the smallest reported change passes
// this threshold while float rounding stays below it.
constexpr r32 kPackerChangeEpsilon = 0.000001f;
constexpr r32 kPackerUnit = 65535.0f;

// Reads without a bounds check, so callers compare the payload size first. The low byte comes
// first: 0x34, 0x12 gives 0x1234.
u16 packer_u16_at(const std::vector<u8>& bytes, size_t at) {
    return static_cast<u16>(bytes[at] | (bytes[at + 1] << 8));
}

// A value with the top bit set comes out negative; readViewport raises it to the minimum output.
i32 packer_i32_at(const std::vector<u8>& bytes, size_t at) {
    u32 v = 0;
    std::memcpy(&v, bytes.data() + at, 4); // little-endian host
    return static_cast<i32>(v);
}

// Has to pass before typeData.flat_video_config is touched in the packer's methods; it covers null
// settings too.
bool is_flat_video(const AutoPackerVideo& video) {
    return video.settings != nullptr && video.settings->type == Config::PanoramaVideoType::flat_video_config;
}

// The first stream's clone focus region, or null when the first stream is no
// clone with its focus region enabled.
const Config::PanoramaVideoStreamCaptureFocusRegion* focus_region_of(const Config::PanoramaVideoSettings& pv) {
    if (pv.streams.empty()) {
        return nullptr;
    }
    const Config::PanoramaVideoStreamCaptureVideo& capture = pv.streams[0].typeData.video.capture;
    if (capture.impl != Config::PanoramaVideoStreamCaptureVideoType::clone ||
        !capture.implData.clone.focus_region.enable) {
        return nullptr;
    }
    // Points into the settings' stream list, so it is valid no longer than that list stays
    // unchanged.
    return &capture.implData.clone.focus_region;
}

// Widened before multiplying, since 65535 x 65535 already exceeds a signed 32-bit value.
i64 packer_area(Vec2i v) { return static_cast<i64>(v.x) * static_cast<i64>(v.y); }

// Rounded and truncated sizes of the extents, kept inside 32 bits.
i32 packer_extent(r64 v) {
    // NaN is unequal to itself, and casting it to an integer would be undefined. The clamp to 1e9
    // leaves room for pack_and_apply to add a position.
    if (!(v == v)) {
        return 0;
    }
    return static_cast<i32>(std::clamp(std::trunc(v), -1.0e9, 1.0e9));
}

// A video that vanished or is no longer flat is passed over silently, and the rest of the layout
// is still applied.
void place_video(AutoPackerHost& host, const Uuid& uuid, Vec2i position, r32 scale) {
    AutoPackerVideo video;
    if (!host.findVideo(uuid, &video) || !is_flat_video(video)) {
        return;
    }
    Config::OutputAlignmentData& data = video.settings->typeData.flat_video_config.output_alignment_data;
    data.position_px = position;
    data.scale = scale;
}

} // namespace

Vec2i get_max_zirodava_resolution(const Config::VideoEncoderSettings& encoder, i32 activeSceneId) {
    if (encoder.use_scene_specific_resolution) {
        for (const Config::SceneResolution& entry : encoder.scene_resolution) {
            if (entry.scene_id == activeSceneId) {
                return {entry.width, entry.height};
            }
        }
    }
    return {encoder.width, encoder.height};
}

std::unique_ptr<AutoPacker> AutoPacker::create(AutoPackerHost* host) { return std::make_unique<AutoPacker>(host); }

// repackStart_ begins 20 s in the past, so quiet updates return false until a first pass resets
// it. With fullPackDone_ starting true, that age alone triggers no idle repack.
AutoPacker::AutoPacker(AutoPackerHost* host)
    : host_(host), playerScreen_(host->maxZirodavaResolution()), fixedResolutionStart_(host->now()),
      repackStart_(host->now() - 2.0 * kPackerIdleRepackSeconds) {}

bool AutoPacker::update() {
    const r64 now = host_->now();
    const i32 resets = host_->messageCount(kPackerResetMessage);
    const i32 videoMessages = host_->messageCount(kPackerVideoMessage);
    bool fullRepack = resets > 0;
    const r64 sinceRepack = now - repackStart_;
    if (videoMessages == 0 && !settingsChanged_) {
        // After a pass with video messages at 100 s, idle frames return true until 110 s, when the
        // table is cleared and packed in full. fullPackDone_ then keeps this from repeating at 120
        // s.
        if (sinceRepack >= kPackerIdleRepackSeconds && !fullPackDone_) {
            fullRepack = true;
        }
        if (!fullRepack) {
            // An idle frame leaves before the alignment is queried and with repackStart_
            // untouched, so the 10 seconds keep running.
            return sinceRepack < kPackerIdleRepackSeconds;
        }
        videos_.clear();
    } else {
        fullPackDone_ = false;
        if (resets > 0) {
            videos_.clear();
        }
    }
    bool changed = settingsChanged_;

    const Uuid alignment = host_->alignmentUuid();
    // A new alignment may hold as many entries as the old one, which the size comparison below
    // would not notice; an emptied table forces the rebuild.
    if (alignment != alignmentUuid_) {
        alignmentUuid_ = alignment;
        videos_.clear();
    }
    const std::vector<AutoPackerAlignmentEntry> entries = host_->alignmentEntries();
    if (entries.size() != videos_.size()) {
        rebuildTable(entries, fullRepack, &changed);
    }
    // Refreshing follows the rebuild because new entries start at 1x1 without focus regions. The
    // video messages come last because they look up their ids in the finished table.
    refreshEntries(entries, &changed);
    readViewport(&changed);
    readFixedResolution();
    readVideoMessages(videoMessages, &changed);

    if (changed) {
        const Vec2i maxResolution = host_->maxZirodavaResolution();
        // Tested when a repack is about to happen, so an expired fixed resolution stays in force
        // until the next change.
        if (now - fixedResolutionStart_ > kPackerFixedResolutionSeconds) {
            useCurrentOutput_ = true;
            fixedZirodavaResolution_ = {0, 0};
        }
        // A full repack ignores the player's screen and any fixed resolution and packs into the
        // maximum size. The size request made by pack_and_apply is then withdrawn, while the
        // placements stay.
        if (fullRepack) {
            (void)pack_and_apply(*host_, maxResolution, maxResolution, PackerMode{false, maxResolution}, videos_);
            // Set whatever the packing returned, so idle time starts no second full repack until a
            // video message or settings change clears it.
            fullPackDone_ = true;
            host_->withdrawOutputSize();
        } else if (!pack_and_apply(*host_, maxResolution, playerScreen_,
                                   PackerMode{useCurrentOutput_, fixedZirodavaResolution_}, videos_)) {
            // These crops were meant for a layout that did not come about.
            cropUpdates_.clear();
        }
        settingsChanged_ = false;
    } else {
        cropUpdates_.clear();
    }
    repackStart_ = now;
    return true;
}

void AutoPacker::rebuildTable(const std::vector<AutoPackerAlignmentEntry>& entries, bool fullRepack,
                              bool* changed) {
    videos_.clear();
    *changed = true;
    for (const AutoPackerAlignmentEntry& a : entries) {
        // A clone carries the id of the video it shows and would replace that video's entry.
        if (a.focusRegion) {
            continue;
        }
        // The key is a u8, so an id of 256 would wrap to 0 and take over another entry.
        if (a.id < 0 || a.id > 255) {
            KAVO_LOG_WARN("Invalid video alignment id found, skipping");
            continue;
        }
        AutoPackerVideo video;
        if (!host_->findVideo(a.uuid, &video)) {
            *changed = false;
            continue;
        }
        if (!is_flat_video(video)) {
            continue;
        }
        VideoEntry e;
        e.uuid = a.uuid;
        e.resolution = {1, 1};
        // A full repack treats each video as covering the whole screen; otherwise a new video
        // counts for nothing until the player reports it.
        e.occupation = fullRepack ? 1.0f : 0.0f;
        e.id = a.id;
        e.disabled = video.disabled;
        e.focusScale = 0.0f;
        e.downscale = video.settings->typeData.flat_video_config.auto_packer_downscale;
        videos_[static_cast<u8>(a.id)] = e;
    }
}

void AutoPacker::refreshEntries(const std::vector<AutoPackerAlignmentEntry>& entries, bool* changed) {
    for (auto& [id, e] : videos_) {
        // Collected anew on each call, or regions would pile up. Their order matters:
        // pack_and_apply finds a region by its index here.
        e.focusRegions.clear();
    }
    for (const AutoPackerAlignmentEntry& a : entries) {
        auto it = a.id >= 0 && a.id <= 255 ? videos_.find(static_cast<u8>(a.id)) : videos_.end();
        if (it == videos_.end()) {
            KAVO_LOG_WARN("Invalid video alignment id found, skipping");
            continue;
        }
        AutoPackerVideo video;
        if (!host_->findVideo(a.uuid, &video) || !is_flat_video(video)) {
            continue;
        }
        VideoEntry& e = it->second;
        if (!a.focusRegion) {
            // A video switched on or off is packed anew (as a thumbnail or back
            // at its scale) even while the player's reports stay the same.
            if (video.frameSize.x != e.resolution.x || video.frameSize.y != e.resolution.y ||
                video.disabled != e.disabled) {
                *changed = true;
            }
            e.resolution = video.frameSize;
            e.disabled = video.disabled;
            e.downscale = video.settings->typeData.flat_video_config.auto_packer_downscale;
            continue;
        }
        const Config::PanoramaVideoStreamCaptureFocusRegion* region = focus_region_of(*video.settings);
        if (region == nullptr) {
            // The alignment marks only clones with an enabled focus region;
            // an edit in between leaves the entry out for this frame.
            KAVO_LOG_WARN("Focus region entry without an enabled focus region, skipping");
            continue;
        }
        // The uuid is the clone's own, so the region's placement lands in the clone's settings,
        // not in those of the video shown.
        e.focusRegions.push_back(PackerFocusRegion{region->size, a.uuid});
        e.focusScale = region->base_scale_down;
    }
}

void AutoPacker::readViewport(bool* changed) {
    const i32 count = host_->messageCount(kPackerViewportMessage);
    if (count <= 0) {
        return;
    }
    const std::vector<u8> bytes = host_->message(kPackerViewportMessage, count - 1);
    if (bytes.size() != 8) {
        return;
    }
    // A player may report anything: at least 160, at most the packer's bound.
    const Vec2i size = clamp_packer_viewport(
        {std::max(packer_i32_at(bytes, 0), kPackerMinOutput), std::max(packer_i32_at(bytes, 4), kPackerMinOutput)});
    // A valid report ends the fixed mode even when the screen size is unchanged. If both messages
    // arrive in one frame, readFixedResolution runs later and wins.
    useCurrentOutput_ = true;
    fixedZirodavaResolution_ = {0, 0};
    if (size.x != playerScreen_.x || size.y != playerScreen_.y) {
        playerScreen_ = size;
        *changed = true;
    }
}

void AutoPacker::readFixedResolution() {
    const i32 count = host_->messageCount(kPackerFixedResolutionMessage);
    if (count <= 0) {
        return;
    }
    const std::vector<u8> bytes = host_->message(kPackerFixedResolutionMessage, count - 1);
    if (bytes.size() != 4) {
        return;
    }
    // Kept inside the largest output: a larger target would place videos
    // where the clamped output cannot show them.
    const auto side = [](u16 v) { return std::clamp(static_cast<i32>(v), kPackerMinOutput, kPackerMaxOutput); };
    // Raises no change by itself: the next repack picks up the new target. Each valid message
    // restarts the 5 seconds.
    useCurrentOutput_ = false;
    fixedZirodavaResolution_ = {side(packer_u16_at(bytes, 0)), side(packer_u16_at(bytes, 2))};
    fixedResolutionStart_ = host_->now();
}

void AutoPacker::readVideoMessages(i32 count, bool* changed) {
    for (i32 i = 0; i < count; ++i) {
        const std::vector<u8> bytes = host_->message(kPackerVideoMessage, i);
        if (bytes.size() != 12) {
            continue;
        }
        auto it = videos_.find(bytes[10]);
        if (it == videos_.end()) {
            KAVO_LOG_WARN("Invalid video packing id found, skipping");
            continue;
        }
        VideoEntry& e = it->second;
        r32 occupation = static_cast<r32>(packer_u16_at(bytes, 8)) / kPackerUnit;
        AutoPackerVideo video;
        if (host_->findVideo(e.uuid, &video) && is_flat_video(video)) {
            Crop crop;
            // For example x0 = 13107 and x1 = 52428 are 0.2 and 0.8 of the width, so left and
            // right each cut 0.2 and the middle 60% stays.
            crop.left = static_cast<r32>(packer_u16_at(bytes, 0)) / kPackerUnit;
            crop.right = 1.0f - static_cast<r32>(packer_u16_at(bytes, 2)) / kPackerUnit;
            crop.up = static_cast<r32>(packer_u16_at(bytes, 4)) / kPackerUnit;
            crop.down = 1.0f - static_cast<r32>(packer_u16_at(bytes, 6)) / kPackerUnit;
            // Edges that meet or cross leave nothing visible: x0 at 0.8 with x1 at 0.2 sums to
            // 1.6. The crop then falls back to the whole picture with occupation 0.
            if (crop.left + crop.right >= 1.0f || crop.up + crop.down >= 1.0f) {
                crop = Crop{};
                occupation = 0.0f;
            }
            const auto differs = [](r32 a, r32 b) { return std::fabs(a - b) >= kPackerChangeEpsilon; };
            // Compared with the previous report before it is overwritten below, so a repeated
            // report causes no repack.
            if (differs(occupation, e.occupation) || differs(crop.left, e.cropLeft) ||
                differs(crop.right, e.cropRight) || differs(crop.up, e.cropUp) || differs(crop.down, e.cropDown) ||
                video.disabled != e.disabled) {
                cropUpdates_[it->first] = CropUpdate{crop, 0.0f, 0.0f, 0.5f};
                *changed = true;
            }
            e.cropLeft = crop.left;
            e.cropRight = crop.right;
            e.cropUp = crop.up;
            e.cropDown = crop.down;
            e.disabled = video.disabled;
            e.circular = 0.0f;
            e.vignettingCompensation = 0.0f;
            e.vignettingLinearity = 0.5f;
        }
        e.occupation = occupation;
    }
}

void AutoPacker::applyCropUpdates() {
    for (const auto& [id, update] : cropUpdates_) {
        auto it = videos_.find(id);
        // The id may have left the table since the last frame. A video with focus regions is
        // skipped because pack_and_apply sizes it by its whole picture.
        if (it == videos_.end() || !it->second.focusRegions.empty()) {
            continue;
        }
        AutoPackerVideo video;
        if (!host_->findVideo(it->second.uuid, &video) || !is_flat_video(video) || video.settings->streams.empty()) {
            continue;
        }
        Config::CropData& crop = video.settings->streams[0].typeData.video.crop;
        crop.left = update.crop.left;
        crop.right = update.crop.right;
        crop.up = update.crop.up;
        crop.down = update.crop.down;
        crop.circular = update.circular;
        crop.vignetting_compensation = update.vignettingCompensation;
        crop.vignetting_linearity = update.vignettingLinearity;
    }
    cropUpdates_.clear();
}

bool pack_and_apply(AutoPackerHost& host, Vec2i maxResolution, Vec2i playerScreen, PackerMode mode,
                    const AutoPacker::VideoTable& table) {
    // Areas are compared, not sides: 1920x1080 (2073600) against 2560x1440 (3686400) picks the
    // first. A tie goes to maxResolution.
    Vec2i target = packer_area(maxResolution) <= packer_area(playerScreen) ? maxResolution : playerScreen;
    if (!mode.useCurrentOutput) {
        target = mode.fixedResolution;
    }
    // Nothing may be placed where the (clamped) output cannot show it.
    target = {std::min(target.x, kPackerMaxOutput), std::min(target.y, kPackerMaxOutput)};
    std::vector<PackerVideoEntry> entries;
    entries.reserve(table.size());
    for (const auto& [id, e] : table) {
        entries.push_back(e);
    }
    PackResult result;
    if (!run_packer(entries, target, playerScreen, &result)) {
        return false;
    }
    Vec2i used{0, 0};
    for (const PackedRect& r : result.rects) {
        const r32 s = result.scales[r.id];
        i32 W = 0;
        i32 H = 0;
        if (r.id <= 255) {
            auto it = table.find(static_cast<u8>(r.id));
            if (it == table.end()) {
                return false;
            }
            const AutoPacker::VideoEntry& e = it->second;
            place_video(host, e.uuid, {r.x, r.y}, s);
            const r64 w = e.resolution.x;
            const r64 h = e.resolution.y;
            if (e.focusRegions.empty()) {
                // The cropped size is rounded before scaling and the product truncated: 1001
                // uncropped pixels at scale 0.5 count as 500. The focus region branch rounds after
                // scaling and gets 501.
                W = packer_extent(std::round((1.0 - e.cropLeft - e.cropRight) * w) * s);
                H = packer_extent(std::round((1.0 - e.cropUp - e.cropDown) * h) * s);
            } else {
                W = packer_extent(std::round(w * s));
                H = packer_extent(std::round(h * s));
            }
        } else {
            // Region ids are (video id + 1) x 256 + index, which keeps them above the plain video
            // ids: 1025 is region 1 of video 3.
            const i32 videoId = r.id / 256 - 1;
            const size_t regionIndex = static_cast<size_t>(r.id % 256);
            auto it = videoId <= 255 ? table.find(static_cast<u8>(videoId)) : table.end();
            if (it == table.end() || regionIndex >= it->second.focusRegions.size()) {
                return false;
            }
            const PackerFocusRegion& region = it->second.focusRegions[regionIndex];
            place_video(host, region.uuid, {r.x, r.y}, s);
            W = packer_extent(static_cast<r64>(region.size.x) * s);
            H = packer_extent(static_cast<r64>(region.size.y) * s);
        }
        // Grows to the farthest edge plus one pixel: a position of 100 and a width of 500 need
        // 601.
        used.x = std::max(used.x, r.x + 1 + W);
        used.y = std::max(used.y, r.y + 1 + H);
    }
    host.requestOutputSize(packer_output_size(used, target, mode.useCurrentOutput));
    return true;
}

} // namespace Kavo
