/*
 * Draws a picture wrapped over a large sphere, as one entity kind of the scene. create builds the
 * mesh and shader when the host offers graphics, then loads the picture named in the settings.
 * After that the texture is the shared state: loadTexture swaps in a new one, doDraw binds it once
 * it is ready, and the properties panel stores a picked path and reloads through the same call.
 * Registration at the end ties the settings type to create.
 */
#include "entity/equirectangular_image.h"

#include <mutex>

#include <imgui.h>

#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "math/matrix.h"
#include "utils/path.h"

namespace Kavo {

namespace {
constexpr const char* kEquirectangularImageIcon = "\xee\xa1\xb7"; // U+E877
constexpr r32 kEquirectangularImageRadius = 20.0f;
} // namespace

// Defined here so the header needs neither the mesh, shader nor picker types.
struct EquirectangularImage::Impl {
    SceneHost* host = nullptr;
    std::shared_ptr<MeshHandleBase> mesh;
    Shader shader;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    // Never null: it starts as an empty Texture and loadTexture puts a fresh object in its place,
    // so readers dereference it without a check and test isValid instead.
    std::shared_ptr<Texture> texture = std::make_shared<Texture>();
    GuiOpenFile picker;
};

std::unique_ptr<EquirectangularImage> EquirectangularImage::create(SceneHost* host, Config::EntitySettings* settings) {
    auto impl = std::make_unique<Impl>();
    impl->host = host;
    // Without graphics the entity still exists and keeps its settings and panel; the mesh stays
    // null, which makes doDraw return early.
    if (ImageTransferHost* graphics = entity_graphics(host)) {
        impl->mesh = graphics->getMeshFactory().instanceGenerated(MeshGenerator::equirectangularSphere(20, 40));
        impl->shader = graphics->getShaderFactory().instanceVertFrag("equirectangular_image", {}, {});
    }
    std::unique_ptr<EquirectangularImage> image(new EquirectangularImage(host, settings, std::move(impl)));
    if (settings != nullptr) {
        image->loadTexture(settings->typeData.equirectangular_image.texture);
    }
    return image;
}

EquirectangularImage::EquirectangularImage(SceneHost* host, Config::EntitySettings* settings,
                                           std::unique_ptr<Impl> impl)
    : Entity(host, settings), impl_(std::move(impl)) {}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
EquirectangularImage::~EquirectangularImage() = default;

const char* EquirectangularImage::getIcon() { return kEquirectangularImageIcon; }

Texture EquirectangularImage::getTexture() const { return *impl_->texture; }

void EquirectangularImage::loadTexture(const std::string& path) {
    // Stays empty when there is no path or no engine, and it is still stored below, so clearing
    // the path also drops the previous picture.
    Texture loaded;
    CaptureEngine* engine = impl_->host != nullptr ? impl_->host->getCaptureEngine() : nullptr;
    if (!path.empty() && engine != nullptr) {
        loaded = engine->loadPictureTexture(path_join(path, engine->getProjectPath()), "texture");
    }
    impl_->texture = std::make_shared<Texture>(std::move(loaded));
}

void EquirectangularImage::doDraw(DrawParameters* /*params*/, const Mat4* model, const Mat4* projection) {
    std::lock_guard<std::mutex> lock(*impl_->mutex);
    Texture& texture = *impl_->texture;
    // Tested on each draw, so a texture whose GL name is still 0 is skipped now and appears in a
    // later frame without another call.
    if (!texture.isValid() || texture.getGlName() == 0 || impl_->mesh == nullptr || !impl_->shader.isValid()) {
        return;
    }
    if (texture.getFilter() != TextureFilter::Nearest) {
        // Mipmaps would blur the seam where the longitude wraps around.
        texture.setFilterLinear();
    }
    Shader& shader = impl_->shader;
    shader.setTexture("tex", texture);
    const Mat4 scale = Mat4::scale(Vec3{kEquirectangularImageRadius, kEquirectangularImageRadius,
                                       kEquirectangularImageRadius});
    // The scale sits next to the model matrix, so the entity's own scale multiplies the radius: a
    // model scale of 2 gives 40.
    shader.setMat4("mvp", mat4_mul(mat4_mul(*projection, *model), scale));
    // The source is added as it is, which suits premultiplied alpha: a source of 0.25 with alpha
    // 0.25 over 0.8 gives 0.25 + 0.8 * 0.75 = 0.85.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    impl_->mesh->draw(shader);
    gl_set_blend(false, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
}

void EquirectangularImage::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* entity = getSettings();
    if (entity == nullptr) {
        return;
    }
    // A reference into the settings, so the assignment below is what makes a picked path persist
    // with the entity.
    std::string& path = entity->typeData.equirectangular_image.texture;
    KavoPickedPath picked;
    if (KavoFilePicker("Open Equirectangular Image", "png,jpg,jpeg", impl_->picker, &picked)) {
        path = picked.path;
        loadTexture(path);
    }
    if (!path.empty()) {
        KavoLabelPlain("%s", path.c_str());
        if (ImGui::IsItemHovered()) {
            KavoTooltip("%s", path.c_str());
        }
    }
    // Read after the picker has run, so a new picture's size can show in the same frame.
    const Texture texture = *impl_->texture;
    if (texture.isValid()) {
        KavoLabel("Resolution: %dx%d", texture.getWidth(), texture.getHeight());
    }
}

void register_equirectangular_image_entity_kind() {
    register_entity_kind(Config::EntityType::equirectangular_image,
                         [](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return EquirectangularImage::create(host, settings);
                         });
}

} // namespace Kavo
