/*
 * Works out the sizes, rates, bitrates and packet sizes an encoder is set up with. No function
 * keeps mutable state, so call order is free. Presets are table entries indexed by the enum's
 * value; frame_rate_divided chooses between a custom rate and the preset, and target_bitrate
 * builds on it. fit_encode_size is the base of configurator_view_size, which may run it twice.
 */
#include "common/encoder_settings_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/picture_limits.h"

namespace Kavo {

i32 sanitize_encoder_size(i32* dimension) {
    *dimension = std::clamp(*dimension & ~31, 160, 8192);
    return *dimension;
}

void fit_encoder_resolution_to_aspect(i32* width, i32* height, r64 aspect) {
    const i32 before = *width;
    sanitize_encoder_size(width);
    // A width that is already valid keeps a height of 160 or more as it is; the aspect is applied
    // only when one of the two needs correcting.
    if (*width == before && *height >= 160) {
        return;
    }
    if (!(aspect > 0.0) || !std::isfinite(aspect)) {
        *height = std::max(*height & ~1, 160);
        return;
    }
    const r64 h = std::ceil(static_cast<r64>(*width) * aspect);
    if (h >= 160.0 && h <= 1.0e6) {
        *height = static_cast<i32>(h) & ~1;
        if (*height >= 160) {
            return;
        }
    }
    // The height came out below 160 or beyond the upper bound, so the width is derived again from
    // the smallest height. With width 320 and aspect 0.25 the height would be 80; 160 / 0.25 gives
    // 640x160.
    const r64 w = std::min(160.0 / aspect, 8192.0);
    i32 wi = (static_cast<i32>(w) + 31) & ~31;
    wi = std::clamp(wi, 160, 8192);
    *width = wi;
    const r64 hh = std::min(static_cast<r64>(wi) * aspect, 1.0e6);
    *height = std::max(static_cast<i32>(hh) & ~1, 160);
}

u32 auto_intra_refresh_count(i32 height) { return height > 0 ? static_cast<u32>(height / 32) : 0u; }

FrameRateFraction frame_rate_to_rational(Config::FrameRate rate, r32 fps) {
    // The upper bound keeps the numerator within an i32: 12.5 fps gives 12500000 / 1000000. NaN
    // fails the test and takes the preset.
    if (fps > 0.0f && fps < 1000.0f) {
        return {static_cast<i32>(fps * 1000000.0f), 1000000};
    }
    static const FrameRateFraction table[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}, {120000, 1001},
                                              {15, 1},       {24, 1},       {25, 1},       {30, 1},
                                              {50, 1},       {60, 1},       {100, 1},      {120, 1}};
    const auto index = static_cast<std::size_t>(rate);
    return index < std::size(table) ? table[index] : FrameRateFraction{30, 1};
}

namespace {
struct FrameRatePreset {
    r32 value;
    const char* name;
};
// Same order as the fraction table in frame_rate_to_rational: both are indexed by the enum value,
// so a new preset needs the same place in each.
constexpr FrameRatePreset kFrameRatePresets[] = {
    {23.976f, "23.976"}, {29.97f, "29.97"}, {59.94f, "59.94"}, {119.88f, "119.88"}, {15.0f, "15"},  {24.0f, "24"},
    {25.0f, "25"},       {30.0f, "30"},     {50.0f, "50"},     {60.0f, "60"},       {100.0f, "100"}, {120.0f, "120"},
};
const FrameRatePreset& frame_rate_preset(Config::FrameRate rate) {
    const auto index = static_cast<std::size_t>(static_cast<i32>(rate));
    if (index >= std::size(kFrameRatePresets)) {
        dump_core_and_abort("Invalid enum value");
    }
    return kFrameRatePresets[index];
}
} // namespace

r32 frame_rate_value(Config::FrameRate rate) { return frame_rate_preset(rate).value; }

const char* frame_rate_name(Config::FrameRate rate) { return frame_rate_preset(rate).name; }

std::string frame_rate_text(Config::FrameRate rate, r32 fps) {
    if (fps > 0.0f) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.02f", static_cast<double>(fps));
        return text;
    }
    return Kavo::frame_rate_name(rate);
}

r32 frame_rate_divided(Config::FrameRate rate, r32 fps, i32 n) {
    const r32 base = fps > 0.0f ? fps : frame_rate_value(rate);
    return base / static_cast<r32>(n + 1);
}

i64 target_bitrate(const Config::VideoEncoderSettings& settings, Vec2i size) {
    if (!settings.bitrate_per_pixel.has_value()) {
        return settings.bitrate;
    }
    const r64 fps = static_cast<r64>(frame_rate_divided(settings.frame_rate, settings.fps, 0));
    // Mbit/s per megapixel equals bit/s per pixel, so no unit factor is needed: 1920x1080 at 1.0
    // gives 2073600 bit/s at 30 fps and twice that at 60.
    r64 b = static_cast<r64>(size.x) * size.y * settings.bitrate_per_pixel.value;
    b = b * fps / 30.0;
    if (fps < 30.0) {
        // Fewer frames get more bits each: at 15 fps the factor is about 1.244, so the bitrate
        // drops to about 62 % of the 30 fps figure instead of half.
        b *= 1.471 - 0.01438 * fps - 0.0000514 * fps * fps;
    }
    b = std::clamp(b, 100000.0, 1.0e12);
    i64 result = static_cast<i64>(b);
    if (settings.bitrate_per_pixel_cap.has_value()) {
        // The cap is for the whole stream, not per megapixel. It comes after the floor of 100000
        // and can go below it: a cap of 0.05 gives 50000.
        const r64 cap = std::clamp(static_cast<r64>(settings.bitrate_per_pixel_cap.value) * 1.0e6, 0.0, 1.0e12);
        result = std::min(result, static_cast<i64>(cap));
    }
    return result;
}

i32 effective_max_packet_size(const Config::RealtimeZirodavaSettings& settings,
                              const Config::ZirodavaBandwidthControlSettings& bandwidth, i32 mode) {
    if (!bandwidth.enable) {
        return settings.packet_size;
    }
    switch (mode) {
    case 0: return bandwidth.high.max_packets_size;
    case 1: return bandwidth.medium.max_packets_size;
    case 2: return bandwidth.low.max_packets_size;
    default: return settings.packet_size;
    }
}

namespace {
template <typename T>
bool clamp_field(T* value, T low, T high, const char* name) {
    const T clamped = std::clamp(*value, low, high);
    if (clamped == *value) {
        return false;
    }
    KAVO_LOG_WARN("Encoder setting %s out of range (%lld), clamped to %lld", name, static_cast<long long>(*value),
                  static_cast<long long>(clamped));
    *value = clamped;
    return true;
}
} // namespace

Vec2i fit_encode_size(r64 wantedWidth, r64 wantedHeight, Vec2i largest) {
    const i32 maxW = std::max(largest.x & ~1, kMinEncoderSize);
    const i32 maxH = std::max(largest.y & ~1, kMinEncoderSize);
    auto side = [](r64 wanted, i32 most) {
        if (!(wanted >= static_cast<r64>(kMinEncoderSize))) { // NaN too
            return kMinEncoderSize;
        }
        // Limited while still floating point, since converting a huge or infinite value to i32 is
        // undefined. With a largest side of 4097, 5000 becomes 4096.
        return std::min(static_cast<i32>(std::min(wanted, static_cast<r64>(most))), most) & ~1;
    };
    return Vec2i{side(wantedWidth, maxW), side(wantedHeight, maxH)};
}

Vec2i configurator_view_size(Vec2i requested, Vec2i largest, Vec2i outputSize) {
    const Vec2i fitted = fit_encode_size(requested.x, requested.y, largest);
    const u64 pixels = static_cast<u64>(fitted.x) * static_cast<u64>(fitted.y);
    const u64 most = declared_picture_pixels(outputSize.x, outputSize.y);
    if (pixels <= most) {
        return fitted;
    }
    // Square root because the factor applies to both sides: with a quarter of the pixels allowed,
    // 4000x3000 becomes 2000x1500.
    const r64 factor = std::sqrt(static_cast<r64>(most) / static_cast<r64>(pixels));
    return fit_encode_size(std::floor(fitted.x * factor), std::floor(fitted.y * factor), largest);
}

bool clamp_encoder_settings(Config::VideoEncoderSettings* s, Vec2i maxSize) {
    bool changed = false;
    const i32 maxW = std::max(maxSize.x & ~1, kMinEncoderSize);
    const i32 maxH = std::max(maxSize.y & ~1, kMinEncoderSize);
    changed |= clamp_field(&s->width, kMinEncoderSize, maxW, "width");
    changed |= clamp_field(&s->height, kMinEncoderSize, maxH, "height");
    // Both limits are even, so an odd value is at least 17 and rounding down cannot leave the
    // range.
    if ((s->width & 1) != 0 || (s->height & 1) != 0) {
        KAVO_LOG_WARN("Encoder size %dx%d is odd, rounded down to even", s->width, s->height);
        s->width &= ~1;
        s->height &= ~1;
        changed = true;
    }
    changed |= clamp_field<i64>(&s->bitrate, 0, kMaxEncoderBitrate, "bitrate");
    changed |= clamp_field<i64>(&s->max_bitrate, 0, kMaxEncoderBitrate, "max_bitrate");
    changed |= clamp_field(&s->const_q, 0, 51, "const_q");
    changed |= clamp_field(&s->intra_refresh_period, 1, 65535, "intra_refresh_period");
    changed |= clamp_field(&s->intra_refresh_count, 1, 65535, "intra_refresh_count");
    changed |= clamp_field(&s->gop_length, 1, 65535, "gop_length");
    return changed;
}

} // namespace Kavo
