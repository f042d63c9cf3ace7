/*
 * Draws one picture as a textured quad with an optional border behind it. The constructor fetches
 * the quad, the shader and the border renderer, then loads the picture that the settings name; the
 * panel writes a newly picked path into the same settings and loads again. Drawing reads whatever
 * texture is held at that moment, gives its pixel size to border and shader, and resets the blend,
 * offset and depth-write state it changed before it returns.
 */
#include "entity/image.h"

#include <imgui.h>

#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture_factory.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "math/matrix.h"
#include "renderer/border.h"
#include "renderer/renderer_env.h"

namespace Kavo {

namespace {
constexpr const char* kImageIcon = "\xee\xa1\xbc"; // U+E87C
} // namespace

struct Image::State {
    RendererEnv env;
    std::shared_ptr<MeshHandleBase> quad;
    Shader shader;
    // Replaced as a whole by every load, so a picture being decoded for an
    // earlier choice never lands in the current one.
    std::shared_ptr<Texture> texture = std::make_shared<Texture>();
    GuiOpenFile dialog;
    std::unique_ptr<BorderRenderer> border;
};

Image::Image(SceneHost* host, Config::EntitySettings* settings)
    : Entity(host, settings), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.env = RendererEnv::from(host);
    // Without graphics the quad, shader and border stay empty, and doDraw then returns before it
    // touches any of them.
    if (s.env.graphics != nullptr) {
        s.quad = s.env.graphics->getMeshFactory().instanceVertTex("quad");
        s.shader = s.env.graphics->getShaderFactory().instanceVertFrag("image", {}, {});
        s.border = BorderRenderer::create(s.env);
    }
    loadTexture();
}

Image::~Image() = default;

const char* Image::getIcon() { return kImageIcon; }

// The pointer can be dereferenced unchecked: it starts with an empty Texture, and loadTexture
// replaces it with a newly made one.
Texture Image::getTexture() const { return *state_->texture; }

void Image::loadTexture() {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    ImageTransferHost* transfers = entity_graphics(s.env.scene);
    TextureFactory* factory = transfers != nullptr ? transfers->getTextureFactory() : nullptr;
    // Stays an empty Texture when there is no factory and still replaces the held one, so an old
    // picture does not remain under a new path.
    Texture loaded;
    if (factory != nullptr) {
        // Flipped on load: the quad's top edge samples the texture's last row.
        loaded = factory->instanceFromPath(s.env.resolvePath(settings->typeData.image.texture), "texture",
                                           TextureFilter::LinearMipmap, TextureWrap::ClampToEdge,
                                           TextureWrap::ClampToEdge, true);
    }
    s.texture = std::make_shared<Texture>(std::move(loaded));
}

void Image::doDraw(DrawParameters* /*params*/, const Mat4* model, const Mat4* viewProjection) {
    State& s = *state_;
    Config::EntitySettings* settings = getSettings();
    const Texture texture = *s.texture;
    if (settings == nullptr || !texture.isValid() || texture.getKind() == TextureKind::Invalid || s.quad == nullptr ||
        !s.shader.isValid() || texture.getWidth() <= 0) {
        return;
    }
    const Config::BorderSettings& border = settings->typeData.image.border;
    const Vec2 size{static_cast<r32>(texture.getWidth()), static_cast<r32>(texture.getHeight())};
    if (s.border != nullptr && s.border->isValid()) {
        s.border->draw(border, size, *model, *viewProjection);
    }
    if (border.active) {
        // The picture lies in front of its own border and leaves depth to it.
        gl_set_polygon_offset(-1.0f, -3.0f);
        gl_set_depth_write(false);
    }
    s.shader.setTexture("tex", texture);
    s.shader.setMat4("mvp", mat4_mul(*viewProjection, *model));
    s.shader.setVec2("imageSize", size);
    // These factors add the source colour as it is, so they suit colour already multiplied by its
    // alpha: white at alpha 0.5 has to arrive as 0.5 and gives 0.5 + 0.5 * background.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    s.quad->draw(s.shader);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
    // Without this reset, whatever is drawn next would inherit the offset and leave no depth.
    if (border.active) {
        gl_set_polygon_offset(0.0f, 0.0f);
        gl_set_depth_write(true);
    }
}

void Image::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::ImageSettings& image = settings->typeData.image;
    KavoPickedPath picked;
    if (KavoFilePicker("Open Image", "png,jpg,jpeg", state_->dialog, &picked)) {
        // The relative path wins when the picker supplies one. It has to be stored before
        // loadTexture runs, which takes the path from the settings.
        image.texture = picked.relativePath.empty() ? picked.path : picked.relativePath;
        loadTexture();
    }
    if (!image.texture.empty()) {
        KavoLabelPlain("%s", image.texture.c_str());
    }
    draw_border_gui(&image.border);
}

void register_image_entity_kind() {
    register_entity_kind(Config::EntityType::image, [](SceneHost* host, Config::EntitySettings* settings) {
        return std::make_unique<Image>(host, settings);
    });
}

} // namespace Kavo
