/*
 * Draws a list of capture pictures into one texture, hands that texture to a capture owned by the
 * entity, and provides the panel that edits the list. The constructor prepares the shader, quad
 * and capture but no texture; doUpdate creates the texture and its render target on first use and
 * replaces both when the configured size changes. The settings record is the link between panel
 * and drawing: the panel writes it, and the next doUpdate reads it. Sources refer to captures by
 * uuid and are looked up again in the entity register at each update, so a capture may appear or
 * vanish between frames.
 */
#include "entity/video_composition.h"

#include <algorithm>
#include <string>

#include "entity/entity_factory.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "modules/video_capture/video_capture_video_composition.h"
#include "renderer/renderer_env.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"
#include "math/color.h"
#include "window/imgui_compat.h"

namespace Kavo {

// State kept out of the header. The target draws into the texture, so the two are created
// together; the stream record is handed out by pointer, and the capture is owned here while
// callers get raw pointers to it.
struct VideoComposition::Impl {
    RendererEnv env;
    TextureFormat format = TextureFormat::RGBA;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
    RenderTarget target;
    Texture texture;
    Config::PanoramaVideoStream stream;
    std::unique_ptr<VideoCaptureVideoComposition> capture;
    GuiOpenFile saveDialog;
};

// Without graphics the quad and shader stay unset, and doUpdate then returns before it draws. The
// capture is created either way, because the stream methods dereference it without a check.
VideoComposition::VideoComposition(SceneHost* host, Config::EntitySettings* settings, TextureFormat renderTextureFormat)
    : Entity(host, settings), impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.env = RendererEnv::from(host);
    m.format = renderTextureFormat;
    if (m.env.graphics != nullptr) {
        m.quad = m.env.graphics->getMeshFactory().instanceVert("full_render_quad");
        m.shader = m.env.graphics->getShaderFactory().instanceVertFrag("video_composition");
    }
    m.stream.uuid = generate_uuid();
    m.stream.name.clear();
    m.stream.color = color_accent();
    // Sources elsewhere name this capture by uuid, so it has to come from the settings to stay the
    // same when the entity is built again. A fresh one is generated when there is no settings
    // record.
    const Uuid captureUuid = settings != nullptr ? settings->typeData.video_composition.capture_uuid : generate_uuid();
    m.capture = std::make_unique<VideoCaptureVideoComposition>(m.env.captures, captureUuid);
}

// Defaulted here because destroying the unique_ptr needs the complete Impl, which the header
// merely declares.
VideoComposition::~VideoComposition() = default;

// There is one capture per composition. The pointer in the result belongs to this entity and must
// not be kept beyond its life.
std::vector<VideoCaptureInfo> VideoComposition::getVideoCaptures() {
    VideoCaptureBase* c = impl_->capture.get();
    return {VideoCaptureInfo{c, c->getCaptureUuid(), c->getStreamId(), c->getName()}};
}

VideoCaptureBase* VideoComposition::getVideoCapture(i32 streamId) {
    return streamId == 0 ? impl_->capture.get() : nullptr;
}

// Stamps the type fields into the stored record before listing it, so the record getStreamSettings
// points to carries them from then on.
std::vector<std::pair<i32, std::string>> VideoComposition::getStreams() {
    Config::PanoramaVideoStream& s = impl_->stream;
    s.type = Config::PanoramaVideoStreamType::video;
    s.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::video_composition;
    return {{s.id, s.name}};
}

Config::PanoramaVideoStream* VideoComposition::getStreamSettings(i32 streamId) {
    return streamId == impl_->stream.id ? &impl_->stream : nullptr;
}

// Gives 0 x 0 until the first complete update has created the texture, and for a stream id other
// than 0.
Vec2i VideoComposition::getStreamTextureSize(i32 streamId) {
    return streamId == 0 && impl_->texture.isValid() ? impl_->texture.getSize() : Vec2i{0, 0};
}

Texture VideoComposition::getTexture() const { return impl_->texture; }

// Used twice: doUpdate skips a refused source, and the panel leaves refused captures out of its
// selector. A settings file can still name one, so the check while drawing is needed too.
bool VideoComposition::acceptsSource(const Uuid& captureUuid) const {
    return captureUuid != impl_->capture->getCaptureUuid();
}

// Any missing prerequisite ends the update early and leaves the previous texture and the capture
// as they were.
void VideoComposition::doUpdate(UpdateParameters* /*params*/, const Mat4* /*world*/) {
    Config::EntitySettings* settings = getSettings();
    Impl& m = *impl_;
    if (settings == nullptr || m.env.graphics == nullptr || !m.shader.isValid() || m.quad == nullptr) {
        return;
    }
    const Config::VideoCompositionSettings& s = settings->typeData.video_composition;
    // Sizes from edited files are kept to what every OpenGL 4.5 implementation can hold.
    constexpr i32 kCompositionMaxSide = 16384;
    // The clamp applies to the texture, not to the stored setting: a width of 0 is drawn as 1 and
    // 64000 as 16384.
    const Vec2i size{std::clamp(s.composition_size_px.x, 1, kCompositionMaxSide),
                     std::clamp(s.composition_size_px.y, 1, kCompositionMaxSide)};
    // Reallocates on a size change alone. The target is bound to one particular texture, so a new
    // texture needs a new target; the capture receives the new texture at the end of this same
    // update.
    if (!m.texture.isValid() || !(m.texture.getSize() == size)) {
        m.texture = Texture::create(size, TextureKind::Tex2d, m.format, TextureFilter::LinearMipmap,
                                    TextureWrap::ClampToEdge);
        m.target = RenderTarget::create(m.texture, 0, TextureFormat::DepthStencil);
    }
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    m.target.bind();
    m.target.clear(s.clear_color);
    for (const Config::VideoCompositionSource& source : s.sources) {
        if (!acceptsSource(source.video_src_uuid)) {
            continue;
        }
        Texture picture = (reg != nullptr ? reg->getCaptureTexture(source.video_src_uuid) : Texture());
        // A second guard besides the uuid test: another capture could deliver this very texture,
        // and OpenGL leaves sampling a texture undefined while it is being rendered to.
        if (!picture.isValid() || picture.getGlNameConst() == m.texture.getGlNameConst()) {
            continue;
        }
        m.shader.setTexture("src_tex", picture);
        // The quad fills the viewport, so the viewport alone places and stretches the picture:
        // origin (960, 0) with size (960, 540) covers columns 960 to 1919 and rows 0 to 539. Sizes
        // are raised to at least 1 because OpenGL rejects a negative viewport size.
        gl_set_viewport(source.origin_px.x, source.origin_px.y, std::max(source.size_px.x, 1),
                        std::max(source.size_px.y, 1));
        m.quad->draw(m.shader);
    }
    m.target.unbind();
    // The texture is sampled with a mipmap filter, so its smaller levels must be rebuilt after the
    // last draw; otherwise a reduced view would show older content.
    m.texture.generateMipmaps();
    m.capture->setTexture(m.texture);
}

// --- Property panel ---------------------------------------------------------------------

namespace {

// The integer GL name is widened to pointer size first, so that the cast to ImTextureID is between
// types of equal width.
ImTextureID composition_texture_id(const Texture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture.getGlNameConst()));
}

} // namespace

void VideoComposition::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Impl& m = *impl_;
    if (m.texture.isValid() && m.texture.getWidth() * m.texture.getHeight() > 1) {
        // For 1920 x 1080 the aspect is about 1.78, which gives a thumbnail of about 71 x 40 and a
        // tooltip picture of 640 x 360.
        const r32 aspect = static_cast<r32>(m.texture.getWidth()) / static_cast<r32>(m.texture.getHeight());
        const Vec4 text = color_text();
        ImGui::TextColored(ImVec4(text.x, text.y, text.z, text.w), "Texture");
        KavoSameLineAt(KavoGuiScale(140.0f));
        ImGui::Image(composition_texture_id(m.texture), ImVec2(40.0f * aspect, 40.0f));
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::Image(composition_texture_id(m.texture), ImVec2(640.0f, 640.0f / aspect));
            ImGui::EndTooltip();
        }
        KavoSaveTextureButton(&m.saveDialog, m.texture, TextureRows::BottomUp);
    }
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::VideoCompositionSettings& s = settings->typeData.video_composition;
    KavoDragInt2("Resolution", &s.composition_size_px.x, 0.1f, 1, 64000, "%d px", ImGuiSliderFlags_AlwaysClamp);
    KavoColorEdit4("Background", &s.clear_color.x, 0x50000);
    if (ImGui::Button("Add Source")) {
        Config::VideoCompositionSource source;
        source.uuid = generate_uuid();
        source.video_src_uuid = Uuid{};
        source.origin_px = Vec2i{0, 0};
        source.size_px = Vec2i{960, 540};
        s.sources.push_back(source);
    }
    EntityRegister* reg = getHost() != nullptr ? getHost()->getEntityRegister() : nullptr;
    // The loop header has no increment because a removal moves the next source into slot i: after
    // deleting index 1 of three, index 1 is visited again and holds the former index 2.
    for (size_t i = 0; i < s.sources.size();) {
        Config::VideoCompositionSource& source = s.sources[i];
        const std::string name = reg != nullptr ? reg->getDisplayName(source.video_src_uuid) : std::string();
        // ImGui takes the id from the part after "###", so a node stays open when its number or
        // name changes, for instance after a move.
        const std::string label =
            std::to_string(i + 1) + ": " + name + "###_src_" + uuid_to_string(source.uuid);
        bool remove = false;
        if (ImGui::TreeNode(label.c_str())) {
            // The first source gets an inactive button, which keeps the row's layout and ensures
            // that i - 1 cannot wrap below zero.
            if (i == 0) {
                KavoInactiveSquareButton("\xee\xa0\xad##_action");
            } else if (KavoSquareButton("\xee\xa0\xad")) {
                std::swap(s.sources[i], s.sources[i - 1]);
            }
            KavoTooltip("Move up in list");
            ImGui::SameLine();
            if (i + 1 == s.sources.size()) {
                KavoInactiveSquareButton("\xee\xa0\xaa##_action");
            } else if (KavoSquareButton("\xee\xa0\xaa")) {
                std::swap(s.sources[i], s.sources[i + 1]);
            }
            KavoTooltip("Move down in list");
            ImGui::SameLine();
            // The click is just remembered here; erasing at once would invalidate the reference
            // used by the widgets below, and the tree node still has to be popped.
            remove = ImGui::Button("Delete##_src");
            // Refers to whatever stands in slot i now, which is the neighbour if a move button was
            // pressed in this frame.
            Config::VideoCompositionSource& shown = s.sources[i];
            if (reg != nullptr) {
                // The composition's own capture is not offered: it would read what it draws into.
                const std::vector<EntityRegister::Item> items =
                    reg->videoCaptureSelectorItems([this](const Uuid& uuid) { return acceptsSource(uuid); });
                std::vector<std::string> names;
                names.reserve(items.size());
                for (const EntityRegister::Item& item : items) {
                    names.push_back(item.first);
                }
                // A negative index becomes 0 for display; the stored uuid changes when the combo
                // reports a choice.
                i32 current = std::max(0, EntityRegister::selectedIndex(items, shown.video_src_uuid));
                if (KavoComboStrings("Source", &current, names) && current >= 0 &&
                    static_cast<size_t>(current) < items.size()) {
                    shown.video_src_uuid = items[static_cast<size_t>(current)].second;
                    // Picking a source adopts the picture's own size, so it starts unstretched. If
                    // no picture is available yet, the previous size stays.
                    const Texture picked = (reg != nullptr ? reg->getCaptureTexture(shown.video_src_uuid) : Texture());
                    if (picked.isValid()) {
                        shown.size_px = picked.getSize();
                    }
                }
            }
            KavoDragInt2("Origin", &shown.origin_px.x, 0.1f, 0, 0, "%d px", ImGuiSliderFlags_AlwaysClamp);
            KavoDragInt2("Size", &shown.size_px.x, 0.1f, 1, 64000, "%d px", ImGuiSliderFlags_AlwaysClamp);
            ImGui::TreePop();
        }
        if (remove) {
            s.sources.erase(s.sources.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void register_video_composition_entity_kind(TextureFormat renderTextureFormat) {
    // The format is captured by value because the factory runs long after this call has returned.
    register_entity_kind(Config::EntityType::video_composition,
                         [renderTextureFormat](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return std::make_unique<VideoComposition>(host, settings, renderTextureFormat);
                         });
}

} // namespace Kavo
