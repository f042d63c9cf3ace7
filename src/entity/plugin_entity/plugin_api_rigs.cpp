// Host functions of the camera side of the scene: the camera rig of a
// panorama video (global rotation, stitch distance, per-stream views, a rig
// or whole settings given as libconfig text), the dewarping of flat videos,
// stream crops, an entity's name, local matrix and enabled state, virtual
// cameras and the active fault codes. Settings are the engine's live
// records (PluginApplication::panoramaVideoSettings).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/camera_rig_settings.h"
#include "config/panorama_video_settings.h"
#include "config/panorama_video_settings_helpers.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "math/rotation.h"
#include "processing/double_sphere_converter.h"
#include "services/plugin_manager/plugin_application.h"
#include "utils/log.h"

namespace Kavo {
namespace {

constexpr const char* kRigsLogPath = "src/entity/plugin_entity";
// Calibration targets that begin with this prefix carry a stream id and a selector after it. Other
// targets are taken as a plain selector, so a selector that itself starts with these characters
// cannot be addressed for a whole-rig calibration.
constexpr const char* kDoubleSpherePrefix = "double_sphere:";
// Euler order value 1: the order rig rotations become quaternions in.
constexpr RotationOrder kRigQuatOrder = RotationOrder::z_y_x;

// The application is reached through the manager of the current plug-in call, so the result
// belongs to that call and is fetched anew in each function here. It is null when the call has no
// manager or the host has no application, and callers must test for that before using it.
PluginApplication* rigs_app() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().application() : nullptr;
}

// Looks the selector up together with the calling plug-in's uuid. The pointer leads into the
// settings record itself, so what a caller writes through it needs no separate commit step. Null
// covers three cases alike: no application, a null selector and a lookup that found nothing.
Config::PanoramaVideoSettings* rigs_settings(const char* selector) {
    PluginApplication* app = rigs_app();
    return app != nullptr && selector != nullptr ? app->panoramaVideoSettings(selector, plugin_caller_uuid()) : nullptr;
}

// Hands out a reference, not a copy: the setters below assign through it to change the settings.
Config::CameraRigSettings& rig_of(Config::PanoramaVideoSettings& s) {
    return s.typeData.panorama_video_config.camera_rig;
}

// The view of a stream: the rig's view with that `no` (stitched videos), the
// dewarping view (flat videos); none for equirectangular videos.
Config::CameraRigSettingsView* stream_view(Config::PanoramaVideoSettings& s, i64 streamId) {
    // The id arrives as i64 so that both the unsigned id of get_camera_view and the signed one of
    // set_camera_view fit. Without this test the cast below would turn 4294967295 into -1 and
    // could match a view the caller never named.
    if (streamId < INT32_MIN || streamId > INT32_MAX) {
        return nullptr;
    }
    switch (s.type) {
    case Config::PanoramaVideoType::panorama_video_config:
        return find_camera_rig_view(s, static_cast<i32>(streamId));
    case Config::PanoramaVideoType::flat_video_config:
        // A flat video has a single view, so once the id has passed the range test its value plays
        // no part.
        return &s.typeData.flat_video_config.dewarping_view;
    default:
        return nullptr;
    }
}

// Writes the quaternion with w first. quat_rotation reads the same order, so an array filled here
// can be handed back to set_camera_view unchanged; the two must be altered together.
void put_quat(const Rotation& r, float out[4]) {
    const Quat q = r.toQuat(kRigQuatOrder);
    out[0] = q.w, out[1] = q.x, out[2] = q.y, out[3] = q.z;
}
// Counterpart of put_quat: in[0] is w. No Euler order is needed in this direction, because a
// quaternion describes the rotation by itself.
Rotation quat_rotation(const float in[4]) {
    return Rotation::fromQuat(Quat{in[0], in[1], in[2], in[3]});
}

// --- Rig ---

bool camera_rig_rotation(const char* selector, float euler_deg[3]) {
    Config::PanoramaVideoSettings* s = rigs_settings(selector);
    // The output array is left untouched when the call returns false, which holds for a null array
    // as well as for settings that were not found.
    if (s == nullptr || euler_deg == nullptr) {
        return false;
    }
    const Vec3 e = rig_of(*s).global_rotation.toEulerDeg();
    euler_deg[0] = e.x, euler_deg[1] = e.y, euler_deg[2] = e.z;
    return true;
}

bool set_camera_rig_rotation(const char* selector, const float euler_deg[3]) {
    Config::PanoramaVideoSettings* s = rigs_settings(selector);
    if (s == nullptr || euler_deg == nullptr) {
        return false;
    }
    // Angles are degrees in x, y, z order, the same unit and order camera_rig_rotation returns.
    // The whole global rotation is replaced, not turned further by the given angles.
    rig_of(*s).global_rotation = Rotation::fromEulerDeg(Vec3{euler_deg[0], euler_deg[1], euler_deg[2]});
    return true;
}

bool set_stitch_distance(const char* selector, float distance) {
    Config::PanoramaVideoSettings* s = rigs_settings(selector);
    if (s == nullptr) {
        return false;
    }
    s->typeData.panorama_video_config.stitch_distance = distance;
    return true;
}

bool get_camera_view(const char* selector, uint32_t stream_id, KavoPluginCameraView_s* out) {
    Config::PanoramaVideoSettings* s = rigs_settings(selector);
    // The settings and the output pointer are tested before stream_view runs, since it takes the
    // settings by reference. An unknown stream id and a video type without views both end up as a
    // null view and so as false.
    Config::CameraRigSettingsView* view = s != nullptr && out != nullptr ? stream_view(*s, stream_id) : nullptr;
    // Exactly five coefficients are required because the copy below takes the view's whole list
    // into the record's array: a longer list would run past its five places and a shorter one
    // would leave some unset.
    if (view == nullptr || view->k.size() != 5) {
        return false;
    }
    std::copy(view->k.begin(), view->k.end(), out->k);
    out->offset[0] = view->offset.x, out->offset[1] = view->offset.y;
    out->position[0] = view->position.x, out->position[1] = view->position.y, out->position[2] = view->position.z;
    put_quat(view->rotation, out->rotation);
    out->max_theta = view->max_theta;
    // The record also carries the rig's own pose beside the view's. It does not depend on the
    // stream id, so reading two streams of one rig gives the same global position and rotation
    // twice.
    const Config::CameraRigSettings& rig = rig_of(*s);
    out->global_position[0] = rig.global_position.x;
    out->global_position[1] = rig.global_position.y;
    out->global_position[2] = rig.global_position.z;
    put_quat(rig.global_rotation, out->global_rotation);
    return true;
}

bool set_camera_view(const char* selector, int32_t stream_id, const KavoPluginCameraView_s* in) {
    Config::PanoramaVideoSettings* s = rigs_settings(selector);
    Config::CameraRigSettingsView* view = s != nullptr && in != nullptr ? stream_view(*s, stream_id) : nullptr;
    // All refusals happen before the first write, so a false result means that neither the view
    // nor the rig has changed. The view must already hold five coefficients; this call does not
    // create views or extend a shorter list.
    if (view == nullptr || view->k.size() != 5) {
        return false;
    }
    view->k.assign(in->k, in->k + 5);
    view->offset = Vec2{in->offset[0], in->offset[1]};
    view->position = Vec3{in->position[0], in->position[1], in->position[2]};
    view->rotation = quat_rotation(in->rotation);
    view->max_theta = in->max_theta;
    // The global pose belongs to the rig and not to the stream, so setting one stream's view also
    // moves the others. A caller who wants to change just one view should first read the record
    // with get_camera_view and pass the global fields back as they were.
    Config::CameraRigSettings& rig = rig_of(*s);
    rig.global_position = Vec3{in->global_position[0], in->global_position[1], in->global_position[2]};
    rig.global_rotation = quat_rotation(in->global_rotation);
    return true;
}

bool stream_crop(const char* selector, int32_t stream_id, KavoPluginImageCrop_s* out) {
    Config::PanoramaVideoSettings* s = rigs_settings(selector);
    if (s == nullptr || out == nullptr) {
        return false;
    }
    // The last stream with the id counts.
    auto it = std::find_if(s->streams.rbegin(), s->streams.rend(),
                           [&](const Config::PanoramaVideoStream& stream) { return stream.id == stream_id; });
    // The search runs backwards, so rend() means no stream had the id. With ids 1, 2, 1 a request
    // for 1 yields the crop of the third stream.
    if (it == s->streams.rend()) {
        return false;
    }
    const Config::CropData& crop = it->typeData.video.crop;
    *out = KavoPluginImageCrop_s{crop.left, crop.right, crop.up, crop.down, crop.circular};
    return true;
}

// --- Settings and rigs as text ---

bool set_panorama_video_settings_string(const char* selector, const char* settings_text) {
    PluginApplication* app = rigs_app();
    // The target is looked up before the text is parsed, so an unknown selector fails without the
    // cost of parsing. The pointer itself is not kept, because the replacement goes through the
    // application by selector.
    if (app == nullptr || selector == nullptr || settings_text == nullptr ||
        app->panoramaVideoSettings(selector, plugin_caller_uuid()) == nullptr) {
        return false;
    }
    Option<Config::PanoramaVideoSettings> loaded = Config::PanoramaVideoSettings::New::loadFromMemory(settings_text);
    // Text that does not load stops here and the current settings stay in place. Unlike the field
    // setters, this hands the complete record to the application instead of writing into the live
    // one.
    return loaded.has_value() && app->replacePanoramaVideoSettings(selector, plugin_caller_uuid(), *loaded);
}

bool get_panorama_video_settings_string(const char* sel, char* buf, int32_t* len) {
    Config::PanoramaVideoSettings* s = rigs_settings(sel);
    std::string text;
    // The order of the tests matters: the settings and len are checked before either is used, and
    // the text is complete before two_call_text applies the length rule to it.
    return s != nullptr && len != nullptr && s->saveToMemory(&text, false) && two_call_text(text, buf, len);
}

bool plugin_get_camera_rig_settings_string(const char* sel, char* buf, int32_t* len) {
    if (sel == nullptr || len == nullptr) {
        return false;
    }
    PluginApplication* app = rigs_app();
    // This test and the next one log different messages, so the log tells an entity of the wrong
    // kind from one whose settings could not be fetched.
    if (app == nullptr || !app->isPanoramaVideo(sel, plugin_caller_uuid())) {
        log_error(kRigsLogPath, "plugin_get_camera_rig_settings_string", __LINE__,
                  "Entity '%s' must be of type Stitched video", sel);
        return false;
    }
    Config::PanoramaVideoSettings* s = rigs_settings(sel);
    if (s == nullptr) {
        log_error(kRigsLogPath, "plugin_get_camera_rig_settings_string", __LINE__,
                  "Faild to get '%s' camera rig settings", sel);
        return false;
    }
    std::string text;
    // Other video types that got through the test above are refused here without a log line,
    // before the rig part is read.
    return s->type == Config::PanoramaVideoType::panorama_video_config && rig_of(*s).saveToMemory(&text, false) &&
           two_call_text(text, buf, len);
}

bool camera_rig_distance_to_floor(const char* sel, float* distance) {
    // A null output pointer skips the lookup and takes the same exit as missing settings.
    Config::PanoramaVideoSettings* s = distance != nullptr ? rigs_settings(sel) : nullptr;
    if (s == nullptr || s->type != Config::PanoramaVideoType::panorama_video_config) {
        return false;
    }
    *distance = rig_of(*s).distance_to_floor;
    return true;
}

bool set_model_file(const char* sel, const char* path) {
    PluginApplication* app = rigs_app();
    return app != nullptr && sel != nullptr && path != nullptr && app->setModelFile(sel, plugin_caller_uuid(), path);
}

// "double_sphere:<stream id>:<selector>": a double-sphere camera description
// for one stream's view.
bool set_double_sphere_calibration(const std::string& target, const char* data) {
    // The caller has already matched the prefix, so the first colon is its last character. In
    // "double_sphere:2:cam" first is 13 and second is 15, which gives the id text "2" and the
    // entity "cam". Colons after the second one stay part of the selector.
    const size_t first = target.find(':');
    const size_t second = target.find(':', first + 1);
    if (second == std::string::npos) {
        log_error(kRigsLogPath, "plugin_set_camera_calibration_string", __LINE__,
                  "Invalid double_sphere calibration format. Expected: double_sphere:stream_id:entity_id");
        return false;
    }
    const std::string idText = target.substr(first + 1, second - first - 1);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise make a good id look bad.
    errno = 0;
    const long id = idText.empty() ? 0 : std::strtol(idText.c_str(), &end, 10);
    // The end pointer must reach the terminator, which refuses "2a" and text without digits. Both
    // range tests are needed: where long has 32 bits, strtol clamps a too large number to a value
    // that still fits INT32_MAX, and just errno shows the overflow.
    if (idText.empty() || end == nullptr || *end != '\0' || errno == ERANGE || id < INT32_MIN || id > INT32_MAX) {
        log_error(kRigsLogPath, "plugin_set_camera_calibration_string", __LINE__,
                  "Invalid stream_id in double_sphere calibration: %s", idText.c_str());
        return false;
    }
    // The description is converted before the entity is looked up, so unusable data fails first
    // and nothing has been changed by then.
    Option<Config::CameraRigSettingsView> view = convert_double_sphere_to_kavo(data, nullptr);
    if (!view.has_value()) {
        return false;
    }
    // The view takes its number from the target text, whatever the conversion put there. The
    // search among the rig's views below compares this number, so it must be set first.
    view->no = static_cast<i32>(id);
    const std::string entity = target.substr(second + 1);
    PluginApplication* app = rigs_app();
    if (app == nullptr || !app->entityExists(entity, plugin_caller_uuid())) {
        log_error(kRigsLogPath, "plugin_set_camera_calibration_string", __LINE__, "Target entity not found: %s (%s)",
                  entity.c_str(), target.c_str());
        return false;
    }
    Config::PanoramaVideoSettings* s = app->panoramaVideoSettings(entity, plugin_caller_uuid());
    if (s == nullptr) {
        log_error(kRigsLogPath, "plugin_set_camera_calibration_string", __LINE__, "Failed to get target PV settings");
        return false;
    }
    switch (s->type) {
    case Config::PanoramaVideoType::panorama_video_config: {
        std::vector<Config::CameraRigSettingsView>& views = rig_of(*s).views;
        // Replaces the first view with this number or appends a new one, so repeated calls for one
        // stream do not pile up duplicates. With views 0 and 1, an id of 1 overwrites the second
        // and an id of 2 adds a third.
        auto same = std::find_if(views.begin(), views.end(),
                                 [&](const Config::CameraRigSettingsView& v) { return v.no == view->no; });
        if (same != views.end()) {
            *same = std::move(*view);
        } else {
            views.push_back(std::move(*view));
        }
        return true;
    }
    case Config::PanoramaVideoType::flat_video_config:
        // The single view is overwritten whatever stream id the target named; the id remains just
        // as the view's number.
        s->typeData.flat_video_config.dewarping_view = std::move(*view);
        return true;
    default:
        log_error(kRigsLogPath, "plugin_set_camera_calibration_string", __LINE__,
                  "Unsupported panorama video type for target entity");
        return false;
    }
}

bool plugin_set_camera_calibration_string(const char* target, const char* data) {
    if (target == nullptr || data == nullptr) {
        return false;
    }
    const std::string text = target;
    // Searching backwards from position 0 can match at the very start alone, so this is a
    // starts-with test that does not scan the rest of the text.
    if (text.rfind(kDoubleSpherePrefix, 0) == 0) {
        return set_double_sphere_calibration(text, data);
    }
    Config::PanoramaVideoSettings* s = rigs_settings(target);
    if (s == nullptr) {
        return false;
    }
    // The rig is parsed into a separate object first, so text that fails to load leaves the
    // existing rig as it was.
    Option<Config::CameraRigSettings> rig = Config::CameraRigSettings::New::loadFromMemory(data);
    if (!rig.has_value()) {
        return false;
    }
    switch (s->type) {
    case Config::PanoramaVideoType::panorama_video_config:
        rig_of(*s) = std::move(*rig);
        return true;
    case Config::PanoramaVideoType::flat_video_config:
        // Of a whole rig a flat video can use just one view, so the first is taken and the rig's
        // other values are dropped. A rig without views leaves the dewarping view alone and still
        // returns true.
        if (!rig->views.empty()) {
            s->typeData.flat_video_config.dewarping_view = rig->views.front();
        }
        return true;
    default:
        return false;
    }
}

// --- Dewarping of flat videos ---

Config::PanoramaVideoFlatVideoConfig* flat_of(const char* selector) {
    // Narrows the lookup to flat videos: for another type the result is null, so get_dewarping and
    // set_dewarping return false for stitched and equirectangular videos.
    Config::PanoramaVideoSettings* s = rigs_settings(selector);
    return s != nullptr && s->type == Config::PanoramaVideoType::flat_video_config ? &s->typeData.flat_video_config
                                                                                   : nullptr;
}

bool get_dewarping(const char* selector, bool* dewarping, float* fov_deg, float k[5], float offset[2],
                   float euler_deg[3]) {
    Config::PanoramaVideoFlatVideoConfig* flat = flat_of(selector);
    if (flat == nullptr) {
        return false;
    }
    const Config::CameraRigSettingsView& view = flat->dewarping_view;
    // Each output is optional, and a null pointer means the caller does not want that value. With
    // all of them null the call still tells whether the selector names a flat video.
    if (dewarping != nullptr) {
        *dewarping = flat->dewarping;
    }
    if (fov_deg != nullptr) {
        *fov_deg = flat->dewarping_fov_deg;
    }
    if (k != nullptr) {
        // A view with fewer coefficients reads as zeros past its last one.
        for (size_t i = 0; i < 5; ++i) {
            k[i] = i < view.k.size() ? view.k[i] : 0.0f;
        }
    }
    if (offset != nullptr) {
        offset[0] = view.offset.x, offset[1] = view.offset.y;
    }
    if (euler_deg != nullptr) {
        const Vec3 e = view.rotation.toEulerDeg();
        euler_deg[0] = e.x, euler_deg[1] = e.y, euler_deg[2] = e.z;
    }
    return true;
}

bool set_dewarping(const char* selector, bool dewarping, const float* fov_deg, const float k[5],
                   const float offset[2], const float euler_deg[3]) {
    Config::PanoramaVideoFlatVideoConfig* flat = flat_of(selector);
    if (flat == nullptr) {
        return false;
    }
    Config::CameraRigSettingsView& view = flat->dewarping_view;
    // The flag is passed by value and so is written on every successful call. The pointers that
    // follow are optional, and null keeps the stored value, so a caller can switch dewarping on
    // without knowing the lens values.
    flat->dewarping = dewarping;
    if (fov_deg != nullptr) {
        flat->dewarping_fov_deg = *fov_deg;
    }
    if (k != nullptr) {
        // assign makes the list exactly five long whatever its length was before, which is also
        // the length get_camera_view and set_camera_view insist on.
        view.k.assign(k, k + 5);
    }
    if (offset != nullptr) {
        view.offset = Vec2{offset[0], offset[1]};
    }
    if (euler_deg != nullptr) {
        view.rotation = Rotation::fromEulerDeg(Vec3{euler_deg[0], euler_deg[1], euler_deg[2]});
    }
    return true;
}

// --- Entities ---

bool entity_name(const char* path, char* buf, int32_t* len) {
    PluginApplication* app = rigs_app();
    std::string name;
    // The name is fetched only after the pointers have passed. An empty name counts as a failure,
    // so a caller who gets true has at least one character to read.
    if (app == nullptr || path == nullptr || len == nullptr || !app->entityName(path, plugin_caller_uuid(), &name) ||
        name.empty()) {
        return false;
    }
    return two_call_text(name, buf, len);
}

bool entity_local_matrix(const char* path, float m[16]) {
    PluginApplication* app = rigs_app();
    return app != nullptr && path != nullptr && m != nullptr && app->entityLocalMatrix(path, plugin_caller_uuid(), m);
}

void set_entity_local_matrix(const char* path, const float m[16]) {
    PluginApplication* app = rigs_app();
    // The setter returns nothing, so null arguments are ignored without a sign to the plug-in.
    // Callers who need to know whether the path is valid can ask entity_local_matrix, which
    // reports failure.
    if (app != nullptr && path != nullptr && m != nullptr) {
        app->setEntityLocalMatrix(path, plugin_caller_uuid(), m);
    }
}

void set_entity_enabled(const char* path, bool enabled) {
    PluginApplication* app = rigs_app();
    if (app != nullptr && path != nullptr) {
        app->setEntityEnabled(path, plugin_caller_uuid(), enabled);
    }
}

// --- Virtual cameras ---

PluginVirtualCamera* rigs_virtual_camera(const char* selector) {
    // Shared lookup of the camera setters below. They return nothing, so a selector that finds no
    // camera makes the call do nothing.
    PluginApplication* app = rigs_app();
    return app != nullptr && selector != nullptr ? app->virtualCamera(selector, plugin_caller_uuid()) : nullptr;
}

void set_virtual_camera_position(const char* selector, const float p[3]) {
    if (PluginVirtualCamera* camera = p != nullptr ? rigs_virtual_camera(selector) : nullptr) {
        camera->setPosition(p);
    }
}

void set_virtual_camera_rotation(const char* selector, const float euler_rad[3]) {
    // These angles are radians, unlike the degrees of the rig and dewarping functions. The pointer
    // is tested before the lookup, so the camera never receives a null array.
    if (PluginVirtualCamera* camera = euler_rad != nullptr ? rigs_virtual_camera(selector) : nullptr) {
        camera->setRotation(euler_rad);
    }
}

void set_virtual_camera_fov(const char* selector, float fov_deg) {
    // Outside (0, 180) degrees the projection has no finite focal factor.
    if (!(fov_deg > 0.0f && fov_deg < 180.0f)) {
        return;
    }
    if (PluginVirtualCamera* camera = rigs_virtual_camera(selector)) {
        camera->setFov(fov_deg);
    }
}

void set_virtual_camera_resolution(const char* selector, uint32_t width, int32_t height) {
    // A picture needs a positive size on both axes.
    if (width == 0 || width > static_cast<uint32_t>(INT32_MAX) || height <= 0) {
        return;
    }
    if (PluginVirtualCamera* camera = rigs_virtual_camera(selector)) {
        camera->setResolution(static_cast<i32>(width), height);
    }
}

void set_virtual_camera_circular_crop(const char* selector, float value) {
    if (PluginVirtualCamera* camera = rigs_virtual_camera(selector)) {
        camera->setCircularCrop(value);
    }
}

// --- Faults ---

void fault_codes(int32_t* count, int32_t* codes) {
    if (count == nullptr) {
        return;
    }
    PluginApplication* app = rigs_app();
    // Without an application the list is empty, so the caller reads a count of 0 and not a stale
    // value.
    const std::vector<i32> list = app != nullptr ? app->faultCodes() : std::vector<i32>{};
    // Limiting the size first keeps the cast from wrapping to a negative number, which would also
    // break the clamp below, as that needs its lower bound not to exceed the upper.
    const i32 total = static_cast<i32>(std::min<size_t>(list.size(), INT32_MAX));
    if (codes == nullptr) {
        *count = total;
        return;
    }
    // On entry *count is the room in codes, on return the number written. With five active codes,
    // a room of 3 gives the first three, a room of 8 gives five and a room of -1 gives none. The
    // room must be set before each call, because it is overwritten.
    const i32 written = std::clamp(*count, 0, total);
    std::copy(list.begin(), list.begin() + written, codes);
    *count = written;
}

// The update, draw and GUI records are separate types with fields of the same names, so one
// template fills all three. A function added here must exist as a field in each of them, or the
// build fails; one left out here is not set by this code in any of them.
template <typename Record> void fill_rigs(Record& r) {
    r.camera_rig_rotation = camera_rig_rotation;
    r.set_camera_rig_rotation = set_camera_rig_rotation;
    r.set_stitch_distance = set_stitch_distance;
    r.set_panorama_video_settings_string = set_panorama_video_settings_string;
    r.get_panorama_video_settings_string = get_panorama_video_settings_string;
    r.plugin_get_camera_rig_settings_string = plugin_get_camera_rig_settings_string;
    r.camera_rig_distance_to_floor = camera_rig_distance_to_floor;
    r.set_model_file = set_model_file;
    r.plugin_set_camera_calibration_string = plugin_set_camera_calibration_string;
    r.get_camera_view = get_camera_view;
    r.set_camera_view = set_camera_view;
    r.stream_crop = stream_crop;
    r.set_entity_enabled = set_entity_enabled;
    r.set_entity_local_matrix = set_entity_local_matrix;
    r.entity_local_matrix = entity_local_matrix;
    r.entity_name = entity_name;
    r.set_virtual_camera_position = set_virtual_camera_position;
    r.set_virtual_camera_rotation = set_virtual_camera_rotation;
    r.set_virtual_camera_fov = set_virtual_camera_fov;
    r.set_virtual_camera_resolution = set_virtual_camera_resolution;
    r.set_virtual_camera_circular_crop = set_virtual_camera_circular_crop;
    r.fault_codes = fault_codes;
    r.get_dewarping = get_dewarping;
    r.set_dewarping = set_dewarping;
}

} // namespace

// These overloads are the entry points from outside; the template and the functions it assigns
// stay local to this translation unit. Each record handed in gets the same set of pointers.
void fill_rig_functions(KavoPluginUpdateParams_s& r) {
    fill_rigs(r);
}
void fill_rig_functions(KavoPluginDrawParams_s& r) {
    fill_rigs(r);
}
void fill_rig_functions(KavoPluginGuiParams_s& r) {
    fill_rigs(r);
}

} // namespace Kavo
