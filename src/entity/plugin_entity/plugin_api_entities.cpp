// Host functions of the scene-editing and window area: entities added and
// removed (queued: the scene acts at its next update), the triangle list of
// an external geometry, camera views of remote calibration sessions, the
// window's cursor and close veto, key state and the frame's window events.
// Every pointer and size from the plug-in is checked before use.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "services/plugin_manager/plugin_application.h"
#include "services/plugin_manager/plugin_view.h"
#include "utils/log.h"

namespace Kavo {
namespace {

constexpr const char* kEntitiesLogPath = "src/entity/plugin_entity";

// The manager comes from the context of the current plug-in call and can be null, and the host's
// application can be null too. Callers therefore test the result before use and treat null as no
// scene to act on.
PluginApplication* entities_app() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().application() : nullptr;
}

// It is the view counterpart of entities_app. A null result makes the yes/no queries below answer
// false and the list queries report zero entries.
PluginView* entities_view() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().view() : nullptr;
}

// --- Entities ---

void add_entity(uint8_t out[16], const char* config, const char* parent) {
    if (out == nullptr) {
        return; // nowhere to tell the plug-in the uuid: nothing is added
    }
    // Zeroing comes before anything can fail, so an all-zero uuid is what the plug-in reads after
    // every failed add. The real uuid is copied in only at the very end.
    std::memset(out, 0, 16);
    // A null config becomes an empty Option, so it takes the same rejection path as a config that
    // does not load.
    Option<Config::EntitySettings> record =
        config != nullptr ? Config::EntitySettings::New::loadFromMemory(config) : Option<Config::EntitySettings>::none();
    if (!record.has_value()) {
        log_error(kEntitiesLogPath, "plugin_add_entity", __LINE__, "Invalid Entity config!");
        return;
    }
    PluginApplication* app = entities_app();
    Uuid uuid;
    // The null test comes first, so the record is moved out only when there is an application to
    // take it. The uuid is read only after addEntity reports success.
    if (app == nullptr || !app->addEntity(std::move(*record), parent, &uuid)) {
        log_warning(kEntitiesLogPath, "plugin_add_entity", __LINE__,
                    "Plugin add entity function: no scene to add the entity to (parent \"%s\")",
                    parent != nullptr ? parent : "");
        return;
    }
    std::memcpy(out, uuid.bytes, 16);
}

// The caller's uuid goes along with the entity name, so the application knows which plug-in asks.
// The root and an unknown name are refused with a warning, while both removed results end
// silently.
void remove_entity(const char* entity) {
    PluginApplication* app = entities_app();
    if (entity == nullptr || app == nullptr) {
        return;
    }
    switch (app->removeEntity(entity, plugin_caller_uuid())) {
    case PluginApplication::RemoveResult::root:
        log_warning(kEntitiesLogPath, "plugin_remove_entity", __LINE__,
                    "Plugin remove entity function: cannot remove Root entity");
        break;
    case PluginApplication::RemoveResult::unknown:
        log_warning(kEntitiesLogPath, "plugin_remove_entity", __LINE__,
                    "Plugin remove entity function called with unknown entity: \"%s\"", entity);
        break;
    // An entity removed at once and one whose add was still pending are both successes for the
    // plug-in, so neither is logged.
    case PluginApplication::RemoveResult::removed:
    case PluginApplication::RemoveResult::pendingRemoved:
        break;
    }
}

bool set_external_geometry(const char* entity, const float* vertices, int32_t float_count) {
    PluginApplication* app = entities_app();
    // A triangle takes 9 floats, three corners of three coordinates each. A count of 18 passes as
    // two triangles, while 12 is refused because it would end in the middle of one. An empty
    // entity name is refused like a null one.
    if (app == nullptr || entity == nullptr || entity[0] == '\0' || vertices == nullptr || float_count <= 0 ||
        float_count % 9 != 0) {
        return false;
    }
    return app->setExternalGeometry(entity, plugin_caller_uuid(), vertices, float_count);
}

// --- Remote calibration camera views ---

void fill_camera_view(const PluginRemoteCameraView& view, const r32 globalPosition[3], const r32 globalRotation[4],
                      KavoPluginCameraView_s* out) {
    // The coefficients are copied only when there are exactly five, so a vector of another length
    // is never written into out->k.
    if (view.k.size() == 5) {
        std::copy(view.k.begin(), view.k.end(), out->k);
    }
    std::copy(view.offset, view.offset + 2, out->offset);
    std::copy(view.position, view.position + 3, out->position);
    std::copy(view.rotation, view.rotation + 4, out->rotation);
    out->max_theta = view.maxTheta;
    std::copy(globalPosition, globalPosition + 3, out->global_position);
    std::copy(globalRotation, globalRotation + 4, out->global_rotation);
}

// This is a polling call. The first call for a pair of uuids creates its session, and later calls
// update it and return false until new views are pending. A call with null views reports the
// number of views through count and leaves them pending; the next call with an array then collects
// them and returns true.
bool remote_camera_views(const uint8_t first_uuid[16], const uint8_t second_uuid[16], int32_t* count,
                         KavoPluginCameraView_s* views, int32_t* status) {
    PluginCallContext& call = plugin_call();
    if (count == nullptr || first_uuid == nullptr || second_uuid == nullptr || call.state == nullptr ||
        call.manager == nullptr) {
        return false;
    }
    Uuid first;
    Uuid second;
    std::memcpy(first.bytes, first_uuid, 16);
    std::memcpy(second.bytes, second_uuid, 16);
    // The key joins both uuids in order, so first/second and second/first are two separate
    // sessions. Sessions live in the calling plug-in's state, which keeps them between calls.
    const std::string key = uuid_to_string(first) + uuid_to_string(second);
    auto found = call.state->remoteCalibrations.find(key);
    if (found == call.state->remoteCalibrations.end()) {
        std::unique_ptr<PluginRemoteCalibration> session = call.manager->host().createRemoteCalibration(first, second);
        if (!session) {
            return false; // remote calibration is not available
        }
        found = call.state->remoteCalibrations.emplace(key, PluginRemoteCalibrationEntry{std::move(session), false})
                    .first;
    }
    PluginRemoteCalibrationEntry& entry = found->second;
    // update() must stand on the left of the ||. With the operands swapped, a pending entry would
    // short-circuit and the session would not be updated. Keeping the old flag means that news
    // found by an earlier size query is not lost when this update brings nothing.
    entry.pending = entry.session->update() || entry.pending;
    if (!entry.pending) {
        return false;
    }
    const std::vector<PluginRemoteCameraView> rig = entry.session->views();
    // The size query returns before pending is cleared. That is why it answers false, and why the
    // plug-in can allocate its array and call again for the same news.
    if (views == nullptr) {
        *count = static_cast<int32_t>(std::min<size_t>(rig.size(), INT32_MAX));
        return false;
    }
    // From here the news counts as delivered, even when count is zero and no view gets written.
    // The next true result needs another update() that reports a change.
    entry.pending = false;
    if (status != nullptr) {
        *status = entry.session->status();
    }
    // The identity pose, with the rotation's 1 in its first element, is what the views carry if
    // globalPose leaves the arrays untouched.
    r32 globalPosition[3] = {0.0f, 0.0f, 0.0f};
    r32 globalRotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    entry.session->globalPose(globalPosition, globalRotation);
    // The count passed in is the capacity of the array. With 4 views and a count of 2, two are
    // written; a negative count is raised to 0 before the cast, which would otherwise turn it into
    // a huge size.
    const size_t written = std::min(rig.size(), static_cast<size_t>(std::max(*count, 0)));
    for (size_t i = 0; i < written; ++i) {
        fill_camera_view(rig[i], globalPosition, globalRotation, &views[i]);
    }
    return true;
}

// --- Window ---

void set_mouse_cursor(uint32_t cursor) {
    if (PluginView* view = entities_view()) {
        // Cursor numbers 1 to 6 pass through, and any other value, such as 7, becomes 0. The test
        // runs on the unsigned value, so the cast cannot yield a negative number.
        view->setSceneCursor(cursor >= 1 && cursor <= 6 ? static_cast<i32>(cursor) : 0);
    }
}

bool intercept_window_close() {
    PluginView* view = entities_view();
    return view != nullptr && view->interceptWindowClose();
}

bool window_close_intercepted() {
    PluginView* view = entities_view();
    return view != nullptr && view->windowCloseIntercepted();
}

// A null pointer accepts any modifier state; otherwise each flag set must be
// held and each flag clear must not be.
PluginModifiers modifiers_required(const uint32_t* flags) {
    PluginModifiers out;
    if (flags == nullptr) {
        return out;
    }
    // With the ctrl and shift bits set, ctrl and shift must be held while alt and super must not
    // be. A pointer to 0 therefore accepts the key only with no modifier held, unlike a null
    // pointer.
    auto need = [&](u32 bit) { return (*flags & bit) != 0 ? PluginModifier::held : PluginModifier::notHeld; };
    out.ctrl = need(kPluginModCtrl);
    out.shift = need(kPluginModShift);
    out.alt = need(kPluginModAlt);
    out.super = need(kPluginModSuper);
    return out;
}

bool key_down(int32_t key, const uint32_t* modifiers) {
    PluginView* view = entities_view();
    return view != nullptr && view->keyDown(key, modifiers_required(modifiers));
}

bool key_pressed(int32_t key, const uint32_t* modifiers) {
    PluginView* view = entities_view();
    return view != nullptr && view->keyPressed(key, modifiers_required(modifiers));
}

// The call works in two steps. With null keys it stores the number of pressed keys in count; with
// an array it takes count as the capacity and replaces it with the number written. The modifiers
// array is optional and, when given, needs the same capacity as keys.
bool pressed_keys(int32_t* keys, uint32_t* modifiers, int32_t* count) {
    if (count == nullptr) {
        return false;
    }
    PluginView* view = entities_view();
    const std::vector<PluginKey> list = view != nullptr ? view->pressedKeys() : std::vector<PluginKey>{};
    const i32 total = static_cast<i32>(std::min<size_t>(list.size(), INT32_MAX));
    if (keys == nullptr) {
        *count = total;
        return true;
    }
    // For 3 pressed keys, a capacity of 8 gives 3, a capacity of 2 gives 2 and a capacity of -1
    // gives 0. The total is never negative, so the bounds of the clamp stay in order.
    const i32 written = std::clamp(*count, 0, total);
    for (i32 i = 0; i < written; ++i) {
        keys[i] = list[static_cast<size_t>(i)].key;
        if (modifiers != nullptr) {
            modifiers[i] = list[static_cast<size_t>(i)].modifiers;
        }
    }
    *count = written;
    return true;
}

// window_events copies the records as raw bytes, so a size difference between the two structs
// would shift every event after the first. Changing either struct means changing both.
static_assert(sizeof(PluginWindowEvent) == sizeof(KavoWindowEvent_s), "a window event is 24 bytes on both sides");

// It follows the same two-step protocol as pressed_keys: a null array asks for the number,
// otherwise count is the capacity on entry and the number written on return.
bool window_events(KavoWindowEvent_s* events, int32_t* count) {
    if (count == nullptr) {
        return false;
    }
    PluginView* view = entities_view();
    const std::vector<PluginWindowEvent> list =
        view != nullptr ? view->windowEvents() : std::vector<PluginWindowEvent>{};
    const i32 total = static_cast<i32>(std::min<size_t>(list.size(), INT32_MAX));
    if (events == nullptr) {
        *count = total;
        return true;
    }
    const i32 written = std::clamp(*count, 0, total);
    // An empty vector may return a null data pointer, which memcpy must not receive even for zero
    // bytes. The events pointer is already known to be non-null here.
    if (written > 0) {
        std::memcpy(static_cast<void*>(events), list.data(), static_cast<size_t>(written) * sizeof(KavoWindowEvent_s));
    }
    *count = written;
    return true;
}

// The update, draw and gui records are separate types that share these field names, so one
// template fills them all. A function added here must exist as a field in each of the three.
template <typename Record> void fill_entities_and_input(Record& r) {
    r.add_entity = add_entity;
    r.remove_entity = remove_entity;
    r.remote_camera_views = remote_camera_views;
    r.set_external_geometry = set_external_geometry;
    r.set_mouse_cursor = set_mouse_cursor;
    r.key_down = key_down;
    r.key_pressed = key_pressed;
    r.pressed_keys = pressed_keys;
    r.window_events = window_events;
}

} // namespace

// Only the update record receives the two window-close functions; the draw and gui overloads fill
// the shared set alone.
void fill_entity_functions(KavoPluginUpdateParams_s& r) {
    fill_entities_and_input(r);
    r.intercept_window_close = intercept_window_close;
    r.window_close_intercepted = window_close_intercepted;
}
void fill_entity_functions(KavoPluginDrawParams_s& r) {
    fill_entities_and_input(r);
}
void fill_entity_functions(KavoPluginGuiParams_s& r) {
    fill_entities_and_input(r);
}

} // namespace Kavo
