/*
 * Queues a drawing pass on update, and that pass paints entities seen from above over the picture
 * left by earlier passes. The pass reads the entity settings afresh, so edits made in the GUI take
 * effect the next time it runs, including a rebuild of the texture when the resolution changed.
 * The same texture feeds the GUI preview, the virtual camera capture and the read-back. Read-back
 * is driven by a counter that getImage() fills and render() drains, so a caller polls: early
 * requests return nothing, later ones find the finished image.
 */
#include "entity/persistence_map.h"

#include "modules/video_capture/video_capture_virtual_camera.h"

#include <imgui.h>

#include <algorithm>

#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "entity/only_render_gui.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/target/target.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "renderer/renderer_env.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "sync/texture_downloader.h"
#include "math/color.h"

namespace Kavo {

namespace {

constexpr const char* kPersistenceMapIcon = "\xee\xa2\x8c"; // U+E88C
// One pair of bounds serves both the resolution in pixels and the covered ground in metres.
constexpr i32 kPersistenceMapMin = 10;
constexpr i32 kPersistenceMapMax = 8192;
constexpr i32 kPersistenceMapReadFrames = 4;

// Stored settings are read without a check of their own, so they pass through here first: 0
// becomes 10, 10000 becomes 8192.
i32 persistence_map_clamp(i32 v) { return std::clamp(v, kPersistenceMapMin, kPersistenceMapMax); }

TextureFormat persistence_map_format(SceneHost* host) {
    if (host == nullptr) {
        return TextureFormat::RGBA;
    }
    return render_texture_format(host->getProjectSettings());
}

// The pointer must have been made from a PersistenceMap*, as it is in doUpdate(). The class has
// several bases, and a pointer to one of those may hold a different address, which this cast would
// not correct.
void persistence_map_pass(void* argument) { static_cast<PersistenceMap*>(argument)->render(); }

} // namespace

Mat4 persistence_map_view_projection(i32 sizeX, i32 sizeZ) {
    // An orthographic view from above: X to the right, Z up the picture,
    // depth growing with height (the greater depth wins).
    Mat4 m;
    // Elements are stored column by column, so index 4 * column + row: m[6] carries world y into
    // depth, m[9] carries world z into the picture's vertical axis.
    for (r32& v : m.m) {
        v = 0.0f;
    }
    // The clamp also keeps the divisor above zero. A size of 100 gives 0.02, so x from -50 to 50
    // fills -1 to 1 and the map is centred on the world origin.
    m.m[0] = 2.0f / static_cast<r32>(persistence_map_clamp(sizeX));
    // A surface at y = 2 gets depth 0.05 and one at y = 10 gets 0.21, so the higher one hides the
    // lower.
    m.m[6] = 0.02f;
    m.m[9] = 2.0f / static_cast<r32>(persistence_map_clamp(sizeZ));
    m.m[14] = 0.01f;
    m.m[15] = 1.0f;
    return m;
}

struct PersistenceMap::State {
    RendererEnv env;
    // The size makeTexture() last built; render() compares it with the clamped settings to notice
    // a change.
    Vec2i resolution{0, 0};
    RenderTarget target;
    Texture texture;
    bool textureWindowOpen = false;
    TextureDownloader downloader;
    // Passes left in which render() feeds the downloader; at 0 the read-back rests.
    i32 downloadFrames = 0;
    // Settings of stream 0. They live in this object and are not taken from the entity settings.
    Config::PanoramaVideoStream stream;
    std::unique_ptr<VideoCaptureVirtualCamera> capture;
    Uuid pendingSelection;
    GuiOpenFile saveDialog;
};

PersistenceMap::PersistenceMap(SceneHost* host, Config::EntitySettings* settings)
    : Entity(host, settings), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.env = RendererEnv::from(host);
    s.stream.id = 0;
    s.stream.uuid = generate_uuid();
    s.stream.output_alignment_id = 0;
    s.stream.name = "";
    s.stream.color = color_accent();
    // Using the stored UUID gives the capture the same identity each time the entity is built from
    // its settings.
    const Uuid captureUuid =
        settings != nullptr ? settings->typeData.persistence_map.capture_uuid : generate_uuid();
    if (s.env.captures != nullptr) {
        s.capture = std::make_unique<VideoCaptureVirtualCamera>(s.env.captures, captureUuid, true);
    }
    if (settings != nullptr) {
        const Config::PersistenceMapSettings& map = settings->typeData.persistence_map;
        makeTexture(Vec2i{persistence_map_clamp(map.width), persistence_map_clamp(map.height)});
    }
    // Connected after makeTexture(), so with settings present the capture's source already has a
    // texture to hand out.
    if (s.capture != nullptr) {
        s.capture->setTextureSource(this);
    }
}

PersistenceMap::~PersistenceMap() {
    // The capture was given a bare pointer to this entity, so it is detached while the entity is
    // still whole.
    if (state_->capture != nullptr) {
        state_->capture->setTextureSource(nullptr);
    }
}

const char* PersistenceMap::getIcon() { return kPersistenceMapIcon; }

// Replaces texture, target and downloader together. The trace gathered so far is lost, and this is
// the only place where the project's texture format is read.
void PersistenceMap::makeTexture(Vec2i size) {
    State& s = *state_;
    s.resolution = size;
    s.texture = Texture::create(size, TextureKind::Tex2d, persistence_map_format(getHost()),
                                TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
    s.target = RenderTarget::create(s.texture, 0, TextureFormat::DepthStencil32F8);
    // A new map starts empty rather than with whatever the memory held.
    s.target.bind();
    s.target.clear(Vec4{0, 0, 0, 0});
    s.target.unbind();
    // Any read-back of the old size ends here; a caller has to ask again through getImage().
    s.downloadFrames = 0;
    s.downloader = TextureDownloader();
}

void PersistenceMap::doUpdate(UpdateParameters* params, const Mat4* /*world*/) {
    if (getSettings() != nullptr && params != nullptr && params->deferredCalls != nullptr) {
        params->deferredCalls->push_back(DeferredCall{&persistence_map_pass, this, this});
    }
}

void PersistenceMap::render() {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    const Config::PersistenceMapSettings& map = settings->typeData.persistence_map;
    SceneHost* host = getHost();
    EntityRegister* reg = host != nullptr ? host->getEntityRegister() : nullptr;
    std::vector<Entity*> entities;
    // An empty list means everything under the root. UUIDs that are not registered are skipped, so
    // a list naming only such entities draws none of them instead of falling back to the root.
    if (map.only_render_entities.empty()) {
        entities.push_back(get_root_entity(this));
    } else if (reg != nullptr) {
        for (const Uuid& uuid : map.only_render_entities) {
            if (Entity* e = reg->getEntity(uuid)) {
                entities.push_back(e);
            }
        }
    }
    const Vec2i wanted{persistence_map_clamp(map.width), persistence_map_clamp(map.height)};
    if (wanted.x != s.resolution.x || wanted.y != s.resolution.y || !s.texture.isValid()) {
        makeTexture(wanted);
    }
    s.target.bind();
    // Depth starts afresh while colour stays. With old depth kept, a tall object from an earlier
    // pass would go on blocking lower ones that come to the same place later.
    s.target.clearDepth();
    DrawParameters params(s.resolution, Vec4i{0, 0, s.resolution.x, s.resolution.y}, 1, 0, nullptr, 1);
    const Mat4 viewProjection = persistence_map_view_projection(map.size_x, map.size_z);
    for (Entity* e : entities) {
        e->draw(&params, Mat4::identity(), viewProjection);
    }
    // The scene's own draw list belongs to no single entity, so it is added only when the whole
    // scene is drawn.
    if (map.only_render_entities.empty() && host != nullptr && host->getSceneManager() != nullptr) {
        Scene* scene = host->getSceneManager()->findSceneContaining(this);
        ImDraw* list = scene != nullptr ? scene->getImDraw() : nullptr;
        ImDrawRenderer* renderer = host->getImDrawRenderer();
        if (list != nullptr && renderer != nullptr && !list->batches.empty()) {
            ImDrawViewport viewport;
            viewport.absent = 0;
            viewport.rect = params.viewport;
            ImDraw::render(renderer, list, viewProjection, viewport);
        }
    }
    s.target.unbind();
    // The texture is filtered with mipmaps, so the smaller levels must follow each pass or a
    // shrunken view would show old content.
    s.texture.generateMipmaps();
    if (s.downloadFrames > 0 && s.env.graphics != nullptr) {
        if (!s.downloader.isValid()) {
            s.downloader = TextureDownloader::create(entity_graphics(s.env.scene));
        }
        s.downloader.update(s.texture, TextureDownloadFormat::Rgb, 2);
        --s.downloadFrames;
    }
}

Texture PersistenceMap::getDownloadTexture(i32 selector) { return selector == 0 ? state_->texture : Texture(); }

bool PersistenceMap::getImage(PersistenceMapImage* out) {
    State& s = *state_;
    // A count of 0 means the passes stopped feeding the downloader, so an image it still holds may
    // be old and is released before the restart.
    if (s.downloadFrames == 0 && s.downloader.isValid()) {
        s.downloader.releaseDownloadedImage();
    }
    // Set before the checks below, so that a call returning false still starts the read-back or
    // keeps it going.
    s.downloadFrames = std::max(s.downloadFrames, kPersistenceMapReadFrames);
    if (!s.downloader.isValid() || getSettings() == nullptr || out == nullptr) {
        return false;
    }
    const DownloadedImage image = s.downloader.getDownloadedImage();
    // Three bytes per pixel: 1024 x 512 expects 1572864 bytes. Any other size is refused, so the
    // reported width and height fit the data.
    const i64 expected = static_cast<i64>(s.resolution.x) * s.resolution.y * 3;
    if (image.data == nullptr || image.size <= 0 || image.size != expected) {
        return false;
    }
    // No pixels are copied here; use the pointer before a later pass or getImage() call can
    // replace or release the image.
    out->data = image.data;
    out->width = s.resolution.x;
    out->height = s.resolution.y;
    return true;
}

std::vector<VideoCaptureInfo> PersistenceMap::getVideoCaptures() {
    if (state_->capture == nullptr) {
        return {};
    }
    return {VideoCaptureInfo{state_->capture.get(), state_->capture->getCaptureUuid(), 0, "Persistence Map"}};
}

VideoCaptureBase* PersistenceMap::getVideoCapture(i32 streamId) {
    return streamId == 0 ? state_->capture.get() : nullptr;
}

std::vector<std::pair<i32, std::string>> PersistenceMap::getStreams() {
    return {{state_->stream.id, state_->stream.name}};
}

Vec2i PersistenceMap::getStreamTextureSize(i32 streamId) {
    return streamId == 0 && state_->texture.isValid() ? state_->texture.getSize() : Vec2i{0, 0};
}

Config::PanoramaVideoStream* PersistenceMap::getStreamSettings(i32 streamId) {
    if (streamId != 0) {
        return nullptr;
    }
    Config::PanoramaVideoStream& stream = state_->stream;
    // Written again at each call, so these two fields hold even if a caller changed them through
    // the returned pointer.
    stream.type = Config::PanoramaVideoStreamType::video;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::virtual_camera;
    return &stream;
}

void PersistenceMap::doDrawGuiProperties(GuiParameters* /*gui*/) {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::PersistenceMapSettings& map = settings->typeData.persistence_map;
    // Keeps the widget ids of several maps apart, since their labels are the same.
    ImGui::PushID(this);
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    i32 resolution[2] = {map.width, map.height};
    if (KavoDragInt2("Resolution", resolution, 0.05f, kPersistenceMapMin, kPersistenceMapMax, "%d px", clamp)) {
        map.width = resolution[0];
        map.height = resolution[1];
    }
    i32 size[2] = {map.size_x, map.size_z};
    // A new size changes only the projection. The texture is kept, so traces drawn at the old
    // scale remain beneath the new ones.
    if (KavoDragInt2("Size", size, 0.05f, kPersistenceMapMin, kPersistenceMapMax, "%d m", clamp)) {
        map.size_x = size[0];
        map.size_z = size[1];
    }
    draw_only_render_gui(getHost() != nullptr ? getHost()->getEntityRegister() : nullptr, &s.pendingSelection,
                         &map.only_render_entities);
    if (s.texture.isValid() && s.texture.getWidth() > 1 && s.texture.getHeight() > 1) {
        const r32 aspect = static_cast<r32>(s.texture.getWidth()) / static_cast<r32>(s.texture.getHeight());
        const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(s.texture.getGlName()));
        ImGui::TextUnformatted("Texture");
        KavoSameLineAt(KavoGuiLabelColumn());
        const r32 h = KavoGuiScale(40.0f);
        ImGui::Image(id, ImVec2(h * aspect, h));
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            const r32 w = KavoGuiScale(640.0f);
            ImGui::Image(id, ImVec2(w, w / aspect));
            ImGui::EndTooltip();
        }
        ImGui::SameLine();
        if (KavoSquareButton(s.textureWindowOpen ? "\xee\xa3\x8b" : "\xee\xa1\xa9")) {
            s.textureWindowOpen = !s.textureWindowOpen;
        }
        if (s.textureWindowOpen) {
            const r32 w = KavoGuiScale(400.0f);
            // The size is set each frame because the aspect can change with the resolution; the
            // position is set only on first use, so the user can move the window.
            ImGui::SetNextWindowSize(ImVec2(w + KavoGuiScale(24.0f), KavoGuiScale(50.0f) + w / aspect));
            ImGui::SetNextWindowPos(ImVec2(KavoGuiScale(450.0f), KavoGuiScale(75.0f)), ImGuiCond_FirstUseEver);
            if (ImGui::Begin("Texture", &s.textureWindowOpen, ImGuiWindowFlags_NoResize)) {
                ImGui::Image(id, ImVec2(w, w / aspect));
            }
            // ImGui requires End() even when Begin() returned false, so it stands outside the
            // condition.
            ImGui::End();
        }
        KavoSaveTextureButton(&s.saveDialog, s.texture, TextureRows::BottomUp);
    }
    ImGui::PopID();
}

void register_persistence_map_entity_kind() {
    register_entity_kind(Config::EntityType::persistence_map,
                         [](SceneHost* host, Config::EntitySettings* settings) {
                             return std::make_unique<PersistenceMap>(host, settings);
                         });
}

} // namespace Kavo
