#include "services/input_sync/input_sync.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "math/color.h"

namespace Kavo {
namespace {

constexpr r64 kSourceSilenceLimit = 0.5; // seconds without a frame before the source counts as stalled
constexpr r32 kMaxExtraDelayMs = 2000.0f;
constexpr r64 kIdleCapMargin = 0.00105; // seconds the idle cap may return early

ImVec4 to_imvec4(Vec4 c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

} // namespace

// --- Sync statistics ---

std::vector<SyncWindow> sync_windows(const std::vector<r64>& t, r64 now) {
    std::vector<SyncWindow> windows;
    const size_t n = t.size();
    for (size_t k = 0; k < n; ++k) {
        const r64 start = k == 0 ? 0.0 : (t[k - 1] + t[k]) / 2.0;
        const r64 end = k + 1 == n ? now : (t[k] + t[k + 1]) / 2.0;
        windows.push_back(SyncWindow{start, t[k], end});
    }
    return windows;
}

r64 sync_half_span(const std::vector<SyncWindow>& windows) {
    r64 widest = 0.001;
    for (size_t k = 1; k + 1 < windows.size(); ++k) {
        widest = std::max(widest, windows[k].end - windows[k].start);
    }
    return widest / 2.0;
}

namespace {

const SyncWindow* window_of(const std::vector<SyncWindow>& windows, r64 t) {
    for (const SyncWindow& w : windows) {
        if (w.start < t && t < w.end) {
            return &w;
        }
    }
    return nullptr;
}

} // namespace

SyncOffsets sync_offsets(const std::vector<SyncWindow>& windows, const std::vector<r64>& a) {
    SyncOffsets s;
    const size_t m = a.size();
    if (m < 3) {
        return s;
    }
    r64 offsetSum = 0.0;
    r64 intervalSum = 0.0;
    for (size_t i = 1; i + 1 < m; ++i) {
        if (const SyncWindow* w = window_of(windows, a[i])) {
            ++s.matches;
            offsetSum += std::abs(w->mid - a[i]);
            intervalSum += a[i + 1] - a[i];
        }
    }
    if (s.matches == 0) {
        return s;
    }
    s.intervalMean = intervalSum / s.matches;
    s.offsetMean = offsetSum / s.matches;
    r64 intervalSquares = 0.0;
    r64 offsetSquares = 0.0;
    for (size_t i = 0; i + 1 < m; ++i) {
        if (const SyncWindow* w = window_of(windows, a[i])) {
            const r64 di = (a[i + 1] - a[i]) - s.intervalMean;
            const r64 doff = std::abs(w->mid - a[i]) - s.offsetMean;
            intervalSquares += di * di;
            offsetSquares += doff * doff;
        }
    }
    s.intervalDeviation = std::sqrt(intervalSquares / s.matches);
    s.offsetDeviation = std::sqrt(offsetSquares / s.matches);
    return s;
}

struct InputSync::Impl {
    InputSyncHost* host = nullptr;
};

namespace {

constexpr r32 kStripWidth = 354.0f; // pixels, not scaled
constexpr r32 kStripHeight = 26.0f;

ImU32 packed(Vec4 c) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w));
}

// The strip: the source frame at the centre, +-h at the edges; one line per
// frame of each other capture at its offset from its source frame, older
// frames fainter.
void drawSyncStats(InputSyncHost& host, Config::ProjectSettings& settings) {
    const r64 now = time_now_seconds();
    InputSyncSource* source = host.findSyncSource(settings.player_sync_source);
    if (source == nullptr) {
        return;
    }
    const ImageTransferStatistics statistics = source->getFrameRateStatistics();
    if (!statistics.receiving || statistics.frameTimeHistory == nullptr) {
        return;
    }
    std::vector<r64> t;
    {
        auto history = statistics.frameTimeHistory->lock();
        for (i32 i = 0; i < history->len; ++i) {
            t.push_back(history->at(i));
        }
    }
    if (t.empty()) {
        return;
    }
    const std::vector<SyncWindow> windows = sync_windows(t, now);
    const r64 h = sync_half_span(windows);
    r64 sourceSum = 0.0;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        sourceSum += t[k + 1] - t[k];
    }
    const r64 sourceMean = t.size() > 1 ? sourceSum / static_cast<r64>(t.size() - 1) : 0.0;
    r64 sourceSquares = 0.0;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        sourceSquares += (t[k + 1] - t[k] - sourceMean) * (t[k + 1] - t[k] - sourceMean);
    }
    const r64 sourceDeviation =
        t.size() > 1 ? std::sqrt(sourceSquares / static_cast<r64>(t.size() - 1)) : 0.0;

    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("sync_stats", ImVec2(kStripWidth, kStripHeight));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + kStripWidth, p0.y + kStripHeight);
    draw->PushClipRect(p0, p1, true);
    draw->AddRectFilled(p0, p1, packed(color_panel()));
    auto x_of = [&](r64 offset) {
        return p0.x + static_cast<r32>((offset / h + 1.0) * kStripWidth / 2.0);
    };
    const r64 delay = settings.extra_delay_after_sync_ms / 1000.0;
    draw->AddRectFilled(ImVec2(std::min(x_of(0.0), x_of(delay)), p0.y),
                        ImVec2(std::max(x_of(0.0), x_of(delay)), p1.y), packed(color_faint_white()));
    std::vector<std::pair<SyncStatsCapture, SyncOffsets>> kept;
    for (SyncStatsCapture& capture : host.listOtherCaptures(settings.player_sync_source)) {
        if (capture.captureUuid == settings.player_sync_source || capture.arrivals.size() < 5) {
            continue;
        }
        const std::vector<r64>& a = capture.arrivals;
        for (size_t i = 1; i + 1 < a.size(); ++i) {
            if (const SyncWindow* w = window_of(windows, a[i])) {
                Vec4 c = capture.color != nullptr ? *capture.color : color_white();
                c.w *= static_cast<r32>(std::max(0.0, (w->mid - t[0]) / (now - t[0])));
                const r32 x = x_of(a[i] - w->mid);
                draw->AddLine(ImVec2(x, p0.y), ImVec2(x, p1.y), packed(c), 1.0f);
            }
        }
        const SyncOffsets offsets = sync_offsets(windows, a);
        kept.emplace_back(std::move(capture), offsets);
    }
    draw->AddLine(ImVec2(x_of(delay), p0.y), ImVec2(x_of(delay), p1.y), packed(color_white()));
    draw->AddRect(p0, p1, packed(color_panel_light()), 0.0f, 0, 1.0f);
    draw->PopClipRect();
    KavoLabel("Master: average %.3f ms/frame, std dev %.3f ms", sourceMean * 1000.0,
              sourceDeviation * 1000.0);
    for (size_t i = 0; i < kept.size(); ++i) {
        const SyncStatsCapture& capture = kept[i].first;
        const SyncOffsets& o = kept[i].second;
        const std::string id = "Capture Color##" + std::to_string(i);
        if (capture.color != nullptr) {
            ImGui::ColorEdit4(id.c_str(), &capture.color->x,
                              ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
            ImGui::SameLine();
        }
        ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color_text()));
        ImGui::TextUnformatted(capture.name.c_str());
        ImGui::PopStyleColor();
        ImGui::Indent();
        KavoLabel("Average %.3f ms/frame, std dev %.3f ms", o.intervalMean * 1000.0,
                  o.intervalDeviation * 1000.0);
        KavoLabel("Diff vs master: avr %.3f ms/frame, std dev %.3f ms", o.offsetMean * 1000.0,
                  o.offsetDeviation * 1000.0);
        ImGui::Unindent();
    }
}

} // namespace

std::unique_ptr<InputSync> InputSync::New::create() {
    return std::unique_ptr<InputSync>(new InputSync(std::make_unique<Impl>()));
}

InputSync::InputSync(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputSync::~InputSync() = default;

void InputSync::setHost(InputSyncHost* host) {
    impl_->host = host;
}

// --- Steps ---

void wait_idle_cap(r32 cap, const Timer& timer) {
    if (!(cap > 0.0f) || !std::isfinite(cap)) {
        return;
    }
    const r64 interval = 1.0 / static_cast<r64>(cap);
    while (interval - timer.elapsedSeconds() > kIdleCapMargin) {
        time_sleep_ms(1);
    }
}

bool sync_source_is_live(const ImageTransferStatistics& statistics, r64 now) {
    if (!statistics.receiving || statistics.frameTimeHistory == nullptr) {
        return false;
    }
    auto history = statistics.frameTimeHistory->lock();
    return history->len > 0 && now - history->back() < kSourceSilenceLimit;
}

bool wait_for_new_frame(NewFrameSignal* event, i32 timeoutMs) {
    std::unique_lock<std::mutex> lock(event->mutex);
    const bool arrived = event->condition.wait_until(
        lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
        [&] { return event->count.load() >= 1; });
    if (arrived) {
        event->count.store(0);
    }
    return arrived;
}

void wait_extra_delay(r32 delayMs) {
    const r64 start = time_now_seconds();
    if (delayMs > 2.0f) {
        time_sleep_ms(KAVO_CAST(i64, std::trunc(delayMs - 2.0f)));
    }
    const r64 end = start + static_cast<r64>(delayMs * 0.001f);
    while (time_now_seconds() < end) {
        std::this_thread::yield();
    }
}

// --- Wait ---

bool InputSync::waitForSync(const Timer& timer) {
    InputSyncHost* host = impl_->host;
    if (host == nullptr || host->isVsyncOn()) {
        return false;
    }
    Config::ProjectSettings* settings = host->getProjectSettings();
    if (settings == nullptr) {
        return false;
    }
    auto idle = [&] {
        if (settings->use_idle_framerate_cap) {
            wait_idle_cap(settings->idle_framerate_cap, timer);
        }
    };
    InputSyncSource* source =
        settings->player_sync_source.isNil() ? nullptr : host->findSyncSource(settings->player_sync_source);
    NewFrameSignal* event = source != nullptr ? source->getNewFrameEvent() : nullptr;
    if (event == nullptr || !sync_source_is_live(source->getFrameRateStatistics(), time_now_seconds())) {
        idle();
        return false;
    }
    if (source->takeNewFramePending()) {
        return true; // a frame is already there: no wait, no delay
    }
    const r64 timeout =
        settings->player_min_fps > 0.1f ? 1.0 / static_cast<r64>(settings->player_min_fps) : 10.0;
    const i32 timeoutMs = KAVO_CAST(i32, std::trunc(timeout * 1000.0));
    const bool arrived = wait_for_new_frame(event, timeoutMs);
    // The delay runs with the event's mutex released: capture threads keep
    // pushing (and counting) frames meanwhile.
    settings->extra_delay_after_sync_ms =
        std::clamp(settings->extra_delay_after_sync_ms, 0.0f, kMaxExtraDelayMs);
    wait_extra_delay(settings->extra_delay_after_sync_ms);
    return arrived;
}

// --- GUI ---

void InputSync::drawGui() {
    InputSyncHost* host = impl_->host;
    Config::ProjectSettings* settings = host != nullptr ? host->getProjectSettings() : nullptr;
    if (settings == nullptr) {
        return;
    }
    if (host->isVsyncOn()) {
        if (!settings->player_sync_source.isNil() || settings->use_idle_framerate_cap) {
            KavoLabelColored(color_orange(), "Disable VSync to use Video Sync and/or Idle Framerate Cap");
        }
        KavoInactiveCombo("Video Sync", "");
        KavoTooltip("Disable VSync to use Video Sync");
        KavoInactiveCheckbox("Cap Idle Framerate", settings->use_idle_framerate_cap);
        KavoTooltip("Disable VSync to use Idle Framerate Cap");
        return;
    }

    std::vector<SyncSourceChoice> choices{SyncSourceChoice{Uuid{}, "No Sync"}};
    for (SyncSourceChoice& choice : host->listSyncSources()) {
        choices.push_back(std::move(choice));
    }
    int selected = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].captureUuid == settings->player_sync_source) {
            selected = KAVO_CAST(int, i);
        }
    }
    std::vector<std::string> names;
    for (const SyncSourceChoice& choice : choices) {
        names.push_back(choice.name);
    }
    if (KavoComboStrings("Video Sync", &selected, names) && selected >= 0 &&
        static_cast<size_t>(selected) < choices.size()) {
        settings->player_sync_source = choices[static_cast<size_t>(selected)].captureUuid;
    }
    if (!settings->player_sync_source.isNil()) {
        if (!host->captureExists(settings->player_sync_source)) {
            KavoLabelColored(color_orange(), "Sync source not found");
        } else {
            KavoDragFloat("Min Sync Fps", &settings->player_min_fps, 0.1f, 0.1f, 2000.0f, "%.01f Hz",
                          ImGuiSliderFlags_AlwaysClamp);
            KavoDragFloat("Extra Sync Delay", &settings->extra_delay_after_sync_ms, 0.01f, 0.0f,
                          kMaxExtraDelayMs, "%.02f ms", ImGuiSliderFlags_AlwaysClamp);
            if (ImGui::TreeNode("Sync Stats")) {
                drawSyncStats(*host, *settings);
                ImGui::TreePop();
            }
        }
    }
    KavoCheckbox("Cap Idle Framerate", &settings->use_idle_framerate_cap);
    if (settings->use_idle_framerate_cap) {
        KavoDragFloat("Max Idle Framerate", &settings->idle_framerate_cap, 0.1f, 5.0f, 2000.0f, "%.01f Hz",
                      ImGuiSliderFlags_AlwaysClamp);
    }
}

} // namespace Kavo
