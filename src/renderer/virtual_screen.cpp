/*
 * Draws one video picture on a flat or cylindrically curved screen in the scene, or as a rectangle
 * fixed to the view. create builds the mesh and two programs from the settings; update compares
 * the settings with what was built, rebuilds what differs and swaps in the newest picture. draw
 * and drawViewFixed work from that state, and the view_fixed setting decides which of the two does
 * anything. Both end in drawMesh, and with automatic packing they also report which part of the
 * picture is visible. A failed creation leaves impl_ null, and the other methods then do nothing.
 */
#include "renderer/virtual_screen.h"

#include <algorithm>
#include <cmath>

#include "config/lens_coefficients.h"
#include "config/panorama_video_settings_helpers.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "utils/checked_cast.h"
#include "math/rotation.h"
#include "modules/video_capture/video_capture.h"
#include "renderer/panorama_video_utils.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

using Stereo = Kavo::VideoStereoMode;
// Below this the screen is a plain quad. The arc's radius is 1 / (pi * curvature), about 3183 at
// this value, and would grow without bound towards 0.
constexpr r32 kFlatCurvature = 0.0001f;
constexpr r32 kAaThreshold = 0.00000011920929f;
constexpr r32 kCurvatureChange = 0.00011920929f;

// The largest float below 2^31: every value up to it converts to i32.
constexpr r32 kI32SafeFloat = 2147483520.0f;

// NaN becomes 0 and infinities the ends of the range, so the cast always gets a value that fits an
// i32.
i32 float_to_i32_clamped(r32 v) {
    if (!(v == v)) {
        return 0;
    }
    return KAVO_CAST(i32, std::clamp(v, -kI32SafeFloat, kI32SafeFloat));
}

// The features compiled into the programs. A difference from the stored set makes update build
// both programs again, so a setting that only changes uniform values does not belong here.
struct ScreenSwitches {
    ColorSwitches color;
    bool border = false;
    bool aa = false;
    bool dewarping = false;

    // The colour part comes from the ColorState, not from the settings, because there the LUT is
    // already switched off when no table is loaded.
    static ScreenSwitches from(const Config::PanoramaVideoSettings& s, const ColorSwitches& color) {
        const Config::PanoramaVideoFlatVideoConfig& f = s.typeData.flat_video_config;
        ScreenSwitches w;
        w.color = color;
        w.border = f.border.active;
        w.aa = f.antialiasing > kAaThreshold;
        w.dewarping = f.dewarping;
        return w;
    }
    bool operator==(const ScreenSwitches&) const = default;
};

// (scale, offset) of the texture coordinate for the eye drawn.
void eye_uv(Stereo mode, bool rightHalf, Vec2* scale, Vec2* offset) {
    *scale = {1, 1};
    *offset = {0, 0};
    // For up_down the right eye gets scale 0.5 and offset 0.5 in v, so 0..1 scaled and then offset
    // covers 0.5..1, while the left eye covers 0..0.5. Mono keeps the whole picture.
    switch (mode) {
    case Stereo::up_down: *scale = {1, 0.5f}; *offset = {0, rightHalf ? 0.5f : 0.0f}; break;
    case Stereo::down_up: *scale = {1, 0.5f}; *offset = {0, rightHalf ? 0.0f : 0.5f}; break;
    case Stereo::left_right: *scale = {0.5f, 1}; *offset = {rightHalf ? 0.5f : 0.0f, 0}; break;
    case Stereo::right_left: *scale = {0.5f, 1}; *offset = {rightHalf ? 0.0f : 0.5f, 0}; break;
    default: break;
    }
}

} // namespace

r32 sanitize_curvature(r32 curvature) {
    return curvature == curvature ? std::clamp(curvature, -1.0f, 1.0f) : 0.0f;
}

// The lower limit keeps the arc's division by the segment count valid, the upper one bounds the
// mesh at 120 * 6 = 720 vertices.
i32 sanitize_subdivisions(i32 subdivisions) {
    return std::clamp(subdivisions, 8, 120);
}

// Bends the screen around a vertical axis without changing its width along the surface. The arc
// spans the angles -a..a with a = pi * |c| and has radius 1 / a, so its length is 2, like the flat
// -1..1 quad. For c = 0.5, a is pi / 2 and the radius 0.637: the side edges lie at x = -0.637 and
// 0.637 with z = 0.637, while the middle stays at z = 0. A negative c bends the edges to -z, and
// |c| = 1 closes a full cylinder.
void virtual_screen_arc(r32 curvature, i32 subdivisions, std::vector<r32>* positions, std::vector<r32>* uvs) {
    positions->clear();
    uvs->clear();
    const r32 c = sanitize_curvature(curvature);
    if (std::fabs(c) < kFlatCurvature) {
        const r32 p[] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
        const r32 t[] = {0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        positions->assign(std::begin(p), std::end(p));
        uvs->assign(std::begin(t), std::end(t));
        return;
    }
    const i32 n = sanitize_subdivisions(subdivisions);
    const r32 s = c > 0.0f ? -1.0f : 1.0f;
    const r32 a = kPi * std::min(std::fabs(c), 1.0f);
    const r32 r = 1.0f / a;
    auto point = [&](r32 phi, r32 y) {
        positions->push_back(r * std::sin(phi));
        positions->push_back(y);
        positions->push_back(s * r * (std::cos(phi) - 1.0f));
    };
    for (i32 i = 0; i < n; ++i) {
        // The right edge of one segment and the left edge of the next come from the same division,
        // so their vertices match exactly and no gap opens.
        const r32 u0 = static_cast<r32>(i) / n;
        const r32 u1 = static_cast<r32>(i + 1) / n;
        const r32 phi0 = (2.0f * u0 - 1.0f) * a;
        const r32 phi1 = (2.0f * u1 - 1.0f) * a;
        point(phi0, 1);
        point(phi1, 1);
        point(phi0, -1);
        point(phi0, -1);
        point(phi1, 1);
        point(phi1, -1);
        const r32 t[] = {u0, 1, u1, 1, u0, 0, u0, 0, u1, 1, u1, 0};
        uvs->insert(uvs->end(), std::begin(t), std::end(t));
    }
}

// Gives the video's rectangle in pixels. Pixel mode passes the stored numbers through; percent
// mode derives the size first and then the corner, since a centred anchor needs the size.
ViewFixedPlacement view_fixed_placement(const Config::ViewFixedData& d, Vec2i texture, Vec2i view) {
    ViewFixedPlacement out;
    if (d.mode == Config::ViewFixedMode::pixels) {
        out.topLeft = d.top_left_corner;
        out.size = d.size;
        return out;
    }
    if (d.mode != Config::ViewFixedMode::percent || texture.x == 0 || texture.y == 0) {
        return out;
    }
    const r32 tw = static_cast<r32>(texture.x);
    const r32 th = static_cast<r32>(texture.y);
    const r32 vw = static_cast<r32>(view.x);
    const r32 vh = static_cast<r32>(view.y);
    const r32 p = d.percent_size / 100.0f;
    using Size = Config::ViewFixedPercentSizeMode;
    bool byWidth = true;
    switch (d.percent_size_mode) {
    // Fill picks the side that makes the picture cover the view, fit the side that keeps it
    // inside. A 1920 x 1080 picture in a 1000 x 1000 view at 100 % compares 1.92 with 1.08: fill
    // goes by height and gives about 1777.8 x 1000, fit goes by width and gives 1000 x 562.5.
    case Size::fill: byWidth = tw / vw < th / vh; break;
    case Size::fit: byWidth = tw / vw > th / vh; break;
    case Size::height: byWidth = false; break;
    default: break;
    }
    r32 w = 0.0f;
    r32 h = 0.0f;
    if (d.percent_size_mode == Size::stretch) {
        w = vw * d.percent_stretch_width / 100.0f;
        h = vh * d.percent_size / 100.0f;
    } else if (byWidth) {
        w = vw * p;
        h = vw * p / tw * th;
    } else {
        w = vh * p / th * tw;
        h = vh * p;
    }
    const r32 px = vw * d.percent_pos.x / 100.0f;
    const r32 py = vh * d.percent_pos.y / 100.0f;
    // With the centre anchor the position names the middle of the rectangle: 50 % of a 1000 pixel
    // view and a width of 1777.8 put the left edge at 500 - 888.9 = -388.9. Corners outside the
    // view are valid.
    const bool centre = d.percent_pos_mode == Config::ViewFixedPercentPosMode::center;
    const i32 iw = float_to_i32_clamped(w);
    const i32 ih = float_to_i32_clamped(h);
    out.size = {iw, ih};
    out.topLeft = {float_to_i32_clamped(centre ? px - w / 2.0f : px),
                   float_to_i32_clamped(centre ? py - h / 2.0f : py)};
    return out;
}

struct VirtualScreen::Impl {
    RendererEnv env;
    VideoRendererOwner* owner = nullptr;
    std::shared_ptr<FrameCacheManager> frameCache;
    std::shared_ptr<MeshHandleBase> mesh;
    // This and the next field hold the raw settings the mesh was built from, not the clamped ones.
    // Against a clamped 120, a setting of 500 would differ at each update and rebuild the mesh
    // every time.
    r32 meshCurvature = 0.0f;
    i32 meshSubdivisions = 0;
    i32 meshSegments = 0;
    Shader screenProgram;
    i32 streamId = 0;
    ColorState color;
    ScreenSwitches switches;
    Shader viewFixedProgram;
    Texture pixelIdPlaceholder; // 1 x 1 RGBA16UI, sampled where a source has no pixel-id texture
    i32 programBuilds = 0;

    Impl(RendererEnv e, const Config::PanoramaVideoSettings& s) : env(e), color(e, s) {}

    void buildMesh(const Config::PanoramaVideoFlatVideoConfig& f) {
        meshCurvature = f.curvature;
        meshSubdivisions = f.subdivisions;
        const r32 c = sanitize_curvature(f.curvature);
        MeshFactory& meshes = env.graphics->getMeshFactory();
        if (std::fabs(c) < kFlatCurvature) {
            mesh = meshes.instanceVertTex("quad");
            meshSegments = 0;
            return;
        }
        std::vector<r32> positions;
        std::vector<r32> uvs;
        virtual_screen_arc(c, f.subdivisions, &positions, &uvs);
        mesh = meshes.instanceVertTexFromData({positions.data(), static_cast<i32>(positions.size())},
                                              {uvs.data(), static_cast<i32>(uvs.size())}, MeshPrimitive::Triangles);
        meshSegments = sanitize_subdivisions(f.subdivisions);
    }

    // Reads the stored switches, so they must be set first. VIDEO_NO goes with the one-entry
    // arrays in setPixelIdUniforms; the two must change together.
    void buildPrograms() {
        const ColorSwitches& c = switches.color;
        const std::vector<std::string> screen = {
            "#define VIDEO_NO 1",
            define_line("#define USE_LUT ", c.lut),
            define_line("#define USE_BASIC_COLOR_ADJUSTMETS ", c.basic),
            define_line("#define USE_CHROMA_KEY ", c.chromaKey),
            define_line("#define USE_CURVE ", c.curve),
            define_line("#define USE_DEWARPING ", switches.dewarping),
            define_line("#define USE_BORDER ", switches.border),
            define_line("#define USE_MATTE ", c.matte),
            define_line("#define USE_AA ", switches.aa),
            define_line("#define GRAYSCALE ", c.grayscale),
        };
        // This program gets no dewarping, border, matte or antialiasing switch, which is why
        // drawViewFixed asks for colour uniforms without the matte and sets none for the others.
        const std::vector<std::string> fixed = {
            "#define VIDEO_NO 1",
            define_line("#define USE_LUT ", c.lut),
            define_line("#define USE_BASIC_COLOR_ADJUSTMETS ", c.basic),
            define_line("#define USE_CHROMA_KEY ", c.chromaKey),
            define_line("#define USE_CURVE ", c.curve),
            define_line("#define GRAYSCALE ", c.grayscale),
        };
        ShaderFactory& shaders = env.graphics->getShaderFactory();
        screenProgram = shaders.instanceVertFrag("virtual_screen", screen, screen);
        viewFixedProgram = shaders.instanceVertFrag("view_fixed", fixed, fixed);
        ++programBuilds;
    }

    // The pixel-id uniforms shared by both programs.
    void setPixelIdUniforms(Shader& shader, Config::PanoramaVideoSettings* settings, const CaptureList& captures,
                            bool withRemoteId) {
        std::vector<i32> vpIds = remote_vp_ids(owner, settings);
        vpIds.resize(1, 0); // VIDEO_NO is 1
        shader.setIntArray("remote_zirodava_vp_id", vpIds);
        if (withRemoteId) {
            shader.setInt("remote_zirodava_id", remote_id(owner, settings));
        }
        std::vector<Texture> pixels = get_capture_pixel_id_textures(captures, settings);
        Texture first = pixels.empty() ? Texture() : pixels.front();
        const bool allocated = first.isValid();
        // An integer sampler needs an integer texture even when the source has no pixel ids, so
        // the placeholder is bound then, and the flag below tells the shader which case it has.
        shader.setTextures("pixel_tex", {allocated ? first : pixelIdPlaceholder});
        shader.setIntArray("pixel_tex_allocated", {allocated ? 1 : 0});
    }

    void setCropUniforms(Shader& shader, const Config::PanoramaVideoStream& stream) {
        const Config::CropData& crop = stream.typeData.video.crop;
        shader.setFloat("crop_left", crop.left);
        shader.setFloat("crop_right", crop.right);
        shader.setFloat("crop_up", crop.up);
        shader.setFloat("crop_down", crop.down);
    }

    bool packing() const { return env.scene->getProjectSettings().automatic_video_packing; }

    void drawMesh(Shader& shader) {
        // The source factor is One because the shader output is already multiplied by alpha; a
        // factor of source alpha would apply it twice.
        gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
        // The pixel-id attachment exists only on the output targets.
        const bool ids = packing() && gl_get_draw_framebuffer() != 0;
        if (ids) {
            // Bits 0 and 1 enable the colour and the pixel-id attachment. The mask goes back to
            // colour alone after the draw, so that later draws do not write over the ids.
            gl_set_draw_buffers(0x3);
        }
        mesh->draw(shader);
        if (ids) {
            gl_set_draw_buffers(0x1);
        }
        gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    }
};

VirtualScreen::VirtualScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VirtualScreen::~VirtualScreen() = default;

// Returns an object even on failure, with a null impl_, so the caller asks the object whether it
// is valid instead of testing the pointer. settings and recorder must be given; owner may be null,
// which yields empty ids.
std::unique_ptr<VirtualScreen> VirtualScreen::create(RendererEnv env, i32 streamId,
                                                     Config::PanoramaVideoSettings* settings, VideoRendererOwner* owner,
                                                     RawRecorderThreadedApi* recorder,
                                                     std::unique_ptr<PluginImageDispatch> plugins) {
    if (!env.isComplete() || settings == nullptr || recorder == nullptr) {
        return std::unique_ptr<VirtualScreen>(new VirtualScreen(nullptr));
    }
    auto impl = std::make_unique<Impl>(env, *settings);
    impl->owner = owner;
    impl->frameCache = std::make_shared<FrameCacheManager>(FrameCacheManager::createImpl(recorder, std::move(plugins)));
    impl->buildMesh(settings->typeData.flat_video_config);
    impl->streamId = streamId;
    // Needed before buildPrograms, which reads these switches.
    impl->switches = ScreenSwitches::from(*settings, impl->color.switches());
    impl->pixelIdPlaceholder = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA16UI,
                                               TextureFilter::Nearest, TextureWrap::ClampToEdge);
    impl->buildPrograms();
    if (!impl->screenProgram.isValid() || !impl->viewFixedProgram.isValid() || impl->mesh == nullptr) {
        return std::unique_ptr<VirtualScreen>(new VirtualScreen(nullptr));
    }
    return std::unique_ptr<VirtualScreen>(new VirtualScreen(std::move(impl)));
}

std::shared_ptr<FrameCacheManager> VirtualScreen::getFrameCacheManager() {
    return impl_ != nullptr ? impl_->frameCache : nullptr;
}

i32 VirtualScreen::programBuilds() const {
    return impl_ != nullptr ? impl_->programBuilds : 0;
}

i32 VirtualScreen::meshSegments() const {
    return impl_ != nullptr ? impl_->meshSegments : 0;
}

ColorState* VirtualScreen::colorState() {
    return impl_ != nullptr ? &impl_->color : nullptr;
}

// Must run before the drawing methods for a changed switch or mesh setting to take effect. The
// colour state goes first because the screen switches are built from its result.
void VirtualScreen::update(UpdateParameters* params, const Mat4& /*world*/, Config::EntitySettings* entitySettings,
                           Config::PanoramaVideoSettings* settings, const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    if (m.frameCache != nullptr && m.frameCache->isValid() && entitySettings != nullptr) {
        m.frameCache->setEntityId(entitySettings->id);
    }
    const bool colorChanged = m.color.refresh(*settings); // also the curve texture
    const ScreenSwitches now = ScreenSwitches::from(*settings, m.color.switches());
    if (!(now == m.switches) || colorChanged) {
        m.switches = now;
        m.buildPrograms();
    }
    const Config::PanoramaVideoFlatVideoConfig& f = settings->typeData.flat_video_config;
    // Measured against the curvature the mesh was built from, not the last one seen, so a slow
    // drag in tiny steps still adds up to a rebuild.
    const bool curvatureMoved = !(std::fabs(f.curvature - m.meshCurvature) < kCurvatureChange);
    if (curvatureMoved || f.subdivisions != m.meshSubdivisions) {
        m.buildMesh(f);
    }
    Config::PanoramaVideoStream* stream = find_video_stream(settings, m.streamId);
    if (stream == nullptr) {
        return;
    }
    swap_first_capture_textures(stream, captures, *settings, params != nullptr ? params->time : 0.0);
    m.color.matte().update(settings->matte_key);
}

void VirtualScreen::draw(DrawParameters* params, const Mat4& model, const Mat4& viewProjection,
                         Config::PanoramaVideoSettings* settings, const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    const Config::PanoramaVideoFlatVideoConfig& f = settings->typeData.flat_video_config;
    if (f.view_fixed) {
        return;
    }
    Config::PanoramaVideoStream* stream = find_video_stream(settings, m.streamId);
    if (stream == nullptr) {
        return;
    }
    Texture video = get_first_capture_texture(m.env.graphics, captures, *settings, m.streamId);
    if (!video.isValid()) {
        return;
    }
    Shader& shader = m.screenProgram;
    shader.setMat4("mvp", viewProjection * model);
    shader.setTexture("tex", video);
    // Eye: the right half-image for the right eye, or for both eyes with mono_use_eye right.
    const i32 eye = params != nullptr ? params->eye : 0;
    // Eye 2 is the right eye, and 0 means a single view for both, where mono_use_eye chooses;
    // other values take the left half.
    const bool right = eye == 2 || (eye == 0 && f.mono_use_eye == Kavo::VideoMonoUseEye::right);
    Vec2 uvScale;
    Vec2 uvOffset;
    eye_uv(f.video_stereo_mode, right, &uvScale, &uvOffset);
    shader.setVec2("uv_scale", uvScale);
    shader.setVec2("uv_offset", uvOffset);
    m.setCropUniforms(shader, *stream);
    shader.setVec2("screenSize", Vec2{1, 1});
    // The second test covers a setting switched on after the last update, when the program at hand
    // still lacks the stage. Border and antialiasing below follow the same rule.
    if (f.dewarping && m.switches.dewarping) {
        const Config::CameraRigSettingsView& view = f.dewarping_view;
        const std::array<r32, 5> k = Config::lens_coefficients(view.k);
        shader.setVec2("dewarping_offset", view.offset);
        shader.setFloatArray("dewarping_k", std::vector<r32>(k.begin(), k.end()));
        // The focal length for a half-width of 1: degrees times pi / 360 is half the angle in
        // radians. 90 degrees give 1 / tan(45 degrees) = 1, and a wider angle gives a smaller
        // value.
        shader.setFloat("dewarping_fx", 1.0f / std::tan(f.dewarping_fov_deg * kPi / 360.0f));
        shader.setMat4("dewarp_rotation", quat_to_mat4(view.rotation.toQuat(RotationOrder::z_y_x)));
    }
    m.color.setUniforms(shader, *settings, true);
    shader.setVec2("imageSize", Vec2{static_cast<r32>(video.getWidth()), static_cast<r32>(video.getHeight())});
    m.setPixelIdUniforms(shader, settings, captures, true);
    if (m.packing()) {
        // The same rectangle the vertex program places (screenSize 1 x 1).
        const Config::CropData& crop = stream->typeData.video.crop;
        // Half sizes, with the uncropped height as 1. A 1920 x 1080 picture with a quarter cropped
        // at the left gives 1.778 * 0.75 = 1.333 by 1.
        const r32 aw = static_cast<r32>(video.getWidth()) / static_cast<r32>(video.getHeight()) *
                       (1.0f - crop.left - crop.right);
        const r32 ah = 1.0f - crop.up - crop.down;
        report_visible_region(captures, *settings,
                              flat_screen_visible_region(viewProjection * model, Vec2{aw, ah}, crop));
    }
    if (f.border.active && m.switches.border) {
        shader.setFloat("border_width", f.border.width);
        shader.setInt("border_round_corners", f.border.round_corners ? 1 : 0);
        shader.setVec4("border_color", f.border.color);
    }
    if (f.antialiasing > kAaThreshold && m.switches.aa) {
        shader.setFloat("antialiasing", f.antialiasing);
    }
    m.drawMesh(shader);
}

namespace {

// The rotation the view-fixed program turns by, radians (NaN as none).
r32 view_fixed_rotation(const Config::ViewFixedData& d) {
    return d.rotation_deg == d.rotation_deg ? d.rotation_deg * kPi / 180.0f : 0.0f;
}

// Formats whose samples read alpha 1 whatever was stored.
bool has_no_alpha(TextureFormat format) {
    switch (format) {
    case TextureFormat::RGB:
    case TextureFormat::Red:
    case TextureFormat::Red16:
    case TextureFormat::R32:
    case TextureFormat::RGB32: return true;
    default: return false;
    }
}

} // namespace

// Tells whether drawViewFixed would overwrite the whole view with opaque pixels. It answers no
// when that is not certain, for example without a picture, and a yes holds only for the current
// settings, picture and viewport.
bool VirtualScreen::viewFixedCoversView(Config::PanoramaVideoSettings* settings, const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return false;
    }
    Impl& m = *impl_;
    const Config::PanoramaVideoFlatVideoConfig& f = settings->typeData.flat_video_config;
    Config::PanoramaVideoStream* stream = find_video_stream(settings, m.streamId);
    // Apart from a missing stream or view_fixed being off, these cases can let the background
    // through: a curved mesh does not fill the rectangle, a chroma key or an opacity other than 1
    // makes pixels transparent, and a rotation can uncover corners. The negated equality also
    // rejects a NaN opacity.
    if (stream == nullptr || !f.view_fixed || m.meshSegments != 0 || settings->use_chroma_key ||
        !(video_alpha(*settings) == 1.0f) || view_fixed_rotation(f.view_fixed_data) != 0.0f) {
        return false;
    }
    Texture video = get_first_capture_texture(m.env.graphics, captures, *settings, m.streamId);
    if (!video.isValid() || !has_no_alpha(video.getFormat())) {
        return false;
    }
    const Vec4i viewport = gl_get_viewport();
    if (viewport.z <= 0 || viewport.w <= 0) {
        return false;
    }
    // The rectangle as the vertex program places it, in the view's pixels:
    // whole pixels beyond each edge leave no sample position uncovered
    // whatever the rounding.
    const Vec2i origin = m.env.scene->shrinkViewWhenGuiVisible() ? Vec2i{0, 0} : Vec2i{viewport.x, viewport.y};
    // Uses the same origin, viewport and placement as drawViewFixed; a change there must be made
    // here too, or the answer no longer fits what is drawn.
    const ViewFixedPlacement place =
        view_fixed_placement(f.view_fixed_data, texture_size(video), {viewport.z, viewport.w});
    const Config::CropData& crop = stream->typeData.video.crop;
    // For a 1920 x 1080 view, a corner at (-10, -10) and a size of 1940 x 1100 reach 1930 and
    // 1090, so the view is covered. Cropping 2 % at the left shortens the width to 1901.2, the
    // right edge falls to 1891.2 and the answer is no.
    const r32 left = static_cast<r32>(place.topLeft.x - origin.x);
    const r32 top = static_cast<r32>(place.topLeft.y - origin.y);
    const r32 width = static_cast<r32>(place.size.x) * (1.0f - crop.left - crop.right);
    const r32 height = static_cast<r32>(place.size.y) * (1.0f - crop.up - crop.down);
    return left <= 0.0f && top <= 0.0f && left + width >= static_cast<r32>(viewport.z) &&
           top + height >= static_cast<r32>(viewport.w);
}

// Draws the picture straight into the current viewport, with no model or camera matrix. It works
// only while view_fixed is on, the opposite of draw, so a caller may call both and one of them
// returns early.
void VirtualScreen::drawViewFixed(Config::PanoramaVideoSettings* settings, const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    const Config::PanoramaVideoFlatVideoConfig& f = settings->typeData.flat_video_config;
    Config::PanoramaVideoStream* stream = find_video_stream(settings, m.streamId);
    if (stream == nullptr || !f.view_fixed) {
        return;
    }
    const Vec4i viewport = gl_get_viewport();
    Texture video = get_first_capture_texture(m.env.graphics, captures, *settings, m.streamId);
    if (!video.isValid()) {
        return;
    }
    Shader& shader = m.viewFixedProgram;
    shader.setTexture("tex", video);
    const bool shrink = m.env.scene->shrinkViewWhenGuiVisible();
    // Normally the placement counts from the window's corner, so the viewport's origin has to come
    // off; with the shrunken view it counts from the view itself and the origin is 0.
    shader.setIVec2("view_port_origin", shrink ? Vec2i{0, 0} : Vec2i{viewport.x, viewport.y});
    shader.setIVec2("view_port_size", Vec2i{viewport.z, viewport.w});
    const ViewFixedPlacement place = view_fixed_placement(f.view_fixed_data, texture_size(video), {viewport.z, viewport.w});
    shader.setIVec2("top_left_corner", place.topLeft);
    shader.setIVec2("size", place.size);
    if (m.packing() && viewport.z > 0 && viewport.w > 0) {
        // The placed rectangle (rows downward from its top-left pixel) as the
        // view's -1..1 square sees it; rotation and mirroring left aside.
        const Vec2i origin = shrink ? Vec2i{0, 0} : Vec2i{viewport.x, viewport.y};
        const r32 vw = static_cast<r32>(viewport.z);
        const r32 vh = static_cast<r32>(viewport.w);
        const r32 left = static_cast<r32>(place.topLeft.x - origin.x);
        const r32 top = static_cast<r32>(place.topLeft.y - origin.y);
        // Scales and moves the -1..1 square onto the rectangle; y is turned over since rows count
        // downwards. In a 1000 x 1000 view, a 500 x 250 rectangle at the top left corner gives
        // scales 0.5 and 0.25 and a centre at (-0.5, 0.75), which is x -1..0 and y 0.5..1.
        Mat4 toView;
        toView.m[0] = static_cast<r32>(place.size.x) / vw;
        toView.m[5] = static_cast<r32>(place.size.y) / vh;
        toView.m[12] = (2.0f * left + static_cast<r32>(place.size.x)) / vw - 1.0f;
        toView.m[13] = 1.0f - (2.0f * top + static_cast<r32>(place.size.y)) / vh;
        report_visible_region(captures, *settings,
                              flat_screen_visible_region(toView, Vec2{1.0f, 1.0f}, stream->typeData.video.crop));
    }
    m.setPixelIdUniforms(shader, settings, captures, false);
    shader.setFloat("rotation", view_fixed_rotation(f.view_fixed_data));
    shader.setInt("flip", f.view_fixed_data.flip ? 1 : 0);
    m.setCropUniforms(shader, *stream);
    m.color.setUniforms(shader, *settings, false);
    // With the depth test on, nearer scene geometry already drawn could hide the picture. It is
    // switched on again whatever the earlier state was, so callers must expect it to be on
    // afterwards.
    gl_set_depth_test(false);
    m.drawMesh(shader);
    gl_set_depth_test(true);
}

void draw_inactive_virtual_screen_gui() {
    ImGui::BeginDisabled();
    int mode = 0;
    const char* modes[] = {"Mono", "Up Down", "Down Up", "Left Right", "Right Left"};
    ImGui::Combo("Stereo Mode", &mode, modes, 5);
    ImGui::CollapsingHeader("Color");
    ImGui::CollapsingHeader("Chroma Key");
    ImGui::CollapsingHeader("Matte Key");
    ImGui::EndDisabled();
}

// The widgets write straight into the settings. The mesh and the programs are not rebuilt here;
// the next update sees the difference and does it.
void VirtualScreen::drawRendererGui(GuiParameters* /*gui*/, Config::PanoramaVideoSettings* settings,
                                    const CaptureList& captures) {
    if (impl_ == nullptr || settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::PanoramaVideoStream* stream = find_video_stream(settings, m.streamId);
    if (stream == nullptr) {
        return;
    }
    if (stream->typeData.video.capture.impl == Config::PanoramaVideoStreamCaptureVideoType::unspecified) {
        draw_inactive_virtual_screen_gui();
        return;
    }
    Config::PanoramaVideoFlatVideoConfig& f = settings->typeData.flat_video_config;
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    ImGui::DragFloat("Curvature", &f.curvature, 0.001f, -1.0f, 1.0f, "%.3f", clamp);
    if (std::fabs(f.curvature) > kFlatCurvature) {
        ImGui::DragInt("Subdivisions", &f.subdivisions, 0.1f, 8, 120, "%d", clamp);
    }
    // The labels must stand in the order of the enum's values, because the index is cast to the
    // enum and back; the other combos here depend on the same rule.
    int stereo = static_cast<int>(f.video_stereo_mode);
    const char* modes[] = {"Mono", "Up Down", "Down Up", "Left Right", "Right Left"};
    if (ImGui::Combo("Stereo Mode", &stereo, modes, 5)) {
        f.video_stereo_mode = static_cast<Stereo>(stereo);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Set the stereoscopic view for the 2D Video.");
    }
    if (m.env.scene->getProjectSettings().stereo_mode == Config::OutputStereoMode::mono && f.video_stereo_mode != Stereo::mono) {
        int eye = static_cast<int>(f.mono_use_eye);
        const char* eyes[] = {"Left", "Right"};
        if (ImGui::Combo("Use Eye", &eye, eyes, 2)) {
            f.mono_use_eye = static_cast<Kavo::VideoMonoUseEye>(eye);
        }
    }
    ImGui::SliderFloat("Anti-Aliasing", &f.antialiasing, 0.0f, 100.0f, "%.1f %%");
    // Border and dewarping exclude view_fixed: they are greyed out while it is on, and it is
    // greyed out while either of them is on, since the view-fixed program has neither stage.
    ImGui::BeginDisabled(f.view_fixed);
    ImGui::Checkbox("Border", &f.border.active);
    ImGui::EndDisabled();
    if (f.border.active && ImGui::TreeNode("Border Settings")) {
        ImGui::DragFloat("Border Width", &f.border.width, 0.0005f, 0.0f, 1.0f, "%.4f", clamp);
        ImGui::ColorEdit4("Border Color", &f.border.color.x,
                          ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf);
        ImGui::Checkbox("Round Corners", &f.border.round_corners);
        ImGui::TreePop();
    }
    ImGui::BeginDisabled(f.view_fixed);
    ImGui::Checkbox("Dewarping", &f.dewarping);
    ImGui::EndDisabled();
    if (f.dewarping) {
        ImGui::SliderFloat("Dewarping FoV", &f.dewarping_fov_deg, 10.0f, 160.0f, "%.1f \xc2\xb0");
        // The widget below edits five floats in place, so the vector must hold at least five; a
        // longer one keeps its extra values.
        f.dewarping_view.k.resize(std::max<size_t>(f.dewarping_view.k.size(), 5), 0.0f);
        ImGui::DragScalarN("Dewarping K", ImGuiDataType_Float, f.dewarping_view.k.data(), 5, 0.0001f, nullptr,
                           nullptr, "%.2f");
        ImGui::DragFloat2("Dewarping Offset", &f.dewarping_view.offset.x, 0.0001f, 0.0f, 0.0f, "%.4f");
    }
    const i32 app = m.env.scene->getApplicationType();
    if (app == 0 || app == 2) {
        Texture video = get_first_capture_texture(m.env.graphics, captures, *settings, m.streamId);
        ImGui::BeginDisabled(f.border.active || f.dewarping);
        if (ImGui::Checkbox("View Fixed", &f.view_fixed)) {
            std::vector<Config::Change> changes;
            // Only a placement still at its defaults takes the picture's size. Once anything in it
            // has changed, switching view_fixed off and on again keeps the values.
            f.view_fixed_data.diff(Config::ViewFixedData{}, &changes);
            if (f.view_fixed && changes.empty() && video.isValid()) {
                f.view_fixed_data.size = video.getSize();
            }
        }
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("View Fixed gives the ability to set an absolute pixel position for a video entity in "
                              "the view space.");
        }
        if (f.view_fixed && video.isValid()) {
            Config::ViewFixedData& d = f.view_fixed_data;
            int mode = static_cast<int>(d.mode);
            const char* fixedModes[] = {"Pixels", "Percent"};
            if (ImGui::Combo("View Fixed Mode", &mode, fixedModes, 2)) {
                d.mode = static_cast<Config::ViewFixedMode>(mode);
            }
            if (d.mode == Config::ViewFixedMode::pixels) {
                ImGui::DragInt2("Top Left Corner", &d.top_left_corner.x, 0.5f, 0, 0, "%d px");
                const Vec2i before = d.size;
                const bool sized = ImGui::DragInt2("Image Size", &d.size.x, 0.5f, 0, 16000, "%d px", clamp);
                const bool locked = ImGui::Checkbox("Lock Aspect", &d.lock_aspect);
                if ((sized || locked) && d.lock_aspect && video.getHeight() > 0) {
                    const r32 aspect = static_cast<r32>(video.getWidth()) / static_cast<r32>(video.getHeight());
                    // The edited side leads and the other follows; switching the lock on goes by
                    // the width. For a 1920 x 1080 picture a width of 1000 gives floor(562.5) =
                    // 562.
                    if (d.size.x != before.x || locked) {
                        d.size.y = float_to_i32_clamped(std::floor(static_cast<r32>(d.size.x) / aspect));
                    } else if (d.size.y != before.y) {
                        d.size.x = float_to_i32_clamped(std::floor(static_cast<r32>(d.size.y) * aspect));
                    }
                }
            } else {
                int anchor = static_cast<int>(d.percent_pos_mode);
                const char* anchors[] = {"Center", "Top left corner"};
                if (ImGui::Combo("Anchor", &anchor, anchors, 2)) {
                    d.percent_pos_mode = static_cast<Config::ViewFixedPercentPosMode>(anchor);
                }
                ImGui::DragFloat2("Position %", &d.percent_pos.x, 0.05f, -10000.0f, 10000.0f, "%.01f%%", clamp);
                int sizeMode = static_cast<int>(d.percent_size_mode);
                const char* sizeModes[] = {"Fill", "Fit", "Stretch", "Width", "Height"};
                if (ImGui::Combo("Size Mode", &sizeMode, sizeModes, 5)) {
                    d.percent_size_mode = static_cast<Config::ViewFixedPercentSizeMode>(sizeMode);
                }
                if (d.percent_size_mode == Config::ViewFixedPercentSizeMode::stretch) {
                    // percent_size serves as the height while stretching, so the pair is shown as
                    // width and height and copied back by hand.
                    r32 both[2] = {d.percent_stretch_width, d.percent_size};
                    if (ImGui::DragFloat2("Size", both, 0.05f, 0.0f, 100000.0f, "%.01f%%", clamp)) {
                        d.percent_stretch_width = both[0];
                        d.percent_size = both[1];
                    }
                } else {
                    ImGui::DragFloat("Size", &d.percent_size, 0.05f, 0.0f, 100000.0f, "%.01f%%", clamp);
                }
            }
            ImGui::DragFloat("Rotation##_view_fixed", &d.rotation_deg, 0.1f, 0.0f, 360.0f, "%0.1f \xc2\xb0", clamp);
            ImGui::Checkbox("Mirror##_view_fixed", &d.flip);
        }
    }
    m.color.drawGui(*settings);
    m.color.matte().drawGui(settings->matte_key);
}

} // namespace Kavo
