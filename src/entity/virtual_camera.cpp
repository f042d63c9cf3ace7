/*
 * Renders the scene, or a chosen set of entities, from a virtual camera into offscreen textures
 * and hands the picture on to a screen in the scene, a video capture, Spout, a read-back for
 * callers and the panel's preview. doUpdate fixes the pose and queues render, which brings the
 * textures to the size in the settings, sets the projection, draws one pass or one per eye and
 * then serves read-back and Spout. Setters and panel mostly just edit the settings, so a change
 * shows in the picture from the next render on. The free functions hold the pose, projection and
 * ray maths and need no entity.
 */
#include "entity/virtual_camera.h"

#include <algorithm>
#include <cmath>

#include "camera/camera.h"
#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "entity/only_render_gui.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "math/gizmo_math.h"
#include "math/matrix.h"
#include "math/quaternion.h"
#include "modules/video_capture/spout_library.h"
#include "renderer/border.h"
#include "renderer/renderer_env.h"
#include "scene/camera_control.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "sync/texture_downloader.h"
#include "math/color.h"
#include "utils/log.h"
#include "window/imgui_compat.h"
#include "window/window.h"

namespace Kavo {

namespace {

// How many renders one getImage call keeps the read-back running; a caller that polls keeps it
// alive.
constexpr i32 kVcamReadBackFrames = 4;
// Every OpenGL 4.5 implementation supports 2D textures of this side.
constexpr i32 kVcamMaxPictureSide = 16384;

// The camera of the passes: only its pose and projection are used.
class VirtualCameraView final : public Camera {
public:
    VirtualCameraView() : Camera(nullptr) {}
    // Empty because the entity drives this camera itself: doUpdate sets the pose, render and
    // setFieldOfView the projection.
    void update(const CameraUpdateParameters&) override {}
};

// Plain function for the deferred call list; the argument is the entity that doUpdate queued,
// which must still exist when the call runs.
void vcam_render_job(void* argument) {
    static_cast<VirtualCamera*>(argument)->render();
}

Vec4 vcam_mul(const Mat4& m, Vec4 v) {
    return m * v;
}

Vec3 vcam_project(const Mat4& m, Vec4 v) {
    const Vec4 r = vcam_mul(m, v);
    // The perspective divide; w must not be 0 for the given vector.
    return Vec3{r.x / r.w, r.y / r.w, r.z / r.w};
}

MeshGenerator vcam_model_generator(const Config::VirtualCameraSettings* s) {
    if (s == nullptr) {
        return MeshGenerator::camera(90.0f, 1.7777778f, 6.0f, false);
    }
    const r32 aspect = s->height != 0 ? static_cast<r32>(s->width) / static_cast<r32>(s->height) : 1.0f;
    // Width times ortho_size is the world width of the orthographic volume, the same product the
    // projection uses, so the wireframe matches what is rendered.
    return MeshGenerator::camera(s->fov, aspect, static_cast<r32>(s->width) * s->ortho_size,
                                 s->orthographic_projection);
}

} // namespace

// --- Geometry -------------------------------------------------------------------------

bool virtual_camera_uses_legacy_pose(const Config::VirtualCameraSettings& s) {
    // Two conditions have to hold: a pose other than the default and a crop other than 1. Position
    // (0, 1, 0) with crop 1 gives false and the entity's own transform counts, as it does for crop
    // 0.8 with the default pose. doUpdate, the setters and the panel share this test so that they
    // agree on which pose is live.
    const bool posed = !(s.camera_position == Vec3{0, 0, 0}) || !s.camera_rotation.isIdentity();
    return posed && s.circular_crop != 1.0f;
}

Mat4 virtual_camera_projection(const Config::VirtualCameraSettings& s) {
    const r32 w = static_cast<r32>(s.width);
    const r32 h = static_cast<r32>(s.height);
    Mat4 p;
    if (s.orthographic_projection) {
        // ortho_size is world units per pixel: 1920 pixels at 0.001 give a volume 1.92 wide. A
        // larger resolution therefore shows more of the scene, not finer detail.
        const r32 right = w * s.ortho_size / 2.0f;
        const r32 left = -right;
        const r32 top = h * s.ortho_size / 2.0f;
        const r32 bottom = -top;
        const r32 n = s.ortho_near_far.x;
        const r32 f = s.ortho_near_far.y;
        p.m[0] = 2.0f / (right - left);
        p.m[5] = 2.0f / (top - bottom);
        // Depth is reversed: a point at the near distance ahead of the camera gets 1 and one at
        // the far distance gets -1. Near and far must differ, and so must width, height and
        // ortho_size from 0, as they end up in divisors.
        p.m[10] = 2.0f / (f - n);
        p.m[12] = -(right + left) / (right - left);
        p.m[13] = -(top + bottom) / (top - bottom);
        p.m[14] = (n + f) / (f - n);
        p.m[15] = 1.0f;
        return p;
    }
    // The field of view is horizontal. At 90 degrees f is 1, and a 1920 x 1080 picture scales y by
    // 1.778, which leaves about 58.7 degrees from top to bottom.
    const r32 f = 1.0f / std::tan(s.fov * 0.5f * kPi / 180.0f);
    p.m[0] = f;
    p.m[5] = h != 0.0f ? f * w / h : f;
    p.m[10] = 0.0f;
    p.m[11] = -1.0f;
    // Reversed depth without a far plane: depth is 0.01 divided by the distance ahead, so a point
    // 0.01 away gets 1, one 1 away gets 0.01, and far points approach 0.
    p.m[14] = 0.01f;
    p.m[15] = 0.0f;
    return p;
}

std::optional<VirtualCameraRay> virtual_camera_pixel_ray(const Mat4& viewProjection, Vec2i pictureSize, Vec2 pixel) {
    if (pictureSize.x <= 0 || pictureSize.y <= 0) {
        return std::nullopt;
    }
    const r32 u = pixel.x / static_cast<r32>(pictureSize.x);
    // Pixel rows count from the top while clip space y points up, hence the flip: pixel (0, 0)
    // becomes clip (-1, 1), and the centre of the picture becomes (0, 0).
    const r32 v = 1.0f - pixel.y / static_cast<r32>(pictureSize.y);
    // Written as negated range checks so that a NaN coordinate is refused as well. The borders
    // count as inside, so x equal to the picture width still gives a ray.
    if (!(u >= 0.0f && u <= 1.0f) || !(v >= 0.0f && v <= 1.0f)) {
        return std::nullopt;
    }
    const r32 x = 2.0f * u - 1.0f;
    const r32 y = 2.0f * v - 1.0f;
    const Mat4 inverse = mat4_inverse(viewProjection);
    // Both points share the pixel and differ in depth. For the perspective projection above, depth
    // -1 lies 0.01 behind the camera and depth 1 lies 0.01 ahead, so the ray passes through the
    // camera point and heads forward.
    const Vec3 origin = vcam_project(inverse, Vec4{x, y, -1.0f, 1.0f});
    const Vec3 second = vcam_project(inverse, Vec4{x, y, 1.0f, 1.0f});
    return VirtualCameraRay{origin, normalize(second - origin)};
}

Vec2i virtual_camera_edit_resolution(Vec2i current, Vec2i edited, bool keepAspect, r32 aspect) {
    if (!keepAspect) {
        return edited;
    }
    // A changed width wins, and the height follows from it; otherwise the width follows from the
    // height. With aspect 2, editing the width to 1000 gives 1000 x 500, editing the height to 300
    // gives 600 x 300. Fractions are cut off, and the aspect must not be 0.
    if (edited.x != current.x) {
        return Vec2i{edited.x, KAVO_CAST(i32, std::trunc(static_cast<r32>(edited.x) / aspect))};
    }
    return Vec2i{KAVO_CAST(i32, std::trunc(static_cast<r32>(edited.y) * aspect)), edited.y};
}

Vec2 virtual_camera_view_angles(const Mat4& cameraWorld) {
    const Mat4 r = mat4_rotation_part(cameraWorld);
    const Vec3 forward = transform_direction(r, Vec3{0, 0, -1});
    // Yaw 0 looks along -z, and looking along -x gives a yaw of 90 degrees, in radians. The clamp
    // catches a y that rounding pushed past 1, for which asin would give NaN.
    return Vec2{std::atan2(-forward.x, -forward.z), std::asin(std::clamp(forward.y, -1.0f, 1.0f))};
}

VirtualCameraPlacement virtual_camera_placement_for_view(const Mat4& parentWorld, Vec3 viewerPosition, r32 yaw,
                                                         r32 pitch) {
    // The viewer camera's own pose: columns right, up, backward.
    const YawPitchBasis basis = yaw_pitch_basis(yaw, pitch);
    Mat4 view = Mat4::translation(viewerPosition);
    const Vec3 columns[3] = {basis.right, basis.up, -1.0f * basis.forward};
    for (i32 c = 0; c < 3; ++c) {
        view.m[c * 4 + 0] = columns[c].x;
        view.m[c * 4 + 1] = columns[c].y;
        view.m[c * 4 + 2] = columns[c].z;
    }
    // Solves parent x local = view, so the entity lands on the viewer's pose even under a moved or
    // turned parent.
    const Mat4 local = mat4_mul(mat4_inverse(parentWorld), view);
    return VirtualCameraPlacement{Vec3{local.m[12], local.m[13], local.m[14]}, mat4_to_quat(mat4_rotation_part(local))};
}

// --- Entity -----------------------------------------------------------------------------

struct VirtualCamera::Impl {
    VirtualCameraServices services;
    RendererEnv env;
    std::shared_ptr<MeshHandleBase> quad;
    Shader imageShader;
    Shader linesShader;
    // The size last passed to resize, kept even if no picture could be made. render compares it
    // with the settings, so an unusable size is tried and logged once rather than on each frame.
    Vec2i pictureSize{0, 0};
    // Takes the mono and the left-eye pass, with textureA as colour 0 and textureC as colour 1.
    RenderTarget targetA;
    // Takes the right-eye pass and has textureB as its one colour attachment.
    RenderTarget targetB;
    Texture textureA;
    Texture textureB;
    Texture textureC;
    VirtualCameraView camera;
    // The pose chosen by the latest doUpdate. The panel's "Make View Same As Virtual Camera" reads
    // it too, so it works for either pose source.
    Mat4 cameraWorld = Mat4::identity();
    std::unique_ptr<BorderRenderer> border;
    std::unique_ptr<TextureDownloader> downloader;
    // Raised by getImage and lowered by one per render; at 0 render copies nothing back.
    i32 readBackFramesLeft = 0;
    Config::PanoramaVideoStream stream;
    std::unique_ptr<VideoCaptureVirtualCamera> capture;
    SpoutObject spout;
    SpoutSender spoutSender;
    // The ratio held while "Keep Aspect Ratio" is on. It is stored rather than worked out anew
    // from width and height, so the truncation in repeated edits does not add up.
    r32 aspectRatio = 1.0f;
    bool drawCameraModel = false;
    // Set by the panel when a value that shapes the wireframe changes; doDraw then rebuilds the
    // mesh the next time it draws the model.
    bool cameraModelDirty = false;
    std::shared_ptr<MeshHandleBase> cameraModel;
    bool previewWindow = false;
    GuiOpenFile saveDialog;
    Uuid pendingOnlyRender;
    // Borrowed from the update parameters and replaced on each doUpdate that gets past its
    // settings check; renderPass skips it when null.
    ImDraw* drawList = nullptr;
};

// Works without settings and without graphics: each GL object is made under a graphics check, and
// without settings the capture gets a fresh id and no textures are created.
VirtualCamera::VirtualCamera(SceneHost* host, Config::EntitySettings* settings, const VirtualCameraServices& services)
    : Entity(host, settings), impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.services = services;
    m.env = RendererEnv::from(host);
    if (m.env.graphics != nullptr) {
        m.quad = m.env.graphics->getMeshFactory().instanceVertTex("quad");
        m.imageShader = m.env.graphics->getShaderFactory().instanceVertFrag("virtual_camera_image");
    }
    m.border = BorderRenderer::create(m.env);
    m.stream.uuid = generate_uuid();
    m.stream.name.clear();
    m.stream.color = color_accent();
    const Uuid captureUuid = settings != nullptr ? settings->typeData.virtual_camera.capture_uuid : generate_uuid();
    m.capture = std::make_unique<VideoCaptureVirtualCamera>(m.env.captures, captureUuid, false);

    // Without a Spout object the entity still works; the share setting is turned off here, and
    // render does the same if it is switched on later.
    m.spout = SpoutObject(spout_create());
    if (!m.spout) {
        if (settings != nullptr) {
            settings->typeData.virtual_camera.share_via_spout = false;
        }
        KAVO_LOG_ERROR("Failed to init Spout");
    }
    if (m.env.graphics != nullptr) {
        m.linesShader = m.env.graphics->getShaderFactory().instanceVertFrag("camera_model_lines");
    }
    if (settings != nullptr) {
        const Config::VirtualCameraSettings& s = settings->typeData.virtual_camera;
        m.aspectRatio = s.height != 0 ? static_cast<r32>(s.width) / static_cast<r32>(s.height) : 1.0f;
        resize(Vec2i{s.width, s.height});
    }
    if (m.env.graphics != nullptr) {
        m.cameraModel = m.env.graphics->getMeshFactory().instanceGenerated(
            vcam_model_generator(settings != nullptr ? &settings->typeData.virtual_camera : nullptr));
    }
    // Comes last, so the textures and the members behind the picture are in place before the
    // capture can ask this entity for them.
    m.capture->setTextureSource(this);
}

VirtualCamera::~VirtualCamera() {
    Impl& m = *impl_;
    // (The Spout object releases its sender and itself.)
    // The capture asks this entity for its picture: it goes first.
    m.capture.reset();
}

void VirtualCamera::resize(Vec2i size) {
    Impl& m = *impl_;
    m.pictureSize = size;
    // A read-back under way belongs to the old size, so it is dropped together with its
    // downloader. A caller of getImage gets nothing until it has asked again and new frames have
    // been copied.
    m.readBackFramesLeft = 0;
    m.downloader.reset();
    const bool drawable = size.x > 0 && size.y > 0 && size.x <= kVcamMaxPictureSide && size.y <= kVcamMaxPictureSide;
    // Without graphics no size could be drawn, so the message is kept for the case where the size
    // is the reason.
    if (!drawable && m.env.graphics != nullptr) {
        KAVO_LOG_ERROR("Virtual camera %s: no picture at %d x %d (sides 1 to %d)", getName().c_str(), size.x, size.y,
                       kVcamMaxPictureSide);
    }
    if (!drawable || m.env.graphics == nullptr) {
        // Nothing can be drawn at this size: no picture until a valid one.
        m.textureA = m.textureB = m.textureC = Texture();
        m.targetA = RenderTarget();
        m.targetB = RenderTarget();
        return;
    }
    const TextureFormat format = m.services.renderTextureFormat;
    // The filter samples mipmaps, so the smaller levels have to be rebuilt after each pass;
    // renderPass does this at its end.
    m.textureA = Texture::create(size, TextureKind::Tex2d, format, TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    m.textureB = Texture::create(size, TextureKind::Tex2d, format, TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    m.textureC = Texture::create(size, TextureKind::Tex2d, TextureFormat::RGBA16UI, TextureFilter::Linear,
                                 TextureWrap::ClampToEdge);
    m.targetA = RenderTarget::create(m.textureA, 0, TextureFormat::DepthStencil32F8);
    m.targetB = RenderTarget::create(m.textureB, 0, TextureFormat::DepthStencil32F8);
    // The integer texture hangs on the first target alone; renderPass asks the target for its
    // colour indices before clearing this one.
    m.targetA.attachColor(m.textureC, 1);
}

// 0 picks the colour picture of the mono or left eye, 1 the integer texture, and other selectors
// give an empty texture.
Texture VirtualCamera::getDownloadTexture(i32 selector) {
    if (selector == 0) {
        return impl_->textureA;
    }
    if (selector == 1) {
        return impl_->textureC;
    }
    return Texture();
}

// Written by stereo passes alone; in mono output its content is not refreshed.
Texture VirtualCamera::getRightEyeTexture() const { return impl_->textureB; }

std::vector<VideoCaptureInfo> VirtualCamera::getVideoCaptures() {
    VideoCaptureBase* c = impl_->capture.get();
    return {VideoCaptureInfo{c, c->getCaptureUuid(), c->getStreamId(), c->getName()}};
}

VideoCaptureBase* VirtualCamera::getVideoCapture(i32 streamId) {
    return streamId == 0 ? impl_->capture.get() : nullptr;
}

std::vector<std::pair<i32, std::string>> VirtualCamera::getStreams() {
    Config::PanoramaVideoStream& s = impl_->stream;
    // The type is written into the record on each call, so the settings handed out by
    // getStreamSettings carry it once the streams have been listed.
    s.type = Config::PanoramaVideoStreamType::video;
    s.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::virtual_camera;
    return {{s.id, s.name}};
}

Config::PanoramaVideoStream* VirtualCamera::getStreamSettings(i32 streamId) {
    return streamId == impl_->stream.id ? &impl_->stream : nullptr;
}

Vec2i VirtualCamera::getStreamTextureSize(i32 streamId) {
    // Reports the size of the texture that exists, not the requested resolution, and 0 x 0 while
    // there is no picture.
    return streamId == 0 && impl_->textureA.isValid() ? impl_->textureA.getSize() : Vec2i{0, 0};
}

// --- Plug-in setters ---------------------------------------------------------------------

void VirtualCamera::setCameraPosition(Vec3 position) {
    Config::EntitySettings* s = getSettings();
    if (s == nullptr) {
        return;
    }
    // Writes to the pose that doUpdate will read. Under the legacy pose, moving the camera to (0,
    // 0, 0) with an identity rotation ends that mode, and the entity transform takes over from the
    // next update.
    if (virtual_camera_uses_legacy_pose(s->typeData.virtual_camera)) {
        s->typeData.virtual_camera.camera_position = position;
    } else {
        s->position = position;
    }
}

void VirtualCamera::setCameraRotation(Vec3 eulerRadians) {
    Config::EntitySettings* s = getSettings();
    if (s == nullptr) {
        return;
    }
    const Rotation r = Rotation::fromEulerRad(eulerRadians);
    // The same choice as for the position, made anew on each call, so the two setters can end up
    // writing to different poses if the first one changes the mode.
    if (virtual_camera_uses_legacy_pose(s->typeData.virtual_camera)) {
        s->typeData.virtual_camera.camera_rotation = r;
    } else {
        s->pre_rotation = r;
    }
}

void VirtualCamera::setFieldOfView(r32 degrees) {
    Config::EntitySettings* s = getSettings();
    if (s == nullptr) {
        return;
    }
    s->typeData.virtual_camera.fov = degrees;
    // Applied at once so that getViewProjection and the pixel rays follow the new angle before the
    // next render, which computes the projection again anyway.
    impl_->camera.setProjection(virtual_camera_projection(s->typeData.virtual_camera));
}

// Stores the wish only: the textures change when render notices the difference. Until then
// getResolution gives the new size and getPictureSize the old one.
void VirtualCamera::setResolution(Vec2i size) {
    if (Config::EntitySettings* s = getSettings()) {
        s->typeData.virtual_camera.width = size.x;
        s->typeData.virtual_camera.height = size.y;
    }
}

void VirtualCamera::setCircularCrop(r32 crop) {
    if (Config::EntitySettings* s = getSettings()) {
        s->typeData.virtual_camera.circular_crop = crop;
    }
}

Vec2i VirtualCamera::getResolution() const {
    const Config::EntitySettings* s = getSettings();
    return s != nullptr ? Vec2i{s->typeData.virtual_camera.width, s->typeData.virtual_camera.height} : Vec2i{0, 0};
}

Mat4 VirtualCamera::getCameraWorldMatrix() const { return impl_->cameraWorld; }
Mat4 VirtualCamera::getViewProjection() const { return impl_->camera.getViewProjection(); }
Vec2i VirtualCamera::getPictureSize() const { return impl_->pictureSize; }
void VirtualCamera::setDrawCameraModel(bool draw) { impl_->drawCameraModel = draw; }

// --- Per frame ------------------------------------------------------------------------

void VirtualCamera::doUpdate(UpdateParameters* params, const Mat4* world) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::VirtualCameraSettings& s = settings->typeData.virtual_camera;
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    // Turns an entity given by name into an entry of the id list. The name stays pending while the
    // register finds no such entity, so this is tried again on later updates.
    if (!s.only_render_entity.empty() && reg != nullptr) {
        if (Entity* named = reg->findEntityByName(s.only_render_entity.c_str())) {
            const Uuid uuid = named->getUuid();
            if (std::find(s.only_render_entities.begin(), s.only_render_entities.end(), uuid) ==
                s.only_render_entities.end()) {
                s.only_render_entities.push_back(uuid);
                s.only_render_entity.clear();
            }
        }
    }
    if (virtual_camera_uses_legacy_pose(s)) {
        // The legacy pose replaces the entity's world matrix completely; parent and entity
        // transforms have no effect on it.
        m.cameraWorld = mat4_mul(Mat4::translation(s.camera_position),
                                 quat_to_mat4(s.camera_rotation.toQuat(RotationOrder::x_y_z)));
    } else {
        m.cameraWorld = world != nullptr ? *world : Mat4::identity();
    }
    m.camera.setPose(m.cameraWorld);
    m.drawList = params != nullptr ? params->drawList : nullptr;
    // The drawing is queued, not done here, and render reads the settings when it runs. Without a
    // call list no new picture is made, while the capture below is still updated.
    if (params != nullptr && params->deferredCalls != nullptr) {
        params->deferredCalls->push_back(DeferredCall{&vcam_render_job, this, this});
    }
    CaptureUpdateParams captureParams;
    captureParams.frameIntervalSeconds = params != nullptr ? params->dt : 0.0;
    captureParams.timeSeconds = params != nullptr ? params->time : 0.0;
    m.capture->update(captureParams, &m.stream);
}

void VirtualCamera::render() {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::VirtualCameraSettings& s = settings->typeData.virtual_camera;
    // The one place after construction where a new size takes effect, so setters and panel need
    // not touch GL objects.
    if (m.pictureSize.x != s.width || m.pictureSize.y != s.height) {
        resize(Vec2i{s.width, s.height});
    }
    m.camera.setProjection(virtual_camera_projection(s));
    // An unset choice is settled on the first render and then stored: on for the whole scene, off
    // for a list of entities. Editing the list later does not change it.
    if (!s.draw_im_draw.has_value()) {
        s.draw_im_draw = s.only_render_entities.empty();
    }
    // Without a target the read-back and Spout steps are skipped as well as the drawing.
    if (!m.targetA.isValid()) {
        return;
    }
    // Mono draws once, as eye 0, into the first target. Stereo draws eye 1 into the first and eye
    // 2 into the second, so textureA holds a current picture in both modes.
    const bool stereo = getHost() != nullptr &&
                        getHost()->getProjectSettings().stereo_mode != Config::OutputStereoMode::mono;
    if (stereo) {
        renderPass(1);
        renderPass(2);
    } else {
        renderPass(0);
    }

    if (m.readBackFramesLeft > 0 && m.env.graphics != nullptr) {
        // Created on the first request, so a camera whose picture is not read back pays nothing
        // for it.
        if (m.downloader == nullptr) {
            m.downloader = std::make_unique<TextureDownloader>(TextureDownloader::create(entity_graphics(m.env.scene)));
        }
        m.downloader->update(m.textureA, TextureDownloadFormat::CopyRgb, 2);
        --m.readBackFramesLeft;
    }

    if (s.share_via_spout && !m.spout) {
        s.share_via_spout = false; // switched on again without the library
        KAVO_LOG_ERROR("Failed to init Spout");
    } else if (s.share_via_spout && m.textureA.isValid()) {
        const u32 w = KAVO_CAST(u32, m.textureA.getWidth());
        const u32 h = KAVO_CAST(u32, m.textureA.getHeight());
        if (m.spoutSender.send(m.spout.get(), s.spout_share_name, m.textureA.getGlName(), w, h, true) ==
            SpoutSender::Result::create_failed) {
            // Turning the setting off keeps a failed sender from being tried and logged again on
            // each frame.
            s.share_via_spout = false;
            KAVO_LOG_ERROR("Spout CreateSender failed");
        }
    } else if (!s.share_via_spout && m.spoutSender.isCreated()) {
        m.spoutSender.stop(m.spout.get()); // switched off: the share goes away
    }
}

void VirtualCamera::renderPass(i32 eye) {
    Impl& m = *impl_;
    Config::VirtualCameraSettings& s = getSettings()->typeData.virtual_camera;
    RenderTarget& target = eye == 2 ? m.targetB : m.targetA;
    Texture& texture = eye == 2 ? m.textureB : m.textureA;

    std::vector<Entity*> entities;
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    // An empty list means the whole scene, drawn from the root entity. Otherwise the listed
    // entities are drawn in list order, and ids the register does not know are skipped.
    if (s.only_render_entities.empty()) {
        entities.push_back(get_root_entity(this));
    } else if (reg != nullptr) {
        for (const Uuid& uuid : s.only_render_entities) {
            if (Entity* e = reg->getEntity(uuid)) {
                entities.push_back(e);
            }
        }
    }

    // Upside down in GL terms: the picture's first row is the top of the view.
    const Mat4 flipped = mat4_mul(Mat4::scale(Vec3{1.0f, -1.0f, 1.0f}), m.camera.getViewProjection());

    target.bind();
    // The two attachments need separate clears: OpenGL clears an integer attachment with integer
    // values, and a float clear on it is undefined.
    const std::unordered_set<i32> first{0};
    const std::unordered_set<i32> second{1};
    target.getFbo()->clearColorAttachments(s.clear_color.x, s.clear_color.y, s.clear_color.z, s.clear_color.w,
                                           &first);
    if (target.getColorIndices().count(1) != 0) {
        target.getFbo()->clearIntColorAttachments(0, &second);
    }
    target.getFbo()->clearStencil();
    gl_set_draw_buffers(1u);
    // The flip turns the winding around.
    gl_set_front_face(false);

    const Vec2i size = m.pictureSize;
    DrawParameters params(size, Vec4i{0, 0, size.x, size.y}, eye == 0 ? 1 : 2, eye, &m.camera, 1);
    for (Entity* e : entities) {
        e->draw(&params, Mat4::identity(), flipped);
    }
    // Drawing the global entities depends on this switch too, so turning it off removes them along
    // with the draw list.
    if ((s.draw_im_draw.has_value() && *s.draw_im_draw)) {
        if (s.render_global_entity_im_draw && m.services.drawGlobalEntities) {
            m.services.drawGlobalEntities(&params, flipped);
        }
        ImDrawRenderer* renderer = getHost() != nullptr ? getHost()->getImDrawRenderer() : nullptr;
        if (m.drawList != nullptr && renderer != nullptr) {
            // Uses the flipped matrix like the entities above; with the plain one the lines would
            // appear upside down against the picture.
            ImDraw::render(renderer, m.drawList, flipped, ImDrawViewport{0, Vec4i{0, 0, size.x, size.y}});
        }
    }
    // Restores the winding for whoever draws next; left as it was, later draws would treat front
    // faces as back faces.
    gl_set_front_face(true);
    target.unbind();
    // Has to follow the drawing, since the smaller levels are derived from the finished picture;
    // without it a reduced view would show old content.
    texture.generateMipmaps();
}

VirtualCamera::DownloadedImage VirtualCamera::getImage() {
    Impl& m = *impl_;
    // A counter at 0 means the read-back has paused, so an image still held dates from an earlier
    // request. It is released first, or it would be returned as if it were new.
    if (m.readBackFramesLeft == 0 && m.downloader != nullptr) {
        m.downloader->releaseDownloadedImage();
    }
    // Asks for more frames before looking for a result. The first call usually returns an empty
    // image, because the downloader is created by render; callers are meant to call again.
    m.readBackFramesLeft = std::max(m.readBackFramesLeft, kVcamReadBackFrames);
    const Config::EntitySettings* settings = getSettings();
    if (m.downloader != nullptr && settings != nullptr) {
        const Config::VirtualCameraSettings& s = settings->typeData.virtual_camera;
        const Kavo::DownloadedImage image = m.downloader->getDownloadedImage();
        // Three bytes per pixel: 640 x 480 needs 921600. The check refuses an image whose size no
        // longer fits the settings, for example after a resolution change that render has not
        // picked up yet. The 64-bit product keeps large sizes from overflowing.
        const i64 expected = static_cast<i64>(s.width) * static_cast<i64>(s.height) * 3;
        if (image.data != nullptr && image.size == expected) {
            return DownloadedImage{image.data, s.width, s.height};
        }
    }
    return DownloadedImage{};
}

std::optional<VirtualCameraRay> VirtualCamera::getRayForDownloadedImageCoord(Vec2 pixel) const {
    // Uses the latest pose and projection, which may be newer than an image that took some frames
    // to arrive.
    return virtual_camera_pixel_ray(impl_->camera.getViewProjection(), impl_->pictureSize, pixel);
}

void VirtualCamera::doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) {
    Config::EntitySettings* settings = getSettings();
    // Nothing is drawn in offscreen passes, which keeps the camera's screen and wireframe out of
    // them. Sampling a texture while rendering into it is undefined in OpenGL.
    if (settings == nullptr || (params != nullptr && params->offscreen != 0)) {
        return;
    }
    Impl& m = *impl_;
    const Config::VirtualCameraSettings& s = settings->typeData.virtual_camera;
    const Mat4 world = model != nullptr ? *model : Mat4::identity();
    const Mat4 vp = viewProjection != nullptr ? *viewProjection : Mat4::identity();
    if (m.drawCameraModel && m.linesShader.isValid() && m.env.graphics != nullptr) {
        // Rebuilt at draw time rather than on each edit, so several changes in one frame cost one
        // mesh.
        if (m.cameraModelDirty || m.cameraModel == nullptr) {
            m.cameraModel = m.env.graphics->getMeshFactory().instanceGenerated(vcam_model_generator(&s));
            m.cameraModelDirty = false;
        }
        if (m.cameraModel != nullptr) {
            m.linesShader.setMat4("mvp", mat4_mul(vp, world));
            m.linesShader.setVec4("line_color", s.camera_model_color);
            m.cameraModel->draw(m.linesShader);
        }
    }
    if (!s.show_screen || !m.imageShader.isValid() || m.quad == nullptr || !m.textureA.isValid()) {
        return;
    }
    const Vec2 imageSize{static_cast<r32>(m.pictureSize.x), static_cast<r32>(m.pictureSize.y)};
    // An exact comparison: the border is drawn for a crop of exactly 1, and 0.999 already drops
    // it.
    const bool uncropped = s.circular_crop == 1.0f;
    if (uncropped) {
        m.border->draw(s.border, imageSize, world, vp);
    }
    // The second texture is used for the right eye of a two-view draw; other views, mono included,
    // get textureA.
    const bool rightEye = params != nullptr && params->viewMode == 2 && params->eye == 2;
    m.imageShader.setTexture("tex", rightEye ? m.textureB : m.textureA);
    m.imageShader.setMat4("mvp", mat4_mul(vp, world));
    m.imageShader.setFloat("circularCrop", s.circular_crop);
    m.imageShader.setVec2("imageSize", imageSize);
    const bool offset = s.border.active && uncropped;
    if (offset) {
        // Needed because picture and border share one world matrix. The condition is kept in a
        // variable so that the same test undoes the offset and the depth-write change after the
        // draw; otherwise they would leak into later draws.
        gl_set_polygon_offset(-1.0f, -3.0f);
        gl_set_depth_write(false);
    }
    // The One factor treats the picture's colour as already multiplied by its alpha.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    m.quad->draw(m.imageShader);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    if (offset) {
        gl_set_polygon_offset(0.0f, 0.0f);
        gl_set_depth_write(true);
    }
}

// --- Property panel ---------------------------------------------------------------------

namespace {

ImTextureID vcam_texture_id(const Texture& texture) {
    // ImGui treats the id as an opaque value; here it carries the GL texture name, so the texture
    // has to exist until ImGui has drawn the frame.
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture.getGlNameConst()));
}

} // namespace

void VirtualCamera::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Impl& m = *impl_;
    Config::VirtualCameraSettings& s = settings->typeData.virtual_camera;
    // Keeps the widgets of several virtual cameras apart, as their labels are the same. The
    // matching PopID is at the end, so the code between must not return early.
    ImGui::PushID(this);
    // Evaluated once, so the set of widgets stays the same for this frame even if an edit below
    // changes the answer.
    const bool legacy = virtual_camera_uses_legacy_pose(s);

    if (KavoCheckbox("Keep Aspect Ratio", &s.keep_aspect_ratio)) {
        // Takes the present ratio when the box is toggled; later edits of one side are fitted to
        // it.
        m.aspectRatio = s.height != 0 ? static_cast<r32>(s.width) / static_cast<r32>(s.height) : 1.0f;
        m.cameraModelDirty = true;
    }
    int resolution[2] = {s.width, s.height};
    if (KavoDragInt2("Resolution", resolution, 0.05f, 10, 4000, "%d px", ImGuiSliderFlags_AlwaysClamp)) {
        // The limits of 10 to 4000 hold for the dragged side. The other side comes from the ratio
        // and can lie outside them: a height of 3000 at ratio 2 gives a width of 6000.
        const Vec2i next = virtual_camera_edit_resolution(Vec2i{s.width, s.height},
                                                          Vec2i{resolution[0], resolution[1]}, s.keep_aspect_ratio,
                                                          m.aspectRatio);
        s.width = next.x;
        s.height = next.y;
        m.cameraModelDirty = true;
    }
    if (KavoDragFloat("Field of View", &s.fov, 0.005f, 3.0f, 150.0f, "%.1f\xc2\xb0", ImGuiSliderFlags_AlwaysClamp)) {
        m.cameraModelDirty = true;
    }
    if (legacy) {
        KavoDragVec3("Camera Position", &s.camera_position, 0.001f, 0.0f, 0.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
        // The drag below edits the stored values directly as degrees, so a rotation of another
        // kind is converted first.
        if (s.camera_rotation.kind != 2) {
            s.camera_rotation = Rotation::fromEulerDeg(s.camera_rotation.toEulerDeg());
        }
        KavoDragFloat3("Camera Rotation", s.camera_rotation.values, 0.1f, 0.0f, 0.0f, "%.1f\xc2\xb0",
                       ImGuiSliderFlags_AlwaysClamp);
        KavoSliderFloat("Circular Crop", &s.circular_crop, 0.5f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    }
    KavoColorEdit4("Background", &s.clear_color.x, 0x50000);
    draw_only_render_gui(getHost() != nullptr ? getHost()->getEntityRegister() : nullptr, &m.pendingOnlyRender,
                         &s.only_render_entities);
    // Shows the same default that render would choose; the panel itself stores a value only when
    // the box is clicked.
    bool imDraw = s.draw_im_draw.has_value() ? *s.draw_im_draw : s.only_render_entities.empty();
    if (KavoCheckbox("Render ImDraw", &imDraw)) {
        s.draw_im_draw = imDraw;
    }
    if (imDraw) {
        KavoCheckbox("Render Global Entities", &s.render_global_entity_im_draw);
    }
    if (legacy) {
        KavoCheckbox("Show Screen", &s.show_screen);
        if (s.circular_crop == 1.0f) {
            draw_border_gui(&s.border);
        } else {
            const Vec4 orange = color_orange();
            ImGui::TextColored(ImVec4(orange.x, orange.y, orange.z, orange.w),
                               "Border disabled when circular crop is active");
        }
    }
    if (KavoCheckbox("Orthographic Projection", &s.orthographic_projection)) {
        m.cameraModelDirty = true;
    }
    if (s.orthographic_projection) {
        if (KavoDragFloat2("Orth. Near/Far", &s.ortho_near_far.x, 0.1f, 0.0f, 0.0f, "%.2f",
                           ImGuiSliderFlags_AlwaysClamp)) {
            m.cameraModelDirty = true;
        }
        // Shown as the world width of the sensor but stored per pixel: 1.92 at 1920 pixels is
        // stored as 0.001. A width of 0 is excluded because the edit divides by it.
        r32 sensor = static_cast<r32>(s.width) * s.ortho_size;
        if (KavoDragFloat("Orth. Size", &sensor, 0.0001f, 0.0001f, 10.0f, "%.5f", ImGuiSliderFlags_Logarithmic) &&
            s.width != 0) {
            s.ortho_size = sensor / static_cast<r32>(s.width);
            m.cameraModelDirty = true;
        }
        KavoTooltip("The world size of the virtual sensor of the orthographic camera.");
    }
    KavoCheckbox("Share Via Spout", &s.share_via_spout);
    if (s.share_via_spout) {
        KavoInputText("Spout Share Name", &s.spout_share_name);
    }

    if (m.textureA.isValid() && m.textureA.getWidth() * m.textureA.getHeight() > 1) {
        const r32 aspect = static_cast<r32>(m.textureA.getWidth()) / static_cast<r32>(m.textureA.getHeight());
        const Vec4 text = color_text();
        ImGui::TextColored(ImVec4(text.x, text.y, text.z, text.w), "Texture");
        KavoSameLineAt(KavoGuiLabelColumn());
        const r32 h = KavoGuiScale(40.0f);
        ImGui::Image(vcam_texture_id(m.textureA), ImVec2(h * aspect, h));
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            const r32 w = KavoGuiScale(640.0f);
            ImGui::Image(vcam_texture_id(m.textureA), ImVec2(w, w / aspect));
            ImGui::EndTooltip();
        }
        ImGui::SameLine();
        if (KavoSquareButton(m.previewWindow ? "\xee\xa3\x8b" : "\xee\xa1\xa9")) {
            m.previewWindow = !m.previewWindow;
        }
        if (m.previewWindow) {
            const r32 wide = KavoGuiWideWidth();
            ImGui::SetNextWindowPos(ImVec2(KavoGuiScale(450.0f), KavoGuiScale(75.0f)), ImGuiCond_FirstUseEver);
            ImGui::SetNextWindowSizeConstraints(
                ImVec2(0, 0), ImVec2(wide + KavoGuiRowHeight(), KavoGuiScale(50.0f) + wide / aspect));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, KavoGuiScale(4.0f));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, KavoGuiScale(1.0f));
            if (ImGui::Begin("Texture", &m.previewWindow)) {
                ImGui::Image(vcam_texture_id(m.textureA), ImVec2(wide, wide / aspect));
            }
            // ImGui wants End after each Begin, even when Begin returns false for a collapsed
            // window, so it stands outside the condition. The two pushed style values are popped
            // in any case.
            ImGui::End();
            ImGui::PopStyleVar(2);
        }
        KavoSaveTextureButton(&m.saveDialog, m.textureA, TextureRows::BottomUp);
    }

    CameraControl* control = getHost() != nullptr ? getHost()->getCameraControl() : nullptr;
    // The button comes first in the condition, so it is drawn even without a camera control and
    // then does nothing.
    if (ImGui::Button("\xee\x95\xa6 Make View Same As Virtual Camera") && control != nullptr) {
        // Yaw and pitch are all that is carried over, so a roll of the virtual camera is lost in
        // the view.
        const Vec2 angles = virtual_camera_view_angles(m.cameraWorld);
        control->setPosition(Vec3{m.cameraWorld.m[12], m.cameraWorld.m[13], m.cameraWorld.m[14]});
        control->setYawPitch(angles.x, angles.y);
        control->setFov(s.fov);
    }
    KavoTooltipWithDocs("kavo-docs/reference/entity-virtual-camera.html#settings",
                        "Move the FPS camera view to match the virtual camera.");
    if (ImGui::Button("\xee\xa0\xbd Set To Current View") && control != nullptr) {
        const Vec2 angles = control->getViewAngles();
        // The world matrix is parent x local, so multiplying by the inverse of local leaves the
        // parent.
        const Mat4 parent = mat4_mul(getWorldMatrix(), mat4_inverse(getLocalTransform()));
        const VirtualCameraPlacement placed =
            virtual_camera_placement_for_view(parent, control->getPosition(), angles.x, angles.y);
        settings->position = placed.position;
        settings->pre_rotation = Rotation::fromQuat(placed.rotation);
        s.fov = control->getFov();
        // The host cannot be null here, since the control was obtained from it.
        Window* window = getHost()->getWindow();
        if (s.set_resolution && window != nullptr) {
            const Vec2i framebuffer = window->getFramebufferSize();
            r32 w = static_cast<r32>(framebuffer.x);
            r32 h = static_cast<r32>(framebuffer.y);
            // With the panel open and the view shrunk, the visible area is smaller than the
            // framebuffer; subtracting the panel's width and row height matches the picture to
            // what the user sees.
            if (getHost()->isGuiVisible() && getHost()->shrinkViewWhenGuiVisible()) {
                w -= KavoGuiWideWidth();
                h -= KavoGuiRowHeight();
            }
            // The floor of 32 covers a tiny or minimised window, where the subtraction could give
            // 0 or less, and keeps the division below valid.
            s.width = std::max(KAVO_CAST(i32, std::trunc(w)), 32);
            s.height = std::max(KAVO_CAST(i32, std::trunc(h)), 32);
            // Updates the held ratio too, or the next edit with "Keep Aspect Ratio" on would go
            // back to the former shape.
            m.aspectRatio = static_cast<r32>(s.width) / static_cast<r32>(s.height);
        }
        m.cameraModelDirty = true;
    }
    KavoTooltipWithDocs("kavo-docs/reference/entity-virtual-camera.html#settings",
                        "Set the virtual camera to be the same as the current view. This include changing the "
                        "position, the FoV, and resolution (if \"Set Resolution\" is selected).");
    KavoCheckbox("Match Resolution", &s.set_resolution);
    KavoTooltip("Set the virtual camera resolution to the viewport resolution when \"Set To Current View\" is "
                "clicked");
    KavoCheckbox("Draw Camera Model", &m.drawCameraModel);
    KavoTooltip("Show a wireframe model where the virtual camera is. This can help when positioning the camera");
    if (m.drawCameraModel) {
        KavoColorEdit4("Camera Model Color", &s.camera_model_color.x, 0x50000);
    }
    ImGui::PopID();
}

void register_virtual_camera_entity_kind(VirtualCameraServices services) {
    register_entity_kind(Config::EntityType::virtual_camera,
                         [services](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return std::make_unique<VirtualCamera>(host, settings, services);
                         });
}

} // namespace Kavo
