#include "renderer/equirectangular_video.h"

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

const char* kStereoModes[] = {"Mono", "Up Down", "Down Up", "Left Right", "Right Left"};

} // namespace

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
    const r32 scale = 45.0f / (45.0f + 0.5f * extraAngleDeg);
    f.x = std::tan(std::atan(f.x) * scale);
    f.y = std::tan(std::atan(f.y) * scale);
    return Vec2{(0.5f * f.x + 0.5f + cell.x) / 3.0f, (0.5f * f.y + 0.5f + cell.y) / 2.0f};
}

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
    ColorSwitches switches;
    Texture pixelIdPlaceholder;
    Texture black;
    i32 programBuilds = 0;

    Impl(RendererEnv e, const Config::PanoramaVideoSettings& s) : env(e), color(e, s) {}

    void buildPrograms() {
        const ColorSwitches& c = switches;
        std::vector<std::string> lines = {
            define_line("#define USE_LUT ", c.lut),         define_line("#define USE_BASIC_COLOR_ADJUSTMETS ", c.basic),
            define_line("#define USE_CHROMA_KEY ", c.chromaKey), define_line("#define USE_CURVE ", c.curve),
            define_line("#define USE_MATTE ", c.matte),     define_line("#define GRAYSCALE ", c.grayscale),
        };
        ShaderFactory& shaders = env.graphics->getShaderFactory();
        std::vector<std::string> sphereLines = lines;
        sphereLines.insert(sphereLines.begin(), "#define VIDEO_NO 1");
        sphereProgram = shaders.instanceVertFrag("equirectangular_video_rgb", sphereLines, sphereLines);
        cubeProgram = shaders.instanceVertFrag("cubemap_cube_full", lines, lines);
        ++programBuilds;
    }

    void setCrop(Shader& shader, const Config::CropData& crop, const Config::CropData& add) {
        shader.setFloat("crop_left", crop.left + add.left);
        shader.setFloat("crop_right", crop.right + add.right);
        shader.setFloat("crop_up", crop.up + add.up);
        shader.setFloat("crop_down", crop.down + add.down);
    }
};

EquirectangularVideo::EquirectangularVideo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EquirectangularVideo::~EquirectangularVideo() = default;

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
    Texture video = m.black;
    if (ImageTransferApi* transfer = get_first_image_transfer(captures, *settings)) {
        video = transfer->getTexture(stream->typeData.video.image_transfer, false);
    }
    if (!video.isValid()) {
        return;
    }
    const Config::PanoramaVideoEquirectangularVideoConfig& e = settings->typeData.equirectangular_video_config;
    const i32 eye = params != nullptr ? params->eye : 0;
    const bool right = eye == 2 || (eye != 1 && e.mono_use_eye == Kavo::VideoMonoUseEye::right);
    const Config::CropData add = equirect_eye_crop(e.video_stereo_mode, right);
    const Config::CropData& crop = stream->typeData.video.crop;
    video.setFilterLinear();

    if (e.projection == Config::EquirectangularVideoProjection::equirect360 ||
        e.projection == Config::EquirectangularVideoProjection::equirect180) {
        Shader& s = m.sphereProgram;
        s.setMat4("mvp", viewProjection * model * Mat4::scale(Vec3{20, 20, 20}));
        s.setTexture("tex", video);
        m.setCrop(s, crop, add);
        m.color.setUniforms(s, *settings, true);
        s.setInt("is_180", e.projection == Config::EquirectangularVideoProjection::equirect180 ? 1 : 0);
        std::vector<i32> vpIds = remote_vp_ids(m.owner, settings);
        vpIds.resize(1, 0); // VIDEO_NO is 1
        s.setIntArray("remote_zirodava_vp_id", vpIds);
        s.setInt("remote_zirodava_id", remote_id(m.owner, settings));
        std::vector<Texture> pixels = get_capture_pixel_id_textures(captures, settings);
        const bool allocated = !pixels.empty() && pixels.front().isValid();
        s.setTextures("pixel_tex", {allocated ? pixels.front() : m.pixelIdPlaceholder});
        s.setIntArray("pixel_tex_allocated", {allocated ? 1 : 0});
        gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
        const bool ids = m.env.scene->getProjectSettings().automatic_video_packing && gl_get_draw_framebuffer() != 0;
        if (ids) {
            gl_set_draw_buffers(0x3);
        }
        m.sphere->draw(s);
        if (ids) {
            gl_set_draw_buffers(0x1);
        }
        if (m.env.scene->getProjectSettings().automatic_video_packing) {
            report_visible_region(captures, *settings,
                                  equirect_visible_region(viewProjection * model * Mat4::scale(Vec3{20, 20, 20}),
                                                          e.projection == Config::EquirectangularVideoProjection::equirect180,
                                                          crop));
        }
        gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    } else if (e.projection == Config::EquirectangularVideoProjection::cubemap3x2) {
        Shader& s = m.cubeProgram;
        s.setMat4("mvp", viewProjection * model);
        s.setTexture("tex", video);
        const r32 extra = e.cubemap_face_extra_angle == e.cubemap_face_extra_angle ? e.cubemap_face_extra_angle : 0.0f;
        s.setFloat("cubemap_face_extra_angle", extra);
        m.setCrop(s, crop, add);
        m.color.setUniforms(s, *settings, true);
        gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
        m.cube->draw(s);
        gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    }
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
    if (stream->typeData.video.capture.impl == Config::PanoramaVideoStreamCaptureVideoType::unspecified) {
        draw_inactive_virtual_screen_gui(); // the same greyed rows
        return;
    }
    Config::PanoramaVideoEquirectangularVideoConfig& e = settings->typeData.equirectangular_video_config;
    int stereo = static_cast<int>(e.video_stereo_mode);
    if (ImGui::Combo("Stereo Mode", &stereo, kStereoModes, 5)) {
        e.video_stereo_mode = static_cast<Stereo>(stereo);
    }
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
        ImGui::DragFloat("Cubemap Face Extra Angle", &e.cubemap_face_extra_angle, 0.01f, 0.0f, 45.0f,
                         "%.1f\xc2\xb0", ImGuiSliderFlags_AlwaysClamp);
    }
    m.color.drawGui(*settings);
    m.color.matte().drawGui(settings->matte_key);
}

} // namespace Kavo
