/*
 * Draws the solo recording section of an entity and carries out its start and stop buttons. draw
 * edits the entity's recorder options in place; startSolo copies them into a RawRecordingStart, so
 * an edit counts from the next start. Both actions drive the recorder first and the host's mark
 * second, and that mark is what withholds the start button from other entities. recordingFolder_
 * carries the folder resolved at the start over to the later draws.
 */
#include "processing/raw_recording/raw_recorder_panel.h"

#include <imgui.h>

#include <limits>
#include <memory>

#include "gui/imgui_user.h"
#include "processing/raw_recording/raw_recording_layout.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

namespace {

constexpr i32 kSoloPanelIntMax = std::numeric_limits<i32>::max();
constexpr const char* kSoloRecordingName = "solo";

// The options an entity records with on its own: its own recorder settings.
RawRecorderLimits solo_limits(const Config::RawRecorderSettings& options) {
    RawRecorderLimits limits;
    // Limits pass through unchanged: a size of -1, the lowest value the panel allows, reaches the
    // recorder as no limit.
    limits.size_limit_mb = options.size_limit_mb;
    limits.time_limit_sec = options.time_limit_sec;
    limits.use_ring_buffer = options.use_ring_buffer;
    limits.time_based_ring_buffer = options.time_based_ring_buffer;
    limits.size_based_ring_buffer = options.size_based_ring_buffer;
    return limits;
}

} // namespace

bool RawRecorderPanel::startSolo(RawRecorder& recorder, RawRecorderPanelHost& host,
                                 const Config::EntitySettings& entity) {
    // The entity is const here, while raw_recorder_settings_of hands out the pointer draw edits
    // through, so it gets a mutable copy. The copy must outlive the reads of options below.
    Config::EntitySettings copy = entity;
    const Config::RawRecorderSettings* options = raw_recorder_settings_of(copy);
    if (options == nullptr) {
        KAVO_LOG_ERROR("Entity %s does not record", entity.id.c_str());
        return false;
    }
    const Config::ProjectSettings& project = host.soloProjectSettings();
    RawRecordingStart start;
    // Two clocks read at the same moment: the monotonic one fixes recorder time 0, the wall clock
    // goes into the file headers and the layout.
    start.startSeconds = time_now_seconds();
    start.startWallTime = system_time_now();
    start.frameSkip = options->frameskip;
    start.folder = resolve_recording_folder(copy, project, host.soloProjectFolder());
    start.name = kSoloRecordingName;
    start.owner = recording_owner(entity);
    start.limits = solo_limits(*options);
    start.layout = std::make_shared<EntityRecordingLayout>(copy, project, start.startWallTime, host.soloWriteDefaults());
    // Set before the start is tried, so it names the attempted folder even when startRecord
    // returns false.
    recordingFolder_ = start.folder;
    if (!recorder.startRecord(start)) {
        return false;
    }
    // Marked only once the recorder runs; a mark left by a failed start would keep the other
    // entities from starting.
    host.setSoloRecording(true, entity.uuid);
    return true;
}

void RawRecorderPanel::stopSolo(RawRecorder& recorder, RawRecorderPanelHost& host,
                                const Config::EntitySettings& entity) {
    recorder.stopRecord();
    bool isThisOne = false;
    // The mark may belong to another entity by now, and clearing it then would let a second solo
    // recording start beside that one.
    if (host.getSoloRecording(entity.uuid, &isThisOne) && isThisOne) {
        host.setSoloRecording(false, entity.uuid);
    }
}

void RawRecorderPanel::draw(RawRecorder& recorder, RawRecorderPanelHost* host, Config::EntitySettings& entity) {
    Config::RawRecorderSettings* options = raw_recorder_settings_of(entity);
    // The null test comes first so that an entity without recorder options opens no node. Past
    // this point the node is open, and every path has to reach TreePop at the end.
    if (options == nullptr || !ImGui::TreeNode("Raw Recording (solo)")) {
        return;
    }
    if (recorder.isRecording()) {
        if (host == nullptr || host->isRecording()) {
            KavoInactiveButton("Stop Recording");
            KavoTooltip("The raw recording can be stopped under the 'Raw Recording' tab!");
        } else if (ImGui::Button("Stop Recording")) {
            stopSolo(recorder, *host, entity);
        }
        ImGui::TextColored(im(color_green()), "Recording%s", busy_dots_text());
        ImGui::TextColored(im(color_text()), "%s", recordingFolder_.c_str());
    } else {
        bool isThisOne = false;
        // A missing host counts as another entity recording, which keeps the dereference in the
        // start branch valid. An entity that still holds the mark while its recorder is idle, as
        // after a failed write, may start again.
        const bool anotherRecords =
            host == nullptr || (host->getSoloRecording(entity.uuid, &isThisOne) && !isThisOne);
        if (anotherRecords) {
            KavoInactiveButton("Start Recording");
            KavoTooltip("Another entity is solo recording!");
        } else if (ImGui::Button("Start Recording")) {
            startSolo(recorder, *host, entity);
        }
        ImGui::TextUnformatted("Destination folder:");
        KavoPickedPath picked;
        if (KavoFolderPicker("...", folderPicker_, &picked)) {
            options->rec_path = picked.path;
        }
        // Resolved after the picker, so a folder picked in this frame shows at once.
        const std::string folder =
            host != nullptr ? resolve_recording_folder(entity, host->soloProjectSettings(), host->soloProjectFolder())
                            : options->rec_path;
        ImGui::SameLine();
        ImGui::TextUnformatted(folder.c_str());
        // Passed as an argument because a percent sign in a folder name would otherwise be read as
        // a format specifier.
        KavoTooltip("%s", folder.c_str());
        // ImGui lets a value be typed into a drag field, past its range; AlwaysClamp holds typed
        // values to the range too.
        KavoDragInt("Frameskip", &options->frameskip, 0.05f, 0, kSoloPanelIntMax, "%d", ImGuiSliderFlags_AlwaysClamp);
        KavoCheckbox("Use Ring Buffer", &options->use_ring_buffer);
        const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
        // Only the limit that applies to the chosen mode is offered. The hidden one keeps its
        // value and is still handed over by solo_limits.
        if (options->use_ring_buffer) {
            KavoCheckbox("Use Time Based Ring Buffer", &options->time_based_ring_buffer);
            if (options->time_based_ring_buffer) {
                KavoDragInt("Ring Buffer Time Span", &options->time_limit_sec, 0.5f, -1, kSoloPanelIntMax, "%d s",
                            clamp);
            } else {
                KavoDragInt("Ring Buffer Size", &options->size_limit_mb, 0.5f, -1, kSoloPanelIntMax, "%d MB", clamp);
            }
        } else {
            KavoDragInt("Size Limit", &options->size_limit_mb, 0.5f, -1, kSoloPanelIntMax, "%d MB", clamp);
        }
    }
    if (recorder.hasFailed()) {
        ImGui::TextColored(im(color_red()), "Failed to open file");
    }
    if (recorder.getDroppedFrames() > 0) {
        ImGui::TextColored(im(color_red()), "Dropped frames: %d", recorder.getDroppedFrames());
    }
    ImGui::Text("Recorded rate: %.2f MB/s", recorder.getRecordedRate());
    const std::string diskFolder =
        recorder.isRecording() || host == nullptr
            ? recordingFolder_
            : resolve_recording_folder(entity, host->soloProjectSettings(), host->soloProjectFolder());
    u64 freeBytes = 0;
    // Without a host the folder can be empty, and then the disk is not queried.
    const bool known = host != nullptr ? host->soloFreeDiskSpace(diskFolder, &freeBytes)
                                       : !diskFolder.empty() && get_disk_free_space(diskFolder, freeBytes);
    if (known) {
        // Decimal gigabytes, in line with the 10^6 byte megabytes of the limits: 250000000000
        // bytes show as 250.0 GB.
        ImGui::Text("Free space: %.1f GB", static_cast<r64>(freeBytes) / 1e9);
    } else {
        ImGui::TextUnformatted("Free space: - GB");
    }
    ImGui::TreePop();
}

} // namespace Kavo
