/*
 * Steers the viewer camera from mouse, touch and keys, either in first person or orbiting a point
 * on the ground. Both modes share one state record but use different fields of it, so each keeps
 * its view while the other is active. Each update first settles which scene's state applies, then
 * changes angles, zoom and position, and last rebuilds the pose and projection from the result.
 * The drawing hooks use that pose for the backdrop, the grid and the focus mark. Zooming can also
 * write to the host's window settings, not just to the camera.
 */
#include "camera/camera_fps.h"

#include <algorithm>
#include <cmath>

#include "config/key_codes.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "utils/checked_cast.h"
#include "math/quaternion.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {
constexpr r32 kTwoPi = 6.2831855f;
// A quarter turn (1.5707964) less 0.01 radians: the view never points straight up or down, where
// forward would line up with the vertical axis.
constexpr r32 kPitchLimit = 1.5607964f;
constexpr r64 kTapSeconds = 0.5;
constexpr r32 kTapPixels = 30.0f;
constexpr r64 kTrackLifetime = 0.3;
// GLFW key codes.
constexpr i32 kKeyA = key_code(Key::key_a), kKeyD = key_code(Key::key_d), kKeyE = key_code(Key::key_e),
              kKeyQ = key_code(Key::key_q), kKeyS = key_code(Key::key_s), kKeyW = key_code(Key::key_w);

// Packs the 16 bytes of the id into two 64-bit words, lowest byte first, and mixes them with XOR.
// Ids whose halves are equal all hash to 0; they merely share a bucket, since the map still
// compares whole keys.
struct SceneIdHash {
    size_t operator()(const SceneKey& id) const {
        u64 a = 0;
        u64 b = 0;
        for (int i = 0; i < 8; ++i) {
            a |= static_cast<u64>(id[i]) << (8 * i);
            b |= static_cast<u64>(id[8 + i]) << (8 * i);
        }
        return static_cast<size_t>(a ^ b);
    }
};

// A NaN passes through unchanged, since every comparison with it is false.
r32 clampf(r32 v, r32 lo, r32 hi) {
    return std::min(std::max(v, lo), hi);
}
r32 len2(Vec2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}
} // namespace

// First person uses yaw, pitch, fov and position of the state; orbit uses theta, phi, r, orbit_fov
// and focus_point. The mode is kept outside the state, so storing or restoring a state does not
// switch it.
struct CameraFps::Impl {
    CameraState state;
    i32 mode = static_cast<i32>(CameraMode::Fps);
    // Cursor at the last update. It is refreshed even on frames that do not turn the view, so a
    // new drag starts from a fresh position.
    Vec2 previousCursor;
    std::shared_ptr<MeshHandleBase> fineGridMesh;
    std::shared_ptr<MeshHandleBase> coarseGridMesh;
    Shader gridShader;
    std::shared_ptr<MeshHandleBase> focusIndicatorMesh;
    Shader focusIndicatorShader;
    bool mouseLookActive = false;
    bool panActive = false;
    // Matched by index with the lists from touch_points_per_area; update_touch_areas resizes it
    // every frame.
    std::vector<TouchArea> touchAreas{TouchArea{}};
    SceneKey lastSceneId{};
    std::unordered_map<SceneKey, CameraState, SceneIdHash> perSceneStates;
};

// Takes the project's default state but not its start-up mode: the camera begins in first person
// until reset_to_default applies that choice.
CameraFps::CameraFps(CameraHost* h) : Camera(h), impl(std::make_unique<Impl>()) {
    impl->state = host->projectSettings().default_camera_state.state;
    MeshFactory& meshes = host->getMeshFactory();
    ShaderFactory& shaders = host->getShaderFactory();
    impl->fineGridMesh = meshes.instanceGenerated(MeshGenerator::grid(0.1f, 50, 10));
    impl->coarseGridMesh = meshes.instanceGenerated(MeshGenerator::grid(1.0f, 5, 0));
    impl->gridShader = shaders.instanceVertFrag("grid", {}, {});
    impl->focusIndicatorMesh = meshes.instanceGenerated(MeshGenerator::focusIndicator());
    impl->focusIndicatorShader = shaders.instanceVertFrag("focus_indicator", {}, {});
}

CameraFps::~CameraFps() = default;

// The field of view is horizontal, as the aspect ratio scales only the y axis: 90 degrees at 1920
// by 1080 gives f = 1 and a y scale of about 1.78. The angle must lie above 0 and below 180
// degrees.
Mat4 CameraFps::makeProjection(r32 fovDegrees, r32 aspect) {
    const r32 f = 1.0f / std::tan(fovDegrees * 0.5f * 3.1415927f / 180.0f);
    Mat4 p;
    for (r32& v : p.m) {
        v = 0.0f;
    }
    p.m[0] = f;
    p.m[5] = aspect * f;
    // With m[10] at 0, depth comes out as 0.001 / distance: 1 at 0.001 units, 0.0001 at 10 units,
    // nearing 0 at infinity. There is no far plane, and nearer means larger, so depth clearing and
    // testing must follow that sense.
    p.m[11] = -1.0f;
    p.m[14] = 0.001f;
    return p;
}

i32 CameraFps::getMode() const {
    return impl->mode;
}
// Changes no angles or position; the pose and projection follow at the next update.
void CameraFps::setMode(i32 mode) {
    impl->mode = mode;
}

r32 CameraFps::getFov() const {
    if (impl->mode == static_cast<i32>(CameraMode::Fps)) {
        return impl->state.fov;
    }
    if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        return impl->state.orbit_fov;
    }
    return 0.0f;
}

// Takes the value unclamped, and the projection keeps the old angle until update rebuilds it. In a
// mode other than the two, nothing is stored.
void CameraFps::setFov(r32 fov) {
    if (impl->mode == static_cast<i32>(CameraMode::Fps)) {
        impl->state.fov = fov;
    } else if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        impl->state.orbit_fov = fov;
    }
}

Vec2 CameraFps::getYawPitch() const {
    if (impl->mode == static_cast<i32>(CameraMode::Fps)) {
        return {impl->state.yaw, impl->state.pitch};
    }
    if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        return {impl->state.theta, impl->state.phi};
    }
    return {0.0f, 0.0f};
}

// Fills the three axis columns and leaves the translation alone, so callers can set rotation and
// position separately. The third column is backward, hence the negated forward.
static void write_rotation(Mat4& pose, const YawPitchBasis& b) {
    pose.m[0] = b.right.x;
    pose.m[1] = b.right.y;
    pose.m[2] = b.right.z;
    pose.m[3] = 0.0f;
    pose.m[4] = b.up.x;
    pose.m[5] = b.up.y;
    pose.m[6] = b.up.z;
    pose.m[7] = 0.0f;
    pose.m[8] = -b.forward.x;
    pose.m[9] = -b.forward.y;
    pose.m[10] = -b.forward.z;
    pose.m[11] = 0.0f;
}

// Turns the pose at once and stores the angles for the current mode, without the pitch limit. In
// orbit mode the eye moves round to match only at the next update.
void CameraFps::setYawPitch(Vec2 angles) {
    write_rotation(pose, yaw_pitch_basis(angles.x, angles.y));
    if (impl->mode == static_cast<i32>(CameraMode::Fps)) {
        impl->state.yaw = angles.x;
        impl->state.pitch = angles.y;
    } else if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        impl->state.theta = angles.x;
        impl->state.phi = angles.y;
    }
}

// In orbit mode this is the point on the ground being circled, not the eye; the eye's place is in
// the pose's translation.
Vec3 CameraFps::getPosition() const {
    if (impl->mode == static_cast<i32>(CameraMode::Fps)) {
        return impl->state.position;
    }
    if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        return {impl->state.focus_point.x, 0.0f, impl->state.focus_point.y};
    }
    return {0.0f, 0.0f, 0.0f};
}

// The pose takes the point as it is, but orbit mode stores it as the focus and drops the height:
// (1, 2, 3) becomes focus (1, 3), whose second part is world z. The next update then places the
// eye at distance r from that focus.
void CameraFps::setPosition(Vec3 p) {
    pose.m[12] = p.x;
    pose.m[13] = p.y;
    pose.m[14] = p.z;
    if (impl->mode == static_cast<i32>(CameraMode::Fps)) {
        impl->state.position = p;
    } else if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        impl->state.focus_point = {p.x, p.z};
    }
}

CameraState CameraFps::getState() const {
    return impl->state;
}
// Neither the mode nor the pose changes here; update builds the new view.
void CameraFps::setState(const CameraState& state) {
    impl->state = state;
}
const std::vector<TouchArea>& CameraFps::getTouchAreas() const {
    return impl->touchAreas;
}

// Saved states carry first-person values only, so the orbit angles, distance and focus keep what
// they had.
static void apply_saved(CameraState& state, const SavedCameraState& saved) {
    state.position = saved.position;
    state.yaw = saved.yaw;
    state.pitch = saved.pitch;
    state.fov = saved.fov;
    state.camera_speed = saved.camera_speed;
}

// The first match wins if a scene has several. The pointer leads into the project's own list and
// holds only until that list changes.
static const SavedCameraState* saved_for_scene(const CameraProjectSettings& project, const SceneKey& id) {
    for (const SavedCameraState& saved : project.saved_camera_states) {
        if (saved.override_for_scene == id) {
            return &saved;
        }
    }
    return nullptr;
}

// Splits an i32 grid of monitor-wall cells over the bounds of the monitor rectangles.
static std::vector<Vec4i> grid_rects(Vec2i counts, const std::vector<Vec4i>& monitors) {
    i32 minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (const Vec4i& r : monitors) {
        minX = std::min(minX, r.x);
        maxX = std::max(maxX, r.x + r.z);
        minY = std::min(minY, r.y);
        maxY = std::max(maxY, r.y + r.w);
    }
    const Vec2i size{maxX - minX, maxY - minY};
    std::vector<Vec4i> rects;
    // Also keeps the divisions that follow from a zero count.
    if (counts.x <= 0 || counts.y <= 0) {
        return rects;
    }
    // Cell sizes are computed as fractions but cut to whole pixels when stored. Bounds 1000 wide
    // in 3 columns give x = 0, 333 and 666, each 333 wide, so the last pixel column belongs to no
    // cell.
    const r32 cw = static_cast<r32>(size.x) / static_cast<r32>(counts.x);
    const r32 ch = static_cast<r32>(size.y) / static_cast<r32>(counts.y);
    // Cells run down each column before moving to the next, and that order decides which touch
    // area a cell belongs to.
    for (i32 i = 0; i < counts.x; ++i) {
        for (i32 j = 0; j < counts.y; ++j) {
            rects.push_back({static_cast<i32>(static_cast<r32>(i) * cw),
                             static_cast<i32>(static_cast<r32>(j) * ch), static_cast<i32>(cw),
                             static_cast<i32>(ch)});
        }
    }
    return rects;
}

namespace {

// On a change of scene the state left behind is kept (per-scene views on),
// and the new scene's saved state, or else its kept state, is taken up.
void follow_scene_change(CameraFps::Impl& impl, const CameraProjectSettings& project, const SceneKey& sceneId) {
    if (sceneId == impl.lastSceneId) {
        return;
    }
    // Must come before the new state is taken up, which overwrites impl.state. Without a previous
    // scene there is nothing to keep.
    if (!scene_id_is_nil(impl.lastSceneId) && project.per_scene_camera_states) {
        impl.perSceneStates[impl.lastSceneId] = impl.state;
    }
    // A saved state beats a kept one, but replaces just the first-person fields; a kept state
    // replaces everything. If there is neither, the view carries over from the scene before.
    if (const SavedCameraState* saved = saved_for_scene(project, sceneId)) {
        apply_saved(impl.state, *saved);
    } else if (project.per_scene_camera_states) {
        auto it = impl.perSceneStates.find(sceneId);
        if (it != impl.perSceneStates.end()) {
            impl.state = it->second;
        }
    }
    impl.lastSceneId = sceneId;
}

// The scene's saved state, or else the project default with its start-up mode.
void reset_to_default(CameraFps::Impl& impl, const CameraProjectSettings& project, const SceneKey& sceneId) {
    // With a saved state the mode stays as it is; the start-up mode belongs to the project default
    // alone.
    if (const SavedCameraState* saved = saved_for_scene(project, sceneId)) {
        apply_saved(impl.state, *saved);
        return;
    }
    impl.state = project.default_camera_state.state;
    if (project.default_camera_state.startupCamera == StartupCameraType::fps) {
        impl.mode = static_cast<i32>(CameraMode::Fps);
    } else if (project.default_camera_state.startupCamera == StartupCameraType::orbit) {
        impl.mode = static_cast<i32>(CameraMode::Orbit);
    }
}

// The touch points of each touch area: one area per monitor (or grid cell)
// when each monitor shows its own projection, otherwise one for the window.
std::vector<std::vector<CameraTouchPoint>> touch_points_per_area(CameraHost& host,
                                                                 const CameraWindowSettings& window) {
    std::vector<std::vector<CameraTouchPoint>> pointsPerArea;
    const std::vector<CameraTouchPoint> points = host.getTouchPoints();
    if (window.rendering_mode != RenderingMode::separate_projections ||
        window.per_monitor_projection_layout != PerMonitorProjectionLayout::individual) {
        pointsPerArea.push_back(points);
        return pointsPerArea;
    }
    std::vector<Vec4i> rects = host.getMonitorRects();
    if (window.per_monitor_projections_override_monitors) {
        rects = grid_rects(window.per_monitor_projections_monitors, rects);
    }
    for (const Vec4i& r : rects) {
        std::vector<CameraTouchPoint> inside;
        for (const CameraTouchPoint& p : points) {
            // The edges count as inside, so a point exactly on the border of two rectangles is
            // listed for both. A point outside every rectangle is listed for none.
            if (static_cast<r32>(r.x) <= p.x && p.x <= static_cast<r32>(r.x + r.z) && static_cast<r32>(r.y) <= p.y &&
                p.y <= static_cast<r32>(r.y + r.w)) {
                inside.push_back(p);
            }
        }
        pointsPerArea.push_back(std::move(inside));
    }
    return pointsPerArea;
}

// Moves the area's tracks to this frame's points, starts a track for each new
// point and drops the ended and stale ones. True when a track ended as a tap
// (short and nearly still).
bool follow_touch_tracks(TouchArea& area, const std::vector<CameraTouchPoint>& points, r64 now) {
    for (const CameraTouchPoint& p : points) {
        bool found = false;
        for (TouchTrack& t : area.tracks) {
            if (t.id == p.id) {
                t.position = {p.x, p.y};
                found = true;
            }
        }
        if (!found) {
            // The start position is kept beside the moving one, to tell a tap from a drag when the
            // finger lifts.
            area.tracks.push_back({p.id, {p.x, p.y}, now, {p.x, p.y}});
        }
    }
    bool tap = false;
    std::vector<TouchTrack> kept;
    for (const TouchTrack& t : area.tracks) {
        bool ended = false;
        for (const CameraTouchPoint& p : points) {
            // Phase 2 marks a point whose touch has ended.
            if (p.id == t.id && p.phase == 2) {
                ended = true;
                // Measured from start to end: a finger lifted after 0.2 s and 10 pixels away is a
                // tap, one lifted 40 pixels away is not.
                if (now - t.createdAt < kTapSeconds && len2(Vec2{p.x, p.y} - t.startPosition) < kTapPixels) {
                    tap = true;
                }
            }
        }
        if (!ended && !(now - t.createdAt > kTrackLifetime)) {
            kept.push_back(t);
        }
    }
    area.tracks = std::move(kept);
    return tap;
}

struct TouchGesture {
    bool present = false;
    Vec2 pan{0.0f, 0.0f}; // scroll units
    r32 pinch = 0.0f;
};

// One finger held since the last frame pans; two pan by their midpoint and
// pinch by their spread. `k` turns pixels into scroll units.
TouchGesture touch_gesture(const std::vector<TouchTrack>& previous, const std::vector<TouchTrack>& cur, r32 k) {
    // Stays absent unless the same ids stand in the same order in both lists. A finger added or
    // lifted therefore gives one frame without a gesture, rather than a jump of the midpoint.
    TouchGesture g;
    if (previous.size() == 1 && cur.size() == 1 && previous[0].id == cur[0].id) {
        g.present = true;
        // Previous minus current: a finger going from x = 100 to 110 with k = 0.03 pans by -0.3.
        g.pan = (previous[0].position - cur[0].position) * k;
    } else if (previous.size() == 2 && cur.size() == 2 && previous[0].id == cur[0].id &&
               previous[1].id == cur[1].id) {
        g.present = true;
        const Vec2 pm = (previous[0].position + previous[1].position) * 0.5f;
        const Vec2 cm = (cur[0].position + cur[1].position) * 0.5f;
        g.pan = (pm - cm) * k;
        // Positive when the fingers spread: from 200 to 210 pixels apart gives 0.3. Unlike the
        // pan, it does not depend on k.
        g.pinch =
            (len2(cur[0].position - cur[1].position) - len2(previous[0].position - previous[1].position)) * 0.03f;
    }
    return g;
}

// A gesture above the dead band sets the area's momentum; without one the
// momentum decays and keeps turning the view. True when the area moved the
// view this frame, with the motion written into `scroll`.
bool apply_touch_motion(TouchArea& area, TouchGesture g, r32 m, const CameraUpdateParameters& params,
                        CameraScrollDelta& scroll) {
    bool apply = false;
    // The caller passes k = m * 0.03, so m cancels out and the dead band is about 3.3 pixels per
    // frame at any field of view.
    if (g.present && len2(g.pan) > m * 0.1f) {
        area.velocity = g.pan;
        apply = true;
    } else {
        if (len2(area.velocity) > m * 0.1f) {
            // Scaled by frame time: at 60 frames per second the speed keeps about 93 percent each
            // frame.
            const r32 decay = 1.0f - 4.0f * KAVO_CAST(r32, params.dt);
            area.velocity = area.velocity * decay;
            // A finger that is down but nearly still keeps its own small motion while the momentum
            // fades; only with no gesture does the momentum drive the view.
            if (!g.present) {
                g.pan = area.velocity;
                g.pinch = 0.0f;
            }
            apply = true;
        } else if (g.present) {
            apply = true;
        }
    }
    if (!apply) {
        return false;
    }
    // Kept per area so that each monitor can scale its own touch speed; update_touch_areas reads
    // it when there are several areas.
    area.fov = clampf(area.fov - g.pinch * 1.5f, 5.0f, 150.0f);
    // Replaces the wheel's scroll for this frame. All areas write to the same record, so when
    // several move, the last one counts.
    scroll.x = g.pan.x;
    scroll.y = g.pan.y;
    scroll.zoom = g.pinch;
    return true;
}

// Runs every touch area's tracks and gestures; a tap with no finger left
// clicks. True when a touch moved the view.
bool update_touch_areas(CameraFps::Impl& impl, CameraHost& host, const CameraWindowSettings& window, bool fpsMode,
                        const CameraUpdateParameters& params, CameraScrollDelta& scroll) {
    const std::vector<std::vector<CameraTouchPoint>> pointsPerArea = touch_points_per_area(host, window);
    impl.touchAreas.resize(pointsPerArea.size());
    // The per-monitor layout needs at least one rectangle; with no area at all the process stops
    // here.
    KAVO_ASSERT(!impl.touchAreas.empty());
    KAVO_ASSERT(impl.touchAreas.size() == pointsPerArea.size());
    const r64 now = time_now_seconds();
    bool touchMoved = false;
    for (size_t a = 0; a < impl.touchAreas.size(); ++a) {
        TouchArea& area = impl.touchAreas[a];
        // Copied before follow_touch_tracks overwrites the tracks, because the gesture is the
        // difference between the two.
        const std::vector<TouchTrack> previous = area.tracks;
        const bool tap = follow_touch_tracks(area, pointsPerArea[a], now);
        // Requiring an empty area keeps the lifting of one finger out of two from clicking.
        if (area.tracks.empty() && tap) {
            host.injectMouseClick(0);
        }
        // Touch moves the view more slowly the narrower it is: a first-person field of view of 90
        // degrees gives 0.5. With a single area, orbit mode stays at 1.
        r32 m = 1.0f;
        if (impl.touchAreas.size() != 1) {
            m = area.fov / 180.0f;
        } else if (fpsMode) {
            m = impl.state.fov / 180.0f;
        }
        const TouchGesture gesture = touch_gesture(previous, area.tracks, m * 0.03f);
        if (apply_touch_motion(area, gesture, m, params, scroll)) {
            touchMoved = true;
        }
    }
    return touchMoved;
}

// Orbit: the wheel's zoom moves in and out, scrolling turns. First person:
// zoom widens or narrows the field of view in use (a horizontal or vertical
// span over the monitors, or the camera's own), scrolling turns.
void zoom_and_turn(CameraState& s, CameraWindowSettings& window, CameraHost& host, const CameraScrollDelta& scroll,
                   bool fpsMode, bool orbitMode) {
    if (orbitMode) {
        const r32 z = host.getScrollDelta().zoom; // a touch pinch does not zoom the orbit
        // The step grows with the distance: one wheel unit takes r from 10 to 9.7, but from 100 to
        // 97.
        s.r = clampf(s.r - s.r * 0.03f * z, 0.3f, 1000.0f);
        s.theta -= scroll.x * 0.1f;
        s.phi = clampf(s.phi - scroll.y * 0.1f, -kPitchLimit, kPitchLimit);
        // fmod keeps the sign, so the angle stays between minus and plus one full turn.
        s.theta = std::fmod(s.theta, kTwoPi);
        return;
    }
    if (!fpsMode) {
        return;
    }
    const bool separate = window.rendering_mode == RenderingMode::separate_projections;
    // In these two layouts the zoom changes the span over all monitors, held in the window
    // settings, and leaves the camera's own field of view alone.
    if (separate && window.per_monitor_projection_layout == PerMonitorProjectionLayout::horizontal) {
        window.separate_projection_horizontal_fov_deg =
            clampf(window.separate_projection_horizontal_fov_deg - scroll.zoom * 1.5f, 5.0f, 360.0f);
    } else if (separate && window.per_monitor_projection_layout == PerMonitorProjectionLayout::vertical) {
        window.separate_projection_vertical_fov_deg =
            clampf(window.separate_projection_vertical_fov_deg - scroll.zoom * 1.5f, 5.0f, 360.0f);
    } else {
        const r32 upper =
            (separate && window.per_monitor_projection_layout != PerMonitorProjectionLayout::identical) ? 360.0f
                                                                                                       : 150.0f;
        s.fov = clampf(s.fov - scroll.zoom * 1.5f, 5.0f, upper);
    }
    // Wider views turn less per scroll unit: at 90 degrees the divisor is about 1.43, giving 0.049
    // radians, and at 150 degrees about 1.82, giving 0.038. It uses the field of view as just
    // zoomed.
    const r32 e = std::exp(s.fov / 250.0f);
    s.yaw = std::fmod(s.yaw - scroll.x * 0.07f / e, kTwoPi);
    s.pitch = clampf(s.pitch - scroll.y * 0.07f / e, -kPitchLimit, kPitchLimit);
}

// The middle or right button drags the orbit's focus point over the ground
// while held; `d` is the cursor's movement this frame.
void pan_orbit(CameraFps::Impl& impl, CameraHost& host, const CameraUpdateParameters& params, Vec2 d) {
    CameraState& s = impl.state;
    // The press has to happen over the view, but the drag then goes on wherever the cursor moves,
    // until both buttons are up.
    if (params.mouseOverView && (host.wasMouseButtonPressed(2) || host.wasMouseButtonPressed(1))) {
        impl.panActive = true;
    }
    if (!host.isMouseButtonDown(2) && !host.isMouseButtonDown(1)) {
        impl.panActive = false;
    }
    if (impl.panActive) {
        // Only the turn about the vertical axis is used, not the tilt, so the focus stays in the
        // ground plane and moves at the same rate however steep the view is.
        const Quat q = quat_from_axis_angle(s.theta, {0, 1, 0});
        const Vec3 F = quat_rotate(q, {0, 0, -1});
        const Vec3 R = quat_rotate(q, {1, 0, 0});
        // The movement is previous minus current, so at theta 0 a cursor 100 pixels further right
        // moves the focus by +0.1 in x. focus_point.y is world z.
        s.focus_point.x += -R.x * d.x * 0.001f + F.x * d.y * 0.001f;
        s.focus_point.y += -R.z * d.x * 0.001f + F.z * d.y * 0.001f;
    }
}

// W, A, S, D, E and Q move along the view's axes at the camera's speed; shift
// is ten times faster and ctrl ten times slower, alt with either ten again.
void move_with_keys(CameraState& s, CameraHost& host, const YawPitchBasis& basis, const CameraUpdateParameters& params) {
    const struct {
        i32 key;
        Vec3 direction;
    } keys[] = {{kKeyA, -basis.right},   {kKeyD, basis.right}, {kKeyW, basis.forward},
                {kKeyS, -basis.forward}, {kKeyE, basis.up},    {kKeyQ, -basis.up}};
    // Each held key adds its own step: opposite keys cancel out, and two keys at right angles go
    // about 1.4 times as fast as one.
    for (const auto& k : keys) {
        if (!host.isKeyHeld(k.key)) {
            continue;
        }
        // From a speed of 2, shift gives 20, shift with alt 200, and ctrl with alt 0.02. Shift and
        // ctrl together cancel out, and alt alone does nothing.
        r32 v = s.camera_speed;
        const bool shift = host.isShiftDown();
        const bool alt = host.isAltDown();
        const bool ctrl = host.isCtrlDown();
        if (shift) {
            v *= 10.0f;
            if (alt) {
                v *= 10.0f;
            }
        }
        if (ctrl) {
            v /= 10.0f;
            if (alt) {
                v /= 10.0f;
            }
        }
        s.position += k.direction * (KAVO_CAST(r32, params.dt) * v);
    }
}

} // namespace

// Runs once per frame, and the order counts: scene and reset first, then input, then the pose from
// the changed state, and the projection last. params.height must not be zero.
void CameraFps::update(const CameraUpdateParameters& params) {
    CameraProjectSettings& project = host->projectSettings();
    CameraWindowSettings& window = host->windowSettings();
    // A reference into the implementation, so the helpers' changes to impl->state show up here
    // too.
    CameraState& s = impl->state;
    const bool fpsMode = impl->mode == static_cast<i32>(CameraMode::Fps);
    const bool orbitMode = impl->mode == static_cast<i32>(CameraMode::Orbit);

    const SceneKey sceneId = host->getActiveSceneId();
    follow_scene_change(*impl, project, sceneId);

    const Vec2i ci = host->getCursorPosition();
    const Vec2 c{static_cast<r32>(ci.x), static_cast<r32>(ci.y)};

    if (host->isSceneEventRaised(0)) {
        reset_to_default(*impl, project, sceneId);
        // Without this the next movement would be measured from before the reset and turn the
        // fresh view.
        impl->previousCursor = c;
        pose = Mat4::identity();
    }

    const r32 aspect = static_cast<r32>(params.width) / static_cast<r32>(params.height);
    // Frozen for this frame.
    if (host->isSceneEventRaised(1)) {
        // The cursor is still followed, so no jump builds up for when input resumes. The pose
        // stays put while the projection keeps up with the image size.
        impl->previousCursor = c;
        projection = makeProjection(getFov(), aspect);
        return;
    }

    CameraScrollDelta scroll = host->getScrollDelta();
    // May replace the wheel values in scroll, so it has to run before they are used.
    const bool touchMoved = update_touch_areas(*impl, *host, window, fpsMode, params, scroll);
    // A touch counts even when the mouse is over a GUI window; the wheel counts only over the
    // view.
    if (touchMoved || params.mouseOverView) {
        zoom_and_turn(s, window, *host, scroll, fpsMode, orbitMode);
    }

    // Mouse look: the left button pressed over the view, held since.
    if (params.mouseOverView && host->wasMouseButtonPressed(0)) {
        impl->mouseLookActive = true;
    }
    if (!host->isMouseButtonDown(0)) {
        impl->mouseLookActive = false;
    }
    // Previous minus current, taken before the old position is overwritten: moving from x = 100 to
    // 110 gives -10 and, without inversion, lowers the yaw by 0.01.
    const Vec2 d = impl->previousCursor - c;
    impl->previousCursor = c;
    // 0.001 radians per pixel.
    if (impl->mouseLookActive && (fpsMode || orbitMode)) {
        // References to the current mode's angle pair, so one piece of code turns either view.
        r32& a1 = fpsMode ? s.yaw : s.theta;
        r32& a2 = fpsMode ? s.pitch : s.phi;
        const r32 sigma = window.mouse_inverted ? -1.0f : 1.0f;
        a1 += d.x * sigma * 0.001f;
        a2 = clampf(a2 + d.y * sigma * 0.001f, -kPitchLimit, kPitchLimit);
        a1 = std::fmod(a1, kTwoPi);
    }

    // Taken after all turning is done, so panning, key movement and the pose agree on this frame's
    // direction.
    const YawPitchBasis basis = orbitMode ? yaw_pitch_basis(s.theta, s.phi) : yaw_pitch_basis(s.yaw, s.pitch);
    if (orbitMode) {
        pan_orbit(*impl, *host, params, d);
    }
    write_rotation(pose, basis);
    // Keys move the camera only while the left button holds the mouse look; otherwise these
    // letters have no effect here.
    if (fpsMode && impl->mouseLookActive) {
        move_with_keys(s, *host, basis, params);
    }

    // Read after the key movement, so the step shows in this frame.
    Vec3 t = s.position;
    if (orbitMode) {
        // Steps back from the focus against the view direction, which keeps the focus in the
        // centre: with forward (0, 0, -1), r = 5 and the focus at the origin, the eye is at (0, 0,
        // 5).
        t = Vec3{s.focus_point.x, 0.0f, s.focus_point.y} - basis.forward * s.r;
    }
    pose.m[12] = t.x;
    pose.m[13] = t.y;
    pose.m[14] = t.z;

    // Built last, because a reset or zoom above may have changed the field of view.
    projection = makeProjection(getFov(), aspect);
}

// First person gets the item only under show_for_both; a behaviour other than the two named hides
// it in both modes.
static bool shows(CameraGridBehaviour behaviour, i32 mode) {
    return behaviour == CameraGridBehaviour::show_for_both ||
           (behaviour == CameraGridBehaviour::only_for_orbit && mode == static_cast<i32>(CameraMode::Orbit));
}

void CameraFps::drawBackground(const CameraDrawParameters& dp, const Mat4& vp) {
    // Under a picture that covers the whole view the backdrop would never show.
    if (!shows(host->projectSettings().background_behaviour, impl->mode) || host->entityTreeCoversView(dp)) {
        return;
    }
    // The view may be drawn for another camera, whose position then counts instead of this one's.
    const Camera* drawn = dp.camera != nullptr ? dp.camera : this;
    const Mat4& p = drawn->getPose();
    // Moving the backdrop along with the camera cancels the camera's position, so it turns with
    // the view but never comes nearer.
    host->drawCubemapBackground(mat4_mul(vp, Mat4::translation({p.m[12], p.m[13], p.m[14]})));
}

void CameraFps::drawOverlay(const CameraDrawParameters&, const Mat4& vp) {
    if (shows(host->projectSettings().grid_behaviour, impl->mode)) {
        drawGrid(vp);
    }
    if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        drawFocusIndicator(vp);
    }
}

void CameraFps::drawGrid(const Mat4& vp) {
    // The source is added in full and the picture behind is kept by 1 - alpha, so a fragment with
    // alpha 0 only brightens what is there. The grid needs this state for both meshes.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    Shader& shader = impl->gridShader;
    shader.setMat4("mvp", vp);
    shader.setFloat("y_offset", host->projectSettings().grid_y);
    shader.setVec3("camera_pos", impl->state.position);
    shader.setVec4("line_color", {0.02f, 0.02f, 0.02f, 0.0f});
    impl->fineGridMesh->draw(shader);
    shader.setVec4("line_color", {0.07f, 0.07f, 0.07f, 0.0f});
    impl->coarseGridMesh->draw(shader);
    // Blending is left off, whatever it was before the call.
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

void CameraFps::drawFocusIndicator(const Mat4& vp) {
    const r32 gridY = host->projectSettings().grid_y;
    // The mark sits at the grid's height, although the orbit itself circles a point at height 0.
    const Vec3 q{impl->state.focus_point.x, gridY, impl->state.focus_point.y};
    const Vec3 c{pose.m[12], pose.m[13], pose.m[14]};
    // The lift grows with the distance from the eye, as depth values get closer together further
    // away: 0.015 at 10 units.
    const r32 e = 0.0015f * length(c - q);
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    Shader& shader = impl->focusIndicatorShader;
    shader.setMat4("mvp", vp);
    shader.setVec4("line_color", {1.0f, 1.0f, 1.0f, 0.5f});
    // Lifted towards the viewer against depth fighting with the grid.
    shader.setVec3("focus_pos", {q.x, gridY > c.y ? gridY - e : gridY + e, q.z});
    impl->focusIndicatorMesh->draw(shader);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

} // namespace Kavo
