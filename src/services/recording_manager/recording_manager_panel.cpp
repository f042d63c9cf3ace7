// The "Raw Recording" tab: start and stop, the recordable entities with their
// rates, the destination folder, the recordings made here, the recording
// options, and on a player the controls of the remote streamer's recording.
#include <imgui.h>

#include <cstdio>
#include <limits>

#include "gui/imgui_user.h"
#include "services/recording_manager/recording_manager_panel.h"
#include "utils/chrono.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// Upper bound for the drags that have no practical maximum. They still need a pair of bounds,
// because the clamp flag uses it to hold typed values to the minimum: 10 typed as the ringbuffer
// size becomes 64.
constexpr i32 kRecTabIntMax = std::numeric_limits<i32>::max();

// The options shared by the local tab and the remote settings, on the same
// labels and ranges.
template <typename Options> void draw_recording_options(Options& o) {
    KavoCheckbox("Create Folder", &o.raw_rec_create_new_folder);
    KavoDragInt("Frameskip", &o.raw_rec_frameskip, 0.05f, 0, kRecTabIntMax, "%d",
                ImGuiSliderFlags_AlwaysClamp);
    KavoCheckbox("Use Ringbuffer", &o.raw_rec_use_ring_buffer);
    // Switching the ringbuffer off hides its settings without resetting them, so the old limits
    // come back when it is switched on again.
    if (!o.raw_rec_use_ring_buffer) {
        return;
    }
    KavoCheckbox("Use Size Based Ringbuffer", &o.raw_rec_size_based);
    KavoCheckbox("Use Time Based Ringbuffer", &o.raw_rec_time_based);
    if (o.raw_rec_size_based) {
        KavoDragInt("Ringbuffer Size", &o.raw_rec_ring_buffer_size_mb, 0.5f, 64, kRecTabIntMax, "%d MB",
                    ImGuiSliderFlags_AlwaysClamp);
    }
    if (o.raw_rec_time_based) {
        KavoDragInt("Ringbuffer Time Span", &o.raw_rec_ring_buffer_limit_sec, 0.5f, 1, kRecTabIntMax, "%d s",
                    ImGuiSliderFlags_AlwaysClamp);
    }
}

std::string rec_tab_duration(r64 seconds) {
    char text[64] = "";
    // The text is built in a local buffer and returned as a string, so callers may pass c_str() of
    // the result straight to ImGui::Text: the temporary lives until that call ends.
    format_duration(text, sizeof(text), seconds);
    return text;
}

} // namespace

void RecordingManagerPanel::draw(RecordingManager& manager) {
    RecordingManagerHost& host = manager.getHost();
    // 1. Start and stop.
    if (manager.isRecording()) {
        if (ImGui::Button("Stop Recording")) {
            manager.stopRecording();
        }
        ImGui::Text("Recorded time: %s", rec_tab_duration(manager.getRecordingSeconds()).c_str());
    } else if (!manager.getSoloRecording(Uuid::nil(), nullptr)) {
        if (ImGui::Button("Start Recording")) {
            manager.startRecording();
        }
    } else {
        KavoInactiveButton("Recording");
        KavoTooltip("An entity is solo recording!");
    }

    // 2. The entities that record.
    const std::vector<RecordingManager::RecordableEntity> entities = manager.getRecordableEntities();
    if (!entities.empty()) {
        ImGui::TextUnformatted("Recordable Entities:");
        i32 number = 1;
        for (const RecordingManager::RecordableEntity& entity : entities) {
            const std::string name = host.displayName(entity.uuid);
            if (manager.isRecording()) {
                const i32 dropped = entity.recorder->getDroppedFrames();
                char droppedText[32] = "";
                // Zero drops leave the text empty, three give "(3)".
                if (dropped > 0) {
                    std::snprintf(droppedText, sizeof(droppedText), "(%d)", dropped);
                }
                ImGui::Text("    %d: %s, Recording %.2f MB/s %s", number, name.c_str(),
                            entity.recorder->getRecordedRate(), droppedText);
            } else {
                ImGui::Text("    %d: %s", number, name.c_str());
            }
            ++number;
        }
    }

    // 3. Destination, recordings made here and the options.
    if (!manager.isRecording()) {
        // The destination, the list and the options are hidden during a recording, so this section
        // can't change the project's recording settings or delete a local recording halfway
        // through one.
        Config::ProjectSettings& project = host.projectSettings();
        ImGui::TextUnformatted("Destination folder:");
        KavoPickedPath picked;
        if (KavoFolderPicker("...", folderPicker_, &picked)) {
            project.default_recording_path = picked.path;
        }
        const std::string folder = manager.getDefaultRecordingFolder();
        ImGui::SameLine();
        ImGui::TextUnformatted(folder.c_str());
        // The path goes in as an argument, not as the format, because a folder name may contain a
        // percent sign.
        KavoTooltip("%s", folder.c_str());
        const std::vector<RecordingManager::Recording>& recordings = manager.getRecordingList();
        if (!recordings.empty() && ImGui::TreeNode("Raw Recordings: ")) {
            // A click is remembered here and carried out after the loop: recordings is a reference
            // to the list the manager returned, and deleting inside the loop could pull it away
            // from under the iteration.
            std::string toDelete;
            for (const RecordingManager::Recording& recording : recordings) {
                // The buttons have the same labels in each row, so the path serves as the ID that
                // tells them apart.
                ImGui::PushID(recording.listed.c_str());
                ImGui::TextUnformatted(file_name_from_path(recording.listed.c_str()));
                if (recording.failed) {
                    ImGui::SameLine();
                    ImGui::TextUnformatted("(failed: see the log)");
                }
                if (ImGui::Button("Copy Path")) {
                    host.setClipboardText(recording.listed);
                }
                ImGui::SameLine();
                if (ImGui::Button("Open Folder")) {
                    host.openFolder(recording.folder);
                }
                ImGui::SameLine();
                if (ImGui::Button("Delete")) {
                    toDelete = recording.listed;
                }
                ImGui::PopID();
            }
            ImGui::TreePop();
            if (!toDelete.empty()) {
                manager.deleteRecording(toDelete);
            }
        }
        draw_recording_options(project);
    }

    // 4. A player's controls of the remote streamer's recording.
    if (host.applicationType() == ApplicationType::vr_viewer) {
        drawRemote(manager);
    }
}

// Shows the manager's picture of the remote recorder. The start, stop, get, set and delete buttons
// send requests; the display follows when the manager's remote state changes. Each return after
// the tree node has opened must be preceded by TreePop.
void RecordingManagerPanel::drawRemote(RecordingManager& manager) {
    RecordingManagerHost& host = manager.getHost();
    if (!ImGui::TreeNode("Zirodava Controls")) {
        askForSettings_ = true;
        return;
    }
    const std::vector<std::pair<std::string, Uuid>> streamers = host.remoteStreamers();
    std::vector<std::string> names;
    i32 current = 0;
    for (size_t i = 0; i < streamers.size(); ++i) {
        names.push_back(streamers[i].first);
        if (streamers[i].second == manager.getPeer()) {
            current = static_cast<i32>(i);
        }
    }
    if (!names.empty() && KavoComboStrings("Remote Zirodava", &current, names) && current >= 0 &&
        static_cast<size_t>(current) < streamers.size()) {
        manager.setPeer(streamers[static_cast<size_t>(current)].second);
    }
    if (manager.getPeer().isNil()) {
        ImGui::TreePop();
        return;
    }
    Config::RawRecorderRequest request;
    // With no peer chosen the code has returned above with the flag still set, so the question
    // goes out in the first frame that has both open controls and a peer, and then once per
    // opening.
    if (askForSettings_) {
        request.type = Config::RawRecorderRequestType::get_recorder_settings;
        manager.sendRequest(request);
        askForSettings_ = false;
    }
    // While the streamer records, the start button, its recordings and its settings stay hidden.
    if (manager.isRemoteRecording()) {
        if (ImGui::Button("Stop Zirodava Recording")) {
            request.type = Config::RawRecorderRequestType::stop_recording;
            manager.sendRequest(request);
        }
        // The GB figure is the free space on the remote side, not the size of the recording.
        ImGui::Text("Recording%s (%.01f MB/s, %.01f GB)", busy_dots_text_padded(),
                    static_cast<r64>(manager.getRemoteRate()), static_cast<r64>(manager.getRemoteFreeSpaceGB()));
        ImGui::Text("Recorded time: %s", rec_tab_duration(manager.getRemoteRecordingSeconds()).c_str());
        ImGui::TreePop();
        return;
    }
    if (ImGui::Button("Start Zirodava Recording")) {
        // The settings go first, then the start, so the recording begins with the values held
        // here; in the other order it could start with the streamer's previous ones. The same
        // request object serves for both, with its type changed in between.
        request.type = Config::RawRecorderRequestType::set_recorder_settings;
        request.typeData.set_recorder_settings.remote_settings = manager.getRemoteSettings();
        manager.sendRequest(request);
        request.type = Config::RawRecorderRequestType::start_recording;
        manager.sendRequest(request);
    }
    const std::vector<std::string>& remoteRecordings = manager.getRemoteRecordings();
    if (!remoteRecordings.empty() && ImGui::TreeNode("Zirodava Raw Recordings: ")) {
        for (const std::string& path : remoteRecordings) {
            ImGui::PushID(path.c_str());
            ImGui::TextUnformatted(file_name_from_path(path.c_str()));
            if (ImGui::Button("Copy Path")) {
                host.setClipboardText(path);
            }
            ImGui::SameLine();
            if (ImGui::Button("Delete")) {
                // A request of its own, so the shared one above keeps its contents. The list isn't
                // touched here: the row stays until the manager's list changes.
                Config::RawRecorderRequest remove;
                remove.type = Config::RawRecorderRequestType::delete_recording;
                remove.typeData.delete_recording.recording_path = path;
                manager.sendRequest(remove);
            }
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Remote Settings")) {
        // Edits change the manager's copy. They reach the streamer with Set Zirodava Settings or
        // with the next start, which sends the settings too.
        Config::RawRecorderRemoteSettings& remoteSettings = manager.editRemoteSettings();
        if (ImGui::Button("Get Zirodava Settings")) {
            request.type = Config::RawRecorderRequestType::get_recorder_settings;
            manager.sendRequest(request);
        }
        ImGui::SameLine();
        if (ImGui::Button("Set Zirodava Settings")) {
            request.type = Config::RawRecorderRequestType::set_recorder_settings;
            request.typeData.set_recorder_settings.remote_settings = manager.getRemoteSettings();
            manager.sendRequest(request);
        }
        ImGui::TextUnformatted("Destination folder:");
        // InputText edits a plain character buffer, so it is refilled from the setting in each
        // frame and written back when the widget reports a change.
        char path[4096];
        std::snprintf(path, sizeof(path), "%s", remoteSettings.default_recording_path.c_str());
        if (ImGui::InputText("##RemoteRawRecordingDefaultPath", path, sizeof(path))) {
            remoteSettings.default_recording_path = path;
        }
        draw_recording_options(remoteSettings);
        ImGui::TreePop();
    }
    ImGui::TreePop();
}

} // namespace Kavo
