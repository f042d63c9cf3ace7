/*
 * Draws one video stream as a surround picture around the viewer, on a sphere for equirectangular
 * 360 or 180 video or on a cube for the 3x2 cube map layout. The factory loads both meshes and
 * programs; update() then refreshes colour state and swaps the capture textures, and draw() picks
 * eye half, mesh and uniforms from the live settings. The file-level functions mirror the texture
 * lookup on the CPU, so that draw() can report which part of the video is in view. The programs
 * depend on the colour switches and are rebuilt when these change.
 */
#include "renderer/equirectangular_video.h"

#include <algorithm>
#include <cmath>

#include "config/panorama_video_settings_helpers.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "modules/video_capture/video_capture.h"
#include "renderer/panorama_video_utils.h"
#include "renderer/virtual_screen.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

using Stereo = Kavo::VideoStereoMode;
using Projection = Config::EquirectangularVideoProjection;

// The combo index is cast straight to VideoStereoMode, so the order here must follow the enum's
// values, and the count passed to the combo must match.
const char* kStereoModes[] = {"Mono", "Up Down", "Down Up", "Left Right", "Right Left"};

} // namespace

// Gives the extra crop that leaves one eye's half of a stereo frame. The amount is cut from the
// named side: up_down with rightHalf sets up = 0.5, which removes the upper half and keeps the
// lower one. Mono and unknown modes cut nothing.
Config::CropData equirect_eye_crop(VideoStereoMode mode, bool rightHalf) {
    Config::CropData add;
    add.left = add.right = add.up = add.down = 0.0f;
    switch (mode) {
    case Stereo::up_down: (rightHalf ? add.up : add.down) = 0.5f; break;
    case Stereo::down_up: (rightHalf ? add.down : add.up) = 0.5f; break;
    case Stereo::left_right: (rightHalf ? add.left : add.right) = 0.5f; break;
    case Stereo::right_left: (rightHalf ? add.right : add.left) = 0.5f; break;
    default: break;
    }
    return add;
}

// Maps a point on the surface of the cube -1..1 to the 3 x 2 atlas, with cells counted from u = 0,
// v = 0. One coordinate must be about 1 or -1 to pick a face; otherwise the centre of cell (0, 0)
// comes back. Example: (0, 0, -1) gives f = (0, 0) in cell (1, 1), so uv = (0.5, 0.75).
Vec2 cubemap_3x2_uv(Vec3 p, r32 extraAngleDeg) {
    Vec2 f{0, 0};
    Vec2 cell{0, 0};
    const r32 edge = 0.9999f;
    // Later matches win, as in the program.
    if (p.x > edge) { f = {p.z, -p.y}; cell = {0, 0}; }
    if (p.x < -edge) { f = {-p.z, -p.y}; cell = {1, 0}; }
    if (p.y > edge) { f = {p.x, -p.z}; cell = {2, 0}; }
    if (p.y < -edge) { f = {p.x, p.z}; cell = {0, 1}; }
    if (p.z > edge) { f = {-p.x, -p.y}; cell = {2, 1}; }
    if (p.z < -edge) { f = {p.x, -p.y}; cell = {1, 1}; }
    // Each stored face spans 90 degrees plus the extra angle, so the angle within the face is
    // shrunk to land on the matching texel. With 10 degrees extra the scale is 45 / 50 = 0.9: a
    // face edge at 45 degrees is looked up at 40.5, f = 0.854 instead of 1. Zero extra leaves f
    // unchanged.
    const r32 scale = 45.0f / (45.0f + 0.5f * extraAngleDeg);
    f.x = std::tan(std::atan(f.x) * scale);
    f.y = std::tan(std::atan(f.y) * scale);
    return Vec2{(0.5f * f.x + 0.5f + cell.x) / 3.0f, (0.5f * f.y + 0.5f + cell.y) / 2.0f};
}

// Estimates the part of the video in view by shooting a grid of rays through the view,
// intersecting them with the cube and taking the bounding box of the uv hits. The box can span
// atlas cells that are not visible themselves, for instance when hits fall in opposite corners of
// the atlas.
ScreenVisibleRegion cubemap_visible_region(const Mat4& mvp, r32 extraAngleDeg, const Config::CropData& crop) {
    constexpr i32 kSteps = 16;
    ScreenVisibleRegion out;
    // Starts inverted, so the first hit sets both ends; uv values lie in 0..1.
    r32 uMin = 1.0f, uMax = 0.0f, vMin = 1.0f, vMax = 0.0f;
    i32 hits = 0;
    for (const Ray& ray : view_grid_rays(mvp, kSteps)) {
        // The slabs of the cube -1..1: the first crossing in front of the
        // near plane (the far side when the ray starts inside).
        r32 tNear = -1e30f, tFar = 1e30f;
        const r32 o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const r32 d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        for (i32 a = 0; a < 3; ++a) {
            // Dividing by a direction this close to zero would give infinities or NaN. Such a ray
            // either stays within this slab, which then sets no limit, or misses the cube.
            if (std::fabs(d[a]) < 1e-12f) {
                if (std::fabs(o[a]) > 1.0f) {
                    // Later axes can only raise tNear and lower tFar, so the miss survives the
                    // rest of the loop.
                    tNear = 1.0f, tFar = 0.0f; // parallel outside the slab: no crossing
                }
                continue;
            }
            r32 t0 = (-1.0f - o[a]) / d[a];
            r32 t1 = (1.0f - o[a]) / d[a];
            if (t0 > t1) {
                std::swap(t0, t1);
            }
            tNear = std::max(tNear, t0);
            tFar = std::min(tFar, t1);
        }
        // Either the slabs share no common stretch of the ray, or the cube lies wholly behind its
        // start.
        if (tNear > tFar || tFar < 0.0f) {
            continue;
        }
        // From the centre looking along -z, the z slab gives tNear = -1 and tFar = 1; the negative
        // entry is behind the start, so the exit at t = 1 is used.
        const r32 t = tNear >= 0.0f ? tNear : tFar;
        Vec3 p{o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t};
        // Onto the surface, so that the face is picked as the shader picks it
        // (an edge or a corner belongs to the last face that matches).
        const r32 largest = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        // Guards the division below; the centre of the cube belongs to no face.
        if (largest <= 0.0f) {
            continue;
        }
        p = p * (1.0f / largest);
        const Vec2 uv = cubemap_3x2_uv(p, extraAngleDeg);
        uMin = std::min(uMin, uv.x);
        uMax = std::max(uMax, uv.x);
        vMin = std::min(vMin, uv.y);
        vMax = std::max(vMax, uv.y);
        ++hits;
    }
    // Nothing in view: the region keeps its default values.
    if (hits == 0) {
        return out;
    }
    // Moves a coordinate of the cropped picture back into the full frame: 0..1 becomes low..1 -
    // high. With low 0.1 and high 0.2, t = 0.5 gives 0.5 * 0.7 + 0.1 = 0.45.
    const auto cropped = [](r32 t, r32 low, r32 high) { return t * (1.0f - low - high) + low; };
    // The order is u min, u max, v min, v max, not position and size.
    out.rect = Vec4i{visible_region_unit(cropped(uMin, crop.left, crop.right)),
                     visible_region_unit(cropped(uMax, crop.left, crop.right)),
                     visible_region_unit(cropped(vMin, crop.up, crop.down)),
                     visible_region_unit(cropped(vMax, crop.up, crop.down))};
    // Share of grid rays that hit the cube; the grid has 17 x 17 = 289 points, one more per side
    // than steps.
    out.occupation = static_cast<r32>(hits) / static_cast<r32>((kSteps + 1) * (kSteps + 1));
    return out;
}

// State behind a valid renderer. An EquirectangularVideo without it is the invalid form, whose
// methods return early or give null or 0.
struct EquirectangularVideo::Impl {
    RendererEnv env;
    std::shared_ptr<FrameCacheManager> frameCache;
    std::shared_ptr<MeshHandleBase> sphere;
    Shader sphereProgram;
    std::shared_ptr<MeshHandleBase> cube;
    Shader cubeProgram;
    VideoRendererOwner* owner = nullptr;
    i32 streamId = 0;
    ColorState color;
    // The switches the current programs were built with; update() compares them with the colour
    // state to detect a needed rebuild.
    ColorSwitches switches;
    // Bound in place of a pixel id texture when the capture has none, so the sampler still has a
    // texture of the right kind.
    Texture pixelIdPlaceholder;
    Texture black;
    i32 programBuilds = 0;

    Impl(RendererEnv e, const Config::PanoramaVideoSettings& s) : env(e), color(e, s) {}

    // Compiles both programs from the stored switches, so these must be set first. Both get the
    // same defines in the vertex and fragment stages, which lets draw() set the shared uniforms on
    // either one.
    void buildPrograms() {
        const ColorSwitches& c = switches;
        std::vector<std::string> lines = {
            define_line("#define USE_LUT ", c.lut),         define_line("#define USE_BASIC_COLOR_ADJUSTMETS ", c.basic),
            define_line("#define USE_CHROMA_KEY ", c.chromaKey), define_line("#define USE_CURVE ", c.curve),
            define_line("#define USE_MATTE ", c.matte),     define_line("#define GRAYSCALE ", c.grayscale),
        };
        ShaderFactory& shaders = env.graphics->getShaderFactory();
        // Both write the pixel id of one video.
        lines.insert(lines.begin(), "#define VIDEO_NO 1");
        sphereProgram = shaders.instanceVertFrag("equirectangular_video_rgb", lines, lines);
        cubeProgram = shaders.instanceVertFrag("cubemap_cube_full", lines, lines);
        ++programBuilds;
    }

    // Adds the eye's half to the stream's own crop, both as fractions of the whole frame: a left
    // crop of 0.1 plus 0.5 for the eye gives 0.6.
    void setCrop(Shader& shader, const Config::CropData& crop, const Config::CropData& add) {
        shader.setFloat("crop_left", crop.left + add.left);
        shader.setFloat("crop_right", crop.right + add.right);
        shader.setFloat("crop_up", crop.up + add.up);
        shader.setFloat("crop_down", crop.down + add.down);
    }
};

EquirectangularVideo::EquirectangularVideo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type.
EquirectangularVideo::~EquirectangularVideo() = default;

// Never returns null: on missing arguments, or a failed program or mesh, the caller gets an object
// without Impl.
std::unique_ptr<EquirectangularVideo> EquirectangularVideo::create(RendererEnv env, i32 streamId,
                                                                   Config::PanoramaVideoSettings* settings,
                                                                   VideoRendererOwner* owner, RawRecorderThreadedApi* recorder,
                                                                   std::unique_ptr<PluginImageDispatch> plugins) {
    auto invalid = [] { return std::unique_ptr<EquirectangularVideo>(new EquirectangularVideo(nullptr)); };
    if (!env.isComplete() || settings == nullptr || recorder == nullptr) {
        return invalid();
    }
    auto impl = std::make_unique<Impl>(env, *settings);
    impl->frameCache = std::make_shared<FrameCacheManager>(FrameCacheManager::createImpl(recorder, std::move(plugins)));
    MeshFactory& meshes = env.graphics->getMeshFactory();
    impl->sphere = meshes.instanceGenerated(MeshGenerator::equirectangularSphere(20, 40));
    impl->cube = meshes.instanceVert("cube");
    impl->owner = owner;
    impl->streamId = streamId;
    impl->switches = impl->color.switches();
    // Integer textures cannot be filtered linearly, hence Nearest.
    impl->pixelIdPlaceholder = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA16UI,
                                               TextureFilter::Nearest, TextureWrap::ClampToEdge);
    impl->black = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                  TextureWrap::ClampToEdge);
    const u8 opaqueBlack[4] = {0, 0, 0, 255};
    impl->black.uploadBytes({opaqueBlack, 4});
    impl->buildPrograms();
    if (!impl->sphereProgram.isValid() || !impl->cubeProgram.isValid() || impl->sphere == nullptr ||
        impl->cube == nullptr) {
        return invalid();
    }
    return std::unique_ptr<EquirectangularVideo>(new EquirectangularVideo(std::move(impl)));
}

// Null for an invalid renderer and also while the manager itself is not valid.
std::shared_ptr<FrameCacheManager> EquirectangularVideo::getFrameCacheManager() {
    if (impl_ == nullptr || impl_->frameCache == nullptr || !impl_->frameCache->isValid()) {
        return nullptr;
    }
    return impl_->frameCache;
}

i32 EquirectangularVideo::programBuilds() const {
    return impl_ != nullptr ? impl_->programBuilds : 0;
}

ColorState* EquirectangularVideo::colorState() {
    return impl_ != nullptr ? &impl_->color : nullptr;
}

// Runs before draw() in a frame: it brings programs and capture textures up to date for the
// settings that draw() reads.
void EquirectangularVideo::update(UpdateParameters* params, const Mat4& /*world*/,
                                  Config::EntitySettings* entitySettings, Config::PanoramaVideoSettings* settings,
                                  const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    if (m.frameCache != nullptr && m.frameCache->isValid() && entitySettings != nullptr) {
        m.frameCache->setEntityId(entitySettings->id);
    }
    // The refresh has to come before the switches are read, or a changed setting would reach the
    // programs a frame late.
    const bool changed = m.color.refresh(*settings);
    if (changed || !(m.color.switches() == m.switches)) {
        m.switches = m.color.switches();
        m.buildPrograms();
    }
    swap_first_capture_textures(find_video_stream(settings, m.streamId), captures, *settings,
                                params != nullptr ? params->time : 0.0);
    m.color.matte().update(settings->matte_key);
}

void EquirectangularVideo::draw(DrawParameters* params, const Mat4& model, const Mat4& viewProjection,
                                Config::PanoramaVideoSettings* settings, const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::PanoramaVideoStream* stream = find_video_stream(settings, m.streamId);
    if (stream == nullptr) {
        return;
    }
    // Black is shown while there is no image transfer. A transfer whose texture is not valid yet
    // draws nothing at all.
    Texture video = m.black;
    if (ImageTransferApi* transfer = get_first_image_transfer(captures, *settings)) {
        video = transfer->getTexture(stream->typeData.video.image_transfer, false);
    }
    if (!video.isValid()) {
        return;
    }
    const Config::PanoramaVideoEquirectangularVideoConfig& e = settings->typeData.equirectangular_video_config;
    const i32 eye = params != nullptr ? params->eye : 0;
    // Eye 2 is right and eye 1 left, whatever the settings say; any other value, such as 0 without
    // parameters, follows mono_use_eye.
    const bool right = eye == 2 || (eye != 1 && e.mono_use_eye == Kavo::VideoMonoUseEye::right);
    const Config::CropData add = equirect_eye_crop(e.video_stereo_mode, right);
    const Config::CropData& crop = stream->typeData.video.crop;
    video.setFilterLinear();

    const bool packing = m.env.scene->getProjectSettings().automatic_video_packing;
    const bool cube = e.projection == Config::EquirectangularVideoProjection::cubemap3x2;
    // An unknown projection value leaves before any blend or draw buffer state is touched.
    if (!cube && e.projection != Config::EquirectangularVideoProjection::equirect360 &&
        e.projection != Config::EquirectangularVideoProjection::equirect180) {
        return;
    }
    const bool is180 = e.projection == Config::EquirectangularVideoProjection::equirect180;
    // This matrix includes the sphere's scale and serves both the draw and the visible region, so
    // the two agree.
    const Mat4 mvp = cube ? viewProjection * model : viewProjection * model * Mat4::scale(Vec3{20, 20, 20});
    Shader& s = cube ? m.cubeProgram : m.sphereProgram;
    s.setMat4("mvp", mvp);
    s.setTexture("tex", video);
    m.setCrop(s, crop, add);
    m.color.setUniforms(s, *settings, true);
    // NaN is the one value unequal to itself; it becomes 0 here, as it would otherwise spoil every
    // uv.
    const r32 extra = e.cubemap_face_extra_angle == e.cubemap_face_extra_angle ? e.cubemap_face_extra_angle : 0.0f;
    if (cube) {
        s.setFloat("cubemap_face_extra_angle", extra);
    } else {
        s.setInt("is_180", is180 ? 1 : 0);
    }
    // The pixel id of the video, for the auto packer.
    std::vector<i32> vpIds = remote_vp_ids(m.owner, settings);
    // Keeps the array at exactly one entry, padding an empty list with 0.
    vpIds.resize(1, 0); // VIDEO_NO is 1
    s.setIntArray("remote_zirodava_vp_id", vpIds);
    s.setInt("remote_zirodava_id", remote_id(m.owner, settings));
    std::vector<Texture> pixels = get_capture_pixel_id_textures(captures, settings);
    const bool allocated = !pixels.empty() && pixels.front().isValid();
    s.setTextures("pixel_tex", {allocated ? pixels.front() : m.pixelIdPlaceholder});
    s.setIntArray("pixel_tex_allocated", {allocated ? 1 : 0});
    // The source colour is added unscaled, so it has to be premultiplied by its alpha.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    // The window's framebuffer 0 has no second colour attachment for the ids, so they are written
    // only into an offscreen target.
    const bool ids = packing && gl_get_draw_framebuffer() != 0;
    if (ids) {
        gl_set_draw_buffers(0x3);
    }
    (cube ? m.cube : m.sphere)->draw(s);
    if (ids) {
        // Back to the colour output alone, so that later draws do not write into the pixel ids.
        gl_set_draw_buffers(0x1);
    }
    // Reported even when no ids were written, since the region is computed from the matrix and not
    // from the picture.
    if (packing) {
        report_visible_region(captures, *settings,
                              cube ? cubemap_visible_region(mvp, extra, crop) : equirect_visible_region(mvp, is180, crop));
    }
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

void EquirectangularVideo::drawRendererGui(GuiParameters* /*gui*/, Config::PanoramaVideoSettings* settings,
                                           const CaptureList& /*captures*/) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::PanoramaVideoStream* stream = find_video_stream(settings, m.streamId);
    if (stream == nullptr) {
        return;
    }
    // Without a capture type there is nothing to adjust yet, so the settings stay untouched.
    if (stream->typeData.video.capture.impl == Config::PanoramaVideoStreamCaptureVideoType::unspecified) {
        draw_inactive_virtual_screen_gui(); // the same greyed rows
        return;
    }
    Config::PanoramaVideoEquirectangularVideoConfig& e = settings->typeData.equirectangular_video_config;
    int stereo = static_cast<int>(e.video_stereo_mode);
    if (ImGui::Combo("Stereo Mode", &stereo, kStereoModes, 5)) {
        e.video_stereo_mode = static_cast<Stereo>(stereo);
    }
    // The choice matters only when a stereo video goes to a mono output; elsewhere the eye is
    // given or both halves are the same picture.
    if (m.env.scene->getProjectSettings().stereo_mode == Config::OutputStereoMode::mono &&
        e.video_stereo_mode != Stereo::mono) {
        int eye = static_cast<int>(e.mono_use_eye);
        const char* eyes[] = {"Left", "Right"};
        if (ImGui::Combo("Use Eye", &eye, eyes, 2)) {
            e.mono_use_eye = static_cast<Kavo::VideoMonoUseEye>(eye);
        }
    }
    int projection = static_cast<int>(e.projection);
    const char* projections[] = {"Equirect 360", "Equirect 180", "Cubemap3x2"};
    if (ImGui::Combo("Projection", &projection, projections, 3)) {
        e.projection = static_cast<Projection>(projection);
    }
    if (e.projection == Projection::cubemap3x2) {
        // AlwaysClamp also holds typed values to 0..45. At 45 the lookup scale is 45 / 67.5, so a
        // face edge is read at 30 degrees.
        ImGui::DragFloat("Cubemap Face Extra Angle", &e.cubemap_face_extra_angle, 0.01f, 0.0f, 45.0f,
                         "%.1f\xc2\xb0", ImGuiSliderFlags_AlwaysClamp);
    }
    m.color.drawGui(*settings);
    m.color.matte().drawGui(settings->matte_key);
}

} // namespace Kavo
