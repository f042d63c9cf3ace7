/*
 * Shows the scene on a dome lit by several projectors that sit side by side in one wide output.
 * render draws the scene into a cube map, then a full-size quad looks up a direction per output
 * pixel in the calibration texture and samples the cube there, dimmed by blend zones and cutoffs.
 * Some settings are compiled into the program as defines and others are uniforms: drawGui marks
 * the first kind with needsRebuild_, update acts on it, and setUniforms sends the second kind on
 * every render. The dome_out functions compute the same pass on the CPU.
 */
#include "renderer/dome_renderer.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "graphics/environment/cubemap_renderer.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "utils/checked_cast.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Below this a direction counts as having no heading and a blend zone as having no width.
constexpr r32 kDomeEpsilon = 0.0000001f;
constexpr r32 kDomePi = 3.14159265358979f;
// Sizes the canvas arithmetic and textures can take whatever kavo.conf holds.
constexpr i32 kDomeMinCubemapResolution = 16;
constexpr i32 kDomeMaxCubemapResolution = 8192;
// Together with the index limit of 100 this keeps a monitor's left edge at 1638400 or less, well
// inside an i32.
constexpr i32 kDomeMaxMonitorEdge = 16384;
constexpr i32 kDomeMaxMonitorIndex = 100;

// Monitors stand side by side from column 0 and each range is half open: at 1920 wide, monitor 1
// owns columns 1920 to 3839. Index -1 covers only negative columns, so it matches no output pixel.
// The product is taken in i64 because the index comes here unclamped from the settings.
bool dome_inside_projection(i32 monitor, Vec2i c, Vec2i res) {
    const i64 left = static_cast<i64>(res.x) * monitor;
    return c.x >= left && c.x < left + res.x && c.y >= 0 && c.y < res.y;
}

// With dx equal to dw the left edge moves in and the right edge stays where it is.
Vec4i dome_shift_vec4i(Vec4i r, i32 dx, i32 dw, i32 dh) {
    return Vec4i{r.x + dx, r.y, r.z - dw, r.w - dh};
}

} // namespace

// Spreads a quarter sphere evenly over the pixels: elevation falls from near 90 degrees in the
// first row to near 0 in the last, azimuth runs from near +90 at the left to near -90 at the
// right. Samples sit at pixel centres, so a 2 x 2 result has elevations 67.5 and 22.5 and azimuths
// 45 and -45. Sizes below 1 count as 1, so the result is never empty.
std::vector<Vec4> dome_synthetic_calibration_texels(i32 monitors, Vec2i monitorRes) {
    const i32 w = std::max(1, monitors) * std::max(1, monitorRes.x);
    const i32 h = std::max(1, monitorRes.y);
    std::vector<Vec4> texels(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (i32 y = 0; y < h; ++y) {
        const r32 elevation = (1.0f - (static_cast<r32>(y) + 0.5f) / static_cast<r32>(h)) * kDomePi * 0.5f;
        for (i32 x = 0; x < w; ++x) {
            const r32 azimuth =
                (1.0f - 2.0f * (static_cast<r32>(x) + 0.5f) / static_cast<r32>(w)) * kDomePi * 0.5f;
            // A unit vector with -Z ahead and +Y up; positive azimuth points left, the same sense
            // in which dome_out_pixel recovers theta.
            texels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                Vec4{-std::sin(azimuth) * std::cos(elevation), std::sin(elevation),
                     -std::cos(azimuth) * std::cos(elevation), 0.0f};
        }
    }
    return texels;
}

FixedDomeCalibration::FixedDomeCalibration() {
    const Vec2i res{1920, 1080};
    setTexels(res, dome_synthetic_calibration_texels(1, res));
}

bool FixedDomeCalibration::setTexels(Vec2i size, const std::vector<Vec4>& texels) {
    // Four floats per texel must fit one upload's i32 count.
    constexpr size_t kMaxTexels = size_t{1} << 28;
    // The signs are tested before the casts, so a negative size cannot turn into a huge one. A
    // match also means at least one texel, which the access to texels[0] below relies on. At the
    // limit the upload counts 2^30 floats, which still fits an i32.
    if (size.x <= 0 || size.y <= 0 || texels.size() > kMaxTexels ||
        static_cast<size_t>(size.x) * static_cast<size_t>(size.y) != texels.size()) {
        KAVO_LOG_ERROR("Dome calibration of %d x %d does not match its %zu directions", size.x, size.y,
                       texels.size());
        return false;
    }
    // Nearest filtering hands the program each stored direction as it is, never a mix of two
    // neighbours.
    Texture t = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA32, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    if (!t.isValid()) {
        return false;
    }
    t.uploadFloats(Slice<const r32>{&texels[0].x, static_cast<i32>(texels.size() * 4)});
    // Replaced only after the upload, so every failure above leaves the previous calibration in
    // use.
    texture_ = t;
    return true;
}

// --- CPU form of the output pass ---

Vec3 dome_adjust_direction(Vec3 d, Vec3 a) {
    // The angles are in radians, applied as roll about X, then pitch about Y, then yaw about Z,
    // through a unit quaternion (q, qw). The length of d is kept, so a zero direction stays zero.
    const r32 cy = std::cos(a.z * 0.5f), sy = std::sin(a.z * 0.5f);
    const r32 cp = std::cos(a.y * 0.5f), sp = std::sin(a.y * 0.5f);
    const r32 cr = std::cos(a.x * 0.5f), sr = std::sin(a.x * 0.5f);
    const r32 qw = cy * cp * cr + sy * sp * sr;
    const Vec3 q{cy * cp * sr - sy * sp * cr, sy * cp * sr + cy * sp * cr, sy * cp * cr - cy * sp * sr};
    return d + 2.0f * cross(q, cross(q, d) + qw * d);
}

// An S-curve over 0 to 1 whose values at t and 1 - t add up to 1: 0.25 gives 0.125 and 0.75 gives
// 0.875. Two projectors fading in opposite directions across a zone therefore add up to constant
// light.
r32 dome_blend_function(r32 t) {
    if (t <= 0.5f) {
        return 0.5f * std::pow(2.0f * t, 2.0f);
    }
    return 1.0f - 0.5f * std::pow(2.0f * (1.0f - t), 2.0f);
}

DomeOutPixel dome_out_pixel(const Config::DomeOutputSettings& s, const std::vector<Vec4>& calibration,
                            Vec2i calibrationSize, Vec2i frag) {
    DomeOutPixel out;
    // Fragment rows count from the bottom and calibration rows from the top: at height 1080,
    // frag.y 0 reads row 1079.
    const Vec2i c{frag.x, calibrationSize.y - frag.y - 1};
    // Must come before the lookup below, which indexes the vector without a check of its own. The
    // vector has to hold calibrationSize.x * calibrationSize.y entries.
    if (c.x < 0 || c.x >= calibrationSize.x || c.y < 0 || c.y >= calibrationSize.y) {
        out.outside = true;
        return out;
    }
    const Vec2i res = dome_monitor_res(s);
    // Pixels of the GUI monitor are left out of the dome picture; their direction and weight are
    // still worked out below.
    out.discarded = dome_inside_projection(s.gui_monitor_index, c, res);
    const Vec4 t = calibration[static_cast<size_t>(c.y) * static_cast<size_t>(calibrationSize.x) +
                               static_cast<size_t>(c.x)];
    const Vec3 d = dome_adjust_direction(Vec3{t.x, t.y, t.z}, s.calibration_angle_adjustment);
    out.direction = d;

    r32 b = 1.0f;
    // The heading in radians, 0 straight ahead and growing to the left, so a zone's left border is
    // the larger of its two angles.
    const r32 theta = length(d) > kDomeEpsilon ? std::atan2(-d.x, -d.z) : 0.0f;
    for (const Config::DomeBlendZone& zone : s.blend_zones) {
        // A negative width acts like its positive counterpart, which keeps borderLeft at or above
        // borderRight.
        const r32 w = std::fabs(zone.width);
        const r32 borderLeft = zone.angle + w / 2.0f;
        const r32 borderRight = zone.angle - w / 2.0f;
        const bool inL = dome_inside_projection(zone.left_monitor, c, res);
        const bool inR = dome_inside_projection(zone.right_monitor, c, res);
        if (!inL && !inR) {
            continue;
        }
        // Inside the overlap, the left monitor fades out towards the right border and the right
        // monitor towards the left one. For angle 0, width 0.2 and theta 0.05, the left monitor
        // gets 0.15 / 0.2 = 0.75 and weight 0.875, the right one 0.25 and weight 0.125. The first
        // zone that settles the pixel ends the search, so the order of the zones matters where
        // they overlap.
        if (borderRight < theta && theta < borderLeft) {
            const r32 dist = inL ? std::fabs(borderRight - theta) : std::fabs(borderLeft - theta);
            b = dome_blend_function(w > kDomeEpsilon ? dist / w : 0.0f);
            break;
        }
        // Beyond the overlap the neighbour lights this part alone, so this monitor goes black. A
        // pixel on its own monitor's side matches neither case and goes on to the next zone.
        if ((theta > borderLeft && inR) || (theta < borderRight && inL)) {
            b = 0.0f;
            break;
        }
    }
    if (s.use_top_bottom_cutoff) {
        // The limits are compared with d.y, the height of the unit direction, and the tilt slopes
        // them with d.x.
        const r32 top = s.cutoff_top + d.x * s.cutoff_top_bottom_tilt.x;
        const r32 bottom = s.cutoff_bottom + d.x * s.cutoff_top_bottom_tilt.y;
        if (s.use_top_bottom_edge_smoothing) {
            const r32 dist = d.y > top ? d.y - top : (d.y < bottom ? bottom - d.y : 0.0f);
            // The weight runs out over 0.0012 of height: 0.0006 past the limit takes off 0.5. It
            // may fall below 0 here, which dome_out_color clamps. Without smoothing the pixel is
            // dropped outright.
            b -= dist / 0.0012f;
        } else if (d.y > top || d.y < bottom) {
            out.discarded = true;
        }
    }
    if (s.use_left_right_cutoff) {
        // Runs from -1 in the top row to nearly 1 in the bottom one, so a tilt is the shift in
        // pixels at the upper and lower edges, in opposite directions.
        const r32 h = (static_cast<r32>(c.y) / static_cast<r32>(res.y) - 0.5f) * 2.0f;
        const i64 w = res.x;
        const r32 left = static_cast<r32>(w * s.left_right_monitor_indices.x + s.left_right_cutoffs.x) +
                         h * s.left_right_cutoffs_tilt.x;
        // The right limit counts back from the right edge of its monitor: at 1920 wide, index 2
        // and a cutoff of 20 give 3840 + 1920 - 20 = 5740. Column 5742 is then 2 pixels past it
        // and loses 2/3 of the weight, and from 3 pixels on a full weight is used up.
        const r32 right = static_cast<r32>(w * s.left_right_monitor_indices.y + w - s.left_right_cutoffs.y) +
                          h * s.left_right_cutoffs_tilt.y;
        const r32 x = static_cast<r32>(c.x);
        const r32 dist = x < left ? left - x : (x > right ? x - right : 0.0f);
        b -= dist / 3.0f;
    }
    out.weight = b;
    return out;
}

Vec3 dome_out_color(const Config::DomeOutputSettings& s, const DomeOutPixel& p, Vec3 sample) {
    if (p.outside || p.discarded) {
        return Vec3{0, 0, 0};
    }
    // Cutoffs can push the weight below 0, and a negative base with a fractional exponent would
    // give NaN.
    const r32 b = std::max(p.weight, 0.0f);
    // The inverse gamma is applied to the weight alone, so that after the projector's own gamma
    // the light is scaled by b itself. With gamma 2, a weight of 0.25 becomes a factor of 0.5.
    // Each gamma must be nonzero, as it divides.
    return Vec3{std::pow(b, 1.0f / s.projector_gamma.x) * sample.x,
                std::pow(b, 1.0f / s.projector_gamma.y) * sample.y,
                std::pow(b, 1.0f / s.projector_gamma.z) * sample.z};
}

// Whatever is listed here is fixed when the program is built, so a setting used here needs
// needsRebuild_ set wherever it changes. Zone angles, widths and monitors are uniforms and take
// effect without a rebuild; only the number of zones is compiled in.
std::vector<std::string> dome_out_defines(const Config::DomeOutputSettings& s) {
    const Vec2i res = dome_monitor_res(s);
    std::vector<std::string> d = {
        "#define MONITOR_W " + std::to_string(res.x),
        "#define MONITOR_H " + std::to_string(res.y),
        "#define GUI_MONITOR_IDX " + std::to_string(s.gui_monitor_index),
        "#define NR_BLEND_ZONES " + std::to_string(s.blend_zones.size()),
    };
    if (s.use_top_bottom_cutoff) {
        d.emplace_back("#define USE_TOP_BOTTOM_CUTOFF");
        // Smoothing matters only with the cutoff itself on, the same nesting as in dome_out_pixel.
        if (s.use_top_bottom_edge_smoothing) {
            d.emplace_back("#define USE_TOP_BOTTOM_EDGE_SMOOTHING");
        }
    }
    if (s.use_left_right_cutoff) {
        d.emplace_back("#define USE_LEFT_RIGHT_CUTOFF");
    }
    return d;
}

i32 dome_cubemap_resolution(const Config::DomeOutputSettings& s) {
    return std::clamp(s.cubemap_resolution, kDomeMinCubemapResolution, kDomeMaxCubemapResolution);
}

Vec2i dome_monitor_res(const Config::DomeOutputSettings& s) {
    // The lower limit of 1 also keeps the division by res.y in dome_out_pixel defined.
    return Vec2i{std::clamp(s.monitor_res.x, 1, kDomeMaxMonitorEdge),
                 std::clamp(s.monitor_res.y, 1, kDomeMaxMonitorEdge)};
}

// --- Renderer ---

std::unique_ptr<DomeRenderer> DomeRenderer::create(CameraHost* host, Config::KavoSettingsWindow* window,
                                                   TextureFormat outputFormat,
                                                   std::unique_ptr<DomeCalibrationSource> calibration,
                                                   SharedCubemapRenderer* cubes) {
    std::unique_ptr<DomeRenderer> r(
        new DomeRenderer(host, window, outputFormat, std::move(calibration), cubes));
    // A failed build is logged but the renderer is still returned; isValid tells the caller, and
    // render does nothing while the program or cube is missing. host and window must not be null,
    // as both are used during creation.
    r->rebuild();
    // The enabled flag works as a one-time request: it is turned into the rendering mode and
    // cleared, so a later choice of another mode is not overridden by it.
    if (window->dome.enabled) {
        window->dome.enabled = false;
        window->rendering_mode = Config::RenderingMode::dome;
    }
    return r;
}

DomeRenderer::DomeRenderer(CameraHost* host, Config::KavoSettingsWindow* window, TextureFormat outputFormat,
                           std::unique_ptr<DomeCalibrationSource> calibration, SharedCubemapRenderer* cubes)
    : host_(host), window_(window), outputFormat_(outputFormat), cubes_(cubes),
      calibration_(std::move(calibration)) {
    if (cubes_ == nullptr) {
        ownCubes_ = std::make_unique<SharedCubemapRenderer>();
        cubes_ = ownCubes_.get();
    }
    // A calibration source is guaranteed from here on, so update, render and drawGui call it
    // without a null check.
    if (calibration_ == nullptr) {
        calibration_ = std::make_unique<FixedDomeCalibration>();
    }
    quadMesh_ = host_->getMeshFactory().instanceVertTex("full_render_quad");
}

DomeRenderer::~DomeRenderer() {
    shader_ = Shader();
    quadMesh_.reset();
    calibration_.reset();
    ownCubes_.reset(); // a shared cube stays with its owner
}

CubemapRenderer* DomeRenderer::acquireCube() {
    // The sizes and formats are passed on each call, because another user of a shared cube may
    // have had it made differently in the meantime. The pointer belongs to cubes_ and should not
    // be kept from one frame to the next.
    return cubes_->acquire(dome_cubemap_resolution(window_->dome), outputFormat_, TextureFormat::DepthStencil32F8);
}

Texture DomeRenderer::getCubeTexture() const {
    return cubes_->get() != nullptr ? cubes_->get()->getTexture() : Texture();
}

bool DomeRenderer::isValid() const {
    // Looks at the cube that exists now without acquiring one. The quad is not part of this test;
    // render checks it separately.
    return shader_.isValid() && cubes_->get() != nullptr && cubes_->get()->isValid();
}

void DomeRenderer::rebuild() {
    const Config::DomeOutputSettings& s = window_->dome;
    shader_ = host_->getShaderFactory().instanceVertFrag("dome_out", {}, dome_out_defines(s));
    // Acquired here already, so that a cube that cannot be made is reported at build time and
    // isValid has one to look at.
    const CubemapRenderer* cube = acquireCube();
    if (!shader_.isValid() || cube == nullptr) {
        KAVO_LOG_ERROR("Dome renderer could not build its program or its %d px cube map",
                       dome_cubemap_resolution(s));
    }
}

void DomeRenderer::update() {
    if (needsRebuild_) {
        // Cleared before the attempt, so a failing build is tried and logged once per change, not
        // on every update.
        needsRebuild_ = false;
        rebuild();
    }
    calibration_->update(window_->dome);
}

void DomeRenderer::setUniforms() {
    const Config::DomeOutputSettings& s = window_->dome;
    shader_.setVec3("projector_gamma", s.projector_gamma);
    shader_.setInt("show_single_color", showSingleColor_ ? 1 : 0);
    shader_.setVec3("single_color", singleColor_);
    // Sent under the same conditions as the defines, since these uniforms are only of use to a
    // program built with the cutoff.
    if (s.use_top_bottom_cutoff) {
        shader_.setFloat("cutoff_top", s.cutoff_top);
        shader_.setFloat("cutoff_bottom", s.cutoff_bottom);
        shader_.setVec2("cutoff_top_bottom_tilt", s.cutoff_top_bottom_tilt);
    }
    if (s.use_left_right_cutoff) {
        shader_.setIVec2("left_right_monitor_indices", s.left_right_monitor_indices);
        shader_.setIVec2("left_right_cutoffs", s.left_right_cutoffs);
        shader_.setVec2("left_right_cutoffs_tilt", s.left_right_cutoffs_tilt);
    }
    shader_.setVec3("calibration_angle_adjustment", s.calibration_angle_adjustment);
    // Both arrays have one element per zone, in the order of the settings, and must match the
    // NR_BLEND_ZONES the program was built with. The monitor indices travel as floats.
    if (!s.blend_zones.empty()) {
        std::vector<Vec2> descriptors;
        std::vector<Vec2> monitors;
        for (const Config::DomeBlendZone& z : s.blend_zones) {
            descriptors.push_back(Vec2{z.angle, z.width});
            monitors.push_back(Vec2{static_cast<r32>(z.left_monitor), static_cast<r32>(z.right_monitor)});
        }
        shader_.setVec2Array("zone_descriptors", descriptors);
        shader_.setVec2Array("zone_monitors", monitors);
    }
    shader_.setTexture("cube_tex", getCubeTexture());
    shader_.setTexture("calibration_tex", calibration_->getCalibrationTexture());
}

Vec4i DomeRenderer::guiMonitorRect(const DomeGuiView& gui) const {
    const Config::DomeOutputSettings& s = window_->dome;
    const Vec2i res = dome_monitor_res(s);
    const i32 index = std::clamp(s.gui_monitor_index, -1, kDomeMaxMonitorIndex);
    // An index of -1 gives a rectangle wholly left of the output, so nothing of it is visible.
    Vec4i rect{res.x * index, 0, res.x, res.y};
    if (gui.guiVisible && window_->shrink_view_when_gui_visible) {
        const i32 w = checked_cast_r32_to_i32(gui.wideWidth, __FILE__, __LINE__);
        const i32 h = checked_cast_r32_to_i32(gui.rowHeight, __FILE__, __LINE__);
        // Makes room for the GUI on the left and takes its row off the height. For monitor 1 at
        // 1920 x 1080, with a GUI 300 wide and 20 high, (1920, 0, 1920, 1080) becomes (2220, 0,
        // 1620, 1060); the right edge stays at 3840.
        rect = dome_shift_vec4i(rect, w, w, h);
    }
    return rect;
}

void DomeRenderer::render(Camera& camera, const DomeGuiView& gui) {
    CubemapRenderer* cube = acquireCube(); // the cylindrical output may have used the shared cube
    if (cube == nullptr || !shader_.isValid()) {
        return;
    }
    const Config::DomeOutputSettings& s = window_->dome;

    // The scene from the camera into the six faces: entities, what they drew
    // immediately, then the gizmo over everything.
    const i32 n = cube->getSize();
    cube->renderFaces(camera.getPose(), [&](i32, const Mat4& vp, RenderTarget& target) {
        const CameraDrawParameters dp{Vec2i{n, n}, Vec4i{0, 0, n, n}, HmdMode::None, 0, &camera, false};
        host_->drawEntityTree(dp, vp);
        host_->drawSceneImDraw(dp, vp);
        // Clearing the depth between the scene and the gizmo is what keeps the gizmo in front.
        target.clearDepth();
        host_->drawGizmo(dp, vp);
    });
    setUniforms();

    // The faces were drawn at n x n, so the viewport has to be set to the whole output before the
    // quad.
    gl_set_viewport_size(host_->getRenderSize());
    gl_set_clear_color(Vec4{0, 0, 0, 1});
    gl_clear_all();
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    gl_set_depth_test(false);
    if (quadMesh_ != nullptr) {
        quadMesh_->draw(shader_);
    }
    // Leaves depth testing on and blending off for what is drawn next, whatever was set on entry.
    gl_set_depth_test(true);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);

    // The ordinary camera view goes on top of the finished dome picture, in the monitor that the
    // dome pass leaves out. This has to follow the clear and the quad, or they would wipe it.
    if (s.draw_to_gui_monitor) {
        camera.renderEyes(guiMonitorRect(gui));
    }
    calibration_->draw();
}

// --- Panel ---

void DomeRenderer::drawBlendZonesGui(Config::DomeOutputSettings& s) {
    constexpr r32 kToDeg = 180.0f / kDomePi;
    const r32 scale = ImGui::GetIO().FontGlobalScale;
    if (!s.blend_zones.empty()) {
        ImGui::TextUnformatted("");
        ImGui::SameLine(50 * scale);
        ImGui::TextUnformatted("Angle");
        ImGui::SameLine(110 * scale);
        ImGui::TextUnformatted("Width");
        ImGui::SameLine(180 * scale);
        ImGui::TextUnformatted("Monitor IDs");
    }
    for (size_t i = 0; i < s.blend_zones.size(); ++i) {
        Config::DomeBlendZone& z = s.blend_zones[i];
        // The widget labels repeat in every row, so the row number is what keeps their ids apart.
        ImGui::PushID(std::to_string(i + 1).c_str());
        ImGui::Text("%zu", i + 1);
        ImGui::SameLine(50 * scale);
        ImGui::SetNextItemWidth(50 * scale);
        r32 angle = z.angle * kToDeg;
        // Written back only on an edit, so that merely showing the zone does not round its stored
        // radians through degrees.
        if (ImGui::DragFloat("##angleInDegrees", &angle, 0.01f, -250.0f, 250.0f, "%.3f")) {
            z.angle = angle / kToDeg;
        }
        ImGui::SameLine(110 * scale);
        ImGui::SetNextItemWidth(50 * scale);
        r32 width = z.width * kToDeg;
        if (ImGui::DragFloat("##widthInDegrees", &width, 0.01f, 0.0f, 250.0f, "%.3f")) {
            z.width = width / kToDeg;
        }
        ImGui::SameLine(180 * scale);
        ImGui::SetNextItemWidth(50 * scale);
        ImGui::DragInt("##left_monitor", &z.left_monitor, 0.25f, 0, 100, "%d");
        ImGui::SameLine(240 * scale);
        ImGui::SetNextItemWidth(50 * scale);
        ImGui::DragInt("##right_monitor", &z.right_monitor, 0.25f, 0, 100, "%d");
        ImGui::SameLine(300 * scale);
        const bool remove = ImGui::Button("Delete");
        ImGui::PopID();
        // Erasing shifts the later zones and leaves z invalid, so it waits until the row's id is
        // popped, and the loop ends at once. The remaining rows appear again on the next frame.
        if (remove) {
            s.blend_zones.erase(s.blend_zones.begin() + static_cast<std::ptrdiff_t>(i));
            needsRebuild_ = true;
            break;
        }
    }
    if (ImGui::Button("Add")) {
        // The new zone is 0.2 radians wide, about 11.5 degrees, and centred straight ahead. It
        // changes the compiled zone count, hence the rebuild.
        s.blend_zones.push_back(Config::DomeBlendZone{0.0f, 0.2f, 0, 0});
        needsRebuild_ = true;
    }
}

void DomeRenderer::drawGui() {
    constexpr r32 kToDeg = 180.0f / kDomePi;
    constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp;
    Config::DomeOutputSettings& s = window_->dome;
    if (ImGui::TreeNode("Dome Renderer")) {
        // The |= always evaluates its right side, so the widget is drawn even when a rebuild is
        // already pending; a short-circuiting || would make it vanish for that frame.
        needsRebuild_ |=
            ImGui::DragInt("Cubemap Res.", &s.cubemap_resolution, 0.5f, 512, 8192, "%d px", kClamp);
        needsRebuild_ |=
            ImGui::DragInt2("Projector Res.", &s.monitor_res.x, 1.0f, 640, 8192, "%d px", kClamp);
        needsRebuild_ |=
            ImGui::DragInt("GUI Monitor Index", &s.gui_monitor_index, 0.25f, -1, 100, "%d", kClamp);
        ImGui::Checkbox("Draw to GUI Monitor", &s.draw_to_gui_monitor);
        Vec3 degrees = s.calibration_angle_adjustment * kToDeg;
        ImGui::DragFloat3("Adjust Angles", &degrees.x, 0.001f, -360.0f, 360.0f, "%.3f\xc2\xb0", kClamp);
        s.calibration_angle_adjustment = degrees / kToDeg;

        if (ImGui::TreeNode("Dome Border Cutoffs")) {
            ImGui::PushID(&s.use_top_bottom_cutoff);
            if (ImGui::TreeNode("Top / Bottom")) {
                needsRebuild_ |= ImGui::Checkbox("Enable", &s.use_top_bottom_cutoff);
                if (s.use_top_bottom_cutoff) {
                    needsRebuild_ |= ImGui::Checkbox("Edge Smoothing", &s.use_top_bottom_edge_smoothing);
                    r32 top = s.cutoff_top * 180.0f;
                    if (ImGui::DragFloat("Top Angle", &top, 0.01f, -250.0f, 250.0f, "%.3f\xc2\xb0", kClamp)) {
                        s.cutoff_top = top / 180.0f;
                    }
                    r32 bottom = s.cutoff_bottom * 180.0f;
                    if (ImGui::DragFloat("Bottom Angle", &bottom, 0.01f, -250.0f, 250.0f, "%.3f\xc2\xb0",
                                         kClamp)) {
                        s.cutoff_bottom = bottom / 180.0f;
                    }
                    ImGui::DragFloat2("Tilt (Top/Bottom)", &s.cutoff_top_bottom_tilt.x, 0.0001f, -10.0f,
                                      10.0f, "%.5f", kClamp);
                }
                ImGui::TreePop();
            }
            ImGui::PopID();
            ImGui::PushID(&s.use_left_right_cutoff);
            if (ImGui::TreeNode("Left / Right")) {
                needsRebuild_ |= ImGui::Checkbox("Enable", &s.use_left_right_cutoff);
                if (s.use_left_right_cutoff) {
                    // These values reach the program as uniforms, so editing them asks for no
                    // rebuild, unlike the Enable box above.
                    ImGui::DragInt2("Monitor Idx (L/R)", &s.left_right_monitor_indices.x, 0.1f, 0, 100, "%d",
                                    kClamp);
                    ImGui::DragInt2("Pixel Cutoff (L/R)", &s.left_right_cutoffs.x, 0.1f, 0, 10000, "%d px",
                                    kClamp);
                    ImGui::DragFloat2("Tilt (Left/Right)", &s.left_right_cutoffs_tilt.x, 0.1f, -10000.0f,
                                      10000.0f, "%.2f", kClamp);
                }
                ImGui::TreePop();
            }
            ImGui::PopID();
            ImGui::TreePop();
        }

        if (ImGui::TreeNode("Edge Blending")) {
            Vec3& g = s.projector_gamma;
            const r32 mean = (g.x + g.y + g.z) / 3.0f;
            r32 shown = mean;
            // Scales all three channels by one factor and so keeps their ratios: (2.0, 2.2, 2.4)
            // has mean 2.2, and dragging that to 1.1 gives (1.0, 1.1, 1.2). The test on mean
            // guards the division.
            if (ImGui::DragFloat("Projector Gamma", &shown, 0.001f, 0.2f, 10.0f, "%.03f", kClamp) &&
                mean > 0.0f) {
                g = g * (shown / mean);
            }
            ImGui::DragFloat3("Color Gamma", &g.x, 0.001f, 0.2f, 10.0f, "%.03f", kClamp);
            // The single colour and its switch are members of the renderer, not of the settings,
            // so they last only as long as it does.
            ImGui::Checkbox("Color Calibration", &showSingleColor_);
            if (showSingleColor_) {
                ImGui::ColorEdit3("Color", &singleColor_.x);
            }
            if (ImGui::TreeNode("Edge Blend Zones")) {
                drawBlendZonesGui(s);
                ImGui::TreePop();
            }
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    // Outside the tree node, so the calibration's own controls show even while the dome panel is
    // folded.
    calibration_->drawGui(&s);
}

} // namespace Kavo
