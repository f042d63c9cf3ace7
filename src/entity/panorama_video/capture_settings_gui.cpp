/*
 * Draws the chroma key, capture statistics and delay sections of a video's property panel and does
 * the arithmetic behind them. The widgets write straight into the settings records they are given;
 * an edit of the cut or blend threshold then goes to follow_chroma_thresholds, which moves the
 * neighbouring values. For the statistics, data flows from a transfer's locked arrival history
 * through capture_frame_intervals to capture_rate_summary, whose result is printed and plotted.
 * The functions keep no state of their own, so each graph is computed anew in every frame it is
 * drawn.
 */
#include "entity/panorama_video/capture_settings_gui.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/field_bounds.h"
#include "entity/panorama_video/panorama_video_api.h"
#include "gui/imgui_user.h"
#include "modules/video_capture/video_capture.h"
#include "services/entity_register/entity_register.h"
#include "sync/image_transfer_api.h"
#include "utils/chrono.h"
#include "math/color.h"

namespace Kavo {

namespace {

// Both the distance below which follow_chroma_thresholds acts and the step by which it moves a
// neighbour.
constexpr r32 kChromaThresholdGap = 0.001f;
constexpr r64 kCaptureStallSeconds = 0.1;
constexpr i32 kCaptureAverageCount = 10;

ImVec4 capture_gui_color(const Vec4& c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

// "Clone Chroma Key Parameters From": any panorama video of the register.
void draw_chroma_key_master_selector(Uuid* master, EntityRegister* reg) {
    if (reg == nullptr) {
        return;
    }
    const std::vector<EntityRegister::Item> items =
        reg->entitySelectorItems([](Entity* e) { return dynamic_cast<PanoramaVideoApi*>(e) != nullptr; });
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const EntityRegister::Item& item : items) {
        names.push_back(item.first);
    }
    // An index below 0 is raised to 0 for display only: `master` changes just when the user picks
    // an entry. The bounds test also covers an empty list, where index 0 has no item.
    i32 current = std::max(0, EntityRegister::selectedIndex(items, *master));
    if (KavoComboStrings("Clone Chroma Key Parameters From", &current, names) && current >= 0 &&
        static_cast<size_t>(current) < items.size()) {
        *master = items[static_cast<size_t>(current)].second;
    }
}

const Config::PanoramaVideoStream* capture_stream(Slice<const Config::PanoramaVideoStream> streams, i32 id) {
    // Null is a normal answer here: the statistics then label the capture by its id alone.
    for (const Config::PanoramaVideoStream& stream : streams) {
        if (stream.id == id) {
            return &stream;
        }
    }
    return nullptr;
}

} // namespace

void follow_chroma_thresholds(Config::ChromaKeyData* key, ChromaThreshold changed) {
    switch (changed) {
    case ChromaThreshold::Cut:
        // The drag limits let the cut meet the blend but not pass it, so one step restores the
        // gap: with cut and blend both at 0.300, the blend becomes 0.301.
        if (key->threshold_blend - key->threshold_cut < kChromaThresholdGap) {
            key->threshold_blend += kChromaThresholdGap;
        }
        break;
    case ChromaThreshold::Blend:
        // Both tests run, since the blend can be squeezed from both sides at once. With the blend
        // dragged down to a cut of 0.200, the cut drops to 0.199; a cut already at 0 stays there.
        if (key->threshold_blend - key->threshold_cut < kChromaThresholdGap) {
            key->threshold_cut = std::max(0.0f, key->threshold_cut - kChromaThresholdGap);
        }
        if (key->threshold_color_subtract - key->threshold_blend < kChromaThresholdGap) {
            key->threshold_color_subtract += kChromaThresholdGap;
        }
        break;
    case ChromaThreshold::Color: break;
    }
}

void draw_chroma_key_gui(Config::PanoramaVideoSettings* settings, EntityRegister* reg) {
    // Dear ImGui builds the header's id only from the part from "###" on, so the header stays open
    // when "(Active)" comes or goes.
    const char* title = settings->use_chroma_key ? "Chroma Key (Active)###_chroma_key" : "Chroma Key###_chroma_key";
    if (!ImGui::CollapsingHeader(title)) {
        return;
    }
    KavoCheckbox("Enable", &settings->use_chroma_key);
    if (!settings->use_chroma_key) {
        return;
    }
    draw_chroma_key_master_selector(&settings->chroma_key_master, reg);
    Config::ChromaKeyData& key = settings->chroma_key;
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    KavoColorEdit3("Color", &key.color.x);
    KavoSliderFloat3("Sensitivity (HSV)", &key.hsv_sensitivity.x, 0.0f, 1.0f, "%.3f", clamp);
    // The limits are the neighbours' current values, read anew each frame. Each edit is followed
    // up at once, so the next widget already works with the moved thresholds.
    if (KavoDragFloat("Threshold: Cut", &key.threshold_cut, 0.0001f, 0.0f, key.threshold_blend, "%.3f", clamp)) {
        follow_chroma_thresholds(&key, ChromaThreshold::Cut);
    }
    if (KavoDragFloat("Threshold: Blend", &key.threshold_blend, 0.0001f, key.threshold_cut,
                      key.threshold_color_subtract, "%.3f", clamp)) {
        follow_chroma_thresholds(&key, ChromaThreshold::Blend);
    }
    KavoDragFloat("Threshold: Color", &key.threshold_color_subtract, 0.0001f, key.threshold_cut, 1.0f, "%.3f",
                  clamp);
    KavoDragFloat("Color Correction", &key.color_subtraction, 0.0001f, 0.0f, 1.0f, "%.3f", clamp);
}

CaptureFrameIntervals capture_frame_intervals(const PodRingbuf<r64>& arrivals, r64 now) {
    CaptureFrameIntervals out;
    bool first = true;
    for (i32 i = 1; i < arrivals.len; ++i) {
        const r64 dt = arrivals.at(i) - arrivals.at(i - 1);
        // Written as a negated test so that a NaN is dropped along with repeated or backward
        // times. Arrivals at 0, 0.016, 0.016 and 0.050 s give 16 and 34 ms; the zero step is
        // skipped.
        if (!(dt > 0.000001)) {
            continue;
        }
        const r32 ms = static_cast<r32>(dt * 1000.0);
        out.valuesMs.push_back(ms);
        out.smallestMs = first ? ms : std::min(out.smallestMs, ms);
        out.largestMs = first ? ms : std::max(out.largestMs, ms);
        first = false;
    }
    // A stalled capture adds no arrivals, so without this its last good rate would stay on show.
    // The gap grows with `now` and pulls the average down, while the graph's scale stays as the
    // real intervals set it.
    if (arrivals.len > 0) {
        const r64 gap = now - arrivals.at(arrivals.len - 1);
        if (gap > kCaptureStallSeconds) {
            out.valuesMs.push_back(static_cast<r32>(gap * 1000.0));
        }
    }
    return out;
}

CaptureRateSummary capture_rate_summary(const CaptureFrameIntervals& intervals, StatisticsUnit unit) {
    CaptureRateSummary out;
    const i32 count = static_cast<i32>(intervals.valuesMs.size());
    // This also guards the divisions below: at most one value is the stall gap, so ten values mean
    // at least nine measured ones, and smallestMs is then above zero.
    if (count < kCaptureAverageCount) {
        return out;
    }
    // The mean is taken in milliseconds and turned into a rate only afterwards. Nine values of 10
    // ms and a gap of 110 ms sum to 200 ms, which gives 20 ms, or 50 fps.
    r64 sum = 0.0;
    for (i32 i = count - kCaptureAverageCount; i < count; ++i) {
        sum += intervals.valuesMs[static_cast<size_t>(i)];
    }
    const r32 averageMs = static_cast<r32>(sum / kCaptureAverageCount);
    out.shown = true;
    if (unit == StatisticsUnitMsPerFrame) {
        out.values = intervals.valuesMs;
        out.average = averageMs;
        out.maximum = intervals.largestMs;
        return out;
    }
    out.values.reserve(intervals.valuesMs.size());
    for (const r32 ms : intervals.valuesMs) {
        out.values.push_back(1000.0f / ms);
    }
    out.average = 1000.0f / averageMs;
    // The shortest interval is the highest rate, so the fps graph takes its top from smallestMs,
    // where the ms graph uses largestMs.
    out.maximum = 1000.0f / intervals.smallestMs;
    return out;
}

void draw_video_capture_statistics_gui(StatisticsUnit* unit, const std::vector<VideoCaptureBase*>& captures,
                                       Slice<const Config::PanoramaVideoStream> streams) {
    if (!ImGui::TreeNode("Statistics")) {
        return;
    }
    if (unit != nullptr) {
        static const char* const kUnitNames[] = {"fps", "ms/frame"};
        int current = *unit == StatisticsUnitMsPerFrame ? 1 : 0;
        if (KavoComboCStrings("Unit", &current, kUnitNames, 2)) {
            *unit = current == 1 ? StatisticsUnitMsPerFrame : StatisticsUnitFps;
        }
    }
    // Without a unit to edit, the numbers are shown in fps.
    const StatisticsUnit shownUnit =
        unit != nullptr && *unit == StatisticsUnitMsPerFrame ? StatisticsUnitMsPerFrame : StatisticsUnitFps;
    for (VideoCaptureBase* capture : captures) {
        if (capture == nullptr) {
            continue;
        }
        const i32 id = capture->getStreamId();
        const Config::PanoramaVideoStream* stream = capture_stream(streams, id);
        char label[160];
        if (stream != nullptr && !stream->name.empty()) {
            std::snprintf(label, sizeof(label), "%s (%d)", stream->name.c_str(), id);
        } else {
            std::snprintf(label, sizeof(label), "%d", id);
        }
        ImageTransferApi* transfer = capture->getImageTransfer(stream);
        if (transfer == nullptr) {
            continue;
        }
        if (stream != nullptr &&
            stream->typeData.video.capture.impl == Config::PanoramaVideoStreamCaptureVideoType::unspecified) {
            ImGui::Text("%s: -", label);
            continue;
        }
        const ImageTransferStatistics stats = transfer->getStatistics();
        // No arrival history means that there is nothing to measure yet, so this test has to come
        // before the lock below.
        if (stats.frameTimeHistory == nullptr) {
            ImGui::TextColored(capture_gui_color(color_orange()), "%d: Has not received frames", id);
            continue;
        }
        CaptureFrameIntervals intervals;
        {
            // The block ends the lock as soon as the intervals are copied out, so the summary and
            // the widgets run without holding up the code that records arrivals.
            auto history = stats.frameTimeHistory->lock();
            intervals = capture_frame_intervals(*history, time_now_seconds());
        }
        const CaptureRateSummary summary = capture_rate_summary(intervals, shownUnit);
        if (!summary.shown) {
            continue;
        }
        // All graphs share the empty label "", so the capture's address keeps their ids apart. No
        // path may leave the loop body between here and PopID.
        ImGui::PushID(capture);
        ImGui::Text("%s: %dx%d, %s (%s), %.02f %s", label, transfer->getWidth(), transfer->getHeight(),
                    transfer->getFormatName(), capture->getName(), static_cast<r64>(summary.average),
                    shownUnit == StatisticsUnitMsPerFrame ? "ms/frame" : "fps");
        const r32 width = KavoGuiScale(140.0f) + KavoGuiScale(235.0f) - ImGui::GetStyle().ItemSpacing.x -
                          KavoGetIndent();
        ImGui::PushItemWidth(width);
        ImGui::PlotLines("", summary.values.data(), static_cast<int>(summary.values.size()), 0, nullptr, 0.0f,
                         1.2f * summary.maximum);
        ImGui::PopItemWidth();
        ImGui::PopID();
    }
    ImGui::TreePop();
}

void draw_image_transfer_delay_gui(i32* delayFrames, ImageTransferApi* transfer) {
    if (transfer == nullptr) {
        ImGui::BeginDisabled();
        // NoTreePushOnOpen means that nothing is pushed, which is why this branch returns without
        // a TreePop.
        ImGui::TreeNodeEx("Delay", ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen);
        ImGui::EndDisabled();
        return;
    }
    if (!ImGui::TreeNode("Delay")) {
        return;
    }
    // Held to what a read of the project takes.
    const auto delay = KAVO_FIELD_BOUNDS(Config::ImageTransferSettings, delay_frames);
    *delayFrames = std::clamp(*delayFrames, delay.low, delay.high);
    // The value was already clamped above, so a setting out of range is corrected as soon as the
    // node is open, even without an edit.
    KavoDragInt("Delay", delayFrames, 0.1f, delay.low, delay.high, "%d frames", ImGuiSliderFlags_AlwaysClamp);
    const ImageTransferStatistics stats = transfer->getStatistics();
    const i32 d = stats.delayFrames;
    const i32 b = stats.bufferedFrames;
    if (d != 0) {
        // The percentage is the filled share of the delay: 30 of 120 frames shows "Buffering: 25 %
        // (30/120)". The outer test keeps the divisor from being zero.
        if (b != d) {
            ImGui::TextColored(capture_gui_color(color_orange()), "Buffering: %.0f %% (%d/%d)",
                               static_cast<r64>(b) * 100.0 / d, b, d);
        }
        const r32 interval = transfer->getFrameInterval();
        KavoLabel("Delay: %.2f s (measuring %.3f s/frame)", static_cast<r64>(d * interval),
                  static_cast<r64>(interval));
    }
    // The delay in use picks the colour: 16 to 60 frames grey, 61 to 180 the normal text colour,
    // 181 to 720 orange, and more than that red.
    if (d > 15) {
        ImVec4 colour = capture_gui_color(color_text());
        if (d > 720) {
            colour = capture_gui_color(color_red());
        } else if (d >= 181) {
            colour = capture_gui_color(color_orange());
        } else if (d <= 60) {
            colour = ImVec4(0.5f, 0.5f, 0.5f, 1.0f);
        }
        ImGui::TextColored(colour, "A long delay will use a lot of memory");
    }
    ImGui::TreePop();
}

} // namespace Kavo
