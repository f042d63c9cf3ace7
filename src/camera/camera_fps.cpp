#include "camera/camera_fps.h"

#include <algorithm>
#include <cmath>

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
constexpr r32 kPitchLimit = 1.5607964f;
constexpr r64 kTapSeconds = 0.5;
constexpr r32 kTapPixels = 30.0f;
constexpr r64 kTrackLifetime = 0.3;
// GLFW key codes.
constexpr i32 kKeyA = 65, kKeyD = 68, kKeyE = 69, kKeyQ = 81, kKeyS = 83, kKeyW = 87;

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

r32 clampf(r32 v, r32 lo, r32 hi) {
    return std::min(std::max(v, lo), hi);
}
r32 len2(Vec2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}
} // namespace

struct CameraFps::Impl {
    CameraState state;
    i32 mode = static_cast<i32>(CameraMode::Fps);
    Vec2 previousCursor;
    std::shared_ptr<MeshHandleBase> fineGridMesh;
    std::shared_ptr<MeshHandleBase> coarseGridMesh;
    Shader gridShader;
    std::shared_ptr<MeshHandleBase> focusIndicatorMesh;
    Shader focusIndicatorShader;
    bool mouseLookActive = false;
    bool panActive = false;
    std::vector<TouchArea> touchAreas{TouchArea{}};
    SceneKey lastSceneId{};
    std::unordered_map<SceneKey, CameraState, SceneIdHash> perSceneStates;
};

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

Mat4 CameraFps::makeProjection(r32 fovDegrees, r32 aspect) {
    const r32 f = 1.0f / std::tan(fovDegrees * 0.5f * 3.1415927f / 180.0f);
    Mat4 p;
    for (r32& v : p.m) {
        v = 0.0f;
    }
    p.m[0] = f;
    p.m[5] = aspect * f;
    p.m[11] = -1.0f;
    p.m[14] = 0.001f;
    return p;
}

i32 CameraFps::getMode() const {
    return impl->mode;
}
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

Vec3 CameraFps::getPosition() const {
    if (impl->mode == static_cast<i32>(CameraMode::Fps)) {
        return impl->state.position;
    }
    if (impl->mode == static_cast<i32>(CameraMode::Orbit)) {
        return {impl->state.focus_point.x, 0.0f, impl->state.focus_point.y};
    }
    return {0.0f, 0.0f, 0.0f};
}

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
void CameraFps::setState(const CameraState& state) {
    impl->state = state;
}
const std::vector<TouchArea>& CameraFps::getTouchAreas() const {
    return impl->touchAreas;
}

static void apply_saved(CameraState& state, const SavedCameraState& saved) {
    state.position = saved.position;
    state.yaw = saved.yaw;
    state.pitch = saved.pitch;
    state.fov = saved.fov;
    state.camera_speed = saved.camera_speed;
}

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
    if (counts.x <= 0 || counts.y <= 0) {
        return rects;
    }
    const r32 cw = static_cast<r32>(size.x) / static_cast<r32>(counts.x);
    const r32 ch = static_cast<r32>(size.y) / static_cast<r32>(counts.y);
    for (i32 i = 0; i < counts.x; ++i) {
        for (i32 j = 0; j < counts.y; ++j) {
            rects.push_back({static_cast<i32>(static_cast<r32>(i) * cw),
                             static_cast<i32>(static_cast<r32>(j) * ch), static_cast<i32>(cw),
                             static_cast<i32>(ch)});
        }
    }
    return rects;
}

void CameraFps::update(const CameraUpdateParameters& params) {
    CameraProjectSettings& project = host->projectSettings();
    CameraWindowSettings& window = host->windowSettings();
    CameraState& s = impl->state;
    const bool fpsMode = impl->mode == static_cast<i32>(CameraMode::Fps);
    const bool orbitMode = impl->mode == static_cast<i32>(CameraMode::Orbit);

    // 1. Scene change.
    const SceneKey sceneId = host->getActiveSceneId();
    if (sceneId != impl->lastSceneId) {
        if (!scene_id_is_nil(impl->lastSceneId) && project.per_scene_camera_states) {
            impl->perSceneStates[impl->lastSceneId] = s;
        }
        if (const SavedCameraState* saved = saved_for_scene(project, sceneId)) {
            apply_saved(s, *saved);
        } else if (project.per_scene_camera_states) {
            auto it = impl->perSceneStates.find(sceneId);
            if (it != impl->perSceneStates.end()) {
                s = it->second;
            }
        }
        impl->lastSceneId = sceneId;
    }

    // 2. Cursor.
    const Vec2i ci = host->getCursorPosition();
    const Vec2 c{static_cast<r32>(ci.x), static_cast<r32>(ci.y)};

    // 3. Reset to the project default.
    if (host->isSceneEventRaised(0)) {
        if (const SavedCameraState* saved = saved_for_scene(project, sceneId)) {
            apply_saved(s, *saved);
        } else {
            s = project.default_camera_state.state;
            if (project.default_camera_state.startupCamera == StartupCameraType::fps) {
                impl->mode = static_cast<i32>(CameraMode::Fps);
            } else if (project.default_camera_state.startupCamera == StartupCameraType::orbit) {
                impl->mode = static_cast<i32>(CameraMode::Orbit);
            }
        }
        impl->previousCursor = c;
        pose = Mat4::identity();
    }

    const r32 aspect = static_cast<r32>(params.width) / static_cast<r32>(params.height);
    // 4. Freeze for this frame.
    if (host->isSceneEventRaised(1)) {
        impl->previousCursor = c;
        projection = makeProjection(getFov(), aspect);
        return;
    }

    // 5. Scroll.
    CameraScrollDelta scroll = host->getScrollDelta();

    // 6. Touch areas.
    std::vector<Vec4i> rects;
    std::vector<std::vector<CameraTouchPoint>> pointsPerArea;
    const std::vector<CameraTouchPoint> points = host->getTouchPoints();
    if (window.rendering_mode == RenderingMode::separate_projections &&
        window.per_monitor_projection_layout == PerMonitorProjectionLayout::individual) {
        rects = host->getMonitorRects();
        if (window.per_monitor_projections_override_monitors) {
            rects = grid_rects(window.per_monitor_projections_monitors, rects);
        }
        for (const Vec4i& r : rects) {
            std::vector<CameraTouchPoint> inside;
            for (const CameraTouchPoint& p : points) {
                if (static_cast<r32>(r.x) <= p.x && p.x <= static_cast<r32>(r.x + r.z) &&
                    static_cast<r32>(r.y) <= p.y && p.y <= static_cast<r32>(r.y + r.w)) {
                    inside.push_back(p);
                }
            }
            pointsPerArea.push_back(std::move(inside));
        }
    } else {
        pointsPerArea.push_back(points);
    }
    impl->touchAreas.resize(pointsPerArea.size());
    KAVO_ASSERT(!impl->touchAreas.empty());
    KAVO_ASSERT(impl->touchAreas.size() == pointsPerArea.size());
    const r64 now = time_now_seconds();
    bool touchMoved = false;
    for (size_t a = 0; a < impl->touchAreas.size(); ++a) {
        TouchArea& area = impl->touchAreas[a];
        const std::vector<CameraTouchPoint>& areaPoints = pointsPerArea[a];
        const std::vector<TouchTrack> previous = area.tracks;
        for (const CameraTouchPoint& p : areaPoints) {
            bool found = false;
            for (TouchTrack& t : area.tracks) {
                if (t.id == p.id) {
                    t.position = {p.x, p.y};
                    found = true;
                }
            }
            if (!found) {
                area.tracks.push_back({p.id, {p.x, p.y}, now, {p.x, p.y}});
            }
        }
        bool tap = false;
        std::vector<TouchTrack> kept;
        for (const TouchTrack& t : area.tracks) {
            bool ended = false;
            for (const CameraTouchPoint& p : areaPoints) {
                if (p.id == t.id && p.phase == 2) {
                    ended = true;
                    if (now - t.createdAt < kTapSeconds &&
                        len2(Vec2{p.x, p.y} - t.startPosition) < kTapPixels) {
                        tap = true;
                    }
                }
            }
            if (!ended && !(now - t.createdAt > kTrackLifetime)) {
                kept.push_back(t);
            }
        }
        area.tracks = std::move(kept);
        if (area.tracks.empty() && tap) {
            host->injectMouseClick(0);
        }
        r32 m = 1.0f;
        if (impl->touchAreas.size() != 1) {
            m = area.fov / 180.0f;
        } else if (fpsMode) {
            m = s.fov / 180.0f;
        }
        const r32 k = m * 0.03f;
        bool gesture = false;
        Vec2 g{0.0f, 0.0f};
        r32 pinch = 0.0f;
        const std::vector<TouchTrack>& cur = area.tracks;
        if (previous.size() == 1 && cur.size() == 1 && previous[0].id == cur[0].id) {
            gesture = true;
            g = (previous[0].position - cur[0].position) * k;
        } else if (previous.size() == 2 && cur.size() == 2 && previous[0].id == cur[0].id &&
                   previous[1].id == cur[1].id) {
            gesture = true;
            const Vec2 pm = (previous[0].position + previous[1].position) * 0.5f;
            const Vec2 cm = (cur[0].position + cur[1].position) * 0.5f;
            g = (pm - cm) * k;
            pinch = (len2(cur[0].position - cur[1].position) -
                     len2(previous[0].position - previous[1].position)) *
                    0.03f;
        }
        bool apply = false;
        if (gesture && len2(g) > m * 0.1f) {
            area.velocity = g;
            apply = true;
        } else {
            if (len2(area.velocity) > m * 0.1f) {
                const r32 decay = 1.0f - 4.0f * KAVO_CAST(r32, params.dt);
                area.velocity = area.velocity * decay;
                if (!gesture) {
                    g = area.velocity;
                    pinch = 0.0f;
                }
                apply = true;
            } else if (gesture) {
                apply = true;
            }
        }
        if (apply) {
            area.fov = clampf(area.fov - pinch * 1.5f, 5.0f, 150.0f);
            scroll.x = g.x;
            scroll.y = g.y;
            scroll.zoom = pinch;
            touchMoved = true;
        }
    }

    // 7. Zoom and turn.
    if (touchMoved || params.mouseOverView) {
        if (orbitMode) {
            const r32 z = host->getScrollDelta().zoom; // a touch pinch does not zoom the orbit
            s.r = clampf(s.r - s.r * 0.03f * z, 0.3f, 1000.0f);
            s.theta -= scroll.x * 0.1f;
            s.phi = clampf(s.phi - scroll.y * 0.1f, -kPitchLimit, kPitchLimit);
            s.theta = std::fmod(s.theta, kTwoPi);
        } else if (fpsMode) {
            const bool separate = window.rendering_mode == RenderingMode::separate_projections;
            if (separate && window.per_monitor_projection_layout == PerMonitorProjectionLayout::horizontal) {
                window.separate_projection_horizontal_fov_deg =
                    clampf(window.separate_projection_horizontal_fov_deg - scroll.zoom * 1.5f, 5.0f, 360.0f);
            } else if (separate &&
                       window.per_monitor_projection_layout == PerMonitorProjectionLayout::vertical) {
                window.separate_projection_vertical_fov_deg =
                    clampf(window.separate_projection_vertical_fov_deg - scroll.zoom * 1.5f, 5.0f, 360.0f);
            } else {
                const r32 upper = (separate && window.per_monitor_projection_layout !=
                                                   PerMonitorProjectionLayout::identical)
                                      ? 360.0f
                                      : 150.0f;
                s.fov = clampf(s.fov - scroll.zoom * 1.5f, 5.0f, upper);
            }
            const r32 e = std::exp(s.fov / 250.0f);
            s.yaw = std::fmod(s.yaw - scroll.x * 0.07f / e, kTwoPi);
            s.pitch = clampf(s.pitch - scroll.y * 0.07f / e, -kPitchLimit, kPitchLimit);
        }
    }

    // 8. Mouse look flag.
    if (params.mouseOverView && host->wasMouseButtonPressed(0)) {
        impl->mouseLookActive = true;
    }
    if (!host->isMouseButtonDown(0)) {
        impl->mouseLookActive = false;
    }

    // 9. Cursor movement.
    const Vec2 d = impl->previousCursor - c;
    impl->previousCursor = c;

    // 10. Mouse look: 0.001 radians per pixel.
    if (impl->mouseLookActive && (fpsMode || orbitMode)) {
        r32& a1 = fpsMode ? s.yaw : s.theta;
        r32& a2 = fpsMode ? s.pitch : s.phi;
        const r32 sigma = window.mouse_inverted ? -1.0f : 1.0f;
        a1 += d.x * sigma * 0.001f;
        a2 = clampf(a2 + d.y * sigma * 0.001f, -kPitchLimit, kPitchLimit);
        a1 = std::fmod(a1, kTwoPi);
    }

    // 11. Orientation, and the orbit pan.
    const YawPitchBasis basis = orbitMode ? yaw_pitch_basis(s.theta, s.phi) : yaw_pitch_basis(s.yaw, s.pitch);
    if (orbitMode) {
        if (params.mouseOverView && (host->wasMouseButtonPressed(2) || host->wasMouseButtonPressed(1))) {
            impl->panActive = true;
        }
        if (!host->isMouseButtonDown(2) && !host->isMouseButtonDown(1)) {
            impl->panActive = false;
        }
        if (impl->panActive) {
            const Quat q = quat_from_axis_angle(s.theta, {0, 1, 0});
            const Vec3 F = quat_rotate(q, {0, 0, -1});
            const Vec3 R = quat_rotate(q, {1, 0, 0});
            s.focus_point.x += -R.x * d.x * 0.001f + F.x * d.y * 0.001f;
            s.focus_point.y += -R.z * d.x * 0.001f + F.z * d.y * 0.001f;
        }
    }

    // 12. Pose rotation.
    write_rotation(pose, basis);

    // 13. Keys.
    if (fpsMode && impl->mouseLookActive) {
        const struct {
            i32 key;
            Vec3 direction;
        } keys[] = {{kKeyA, -basis.right},   {kKeyD, basis.right}, {kKeyW, basis.forward},
                    {kKeyS, -basis.forward}, {kKeyE, basis.up},    {kKeyQ, -basis.up}};
        for (const auto& k : keys) {
            if (!host->isKeyHeld(k.key)) {
                continue;
            }
            r32 v = s.camera_speed;
            const bool shift = host->isShiftDown();
            const bool alt = host->isAltDown();
            const bool ctrl = host->isCtrlDown();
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

    // 14. Pose translation.
    Vec3 t = s.position;
    if (orbitMode) {
        t = Vec3{s.focus_point.x, 0.0f, s.focus_point.y} - basis.forward * s.r;
    }
    pose.m[12] = t.x;
    pose.m[13] = t.y;
    pose.m[14] = t.z;

    // 15. Projection.
    projection = makeProjection(getFov(), aspect);
}

static bool shows(CameraGridBehaviour behaviour, i32 mode) {
    return behaviour == CameraGridBehaviour::show_for_both ||
           (behaviour == CameraGridBehaviour::only_for_orbit && mode == static_cast<i32>(CameraMode::Orbit));
}

void CameraFps::drawBackground(const CameraDrawParameters& dp, const Mat4& vp) {
    // Under a picture that covers the whole view the backdrop would never show.
    if (!shows(host->projectSettings().background_behaviour, impl->mode) || host->entityTreeCoversView(dp)) {
        return;
    }
    const Camera* drawn = dp.camera != nullptr ? dp.camera : this;
    const Mat4& p = drawn->getPose();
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
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    Shader& shader = impl->gridShader;
    shader.setMat4("mvp", vp);
    shader.setFloat("y_offset", host->projectSettings().grid_y);
    shader.setVec3("camera_pos", impl->state.position);
    shader.setVec4("line_color", {0.02f, 0.02f, 0.02f, 0.0f});
    impl->fineGridMesh->draw(shader);
    shader.setVec4("line_color", {0.07f, 0.07f, 0.07f, 0.0f});
    impl->coarseGridMesh->draw(shader);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

void CameraFps::drawFocusIndicator(const Mat4& vp) {
    const r32 gridY = host->projectSettings().grid_y;
    const Vec3 q{impl->state.focus_point.x, gridY, impl->state.focus_point.y};
    const Vec3 c{pose.m[12], pose.m[13], pose.m[14]};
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
