#include "services/input_sync/input_sync.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "gui/imgui_user.h"
#include "math/checked_cast.h"
#include "utils/chrono.h"
#include "utils/color.h"

namespace Kavo {
namespace {

constexpr r64 kSourceSilenceLimit = 0.5; // seconds without a frame before the source counts as stalled
constexpr r32 kMaxExtraDelayMs = 2000.0f;
constexpr r64 kIdleCapMargin = 0.00105; // seconds the idle cap may return early

ImVec4 to_imvec4(Vec4 c) {
    return ImVec4(c.x, c.y, c.z, c.w);
}

} // namespace

struct InputSync::Impl {
    InputSyncHost* host = nullptr;
};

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

void InputSync::waitForSync(const Timer& timer) {
    InputSyncHost* host = impl_->host;
    if (host == nullptr || host->isVsyncOn()) {
        return;
    }
    Config::ProjectSettings* settings = host->getProjectSettings();
    if (settings == nullptr) {
        return;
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
        return;
    }
    if (source->takeNewFramePending()) {
        return; // a frame is already there: no wait, no delay
    }
    const r64 timeout =
        settings->player_min_fps > 0.1f ? 1.0 / static_cast<r64>(settings->player_min_fps) : 10.0;
    const i32 timeoutMs = KAVO_CAST(i32, std::trunc(timeout * 1000.0));
    wait_for_new_frame(event, timeoutMs);
    // The delay runs with the event's mutex released: capture threads keep
    // pushing (and counting) frames meanwhile.
    settings->extra_delay_after_sync_ms =
        std::clamp(settings->extra_delay_after_sync_ms, 0.0f, kMaxExtraDelayMs);
    wait_extra_delay(settings->extra_delay_after_sync_ms);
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
            ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color_orange()));
            KavoLabel("Disable VSync to use Video Sync and/or Idle Framerate Cap");
            ImGui::PopStyleColor();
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
            ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color_orange()));
            KavoLabel("Sync source not found");
            ImGui::PopStyleColor();
        } else {
            KavoDragFloat("Min Sync Fps", &settings->player_min_fps, 0.1f, 0.1f, 2000.0f, "%.01f Hz",
                          ImGuiSliderFlags_AlwaysClamp);
            KavoDragFloat("Extra Sync Delay", &settings->extra_delay_after_sync_ms, 0.01f, 0.0f,
                          kMaxExtraDelayMs, "%.02f ms", ImGuiSliderFlags_AlwaysClamp);
        }
    }
    KavoCheckbox("Cap Idle Framerate", &settings->use_idle_framerate_cap);
    if (settings->use_idle_framerate_cap) {
        KavoDragFloat("Max Idle Framerate", &settings->idle_framerate_cap, 0.1f, 5.0f, 2000.0f, "%.01f Hz",
                      ImGuiSliderFlags_AlwaysClamp);
    }
}

} // namespace Kavo
