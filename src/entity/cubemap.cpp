/*
 * Renders entities into a cube texture at each update, flattens that cube into one image and hands
 * the image on to the preview, the read-back, a PNG file, the virtual camera and Spout. doUpdate
 * works in a fixed order: camera pose, pending rebuild, cube, flat image, read-back, save,
 * sharing; the later steps read the flat texture the earlier ones made. The panel,
 * getDownloadedImage and requestSaveImage leave requests in Impl, such as recreatePending,
 * downloadFrames and saveCountdown, which the next update acts on. cubemap_pixel_ray reverses the
 * flattening on the CPU, so its formulas have to agree with the flat shaders.
 */
#include "entity/cubemap.h"

#include "modules/video_capture/video_capture_virtual_camera.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <stb/stb_image_write.h>

#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "entity/only_render_gui.h"
#include "graphics/environment/cubemap_renderer.h"
#include "graphics/gl/fbo.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "utils/file.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "modules/video_capture/spout_library.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "sync/texture_downloader.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/str.h"

namespace Kavo {

namespace {

constexpr const char* kCubemapIcon = "\xee\xa0\xbc"; // U+E83C
constexpr r32 kCubemapPi = 3.1415927f;
constexpr i32 kCubemapMaxSide = 8192;
// Frames a requested PNG waits before it is written, and the longest it
// waits beyond them for a read-back of the current size.
constexpr i32 kCubemapSaveDelay = 12;
constexpr i32 kCubemapSaveGrace = 60;
constexpr i32 kCubemapReadbackFrames = 4;

// getSaveState returns these as plain numbers, so their values are part of the public interface
// and must not be renumbered.
enum CubemapSaveState : i32 { SaveIdle = 0, SavePending = 1, SaveWritten = 2, SaveFailed = 3 };

bool cubemap_has_own_camera(const Config::CubemapSettings& s) {
    // Written as !(x == 0) so that a NaN counts as moved. Position, rotation or a view mode alone
    // is enough: picking a view also detaches the camera from the entity.
    const bool moved = !(s.camera_position.x == 0.0f) || !(s.camera_position.y == 0.0f) ||
                       !(s.camera_position.z == 0.0f);
    return s.view_mode != Config::CubemapViewMode::none || moved || !s.camera_rotation.isIdentity();
}

Vec3 cubemap_normalized(Vec3 v) {
    const r32 n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0.0f ? Vec3{v.x / n, v.y / n, v.z / n} : v;
}

Vec3 cubemap_transform_direction(const Mat4& m, Vec3 d) {
    return Vec3{m.m[0] * d.x + m.m[4] * d.y + m.m[8] * d.z, m.m[1] * d.x + m.m[5] * d.y + m.m[9] * d.z,
                m.m[2] * d.x + m.m[6] * d.y + m.m[10] * d.z};
}

// The pose without translation, each axis of unit length.
Mat4 cubemap_rotation_part(const Mat4& pose) {
    Mat4 r = pose;
    for (i32 c = 0; c < 3; ++c) {
        // A column's length is the scale along that axis, so dividing it out keeps a scaled entity
        // from bending the rays: a column (0, 2, 0) becomes (0, 1, 0). A zero column stays zero.
        const Vec3 axis = cubemap_normalized(Vec3{pose.m[4 * c], pose.m[4 * c + 1], pose.m[4 * c + 2]});
        r.m[4 * c] = axis.x;
        r.m[4 * c + 1] = axis.y;
        r.m[4 * c + 2] = axis.z;
    }
    r.m[12] = r.m[13] = r.m[14] = 0.0f;
    return r;
}

} // namespace

// With side_px 1024 the atlas is 3072 x 2048 and the equirectangular image 2048 x 1024. An unknown
// projection gets the equirectangular size, in line with doUpdate, which falls back to that
// shader.
Vec2i cubemap_flat_size(const Config::CubemapSettings& s) {
    const i32 side = std::clamp(s.side_px, 1, kCubemapMaxSide);
    switch (s.flat_projection) {
    case Config::CubemapFlatProjection::cubemap: return Vec2i{3 * side, 2 * side};
    case Config::CubemapFlatProjection::cylindrical:
        return Vec2i{std::clamp(s.cylindrical_texture_size.x, 1, kCubemapMaxSide),
                     std::clamp(s.cylindrical_texture_size.y, 1, kCubemapMaxSide)};
    default: return Vec2i{2 * side, side};
    }
}

Mat4 cubemap_camera_pose(const Config::CubemapSettings& s, const Mat4& world) {
    if (!cubemap_has_own_camera(s)) {
        return world;
    }
    // Rotation applies first, then translation. The world matrix is not mixed in, so with an own
    // camera the settings' position is absolute and moving the entity does not move the view.
    return mat4_mul(Mat4::translation(s.camera_position), quat_to_mat4(s.camera_rotation.toQuat(RotationOrder::x_y_z)));
}

Option<Ray> cubemap_pixel_ray(const Config::CubemapSettings& s, Vec2i flatSize, const Mat4& pose, Vec2 pixel) {
    if (flatSize.x <= 0 || flatSize.y <= 0) {
        return {};
    }
    const r32 u = pixel.x / static_cast<r32>(flatSize.x);
    const r32 v = 1.0f - pixel.y / static_cast<r32>(flatSize.y);
    // Negated so that NaN coordinates fail too. Both borders count as inside, so pixel.x equal to
    // the width still gives a ray.
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) {
        return {};
    }
    r32 pitch = 0.0f;
    r32 yaw = 0.0f;
    switch (s.flat_projection) {
    case Config::CubemapFlatProjection::equirect:
        // v was flipped above and the minus sign flips it back: pixel.y 0 gives v 1 and pitch
        // -pi/2, straight down for the camera, while the middle row gives 0. For yaw, u 0.75 gives
        // -pi/2, a quarter turn to the right.
        pitch = -(v - 0.5f) * kCubemapPi;
        yaw = -(u - 0.5f) * 2.0f * kCubemapPi;
        break;
    case Config::CubemapFlatProjection::cylindrical:
        // Rows are evenly spaced in height on the cylinder, not in angle, hence the arctangent.
        // 0.5 / tan(half extent) is the radius at which an image of height 1 spans the extent: for
        // 90 degrees it is 0.5, so the bottom edge gives atan2(0.5, 0.5) and a pitch of -45
        // degrees. Columns are even in angle.
        pitch = -std::atan2(v - 0.5f, 0.5f / std::tan(s.cylindrical_extent.y * kCubemapPi / 180.0f * 0.5f));
        yaw = -(s.cylindrical_extent.x * u - s.cylindrical_extent.x * 0.5f) * kCubemapPi / 180.0f;
        break;
    default:
        KAVO_LOG_ERROR("Projection 'Cubemap' is not supported for ray projections ");
        return {};
    }
    // Read from right to left: pitch about x, then yaw about y, then the camera's rotation.
    // Swapping yaw and pitch would tilt the horizon away from the image centre.
    const Mat4 m = mat4_mul(mat4_mul(cubemap_rotation_part(pose), mat4_rotation(yaw, Vec3{0, 1, 0})),
                            mat4_rotation(pitch, Vec3{1, 0, 0}));
    Ray ray;
    ray.origin = Vec3{pose.m[12], pose.m[13], pose.m[14]};
    ray.direction = cubemap_normalized(cubemap_transform_direction(m, Vec3{0, 0, -1}));
    return ray;
}

struct Cubemap::Impl {
    Uuid onlyRenderSelection; // the panel's entity chosen to add to the only-render list
    SceneHost* host = nullptr;
    ImageTransferHost* graphics = nullptr;
    // Size of flatTexture as last built by recreate. It can lag behind the settings until the next
    // update, so the read-back, save and ray code use this and not cubemap_flat_size.
    Vec2i flatSize{0, 0};
    std::shared_ptr<MeshHandleBase> quad;
    std::shared_ptr<MeshHandleBase> imageQuad;
    std::shared_ptr<MeshHandleBase> cube;
    Texture flatTexture;
    bool textureWindowOpen = false;
    Shader imageShader;
    Shader atlasShader;
    Shader equirectangularShader;
    Shader cylindricalShader;
    Shader cubeShader;
    Fbo framebuffer;
    bool recreatePending = true;
    TextureDownloader downloader;
    i32 downloadFrames = 0;
    i32 saveCountdown = 0;
    i32 saveState = SaveIdle;
    std::string savePath;
    GuiOpenFile savePicker;
    std::unique_ptr<CubemapRenderer> renderer;
    Config::PanoramaVideoStream stream;
    std::unique_ptr<VideoCaptureVirtualCamera> capture;
    Mat4 cameraPose = Mat4::identity();
    SpoutObject spout;
    SpoutSender spoutSender;
};

std::unique_ptr<Cubemap> Cubemap::create(SceneHost* host, Config::EntitySettings* settings) {
    auto impl = std::make_unique<Impl>();
    impl->host = host;
    impl->graphics = entity_graphics(host);
    if (ImageTransferHost* g = impl->graphics) {
        MeshFactory& meshes = g->getMeshFactory();
        ShaderFactory& shaders = g->getShaderFactory();
        impl->quad = meshes.instanceVertTex("full_render_quad");
        impl->imageQuad = meshes.instanceVertTex("quad");
        impl->cube = meshes.instanceVertTex("cube");
        impl->imageShader = shaders.instanceVertFrag("cubemap_image", {}, {});
        impl->atlasShader = shaders.instanceVertFrag("cubemap_flat", "cubemap_out", {}, {});
        impl->equirectangularShader = shaders.instanceVertFrag("cubemap_flat", "equirectangular_out", {}, {});
        impl->cylindricalShader = shaders.instanceVertFrag("cubemap_flat", "cylindrical_out", {}, {});
        impl->cubeShader = shaders.instanceVertFrag("cubemap_cube", {}, {});
    }
    impl->stream.id = 0;
    impl->stream.name = "";
    impl->stream.color = color_accent();
    impl->stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::virtual_camera;
    CaptureEngine* engine = host != nullptr ? host->getCaptureEngine() : nullptr;
    if (engine != nullptr) {
        // The uuid from the settings gives the capture the same identity each time the entity is
        // loaded; without settings a new one is made. Without an engine there is no capture, and
        // getVideoCapture(0) returns null.
        const Uuid uuid = settings != nullptr ? settings->typeData.cubemap.capture_uuid : generate_uuid();
        impl->capture = std::make_unique<VideoCaptureVirtualCamera>(engine, uuid, false);
    }
    impl->spout = SpoutObject(spout_create());
    if (!impl->spout) {
        if (settings != nullptr) {
            settings->typeData.cubemap.share_via_spout = false;
        }
        KAVO_LOG_ERROR("Failed to init Spout");
    }
    std::unique_ptr<Cubemap> cubemap(new Cubemap(host, settings, std::move(impl)));
    if (cubemap->impl_->capture != nullptr) {
        cubemap->impl_->capture->setTextureSource(cubemap.get());
    }
    if (settings != nullptr && cubemap->impl_->graphics != nullptr) {
        cubemap->recreate(settings->typeData.cubemap);
        cubemap->impl_->recreatePending = false;
    }
    return cubemap;
}

Cubemap::Cubemap(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl)
    : Entity(host, settings), impl_(std::move(impl)) {}

Cubemap::~Cubemap() {
    // The capture was given this object as its texture source in create, so it goes first, while
    // the Cubemap is still whole. Implicit member destruction would come only after this body.
    impl_->capture.reset(); // the Spout object releases its sender and itself
}

const char* Cubemap::getIcon() { return kCubemapIcon; }
Texture Cubemap::getFlatTexture() const { return impl_->flatTexture; }
Texture Cubemap::getCubeTexture() const { return impl_->renderer != nullptr ? impl_->renderer->getTexture() : Texture(); }
Mat4 Cubemap::getCameraPose() const { return impl_->cameraPose; }
i32 Cubemap::getSaveState() const { return impl_->saveState; }
void Cubemap::requestRecreate() { impl_->recreatePending = true; }

void Cubemap::requestSaveImage(const std::string& path) {
    // A second request while one is pending replaces its path and starts the wait again; the first
    // path is dropped.
    impl_->savePath = str_ends_with(path.c_str(), ".png") ? path : path + ".png";
    impl_->saveCountdown = kCubemapSaveDelay + kCubemapSaveGrace;
    impl_->saveState = SavePending;
}

void Cubemap::recreate(const Config::CubemapSettings& s) {
    impl_->renderer = CubemapRenderer::create(std::clamp(s.side_px, 1, kCubemapMaxSide));
    impl_->flatSize = cubemap_flat_size(s);
    impl_->flatTexture = Texture::create(impl_->flatSize, TextureKind::Tex2d, TextureFormat::RGB,
                                         TextureFilter::Linear, TextureWrap::ClampToEdge);
    // Running read-backs belong to the old texture, so the downloader is dropped with them. A
    // pending save survives: its state and countdown are untouched, and doUpdate asks for frames
    // again in the same update.
    impl_->downloadFrames = 0;
    impl_->downloader = TextureDownloader();
}

Texture Cubemap::getDownloadTexture(i32 selector) { return selector == 0 ? impl_->flatTexture : Texture(); }

CubemapImage Cubemap::getDownloadedImage() {
    // Zero frames left means the read-back has stopped and the held image is old; releasing it
    // makes the caller wait for a fresh one. A caller that polls at every update keeps the counter
    // above zero and does not come here.
    if (impl_->downloadFrames == 0 && impl_->downloader.isValid()) {
        impl_->downloader.releaseDownloadedImage();
    }
    impl_->downloadFrames = std::max(impl_->downloadFrames, kCubemapReadbackFrames);
    if (!impl_->downloader.isValid()) {
        return {};
    }
    const DownloadedImage image = impl_->downloader.getDownloadedImage();
    const i64 expected = static_cast<i64>(impl_->flatSize.x) * impl_->flatSize.y * 3;
    // Three bytes for each pixel with no row padding: 2048 x 1024 needs 6291456 bytes. Any other
    // size is refused, as it would not fit the width and height returned. The pointer is borrowed
    // from the downloader, and an update that rebuilds the textures drops that downloader.
    if (image.data == nullptr || image.size != expected) {
        return {};
    }
    return CubemapImage{image.data, impl_->flatSize.x, impl_->flatSize.y};
}

Option<Ray> Cubemap::getRayForDownloadedImageCoord(Vec2 pixel) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return {};
    }
    return cubemap_pixel_ray(settings->typeData.cubemap, impl_->flatSize, impl_->cameraPose, pixel);
}

std::vector<VideoCaptureInfo> Cubemap::getVideoCaptures() {
    if (impl_->capture == nullptr) {
        return {};
    }
    return {VideoCaptureInfo{impl_->capture.get(), impl_->capture->getCaptureUuid(), 0, "Virtual Camera"}};
}

VideoCaptureBase* Cubemap::getVideoCapture(i32 streamId) {
    return streamId == 0 ? impl_->capture.get() : nullptr;
}

std::vector<std::pair<i32, std::string>> Cubemap::getStreams() { return {{0, impl_->stream.name}}; }

Vec2i Cubemap::getStreamTextureSize(i32 streamId) {
    return streamId == 0 && impl_->flatTexture.isValid() ? impl_->flatTexture.getSize() : Vec2i{0, 0};
}

Config::PanoramaVideoStream* Cubemap::getStreamSettings(i32 streamId) {
    if (streamId != 0) {
        return nullptr;
    }
    // Set again on each call, since the returned pointer lets a caller change them.
    impl_->stream.type = Config::PanoramaVideoStreamType::video;
    impl_->stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::virtual_camera;
    return &impl_->stream;
}

void Cubemap::doUpdate(UpdateParameters* /*params*/, const Mat4* world) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr || impl_->graphics == nullptr) {
        return;
    }
    Config::CubemapSettings& s = settings->typeData.cubemap;
    SceneHost* host = getHost();
    EntityRegister* entities = host != nullptr ? host->getEntityRegister() : nullptr;
    if (!s.only_render_entity.empty() && entities != nullptr) {
        // A single entity given by name is turned into a uuid in the list. A name that matches
        // nothing is kept and tried again at the next update, so an entity that appears later is
        // still found.
        Entity* named = entities->findEntityByName(s.only_render_entity.c_str());
        if (named != nullptr &&
            std::find(s.only_render_entities.begin(), s.only_render_entities.end(), named->getUuid()) ==
                s.only_render_entities.end()) {
            s.only_render_entities.push_back(named->getUuid());
            s.only_render_entity.clear();
        }
    }
    impl_->cameraPose = cubemap_camera_pose(s, world != nullptr ? *world : Mat4::identity());
    if (impl_->recreatePending) {
        recreate(s);
        impl_->recreatePending = false;
    }

    std::vector<Drawable*> drawn;
    // Only an empty list means the whole scene. When the list has entries but none of them
    // resolves, drawn stays empty, and the scene is not drawn in their place.
    if (s.only_render_entities.empty()) {
        drawn.push_back(get_root_entity(this));
    } else if (entities != nullptr) {
        for (const Uuid& uuid : s.only_render_entities) {
            if (Entity* e = entities->getEntity(uuid)) {
                drawn.push_back(e);
            }
        }
    }
    impl_->renderer->render(drawn, impl_->cameraPose, static_cast<i32>(s.render_eye), -1);

    // The flat image.
    Shader* shader = &impl_->equirectangularShader;
    if (s.flat_projection == Config::CubemapFlatProjection::cubemap) {
        shader = &impl_->atlasShader;
    } else if (s.flat_projection == Config::CubemapFlatProjection::cylindrical) {
        shader = &impl_->cylindricalShader;
        shader->setFloat("vertical_angle_deg", s.cylindrical_extent.y);
        shader->setFloat("horizontal_angle_deg", s.cylindrical_extent.x);
    }
    if (shader->isValid() && impl_->quad != nullptr) {
        shader->setTexture("cube_tex", impl_->renderer->getTexture());
        // The viewport is global GL state, so it is saved here and put back below; otherwise later
        // drawing would keep the flat image's size. The texture is attached each time because
        // recreate may have replaced it.
        const Vec4i viewport = gl_get_viewport();
        impl_->framebuffer.attachTexture(TargetAttachment::Color, impl_->flatTexture, 0, 0);
        impl_->framebuffer.bind(true);
        gl_set_viewport_size(impl_->flatSize);
        impl_->quad->draw(*shader);
        impl_->framebuffer.unbind();
        gl_set_viewport_rect(viewport);
    }

    // Read-back, and a requested PNG once a read-back of this size is ready.
    if (impl_->saveState == SavePending) {
        impl_->downloadFrames = std::max(impl_->downloadFrames, kCubemapReadbackFrames);
    }
    bool ready = false;
    if (impl_->downloadFrames > 0) {
        if (!impl_->downloader.isValid()) {
            impl_->downloader = TextureDownloader::create(impl_->graphics);
        }
        ready = impl_->downloader.update(impl_->flatTexture, TextureDownloadFormat::CopyRgb, 2);
        --impl_->downloadFrames;
    }
    if (impl_->saveState == SavePending) {
        // saveCountdown starts at 72 and drops by one at each update that does not write. It
        // stands at 61 in the twelfth update, the first that may write. Updates 12 to 72 each get
        // a try; if the last one has no image either, the countdown hits 0 and the save fails.
        const bool waitedEnough = impl_->saveCountdown <= kCubemapSaveGrace + 1;
        const DownloadedImage image = ready ? impl_->downloader.getDownloadedImage() : DownloadedImage{};
        const i64 expected = static_cast<i64>(impl_->flatSize.x) * impl_->flatSize.y * 3;
        if (waitedEnough && image.data != nullptr && image.size == expected) {
            const i32 stride = impl_->flatSize.x * 3;
            // The read-back has its bottom row first but a PNG starts at the top, so the writer
            // gets the last row and a negative stride. For 4 x 2 pixels the stride is 12: it reads
            // from byte 12, then from byte 0.
            const u8* lastRow = image.data + static_cast<i64>(impl_->flatSize.y - 1) * stride;
            EncodedFile png;
            const bool written = stbi_write_png_to_func(EncodedFile::append, &png, impl_->flatSize.x,
                                                        impl_->flatSize.y, 3, lastRow, -stride) != 0 &&
                                 png.saveTo(impl_->savePath);
            if (!written) {
                KAVO_LOG_ERROR("Unable to write the cubemap image %s", impl_->savePath.c_str());
            }
            impl_->saveState = written ? SaveWritten : SaveFailed;
            impl_->saveCountdown = 0;
        } else if (--impl_->saveCountdown <= 0) {
            KAVO_LOG_ERROR("The cubemap image %s was not saved: no read-back of the image arrived",
                           impl_->savePath.c_str());
            impl_->saveState = SaveFailed;
        }
    }

    // Sharing the flat texture.
    if (s.share_via_spout && impl_->flatTexture.isValid()) {
        if (!impl_->spout) {
            // Clearing the flag stops the error from being logged at every update and unticks the
            // box in the panel.
            s.share_via_spout = false;
            KAVO_LOG_ERROR("Failed to init Spout");
        } else {
            const u32 w = KAVO_CAST(u32, impl_->flatTexture.getWidth());
            const u32 h = KAVO_CAST(u32, impl_->flatTexture.getHeight());
            if (impl_->spoutSender.send(impl_->spout.get(), s.spout_share_name, impl_->flatTexture.getGlName(), w, h,
                                        true) == SpoutSender::Result::create_failed) {
                s.share_via_spout = false;
                KAVO_LOG_ERROR("Spout CreateSender failed");
            }
        }
    } else if (!s.share_via_spout && impl_->spoutSender.isCreated()) {
        impl_->spoutSender.stop(impl_->spout.get()); // switched off: the share goes away
    }
}

void Cubemap::doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) {
    Config::EntitySettings* settings = getSettings();
    // The flat texture is about to be replaced while a rebuild is pending. Passes marked offscreen
    // skip the preview, so it does not show up in the images they make.
    if (settings == nullptr || impl_->recreatePending || (params != nullptr && params->offscreen != 0)) {
        return;
    }
    const Config::CubemapSettings& s = settings->typeData.cubemap;
    const Mat4 mvp = mat4_mul(*projection, *model);
    if (s.view_mode == Config::CubemapViewMode::flat_projection && impl_->imageShader.isValid() &&
        impl_->imageQuad != nullptr && impl_->flatTexture.isValid()) {
        Shader& shader = impl_->imageShader;
        shader.setTexture("tex", impl_->flatTexture);
        shader.setMat4("mvp", mvp);
        shader.setVec2("imageSize", Vec2{static_cast<r32>(impl_->flatTexture.getWidth()),
                                         static_cast<r32>(impl_->flatTexture.getHeight())});
        // One and OneMinusSrcAlpha blend colour that is already multiplied by alpha. Blending is
        // switched off afterwards, whatever it was before, so a caller that needs it must turn it
        // on again.
        gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
        impl_->imageQuad->draw(shader);
        gl_set_blend(false, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    } else if (s.view_mode == Config::CubemapViewMode::cube && impl_->cubeShader.isValid() &&
               impl_->cube != nullptr && impl_->renderer != nullptr) {
        Shader& shader = impl_->cubeShader;
        shader.setTexture("cube_tex", impl_->renderer->getTexture());
        shader.setMat4("mvp", mvp);
        gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
        impl_->cube->draw(shader);
        gl_set_blend(false, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    }
}

void Cubemap::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::CubemapSettings& s = settings->typeData.cubemap;
    constexpr ImGuiSliderFlags kDragFlags = 16;
    static const char* const kEyes[] = {"Both", "Left", "Right", "None"};
    int eye = static_cast<int>(s.render_eye);
    if (eye >= 0 && eye < 4 && KavoComboCStrings("Render Eye", &eye, kEyes, 4)) {
        s.render_eye = static_cast<Config::StereoEye>(eye);
    }
    // Read once before the widgets, so the camera fields and the view list appear or vanish
    // together: an edit that resets the last camera value changes the layout only at the next
    // frame.
    const bool ownCamera = cubemap_has_own_camera(s);
    if (ownCamera) {
        KavoDragVec3("Camera Position", &s.camera_position, 0.001f, 0.0f, 0.0f, "%.3f", kDragFlags);
        KavoEulerRotationEdit("Camera Rotation", &s.camera_rotation);
    }
    draw_only_render_gui(getHost() != nullptr ? getHost()->getEntityRegister() : nullptr, &impl_->onlyRenderSelection,
                         &s.only_render_entities);
    static const char* const kProjections[] = {"Cubemap", "Equirect", "Cylindrical"};
    int projection = static_cast<int>(s.flat_projection);
    if (projection >= 0 && projection < 3 && KavoComboCStrings("Projection", &projection, kProjections, 3)) {
        s.flat_projection = static_cast<Config::CubemapFlatProjection>(projection);
    }
    if (KavoDragInt("Cubemap resolution", &s.side_px, 0.01f, 1, kCubemapMaxSide, "%d px/side", kDragFlags)) {
        // Only a request: doUpdate does the rebuild, so the textures are not replaced in the
        // middle of the panel, and several edits in one frame cost one rebuild.
        impl_->recreatePending = true;
    }
    if (s.flat_projection == Config::CubemapFlatProjection::cylindrical) {
        if (KavoDragInt2("Cylindrical (flat) texture resolution", &s.cylindrical_texture_size.x, 0.01f, 1,
                         kCubemapMaxSide, "%d px", kDragFlags)) {
            impl_->recreatePending = true;
        }
        // No rebuild is needed here: doUpdate passes the extent to the shader each time, and the
        // texture's size does not depend on it.
        KavoDragFloat2("Cylindrical extent", &s.cylindrical_extent.x, 0.01f, 1.0f, 360.0f, "%.01f°", kDragFlags);
    } else if (impl_->flatTexture.isValid()) {
        KavoLabel("Output (flat) texture resolution: %dx%d px", impl_->flatTexture.getWidth(),
                  impl_->flatTexture.getHeight());
    }
    if (ownCamera) {
        static const char* const kViews[] = {"None", "Flat Projection", "Cube"};
        int view = static_cast<int>(s.view_mode);
        if (view >= 0 && view < 3 && KavoComboCStrings("View", &view, kViews, 3)) {
            s.view_mode = static_cast<Config::CubemapViewMode>(view);
        }
    }
    KavoPickedPath picked;
    if (KavoSaveFilePicker("Save Image", "png", impl_->savePicker, &picked)) {
        requestSaveImage(picked.path);
    }
    KavoCheckbox("Share Via Spout", &s.share_via_spout);
    if (s.share_via_spout) {
        KavoInputText("Spout Share Name", &s.spout_share_name);
    }
}

void register_cubemap_entity_kind() {
    register_entity_kind(Config::EntityType::cubemap,
                         [](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return Cubemap::create(host, settings);
                         });
}

} // namespace Kavo
