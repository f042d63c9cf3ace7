/*
 * Computes exposure time and gain from a frame's brightness and draws the panel that tunes this.
 * In average mode estimate builds a histogram over the regions, runs the mean through a PID
 * controller and splits its output into exposure and gain; in manual mode it returns the set
 * values. One mutex guards the data that the frame calls and the panel share. drawGui edits the
 * stream's record without that lock and then copies it under the lock, so an estimate never sees
 * half-edited settings.
 */
#include "modules/video_capture/exposure_algo.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "gui/imgui_user.h"
#include "gui/pid_gui.h"
#include "utils/checked_cast.h"
#include "math/pid_controller.h"
#include "utils/log.h"
#include "utils/mutex.h"
#include "utils/pod_ringbuf.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

constexpr i32 kExposureHistoryLength = 128;
constexpr i32 kExposurePidHistoryLength = 1000;

// Clamps to [lo, hi]; never below lo, even for a maximum below it or NaN
// (settings from a file).
r32 exposure_clamp(r32 v, r32 lo, r32 hi) {
    // Negated tests, since any comparison with NaN is false. With v = 5, lo = 0 and hi = NaN, v
    // first becomes NaN and then 0. The lower bound comes last, so it wins when hi is below lo.
    if (!(v <= hi)) {
        v = hi;
    }
    if (!(v >= lo)) {
        v = lo;
    }
    return v;
}

bool exposure_mode_is(i32 mode, Config::ExposureAlgoMode value) {
    return mode == static_cast<i32>(value);
}

} // namespace

// The settings in use, copied from the stream's record.
struct ExposureAlgoSettingsInUse {
    // Kept as a plain number, so a value outside the enum's names can be held; estimate then gives
    // no result.
    i32 mode = 0;
    r32 manualExposureMs = 0.0f;
    r32 manualGain = 0.0f;
    r32 maxExposureMs = 0.0f;
    r32 maxGain = 0.0f;
    Config::PidSettings pid;
    // A full copy: the panel may add or erase regions in the record while an estimate walks this
    // list.
    std::vector<Config::ExposureAlgoRegion> regions;

    explicit ExposureAlgoSettingsInUse(const Config::ExposureAlgoSettings& s)
        : mode(static_cast<i32>(s.mode)), manualExposureMs(s.manual_exposure_ms), manualGain(s.manual_gain),
          maxExposureMs(s.max_exposure_ms), maxGain(s.max_gain), pid(s.pid_settings), regions(s.regions) {}
};

struct ExposureAlgo::ThreadAccessedData {
    ExposureAlgoSettingsInUse settings;
    Timer frameTimer;
    r64 estimateSeconds = 0.005;
    // Holds the last value set or estimated, not a limit; the manual setting is its start value in
    // either mode.
    r32 exposureMs = 0.0f;
    r32 gain = 0.0f;
    i32 skipRows = 0;
    bool drawRegionOutlines = false;
    PidController pid;
    PidController::History pidHistory{kExposurePidHistoryLength};
    PodRingbuf<r32> darkHistory{kExposureHistoryLength, 0.0f};
    PodRingbuf<r32> brightHistory{kExposureHistoryLength, 0.0f};
    PodRingbuf<r32> medianHistory{kExposureHistoryLength, 0.0f};
    PodRingbuf<r32> exposureHistory{kExposureHistoryLength, 0.0f};
    PodRingbuf<r32> gainHistory{kExposureHistoryLength, 0.0f};

    explicit ThreadAccessedData(const Config::ExposureAlgoSettings& s)
        : settings(s), exposureMs(s.manual_exposure_ms), gain(s.manual_gain) {}
};

class ExposureAlgo::Impl final : public ExposureAlgoThreadedApi {
public:
    explicit Impl(const Config::ExposureAlgoSettings& settings)
        : threadAccessedData("ExposureAlgo::threadAccessedData", ThreadAccessedData(settings)) {}

    void drawRegions(Frame* frame) override;
    ExposureGainEstimate estimate(const Frame& frame) override;
    void setExposure(r32 exposureMs) override { threadAccessedData.lock()->exposureMs = exposureMs; }
    void setGain(r32 gain) override { threadAccessedData.lock()->gain = gain; }

    Mutex<ThreadAccessedData> threadAccessedData;
};

namespace {

// The caller holds the lock on d throughout, as this changes the timer, the PID state and the
// histories.
ExposureGainEstimate estimate_exposure_gain(ExposureAlgo::ThreadAccessedData& d, const Frame& frame) {
    ExposureGainEstimate result;
    const ExposureAlgoSettingsInUse& s = d.settings;
    if (exposure_mode_is(s.mode, Config::ExposureAlgoMode::manual)) {
        result.valid = true;
        result.exposureMs = s.manualExposureMs;
        result.gain = s.manualGain;
        return result;
    }
    if (!exposure_mode_is(s.mode, Config::ExposureAlgoMode::average)) {
        return result;
    }
    // Taken before the frame is checked, so the row skipping adapts on rejected frames too. The
    // same lap is the time step of the PID update below.
    const r64 lap = d.frameTimer.lapSeconds();
    d.skipRows = exposure_next_skip_rows(d.skipRows, lap, d.estimateSeconds);
    if (frame.format != VideoCaptureFormat::raw) {
        KAVO_LOG_INFO("Auto exposure only works with 8bit raw");
        return result;
    }
    if (!exposure_frame_is_readable(frame)) {
        KAVO_LOG_ERROR("Frame %dx%d (stride %d, %d bytes) does not hold its rows; no exposure estimate",
                       frame.width, frame.height, frame.strides[0], frame.sizes[0]);
        return result;
    }
    ExposureHistogram histogram;
    exposure_histogram(frame, s.regions, d.skipRows, &histogram);
    // Without pixels the shares below would divide by zero. Returning here also leaves the PID
    // state and the histories untouched.
    if (s.regions.empty() || histogram.pixels == 0) {
        return result;
    }
    const ExposureMeasures m = exposure_measures(histogram);
    const r32 pixels = static_cast<r32>(histogram.pixels);
    // Dividing by the number of counted pixels keeps the history comparable when skipRows changes
    // how many rows are read.
    d.darkHistory.pushBack(static_cast<r32>(m.dark / 32) / pixels);
    d.brightHistory.pushBack(static_cast<r32>(m.bright / 24) / pixels);
    d.medianHistory.pushBack(static_cast<r32>(m.median));
    // Records the exposure and gain held before this estimate replaces them, next to the
    // brightness measured with them.
    d.exposureHistory.pushBack(d.exposureMs);
    d.gainHistory.pushBack(d.gain);

    // Maps the mean so that 128 gives 0: a mean of 192 gives 0.5, one of 64 gives -0.5 and one of
    // 0 gives -1.
    const r64 input = (static_cast<r64>(m.mean) - 128.0) * (1.0 / 128.0);
    const r64 output64 = d.pid.update(s.pid, input, lap, 1.0f);
    // Extreme PID settings from a file can drive the output out of range:
    // a non-finite output drops the estimate, a finite one saturates.
    if (!std::isfinite(output64)) {
        KAVO_LOG_ERROR("Auto exposure PID output is not finite; check the PID settings");
        return result;
    }
    // The limits are applied in r64, because converting a double beyond the float range is
    // undefined.
    const r64 maxFloat = static_cast<r64>(std::numeric_limits<r32>::max());
    const r32 output = KAVO_CAST(r32, std::max(-maxFloat, std::min(output64, maxFloat)));
    // An output of 1 asks for the full exposure time; what goes beyond it becomes gain. With a
    // maximum of 10 ms, output 0.4 gives 4 ms and gain 0, while output 1.5 gives a = 15, so 10 ms
    // and gain (15 - 10) * 2 = 10, before the limit on gain.
    const r32 a = output * s.maxExposureMs;
    r32 exposure = a;
    r32 gain = 0.0f;
    if (a > s.maxExposureMs) {
        exposure = s.maxExposureMs;
        gain = (a - s.maxExposureMs) * 2.0f;
    }
    // Brings a negative output to 0. If the product overflowed to infinity, exposure is already at
    // its maximum and gain is cut to maxGain.
    d.exposureMs = exposure_clamp(exposure, 0.0f, s.maxExposureMs);
    d.gain = exposure_clamp(gain, 0.0f, s.maxGain);
    // Stored when an estimate completes; the early returns keep the previous value for the next
    // choice of skipRows.
    d.estimateSeconds = d.frameTimer.elapsedSeconds();
    result.valid = true;
    result.exposureMs = d.exposureMs;
    result.gain = d.gain;
    return result;
}

} // namespace

// The lock lasts for the whole estimate, so the panel and the setters wait until it is done.
ExposureGainEstimate ExposureAlgo::Impl::estimate(const Frame& frame) {
    auto d = threadAccessedData.lock();
    return estimate_exposure_gain(*d, frame);
}

// Draws the regions last copied by drawGui, the same ones that estimate measures.
void ExposureAlgo::Impl::drawRegions(Frame* frame) {
    auto d = threadAccessedData.lock();
    if (d->drawRegionOutlines && frame != nullptr) {
        exposure_draw_region_outlines(frame, d->settings.regions);
    }
}

ExposureAlgo::ExposureAlgo() = default;
ExposureAlgo::ExposureAlgo(const Config::ExposureAlgoSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {}
ExposureAlgo::~ExposureAlgo() = default;
ExposureAlgo::ExposureAlgo(ExposureAlgo&& other) noexcept = default;
ExposureAlgo& ExposureAlgo::operator=(ExposureAlgo&& other) noexcept {
    if (this != &other) {
        // The old data is destroyed before the new is taken, so a pointer from getThreadedApi of
        // this object ends here. The one obtained from other stays valid, as the Impl itself does
        // not move.
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

// Null for an object that was default-constructed or moved from; the object keeps ownership.
ExposureAlgoThreadedApi* ExposureAlgo::getThreadedApi() {
    return impl_.get();
}

// Needs an object built with settings, as impl_ is used without a null test; setDrawRegionOutlines
// needs the same.
ExposureAlgo::State ExposureAlgo::getState() {
    auto d = impl_->threadAccessedData.lock();
    return State{d->exposureMs, d->gain, d->skipRows, d->drawRegionOutlines};
}

void ExposureAlgo::setDrawRegionOutlines(bool draw) {
    impl_->threadAccessedData.lock()->drawRegionOutlines = draw;
}

namespace {

bool exposure_mode_combo_item(void*, int index, const char** text) {
    *text = Config::exposure_algo_mode_display_name(index);
    return true;
}

// One region's editors; true when its "Remove region" button was pressed.
bool draw_exposure_region(Config::ExposureAlgoRegion& region, i32 number, bool removable) {
    bool remove = false;
    char label[32];
    std::snprintf(label, sizeof(label), "Region %d", number);
    if (ImGui::TreeNode(label)) {
        const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
        KavoDragVec2("Top, Bottom", &region.y, 0.0001f, 0.0f, 1.0f, "%.3f", clamp);
        // The drag widget edits two numbers side by side, but each edge keeps its own slope in x
        // and offset in y. The pair is gathered here and written back on a change.
        Vec2 offset{region.left.y, region.right.y};
        if (KavoDragVec2("Offset", &offset, 0.0001f, -5.0f, 5.0f, "%.3f", clamp)) {
            region.left.y = offset.x;
            region.right.y = offset.y;
        }
        Vec2 slope{region.left.x, region.right.x};
        if (KavoDragVec2("Slope", &slope, 0.0001f, -5.0f, 5.0f, "%.3f", clamp)) {
            region.left.x = slope.x;
            region.right.x = slope.y;
        }
        if (removable && ImGui::Button("Remove region")) {
            remove = true;
        }
        ImGui::TreePop();
    }
    return remove;
}

} // namespace

void ExposureAlgo::drawGui(Config::ExposureAlgoSettings& settings) {
    if (!impl_ || !ImGui::TreeNode("Exposure")) {
        return;
    }
    Mutex<ThreadAccessedData>& data = impl_->threadAccessedData;
    {
        // The inner block ends the lock before the widgets below, some of which take it again.
        auto d = data.lock();
        KavoLabel("State:");
        KavoLabel("    Exposure %0.2f ms", static_cast<double>(d->exposureMs));
        KavoLabel("    Gain %0.2f", static_cast<double>(d->gain));
        KavoLabel("    Skip Rows %d", d->skipRows);
    }
    constexpr i32 kModes = 3;
    i32 mode = static_cast<i32>(settings.mode);
    // An unknown mode shows as the first entry, but the record keeps its value until the user
    // picks one.
    if (mode < 0 || mode >= kModes) {
        mode = 0;
    }
    if (KavoCombo("Mode", &mode, exposure_mode_combo_item, nullptr, kModes)) {
        settings.mode = static_cast<Config::ExposureAlgoMode>(mode);
    }
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    // Read after the combo, so a new mode changes the widgets below in the same pass.
    const bool average = settings.mode == Config::ExposureAlgoMode::average;
    if (settings.mode == Config::ExposureAlgoMode::manual) {
        KavoDragFloat("Manual Exposure", &settings.manual_exposure_ms, 0.01f, 0.01f, 1000.0f, "%0.2f ms",
                      clamp);
        KavoDragFloat("Manual Gain", &settings.manual_gain, 0.01f, 0.0f, 50.0f, "%0.2f", clamp);
    } else if (average) {
        KavoDragFloat("Max Exposure", &settings.max_exposure_ms, 0.01f, 0.01f, 1000.0f, "%0.2f ms", clamp);
        KavoDragFloat("Max Gain", &settings.max_gain, 0.01f, 0.0f, 50.0f, "%0.2f", clamp);
        if (ImGui::TreeNode("PID Settings##exposure")) {
            draw_pid_settings_gui(settings.pid_settings, true);
            // estimate updates the same PID controller, so the lock covers both the copy into
            // pidHistory and the drawing.
            auto d = data.lock();
            d->pid.pushHistory(&d->pidHistory);
            draw_pid_history_graphs(d->pidHistory);
            ImGui::TreePop();
        }
    }
    if (ImGui::TreeNode("Regions##exposure")) {
        // Fixed before the loop: regions can be removed just when there are two or more, so a
        // removal leaves at least one.
        const bool several = settings.regions.size() > 1;
        {
            auto d = data.lock();
            KavoCheckbox(several ? "Draw Regions" : "Draw Region", &d->drawRegionOutlines);
        }
        i32 removeIndex = -1;
        for (size_t i = 0; i < settings.regions.size(); ++i) {
            const i32 number = static_cast<i32>(i) + 1;
            if (draw_exposure_region(settings.regions[i], number, several)) {
                removeIndex = number - 1;
            }
        }
        // Erasing waits until the loop is over, since it shifts the later regions and would upset
        // the indices.
        if (removeIndex >= 0) {
            settings.regions.erase(settings.regions.begin() + removeIndex);
        }
        if (ImGui::Button("Add region")) {
            Config::ExposureAlgoRegion whole;
            // Covers the whole frame: rows from 0 to 1, a left edge with slope 0 at offset 0 and a
            // right edge with slope 0 at offset 1.
            whole.y = {0.0f, 1.0f};
            whole.left = {0.0f, 0.0f};
            whole.right = {0.0f, 1.0f};
            settings.regions.push_back(whole);
        }
        ImGui::TreePop();
    }
    if (average && ImGui::TreeNode("History##exposure")) {
        auto d = data.lock();
        KavoGraph("Exposure", d->exposureHistory, 0, 0, false);
        KavoGraph("Gain", d->gainHistory, 0, 0, false);
        KavoGraph("N Dark", d->darkHistory, 0, 0, false);
        KavoGraph("N Bright", d->brightHistory, 0, 0, false);
        KavoGraph("Median", d->medianHistory, 0, 0, false);
        ImGui::TreePop();
    }
    // Comes after all the widgets, so the next estimate gets this pass's edits together. It is
    // reached while the Exposure node is open; a closed node returns at the top and copies
    // nothing.
    data.lock()->settings = ExposureAlgoSettingsInUse(settings);
    ImGui::TreePop();
}

} // namespace Kavo
