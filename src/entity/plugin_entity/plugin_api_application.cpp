// Host functions of the application area: projects, scenes, entities of the
// open project, the streamer and its encoder requests, raw recording,
// playback of recordings, audio switches, and a few input, headset and
// force-feedback settings. Requests go to the engine through
// Kavo::PluginApplication; settings are written in place.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "config/raw_recorder_settings.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "utils/checked_cast.h"
#include "services/plugin_manager/plugin_application.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/path.h"
#include "utils/path_vars.h"

namespace Kavo {
namespace {

constexpr const char* kAppLogFile = "src/entity/plugin_entity";

// Looked up again at each call through the current plug-in call context, so no pointer is kept
// between calls. Null covers both a missing manager and a host without an application; the callers
// turn it into their own failure value or do nothing.
PluginApplication* app() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().application() : nullptr;
}

Config::ProjectSettings* app_project() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().projectSettings() : nullptr;
}

// Without a manager the answer is false, the same as for an application that is not the streamer.
bool app_is_streamer() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr && manager->host().applicationType() == 2;
}

// A path a plug-in names: variables expanded, relative to the open project,
// in generic form.
std::string resolve_project_path(PluginApplication& a, const char* path) {
    // Variables are expanded first so that the join works on the final path and not on a
    // variable's name. Mind the argument order of path_join: the path comes first, the base
    // directory second.
    return from_windows_path(path_join(expand_path_variables(path), a.projectDirectory()));
}

// --- Projects ---

void load_project(const char* path) {
    // There is no result to report through, so a null path or a missing application drops the call
    // without a sign to the plug-in.
    if (PluginApplication* a = app(); a != nullptr && path != nullptr) {
        a->requestLoadProject(resolve_project_path(*a, path));
    }
}

bool save_project() {
    PluginApplication* a = app();
    return a != nullptr && a->saveProject();
}

bool project_has_unsaved_changes() {
    PluginApplication* a = app();
    return a != nullptr && a->projectHasUnsavedChanges();
}

void close_project() {
    if (PluginApplication* a = app()) {
        a->requestCloseProject();
    }
}

// The path is handed on as the plug-in wrote it; resolve_project_path is applied in load_project
// and import_scene_file, not here.
bool import_template(const char* path) {
    PluginApplication* a = app();
    return a != nullptr && path != nullptr && a->importTemplate(path);
}

bool import_scene_file(const char* path, int32_t sceneIds[2]) {
    PluginApplication* a = app();
    if (a == nullptr || path == nullptr || sceneIds == nullptr) {
        return false;
    }
    // The ids are collected in a local pair, so the plug-in's array stays untouched when the
    // import fails. If the import succeeds without setting them, the plug-in receives these
    // starting values.
    i32 ids[2] = {std::numeric_limits<i32>::max(), 0};
    if (!a->importSceneFile(resolve_project_path(*a, path), ids)) {
        return false;
    }
    sceneIds[0] = ids[0];
    sceneIds[1] = ids[1];
    return true;
}

// --- Scenes ---

bool scene_ids(int32_t* ids, int32_t* count) {
    PluginApplication* a = app();
    if (a == nullptr || count == nullptr) {
        return false;
    }
    const std::vector<i32> all = a->sceneIds();
    // Having no scenes counts as failure and leaves the count as it was, whereas all_entity_uuids
    // reports success with a count of 0.
    if (all.empty()) {
        return false;
    }
    const i32 total = KAVO_CAST(i32, all.size());
    // Meant for two calls: with null ids the plug-in learns the total, then it passes an array and
    // its capacity in the count.
    if (ids == nullptr) {
        *count = total;
        return true;
    }
    // With five scenes and a count of 3, three ids are copied and the count stays 3; a count of 9
    // becomes 5, and a negative one becomes 0 so that nothing is copied.
    const i32 written = std::clamp(*count, 0, total);
    std::copy(all.begin(), all.begin() + written, ids);
    *count = written;
    return true;
}

int32_t active_scene_id() {
    PluginApplication* a = app();
    // No valid scene is mistaken for this value by scene_name, which refuses negative ids.
    return a != nullptr ? a->activeSceneId() : -1;
}

bool set_active_scene(int32_t id) {
    PluginApplication* a = app();
    return a != nullptr && a->requestActiveScene(id);
}

bool scene_name(int32_t id, char* buf, int32_t* len) {
    PluginApplication* a = app();
    if (a == nullptr || id < 0 || len == nullptr) {
        return false;
    }
    const std::string name = a->sceneName(id);
    two_call_text(name, buf, len);
    // The result says only whether the scene has a name; what two_call_text reports is not passed
    // on.
    return !name.empty();
}

void remove_scene(int32_t id) {
    if (PluginApplication* a = app()) {
        a->requestRemoveScene(id);
    }
}

// Answers for the calling entity itself, so a call made without one, where the UUID is nil, fails.
// The output is written only on success.
bool entity_scene_id(int32_t* sceneId) {
    PluginApplication* a = app();
    const Uuid self = plugin_caller_uuid();
    i32 id = 0;
    if (a == nullptr || sceneId == nullptr || self.isNil() || !a->sceneOfEntity(self, &id)) {
        return false;
    }
    *sceneId = id;
    return true;
}

// --- Entities ---

bool entity_exists(const char* sel) {
    PluginApplication* a = app();
    // The caller's UUID goes along with the selector, as in the other selector lookups below, so
    // the outcome can depend on who asks.
    return a != nullptr && sel != nullptr && a->entityExists(sel, plugin_caller_uuid());
}

bool all_entity_uuids(uint8_t (*uuids)[16], int32_t* count) {
    PluginApplication* a = app();
    if (count == nullptr) {
        return false;
    }
    // A missing application is treated as an empty list: the call still succeeds and reports 0.
    const std::vector<Uuid> all = a != nullptr ? a->entityUuids() : std::vector<Uuid>{};
    const i32 total = KAVO_CAST(i32, all.size());
    if (uuids == nullptr) {
        *count = total;
        return true;
    }
    // The written count is reported back (the caller's value said only how many fit).
    const i32 written = std::clamp(*count, 0, total);
    for (i32 i = 0; i < written; ++i) {
        // Each element of the plug-in's array is 16 raw bytes, matching the size copied from the
        // UUID.
        std::memcpy(uuids[i], all[static_cast<size_t>(i)].bytes, 16);
    }
    *count = written;
    return true;
}

// Null means no application, a null selector or a null from the lookup. Nothing is copied here,
// the plug-in gets the very pointer that entityKindName returned.
const char* entity_type_name(const char* sel) {
    PluginApplication* a = app();
    return a != nullptr && sel != nullptr ? a->entityKindName(sel, plugin_caller_uuid()) : nullptr;
}

// Gathers the null checks for the two setters below, which then need to test only the returned
// pointer before writing through it.
Config::RawRecorderSettings* recorder_settings_of(const char* sel) {
    PluginApplication* a = app();
    return a != nullptr && sel != nullptr ? a->rawRecorderSettings(sel, plugin_caller_uuid()) : nullptr;
}

bool set_raw_recording_size_limit_mb(const char* sel, int32_t megabytes) {
    Config::RawRecorderSettings* settings = recorder_settings_of(sel);
    if (settings == nullptr) {
        return false;
    }
    settings->size_limit_mb = megabytes;
    return true;
}

bool enable_raw_recording_ring_buffer(const char* sel) {
    Config::RawRecorderSettings* settings = recorder_settings_of(sel);
    if (settings == nullptr) {
        return false;
    }
    settings->use_ring_buffer = true;
    return true;
}

// --- Streamer and encoder ---

void start_zirodava() {
    if (PluginApplication* a = app()) {
        a->setZirodavaRunning(true);
    }
}

void stop_zirodava() {
    if (PluginApplication* a = app()) {
        a->setZirodavaRunning(false);
    }
}

bool is_zirodava_running() {
    PluginApplication* a = app();
    return a != nullptr && a->zirodavaRunState();
}

bool zirodava_state_value(float* value) {
    PluginApplication* a = app();
    // The value is readable only while the streamer runs. The bool keeps a real 0 apart from not
    // running, in which case the output is left alone.
    if (a == nullptr || value == nullptr || !a->zirodavaRunState()) {
        return false;
    }
    *value = a->zirodavaStateValue();
    return true;
}

bool set_zirodava_frame_metadata(const void* data, int32_t size) {
    PluginManager* manager = plugin_call().manager;
    if (manager == nullptr) {
        return false;
    }
    PluginHost& host = manager->host();
    // Tested before the arguments, so outside the streamer the call is logged and refused whatever
    // data it brings.
    if (host.applicationType() != 2) {
        log_error(kAppLogFile, "set_zirodava_frame_metadata", __LINE__,
                  "setZirodavaFrameMetadata is not available in the Player application");
        return false;
    }
    if (data == nullptr || size < 0) {
        return false;
    }
    // An empty block succeeds without reaching the manager, so it does not use up the one call
    // allowed per frame. Null data is refused above even with size 0.
    if (size == 0) {
        return true;
    }
    // The frame number goes along so that the manager can recognise a second call in the same
    // frame; a false from it is logged as exactly that.
    if (!manager->setZirodavaFrameMetadata(static_cast<const u8*>(data), static_cast<size_t>(size),
                                           host.frameNumber())) {
        log_error(kAppLogFile, "set_zirodava_frame_metadata", __LINE__,
                  "setZirodavaFrameMetadata has already been called once this frame");
        return false;
    }
    return true;
}

bool set_zirodava_bitrate_mbps(float mbps) {
    Config::ProjectSettings* project = app_project();
    if (project == nullptr) {
        return false;
    }
    // NaN counts as 0.
    const r64 clamped = mbps > 0.0f ? std::min(static_cast<r64>(mbps), 200.0) : 0.0;
    // The setting counts bits per second: 50 is stored as 50000000, 500 is capped to 200000000,
    // and a negative rate becomes 0. Because the clamp comes before the cast, the value always
    // fits an i64.
    project->stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate =
        static_cast<i64>(clamped * 1'000'000.0);
    // The setting has been written by now in either application, so false from this line does not
    // mean that nothing changed.
    return app_is_streamer();
}

bool set_zirodava_bytes_in_flight_target(float target) {
    PluginManager* manager = plugin_call().manager;
    if (manager == nullptr) {
        return false;
    }
    // The regulator compares it with the channel usage (a share): NaN, an
    // infinity or a negative target would stop or run away with it.
    if (!std::isfinite(target) || target < 0.0f) {
        // Being static, one limiter is shared by all plug-ins and entities that reach this line;
        // the held count is added to the message so that dropped lines are still accounted for.
        static LogRateLimit line; // a plug-in may call it every frame
        if (u64 held = 0; line.allow(&held)) {
            KAVO_LOG_WARN("A plug-in's bytes-in-flight target %g refused: it must be a number of 0 or more%s",
                          static_cast<r64>(target), log_suppressed_note(held).c_str());
        }
        return false;
    }
    // A target of exactly 0 passes the check above and is forwarded like any other.
    manager->setBandwidthRequest(target);
    return app_is_streamer();
}

void set_bandwidth_mode(int32_t mode) {
    Config::ProjectSettings* project = app_project();
    PluginApplication* a = app();
    if (project == nullptr) {
        return;
    }
    // A reference into the project settings, so the assignment below changes the project directly.
    bool& automatic = project->stream_settings.bandwidth_control.enable_auto_mode_switch;
    // Any mode other than 0 ends automatic switching. A mode outside 0 to 3, such as 7, therefore
    // leaves the current preset in force and only turns the automatic off.
    automatic = mode == 0;
    if (mode >= 1 && mode <= 3 && a != nullptr) {
        a->setBandwidthPreset(3 - mode); // modes 1, 2, 3 are presets 2, 1, 0
    }
}

int32_t bandwidth_mode() {
    Config::ProjectSettings* project = app_project();
    PluginApplication* a = app();
    // Automatic mode is tested first and hides the preset while it is on.
    if (project != nullptr && project->stream_settings.bandwidth_control.enable_auto_mode_switch) {
        return 0;
    }
    const i32 preset = a != nullptr ? a->bandwidthPreset() : 0;
    // Undoes the mapping of set_bandwidth_mode: mode 1 is stored as preset 2 and read back as 1.
    // Preset 0 and values outside 1 and 2 read as mode 3, and so does a missing application.
    return preset == 1 ? 2 : preset == 2 ? 1 : 3;
}

// --- Recording and playback ---

bool start_recording() {
    PluginApplication* a = app();
    return a != nullptr && a->startRecording();
}

void stop_recording() {
    if (PluginApplication* a = app()) {
        a->stopRecording();
    }
}

bool is_recording() {
    PluginApplication* a = app();
    // Unlike starting and stopping, this query carries the caller's UUID, so the answer may differ
    // between entities.
    return a != nullptr && a->isRecording(plugin_caller_uuid());
}

bool recording_directory(char* buf, int32_t* len) {
    PluginApplication* a = app();
    if (a == nullptr || len == nullptr) {
        return false;
    }
    const std::string folder = a->recordingDirectory();
    // The emptiness test comes first: without a folder two_call_text is not run, and the plug-in's
    // buffer and length stay as they were.
    return !folder.empty() && two_call_text(folder, buf, len);
}

bool is_playback_running() {
    PluginApplication* a = app();
    return a != nullptr && a->isPlaybackRunning();
}

void resume_playback() {
    if (PluginApplication* a = app()) {
        a->resumePlayback();
    }
}

void pause_playback() {
    if (PluginApplication* a = app()) {
        a->pausePlayback();
    }
}

bool playback_times(double* start, double* end, double* current) {
    PluginApplication* a = app();
    // All three outputs are required; a plug-in that wants only the current time must still pass
    // the other two.
    if (a == nullptr || start == nullptr || end == nullptr || current == nullptr) {
        return false;
    }
    a->playbackTimes(start, end, current);
    return true;
}

// Moves to seconds, clamped to the loaded recording.
void seek_clamped(PluginApplication& a, r64 seconds) {
    r64 start = 0.0, end = 0.0, current = 0.0;
    a.playbackTimes(&start, &end, &current);
    // std::clamp needs a lower bound no greater than the upper one, hence the max. For a recording
    // from 10 to 70 a request for 95 lands on 70; should the end lie before the start, the target
    // is the start.
    a.seekPlayback(std::clamp(seconds, start, std::max(start, end)));
}

void seek_playback(double seconds) {
    // Comparing seconds with itself fails only for NaN, which std::clamp would let through to the
    // player. Infinities pass and are clamped to the nearer end of the recording.
    if (PluginApplication* a = app(); a != nullptr && seconds == seconds) {
        seek_clamped(*a, seconds);
    }
}

void skip_playback(double seconds) {
    PluginApplication* a = app();
    if (a == nullptr || seconds != seconds) {
        return;
    }
    // Only the current time is used from this query, because seek_clamped reads the bounds itself.
    // At 60 in a recording that starts at 0, a skip of -90 gives -30 and ends up at 0.
    r64 start = 0.0, end = 0.0, current = 0.0;
    a->playbackTimes(&start, &end, &current);
    seek_clamped(*a, current + seconds);
}

void set_playback_loop(int32_t loop) {
    if (PluginApplication* a = app()) {
        // Any nonzero number turns looping on, negative ones included.
        a->setPlaybackLoop(loop != 0);
    }
}

// --- Audio ---

bool set_audio(const char* sel, bool sending, bool enable) {
    PluginApplication* a = app();
    if (a == nullptr) {
        return false;
    }
    // A null selector is a valid request here, not an error as in entity_exists.
    if (sel == nullptr) {
        // The streamer's own audio; the player has none.
        return app_is_streamer() && a->requestAudio(std::string(), sending, enable);
    }
    // With a selector the application type is not tested, so the request goes through in the
    // player too.
    return a->requestAudio(sel, sending, enable);
}

// This function and the next differ only in the sending flag, which picks the direction to switch.
bool set_audio_sending_enable(const char* sel, bool enable) {
    return set_audio(sel, true, enable);
}

bool set_audio_receiving_enable(const char* sel, bool enable) {
    return set_audio(sel, false, enable);
}

// --- Input, headset, force feedback ---

void inhibit_mouse_look() {
    if (PluginApplication* a = app()) {
        a->inhibitMouseLook();
    }
}

void set_hmd_camera_flag(bool value) {
    if (PluginApplication* a = app()) {
        a->setHmdFlag(value);
    }
}

void set_hmd_draw_controllers(bool value) {
    PluginManager* manager = plugin_call().manager;
    // Written to the application's settings, not the project's, so the choice does not belong to
    // the open project.
    if (Config::KavoSettings* settings = manager != nullptr ? manager->host().applicationSettings() : nullptr) {
        settings->window.hmd_draw_controllers = value;
    }
}

void set_force_feedback_angle(float angle) {
    if (PluginApplication* a = app()) {
        a->setForceFeedbackAngle(angle);
    }
}

void set_force_feedback_force(float force) {
    if (PluginApplication* a = app()) {
        a->setForceFeedbackForce(force);
    }
}

// No gamepad is offered: the record is never written.
bool gamepad_state(uint32_t /*index*/, void* /*state60*/) {
    return false;
}

bool reserved_false() {
    return false;
}
int32_t reserved_minus_one() {
    return -1;
}
int32_t reserved_zero() {
    return 0;
}
void app_no_operation() {}

// One list serves the three parameter records, which works because they share these member names;
// a function added here must therefore exist in all three. Members are assigned by name, so the
// order of the lines need not follow the record's layout, and the compiler checks each signature
// against its slot.
template <typename Record> void fill_application(Record& r) {
    r.set_hmd_camera_flag = set_hmd_camera_flag;
    r.inhibit_mouse_look = inhibit_mouse_look;
    r.entity_exists = entity_exists;
    r.reserved_slot_1 = reserved_false;
    r.reserved_slot_2 = reserved_false;
    r.scene_ids = scene_ids;
    r.active_scene_id = active_scene_id;
    r.set_active_scene = set_active_scene;
    r.scene_name = scene_name;
    r.start_recording = start_recording;
    r.stop_recording = stop_recording;
    r.set_raw_recording_size_limit_mb = set_raw_recording_size_limit_mb;
    r.enable_raw_recording_ring_buffer = enable_raw_recording_ring_buffer;
    r.is_playback_running = is_playback_running;
    r.resume_playback = resume_playback;
    r.pause_playback = pause_playback;
    r.playback_times = playback_times;
    r.seek_playback = seek_playback;
    r.skip_playback = skip_playback;
    r.set_playback_loop = set_playback_loop;
    r.set_zirodava_frame_metadata = set_zirodava_frame_metadata;
    r.load_project = load_project;
    r.save_project = save_project;
    r.project_has_unsaved_changes = project_has_unsaved_changes;
    r.set_zirodava_bytes_in_flight_target = set_zirodava_bytes_in_flight_target;
    r.set_zirodava_bitrate_mbps = set_zirodava_bitrate_mbps;
    r.set_force_feedback_angle = set_force_feedback_angle;
    r.zirodava_state_value = zirodava_state_value;
    r.start_zirodava = start_zirodava;
    r.stop_zirodava = stop_zirodava;
    r.is_zirodava_running = is_zirodava_running;
    r.reserved_slot_3 = reserved_false;
    // This slot and reserved_slot_6 return a number, and they answer -1 just as active_scene_id
    // does without an application.
    r.reserved_slot_4 = reserved_minus_one;
    r.reserved_slot_5 = reserved_false;
    r.reserved_slot_6 = reserved_minus_one;
    r.reserved_slot_7 = reserved_false;
    r.reserved_slot_8 = reserved_false;
    r.reserved_slot_9 = reserved_false;
    r.reserved_slot_10 = reserved_false;
    r.reserved_slot_11 = reserved_false;
    r.reserved_slot_12 = reserved_false;
    r.reserved_slot_13 = reserved_false;
    r.reserved_slot_14 = reserved_false;
    r.is_recording = is_recording;
    r.no_operation_b = app_no_operation;
    r.import_template = import_template;
    r.all_entity_uuids = all_entity_uuids;
    r.entity_type_name = entity_type_name;
    r.reserved_slot_15 = reserved_false;
    r.reserved_slot_16 = reserved_false;
    r.set_hmd_draw_controllers = set_hmd_draw_controllers;
    r.set_bandwidth_mode = set_bandwidth_mode;
    r.bandwidth_mode = bandwidth_mode;
    r.set_force_feedback_force = set_force_feedback_force;
    r.entity_scene_id = entity_scene_id;
    // The one reserved slot that answers 0 as a number.
    r.reserved_slot_17 = reserved_zero;
    r.set_audio_receiving_enable = set_audio_receiving_enable;
    r.set_audio_sending_enable = set_audio_sending_enable;
    r.recording_directory = recording_directory;
    r.import_scene_file = import_scene_file;
    r.remove_scene = remove_scene;
    r.close_project = close_project;
    r.gamepad_state = gamepad_state;
}

} // namespace

// The template is local to this file, so these overloads are what other code can call; the
// record's type selects the right one.
void fill_application_functions(KavoPluginUpdateParams_s& r) {
    fill_application(r);
}
void fill_application_functions(KavoPluginDrawParams_s& r) {
    fill_application(r);
}
void fill_application_functions(KavoPluginGuiParams_s& r) {
    fill_application(r);
}

} // namespace Kavo
