// The playback panel: play and pause, loop times, the range and the wall time
// of the position, the position itself and frame extraction to disk.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "services/playback_controls/playback_controls.h"
#include "services/playback_controls/playback_controls_impl.h"
#include "utils/path.h"

namespace Kavo {

namespace {

// The folder chosen by the user wins, then the project's folder, then the videos directory.
std::string resolve_extraction_folder(const std::string& chosen, const std::string& projectFolder) {
    if (!chosen.empty()) {
        return chosen;
    }
    return projectFolder.empty() ? get_videos_dir() : projectFolder;
}

} // namespace

void PlaybackControls::drawGui(Config::ProjectSettings& project, const std::string& projectFolder,
                               const std::function<void(Uuid*)>& drawEntitySelector) {
    // The lock is held until the function returns. The buttons therefore use the Locked helpers
    // and set fields directly, since play(), pause(), startExtraction() and stopExtraction() take
    // the lock themselves. drawEntitySelector also runs under it.
    auto s = impl_->data.lock();
    if (s->activeSources <= 0) {
        return;
    }
    if (s->state == PlayState::playing) {
        if (ImGui::Button("Pause Playback")) {
            impl_->pauseLocked(*s);
        }
    } else if (ImGui::Button("Start Playback")) {
        impl_->playLocked(*s);
    }

    const r32 startSeconds = static_cast<r32>(s->start) * 1e-9f;
    const r32 endSeconds = static_cast<r32>(s->end) * 1e-9f;
    Config::RawRecordingLoopSettings& loop = project.raw_rec_loop_settings;
    ImGui::Checkbox("Loop", &s->loop);
    if (s->loop) {
        // A stop time of 0 means that none is set, so only a nonzero one caps the start. With a
        // stop of 5 s, a start dragged to 7 s becomes 5 s.
        if (ImGui::SliderFloat("Loop Start Time", &loop.start_time_s, startSeconds, endSeconds, "%.2f s") &&
            loop.stop_time_s != 0.0f) {
            loop.start_time_s = std::min(loop.start_time_s, loop.stop_time_s);
        }
        if (ImGui::SliderFloat("Loop Stop Time", &loop.stop_time_s, startSeconds, endSeconds, "%.2f s")) {
            // The slider being moved gives way: with a start of 3 s, a stop dragged to 1 s becomes
            // 3 s.
            loop.stop_time_s = std::max(loop.stop_time_s, loop.start_time_s);
        }
    }

    const r32 valueColumn = 140.0f * ImGui::GetIO().FontGlobalScale;
    ImGui::TextUnformatted("Min");
    ImGui::SameLine(valueColumn);
    ImGui::Text("%.3f s", static_cast<r64>(s->start) * 1e-9);
    ImGui::TextUnformatted("Max");
    ImGui::SameLine(valueColumn);
    ImGui::Text("%.3f s", static_cast<r64>(s->end) * 1e-9);

    // The wall time of the position: the recording's start plus the position.
    const i64 position = impl_->positionOf(*s);
    ImGui::TextUnformatted("Time");
    ImGui::SameLine(valueColumn);
    const i64 anchorSeconds = project.unix_epoc_anchor_time_sec;
    const i32 anchorNanos = project.unix_epoc_anchor_time_relative_nsec;
    char wallTime[96] = "-";
    // The dash stays when the anchor is negative, its nanoseconds are not a proper fraction of a
    // second, or the position lies before recorder time 0.
    if (anchorSeconds >= 0 && anchorNanos >= 0 && anchorNanos < 1000000000 && position >= 0) {
        // The two fractions are added first and their carry goes into the seconds. An anchor of
        // 100 s and 700000000 ns with a position of 1.5 s gives 1200000000 ns here, then 100 + 1 +
        // 1 = 102 s and 200000000 ns.
        const i64 totalNanos = static_cast<i64>(anchorNanos) + position % 1000000000;
        const i64 seconds = anchorSeconds + position / 1000000000 + totalNanos / 1000000000;
        if (!time_format_date(seconds, static_cast<u32>(totalNanos % 1000000000), "%Y-%m-%d %H:%M:%S%.3f (UTC)",
                              wallTime, sizeof(wallTime))) {
            std::snprintf(wallTime, sizeof(wallTime), "-");
        }
    }
    ImGui::TextUnformatted(wallTime);

    r32 positionSeconds = static_cast<r32>(static_cast<r64>(position) * 1e-9);
    const r32 before = positionSeconds;
    if (ImGui::DragFloat("Time", &positionSeconds, 0.01f, startSeconds, endSeconds, "%.2f s")) {
        // Only the change made by the drag is applied. Writing back the float itself would round
        // the position, which is kept in nanoseconds or as a double clock start, to float
        // precision.
        const r64 delta = static_cast<r64>(positionSeconds) - static_cast<r64>(before);
        if (s->state == PlayState::playing) {
            // An earlier clock start means a later position: with the clock at 50 and a start of
            // 40, a drag of +2 s gives 38, so the position goes from 10 s to 12 s.
            s->clockStart -= delta;
        } else {
            s->pausedPosition = std::max<i64>(0, s->pausedPosition + static_cast<i64>(delta * 1e9));
        }
    }

    if (ImGui::TreeNode("Extract Frames to Disk")) {
        Config::RawRecExtractionSettings& extraction = project.raw_rec_extraction_settings;
        ImGui::TextUnformatted("Destination folder:");
        KavoPickedPath picked;
        if (KavoFolderPicker("...", impl_->folderPicker, &picked)) {
            extraction.extraction_path = picked.path;
        }
        // Resolved anew on each draw and not stored, so an empty setting keeps following the
        // project's folder.
        const std::string folder = resolve_extraction_folder(extraction.extraction_path, projectFolder);
        ImGui::SameLine();
        ImGui::TextUnformatted(folder.c_str());
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", folder.c_str());
        }
        ImGui::DragFloat("Interval", &extraction.extraction_interval, 0.1f, 0.0001f, 10000000.0f, "%.3f s");
        ImGui::DragFloat("Wait Time", &extraction.extraction_wait_time, 0.1f, 0.0001f, 10000000.0f, "%.3f s");
        ImGui::DragInt("Extraction Frames", &extraction.extraction_frame_amount, 0.1f, 0, 2147483647, "%d");
        if (drawEntitySelector) {
            drawEntitySelector(&extraction.extraction_entity_selection);
        }
        // The start and stop buttons appear only once an entity is selected.
        if (!extraction.extraction_entity_selection.isNil()) {
            if (s->extraction != ExtractionStep::idle) {
                if (ImGui::Button("Stop Extraction")) {
                    s->extraction = ExtractionStep::idle;
                    s->framesLeft = 0;
                }
            } else if (ImGui::Button("Start Extraction")) {
                // Same steps as startExtraction(), with the frame count from the project settings.
                // From here updateLocked() does the work, whether or not this tree node stays
                // open.
                s->extraction = ExtractionStep::waiting;
                s->framesLeft = extraction.extraction_frame_amount;
                s->extractionTimerStart = impl_->clock_();
            }
        }
        ImGui::TreePop();
    }
}

} // namespace Kavo
