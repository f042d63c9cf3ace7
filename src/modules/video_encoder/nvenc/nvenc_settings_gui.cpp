/*
 * Draws the encoder settings as Dear ImGui widgets that edit a VideoEncoderSettings in place, and
 * holds the size rules those widgets apply. Name tables indexed by enumeration value feed both the
 * combos and the display-name functions. The codec panel draws the codec choice first and then
 * calls the encoder settings panel, so profile, level and the H.264 options follow a codec picked
 * in the same frame. The resolution panel works either on a free size, passed through the codec's
 * limits in each frame it is drawn, or on the fixed list. The settings object is the shared state,
 * and a drawing function reports edits through its bool result.
 */
#include "modules/video_encoder/nvenc/nvenc_settings_gui.h"

#include <algorithm>
#include <string>

#include "common/encoder_settings_utils.h"
#include "common/gui_common.h"
#include "config/field_bounds.h"
#include "gui/imgui_user.h"
#include "math/color.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

// In this table and the ones below, the position of a name is the numeric value of the enumerator
// it describes, because enum_combo and name_of index by that value. Inserting or reordering a name
// without the same change to the enumeration shows a wrong label and stores a wrong setting.
const char* const kPresetNames[] = {"Default",
                                    "High Performance",
                                    "High Quality",
                                    "Low Latency Default",
                                    "Low Latency High Quality",
                                    "Low Latency High Performance"};
const char* const kTuningNames[] = {"High Quality", "Low Latency", "Ultra Low Latency"};
const char* const kProfileH264Names[] = {"Auto", "Baseline", "Main", "High", "High444"};
const char* const kProfileH265Names[] = {"Auto", "Main"};
const char* const kLevelH264Names[] = {"Auto", "1",   "1B", "1.1", "1.2", "1.3", "2",   "2.1", "2.2",
                                       "3",    "3.1", "3.2", "4",  "4.1", "4.2", "5",   "5.1", "5.2"};
const char* const kLevelH265Names[] = {"Auto", "1", "2", "2.1", "3", "3.1", "4", "4.1", "5", "5.1", "5.2", "6", "6.1",
                                       "6.2"};
const char* const kRateModeNames[] = {"Constant bitrate (CBR)",     "Variable bitrate (VBR)",
                                      "Constant QP",                "Low-delay CBR HQ (2-pass)",
                                      "CBR, high quality (2-pass)", "VBR, high quality (2-pass)"};
const char* const kFramesTypeNames[] = {"All-I", "IPP", "All-P"};
const char* const kCodecNames[] = {"H.264", "HEVC (H.265)"};

// The array size N is deduced from the table, so the range check follows the table when names are
// added. A value outside 0..N-1 ends the process instead of reading past the array.
template <size_t N> const char* name_of(const char* const (&names)[N], i32 value) {
    if (value < 0 || static_cast<size_t>(value) >= N) {
        dump_core_and_abort("Invalid enum value");
    }
    return names[value];
}

// A combo over an enumeration stored as its 32-bit value.
template <typename E, size_t N> bool enum_combo(const char* label, E* value, const char* const (&names)[N]) {
    // Works on an int copy, so the setting is written only after the widget has reported a change
    // and the new index has passed the checks below.
    int current = static_cast<int>(*value);
    if (!KavoComboCStrings(label, &current, names, static_cast<int>(N))) {
        return false;
    }
    // Picking the entry that is already selected counts as no change, so callers see true only
    // when the stored value differs afterwards.
    if (current < 0 || static_cast<size_t>(current) >= N || current == static_cast<int>(*value)) {
        return false;
    }
    *value = static_cast<E>(current);
    return true;
}

// Builds the labels in the order of standard_resolutions(), so a label's index is also the index
// of its size; the resolution panel relies on that when it turns a combo choice back into a width
// and height. The first label is "640x480".
std::vector<std::string> resolution_labels() {
    std::vector<std::string> labels;
    for (const ResolutionItem& item : standard_resolutions()) {
        labels.push_back(std::to_string(item.width) + "x" + std::to_string(item.height));
    }
    return labels;
}

} // namespace

const std::vector<ResolutionItem>& standard_resolutions() {
    static const std::vector<ResolutionItem> items = {
        {640, 480},   {720, 480},   {960, 540},   {1024, 768},  {1280, 720},  {1366, 768},  {1440, 720},
        {1440, 1080}, {1920, 960},  {1920, 1080}, {2560, 1440}, {2880, 1440}, {2880, 2880}, {3840, 1080},
        {3840, 1920}, {3840, 2160}, {3840, 3840}, {4096, 2048}, {4096, 2160}, {4096, 4096}, {5120, 2160},
        {5120, 2880}, {5120, 5120}, {5760, 2880}, {5760, 3240}, {5760, 3840}, {5760, 5760}, {7680, 3840},
        {7680, 4320}, {7680, 7680}, {8192, 4096}, {8192, 8192}};
    return items;
}

i32 standard_resolution_index(const Config::VideoEncoderSettings& settings) {
    const std::vector<ResolutionItem>& items = standard_resolutions();
    // Both sides have to match exactly: 1920 x 1080 is found, while 1920 x 1088 gives -1, which
    // the resolution combo receives as its current index.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].width == settings.width && items[i].height == settings.height) {
            return static_cast<i32>(i);
        }
    }
    return -1;
}

Vec2i constrain_custom_resolution(const Config::VideoEncoderSettings& settings, Vec2i size) {
    // Clearing the lowest bit after the clamp rounds an odd size down, 1081 to 1080. Both limits
    // are even, so the result cannot fall below 160.
    size.x = std::clamp(size.x, 160, 8192) & ~1;
    size.y = std::clamp(size.y, 160, 8192) & ~1;
    // Only the width goes through the decoder rule; the height keeps the clamped even value from
    // above.
    if (settings.codec == Config::VideoCodec::hevc && settings.force_valid_nvdec_hevc_resolution) {
        sanitize_encoder_size(&size.x);
    }
    // The smaller H.264 limit comes on top of the general one: a request of 5120 x 2880 becomes
    // 4096 x 2880. Each side is cut separately, so the aspect ratio may change.
    if (settings.codec == Config::VideoCodec::h264) {
        size.x = std::min(size.x, 4096);
        size.y = std::min(size.y, 4096);
    }
    return size;
}

i32 fixed_intra_refresh_height(i32 height) {
    // Adding half a step and dropping the remainder rounds to the nearest multiple, with ties
    // going up: 1080 gives 1096 - 8 = 1088, and 720 gives 736 - 0 = 736. The sum is 64-bit so that
    // a height near the i32 limit cannot overflow, and the doubled modulo keeps the remainder
    // within 0..31 for negative input too.
    const i64 h = static_cast<i64>(height) + 16;
    return static_cast<i32>(std::clamp<i64>(h - (h % 32 + 32) % 32, 0, 8192));
}

bool is_low_latency_preset(Config::NvencPreset preset) {
    return preset == Config::NvencPreset::low_latency_default ||
           preset == Config::NvencPreset::low_latency_high_quality ||
           preset == Config::NvencPreset::low_latency_high_performance;
}

const char* codec_display_name(Config::VideoCodec codec) {
    return name_of(kCodecNames, static_cast<i32>(codec));
}
const char* nvenc_tuning_display_name(Config::NvencTuningInfo tuning) {
    return name_of(kTuningNames, static_cast<i32>(tuning));
}
const char* nvenc_rate_control_display_name(Config::NvencRateControlMode mode) {
    return name_of(kRateModeNames, static_cast<i32>(mode));
}
const char* nvenc_frames_type_display_name(Config::NvencFramesType type) {
    return name_of(kFramesTypeNames, static_cast<i32>(type));
}

bool nvenc_draw_latency_warnings(const Config::VideoEncoderSettings& settings) {
    bool shown = false;
    const ImVec4 orange = im(color_orange());
    // The two checks are independent, so both lines can show at once. The result tells the caller
    // whether any warning text was drawn, not whether a setting changed.
    if (!is_low_latency_preset(settings.preset)) {
        ImGui::TextColored(orange, "Enable a Low Latency preset for optimal latency");
        shown = true;
    }
    if (!settings.intra_refresh) {
        ImGui::TextColored(orange, "Enable Intra Refresh for optimal latency");
        shown = true;
    }
    return shown;
}

bool nvenc_draw_resolution_gui(Config::VideoEncoderSettings* settings) {
    bool changed = false;
    if (settings->use_custom_resolution) {
        int size[2] = {settings->width, settings->height};
        KavoDragInt2("Resolution", size, 1.0f, 160, 8192, "%d");
        // The constrained size is compared with the stored one whether or not the user dragged. A
        // stored size that breaks the current rules is therefore corrected on the next draw, for
        // example a width of 5120 after a switch from HEVC to H.264, and the correction is
        // reported as a change.
        const Vec2i constrained = constrain_custom_resolution(*settings, Vec2i{size[0], size[1]});
        if (constrained.x != settings->width || constrained.y != settings->height) {
            settings->width = constrained.x;
            settings->height = constrained.y;
            changed = true;
        }
        // Tested after the constrained size is stored, so hint and button refer to the height in
        // use. 1080 leaves a remainder of 24 and shows them; pressing the button stores 1088, and
        // the hint is gone in the next frame.
        if (settings->intra_refresh && settings->height % 32 != 0) {
            ImGui::TextColored(im(color_orange()),
                               "The selected height is not optimal.\nPlease choose a multiple of 32.");
            if (ImGui::IsItemHovered()) {
                KavoTooltip("NVENC produces a more even bitstream if the height is a multiple of 32");
            }
            if (ImGui::Button("Fix Height")) {
                settings->height = fixed_intra_refresh_height(settings->height);
                changed = true;
            }
        }
    } else {
        // Built on the first draw and kept, which is enough because the list of sizes is constant.
        static const std::vector<std::string> labels = resolution_labels();
        int index = standard_resolution_index(*settings);
        // The index is -1 while the stored size is not in the list. The range test keeps that
        // value from being used as a subscript.
        if (KavoComboStrings("Resolution", &index, labels) && index >= 0 &&
            static_cast<size_t>(index) < labels.size()) {
            const ResolutionItem& item = standard_resolutions()[static_cast<size_t>(index)];
            // Compared before the two assignments below, so choosing the size already in use is
            // not reported as a change.
            changed = item.width != settings->width || item.height != settings->height;
            settings->width = item.width;
            settings->height = item.height;
        }
    }
    KavoCheckbox("Custom Resolution", &settings->use_custom_resolution);
    return changed;
}

bool nvenc_draw_codec_gui(Config::VideoEncoderSettings* settings, bool configuratorConnected) {
    bool changed = false;
    // With a configurator connected the codec is shown but cannot be edited; the encoder settings
    // below it stay editable.
    if (configuratorConnected) {
        KavoInactiveCombo("Codec", codec_display_name(settings->codec));
        if (ImGui::IsItemHovered()) {
            KavoTooltip("Changing codec when connected with streamer configurator will stop the stream and the "
                        "streamer will need to be restarted.");
        }
    } else {
        changed |= enum_combo("Codec", &settings->codec, kCodecNames);
    }
    changed |= nvenc_draw_encoder_settings_gui(settings);
    return changed;
}

bool nvenc_draw_encoder_settings_gui(Config::VideoEncoderSettings* settings) {
    // The order has to follow the values of ColorFormat, since enum_combo stores the chosen
    // position as the enumerator. The pointers are fetched once and kept for the life of the
    // process.
    static const char* const kColorFormatNames[] = {
        ycbcr_range_name(ColorFormat::y_cb_cr_sd_reduced), ycbcr_range_name(ColorFormat::y_cb_cr_sd_full),
        ycbcr_range_name(ColorFormat::y_cb_cr_hd_reduced), ycbcr_range_name(ColorFormat::y_cb_cr_hd_full)};
    bool changed = false;
    changed |= enum_combo("Preset", &settings->preset, kPresetNames);
    changed |= enum_combo("Tuning", &settings->tuning_info, kTuningNames);
    changed |= enum_combo("Color Format", &settings->color_format, kColorFormatNames);
    // Each codec has its own profile and level fields, so switching the codec and back brings the
    // earlier choices back.
    if (settings->codec == Config::VideoCodec::hevc) {
        changed |= enum_combo("Profile", &settings->profile_h265, kProfileH265Names);
        changed |= enum_combo("Level", &settings->level_h265, kLevelH265Names);
    } else {
        changed |= enum_combo("Profile", &settings->profile_h264, kProfileH264Names);
        changed |= enum_combo("Level", &settings->level_h264, kLevelH264Names);
    }
    changed |= enum_combo("Rate Mode", &settings->rate_control_mode, kRateModeNames);
    changed |= enum_combo("Frame Types", &settings->frames_type, kFramesTypeNames);

    // Read after the preset combo, so a preset picked in this frame decides at once which of the
    // options below appear.
    const bool lowLatency = is_low_latency_preset(settings->preset);
    if (lowLatency) {
        // Intra refresh goes with the low-latency presets here. Leaving those presets switches it
        // off in the settings and reports a change, so it cannot stay on behind a hidden checkbox.
        changed |= KavoCheckbox("Use Intra Refresh", &settings->intra_refresh);
    } else if (settings->intra_refresh) {
        settings->intra_refresh = false;
        changed = true;
    }
    // The GOP length is offered only where the interval is the user's choice: IPP frames, no intra
    // refresh and a preset outside the low-latency group.
    if (settings->frames_type == Config::NvencFramesType::ipp && !settings->intra_refresh && !lowLatency) {
        const auto gop = KAVO_FIELD_BOUNDS(Config::VideoEncoderSettings, gop_length);
        changed |= KavoDragInt("GOP Length", &settings->gop_length, 1.0f, gop.low, gop.high, "%d frames");
    }
    if (settings->intra_refresh) {
        changed |= KavoCheckbox("Auto Refresh Period", &settings->auto_intra_refresh);
        if (!settings->auto_intra_refresh) {
            // At least 4 (a count of 2 and more below it), at most what a read takes.
            const auto period = KAVO_FIELD_BOUNDS(Config::VideoEncoderSettings, intra_refresh_period);
            changed |= KavoDragInt("Refresh Period", &settings->intra_refresh_period, 0.01f, 4, period.high,
                                   "%d frames");
            // The clamp also covers a stored period that was too small before the widget was
            // drawn. With at least 4 frames, maxCount is at least 3, so the range 2..maxCount of
            // the count widget is never empty.
            settings->intra_refresh_period = std::clamp(settings->intra_refresh_period, 4, period.high);
            // The count has to stay below the period: lowering the period to 10 pulls a count of
            // 15 down to 9 in the same frame.
            const i32 maxCount = settings->intra_refresh_period - 1;
            if (settings->intra_refresh_count > maxCount) {
                settings->intra_refresh_count = maxCount;
                changed = true;
            }
            changed |= KavoDragInt("Refresh Count", &settings->intra_refresh_count, 0.01f, 2, maxCount, "%d frames");
        }
    }
    if (settings->codec == Config::VideoCodec::h264) {
        changed |= KavoCheckbox("Temporal AQ", &settings->temporal_adaptive_quantization);
    }
    changed |= KavoCheckbox("Spatial AQ", &settings->spatial_adaptive_quantization);
    changed |= KavoCheckbox("Zero Reorder Delay", &settings->zero_reorder_delay);
    changed |= KavoCheckbox("All-I Fast Start", &settings->all_i_fast_start);
    return changed;
}

bool nvenc_draw_bitrate_gui(Config::VideoEncoderSettings* settings, Vec2i outputSize, bool configuratorConnected) {
    bool changed = false;
    const Config::NvencRateControlMode mode = settings->rate_control_mode;
    // Constant QP has no target rate, so the bitrate widgets give way to the QP slider at the end
    // of the function.
    if (mode != Config::NvencRateControlMode::const_qp) {
        changed |= draw_bitrate_gui(settings, outputSize, configuratorConnected);
    }
    if (mode == Config::NvencRateControlMode::vbr || mode == Config::NvencRateControlMode::vbr_hq) {
        // The setting is in bits per second and the widget in megabits, so 25,000,000 shows as
        // 25.0. The value is written back only after an edit; otherwise the trip through float
        // could alter the stored number just by drawing it.
        float mbps = static_cast<float>(static_cast<double>(settings->max_bitrate) / 1.0e6);
        if (KavoDragFloat("Max Bitrate", &mbps, 0.01f, 0.1f, 200.0f, "%.1f Mbps")) {
            // Clamped again before the conversion, so an edit stores between 100,000 and
            // 200,000,000 bits per second whatever the widget hands back.
            settings->max_bitrate = static_cast<i64>(static_cast<double>(std::clamp(mbps, 0.1f, 200.0f)) * 1.0e6);
            changed = true;
        }
    }
    if (mode == Config::NvencRateControlMode::const_qp) {
        changed |= KavoSliderInt("Q Parameter", &settings->const_q, 1,
                                 KAVO_FIELD_BOUNDS(Config::VideoEncoderSettings, const_q).high, "%d");
    }
    return changed;
}

} // namespace Kavo
