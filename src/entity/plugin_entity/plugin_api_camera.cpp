// Host functions of the viewer camera area: field of view, pose, smooth moves,
// the project's saved camera states, the eye mode, values for a headset
// camera and the GUI's visibility. Requests go to the camera control record
// (through Kavo::PluginView) that the render thread applies once per frame.
#include <algorithm>
#include <cstring>
#include <utility>

#include "config/project_settings.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "utils/checked_cast.h"

namespace Kavo {
namespace {

// Gives a plug-in control of the viewer camera through free functions that fill_camera stores in
// the update, draw and GUI records. They find the view or the project settings through
// plugin_call() on use, so without a manager in the call context they change no camera. A smooth
// move has two halves: move_camera_to records start, goal and duration in the plug-in's state, and
// advance_camera_transition later interpolates and sends the pose to the view. The saved states
// are edited in the project settings and do not move the camera by themselves.
PluginView* camera_view() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().view() : nullptr;
}

// The pointer leads into the project's own vector: writes through it change the settings, and it
// must not be kept across anything that resizes the vector.
std::vector<Config::SavedCameraState>* saved_states() {
    PluginManager* manager = plugin_call().manager;
    Config::ProjectSettings* project = manager != nullptr ? manager->host().projectSettings() : nullptr;
    return project != nullptr ? &project->saved_camera_states : nullptr;
}

KavoPluginCameraPose_s pose_of_saved(const Config::SavedCameraState& s) {
    return {{s.position.x, s.position.y, s.position.z}, s.yaw, s.pitch, s.fov};
}

KavoPluginCameraPose_s pose_of_state(const PluginCameraState& s) {
    return {{s.position[0], s.position[1], s.position[2]}, s.yaw, s.pitch, s.fov};
}

// Limits the angle to 1 to 360, so 0 gives 1 and 400 gives 360.
void set_camera_fov(float degrees) {
    if (PluginView* view = camera_view()) {
        // NaN becomes the lower bound as well.
        view->setFov(degrees >= 1.0f ? std::min(degrees, 360.0f) : 1.0f);
    }
}

void set_hmd_camera_value(float value) {
    if (PluginView* view = camera_view()) {
        view->setHmdValue(value);
    }
}

// Meant to be called twice: with null poses *count receives the total, then with an array *count
// is its capacity on entry and the number written on return. With five saved states and *count 3,
// three poses are written.
void list_saved_camera_states(KavoPluginCameraPose_s* poses, int32_t* count) {
    if (count == nullptr) {
        return;
    }
    const std::vector<Config::SavedCameraState>* states = saved_states();
    const i32 total = states != nullptr ? KAVO_CAST(i32, states->size()) : 0;
    if (poses == nullptr) {
        *count = total;
        return;
    }
    // A negative capacity counts as 0, and the upper bound keeps the loop inside the vector.
    const i32 copied = std::clamp(*count, 0, total);
    for (i32 i = 0; i < copied; ++i) {
        poses[i] = pose_of_saved((*states)[static_cast<size_t>(i)]);
    }
    *count = copied;
}

Config::SavedCameraState* saved_state_at(int32_t index) {
    std::vector<Config::SavedCameraState>* states = saved_states();
    if (states == nullptr || index < 0 || static_cast<size_t>(index) >= states->size()) {
        return nullptr;
    }
    return &(*states)[static_cast<size_t>(index)];
}

// A bad index leaves *out untouched and is not reported, so callers compare the index with the
// listed count first.
void get_saved_camera_state(int32_t index, KavoPluginCameraPose_s* out) {
    const Config::SavedCameraState* state = saved_state_at(index);
    if (out != nullptr && state != nullptr) {
        *out = pose_of_saved(*state);
    }
}

// Overwrites an existing entry only; an index equal to the size is ignored rather than appended.
// The values are stored as given.
void set_saved_camera_state(int32_t index, const KavoPluginCameraPose_s* pose) {
    Config::SavedCameraState* state = saved_state_at(index);
    if (pose == nullptr || state == nullptr) {
        return;
    }
    state->position = {pose->position[0], pose->position[1], pose->position[2]};
    state->yaw = pose->yaw;
    state->pitch = pose->pitch;
    state->fov = pose->fov;
}

// Only records the move. A move already running is replaced, and the new one starts from the pose
// the view has now.
void move_camera_to(const KavoPluginCameraPose_s* target, float seconds) {
    PluginView* view = camera_view();
    PluginApiState* state = plugin_call().state;
    if (view == nullptr || state == nullptr || target == nullptr) {
        return;
    }
    PluginCameraTransition& t = state->cameraTransition;
    t.active = true;
    t.start = view->getViewInfo();
    // The first step compares the view with last, so it must begin equal to the start pose.
    t.last = t.start;
    // The order position, yaw, pitch, fov must match from and now in advance_camera_transition.
    const r32 goal[6] = {target->position[0], target->position[1], target->position[2],
                         target->yaw,         target->pitch,       target->fov};
    std::copy(goal, goal + 6, t.target);
    // A negative or NaN duration becomes 0, which makes the first step jump to the goal.
    t.duration = std::max(0.0, static_cast<r64>(seconds));
    t.elapsed = 0.0;
    t.fresh = true;
}

bool get_camera_pose(KavoPluginCameraPose_s* out) {
    PluginView* view = camera_view();
    if (out == nullptr || view == nullptr) {
        return false;
    }
    *out = pose_of_state(view->getViewInfo());
    return true;
}

bool get_camera_eye(int32_t* out) {
    PluginView* view = camera_view();
    if (out == nullptr || view == nullptr) {
        return false;
    }
    const i32 mode = view->getEyeMode();
    // Another mode leaves the caller's value in *out, although the result is still true.
    if (mode == 0 || mode == 1) {
        *out = mode;
    }
    return true;
}

void set_camera_eye(int32_t eye) {
    if (PluginView* view = camera_view()) {
        // Any value other than 1 selects mode 0.
        view->setEyeMode(eye == 1 ? 1 : 0);
    }
}

void set_gui_visible(bool visible) {
    if (PluginView* view = camera_view()) {
        view->setGuiHidden(!visible);
    }
}

void multiply_camera_transform(const KavoPluginMat4_s* m) {
    PluginView* view = camera_view();
    if (view != nullptr && m != nullptr) {
        view->multiplyTransform(m->m);
    }
}

bool get_hmd_matrix(KavoPluginMat4_s* out, bool cameraPose) {
    PluginView* view = camera_view();
    return out != nullptr && view != nullptr && view->getHmdMatrix(cameraPose, out->m);
}

// A template because the three records are separate types with equal member names; a function
// added here needs that member in all three.
template <typename Record> void fill_camera(Record& r) {
    r.set_camera_fov = set_camera_fov;
    r.set_hmd_camera_value = set_hmd_camera_value;
    r.list_saved_camera_states = list_saved_camera_states;
    r.get_saved_camera_state = get_saved_camera_state;
    r.set_saved_camera_state = set_saved_camera_state;
    r.move_camera_to = move_camera_to;
    r.get_camera_pose = get_camera_pose;
    r.get_camera_eye = get_camera_eye;
    r.set_camera_eye = set_camera_eye;
    r.set_gui_visible = set_gui_visible;
    r.multiply_camera_transform = multiply_camera_transform;
    r.get_hmd_matrix = get_hmd_matrix;
}

} // namespace

void fill_camera_functions(KavoPluginUpdateParams_s& r) {
    fill_camera(r);
}
void fill_camera_functions(KavoPluginDrawParams_s& r) {
    fill_camera(r);
}
void fill_camera_functions(KavoPluginGuiParams_s& r) {
    fill_camera(r);
}

// Must run with the call context of the plug-in whose state holds the move.
void advance_camera_transition(r64 deltaSeconds) {
    PluginView* view = camera_view();
    PluginApiState* state = plugin_call().state;
    if (view == nullptr || state == nullptr || !state->cameraTransition.active) {
        return;
    }
    PluginCameraTransition& t = state->cameraTransition;
    // A full copy, so fields the move does not set return to the view unchanged. The comparison
    // below is bytewise, without tolerance.
    PluginCameraState current = view->getViewInfo();
    // Something else moved the camera (the user dragged it, another request):
    // the move ends and the camera stays where that left it.
    if (std::memcmp(&current, &t.last, sizeof(current)) != 0) {
        t.active = false;
        return;
    }
    // The update call that asked for the move adds no time to it.
    if (!std::exchange(t.fresh, false)) {
        t.elapsed += std::max(0.0, deltaSeconds);
    }
    // With a duration of 2 and 0.5 elapsed, c is 0.25, and a yaw going from 10 to 30 becomes 15. A
    // zero duration goes straight to 1 instead of dividing by zero.
    r64 c = t.duration > 0.0 ? t.elapsed / t.duration : 1.0;
    if (c >= 1.0) {
        c = 1.0;
        // Ends the move but does not return, so the final pose is still sent below.
        t.active = false;
    }
    const r32 from[6] = {t.start.position[0], t.start.position[1], t.start.position[2],
                         t.start.yaw,         t.start.pitch,       t.start.fov};
    r32 now[6];
    for (int i = 0; i < 6; ++i) {
        // Yaw is interpolated as a plain number without wrapping: from 350 to 10 it passes 180
        // halfway.
        now[i] = static_cast<r32>(from[i] + (t.target[i] - from[i]) * c);
    }
    std::copy(now, now + 3, current.position);
    current.yaw = now[3];
    current.pitch = now[4];
    current.fov = now[5];
    view->setViewInfo(current);
    // Must equal what was just sent, or the next step would take the difference for a foreign
    // camera change and stop.
    t.last = current;
}

} // namespace Kavo
