/*
 * Loads an OBJ mesh with one texture and draws both with the "model" shader. The constructor and
 * the two file pickers all go through loadObj, which takes both paths from the settings and asks
 * for the texture once a mesh is held. Drawing sets the uniforms first and falls back to the
 * placeholder texture while no valid one is there.
 */
#include "entity/obj_model.h"

#include <imgui.h>

#include "entity/entity_factory.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture_factory.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "sync/image_transfer_host.h"
#include "math/color.h"
#include "utils/log.h"

namespace Kavo {

struct ObjModel::State {
    GltfModelServices services;
    std::shared_ptr<MeshHandleBase> mesh;
    Shader shader;
    // Null until the first texture load, which is why hasTexture tests the pointer before the
    // texture itself.
    std::shared_ptr<Texture> texture; // replaced as a whole on every load
    GuiOpenFile meshDialog;
    GuiOpenFile textureDialog;

    std::string fullPath(const std::string& file) const { return model_entity_path(services, file); }
};

ObjModel::ObjModel(SceneHost* host, Config::EntitySettings* settings, GltfModelServices services)
    : Entity(host, settings), state_(std::make_unique<State>()) {
    state_->services = std::move(services);
    // The services are read through state_ from here on, since the parameter has been moved from.
    if (state_->services.graphics != nullptr) {
        state_->shader = state_->services.graphics->getShaderFactory().instanceVertFrag("model");
    }
    if (settings != nullptr) {
        loadObj();
    }
}

ObjModel::~ObjModel() = default;

bool ObjModel::hasMesh() const {
    return state_->mesh != nullptr;
}

bool ObjModel::hasTexture() const {
    return state_->texture != nullptr && state_->texture->isValid();
}

void ObjModel::loadObj() {
    if (getSettings() == nullptr) {
        return;
    }
    const Config::ObjModelSettings& s = getSettings()->typeData.model;
    if (s.mesh.empty()) {
        return;
    }
    // Two failures are told apart: a false return means the file could not be loaded, while
    // success with a null mesh means it held nothing to draw. Both return before the texture is
    // touched.
    if (!instance_obj(state_->fullPath(s.mesh), "mesh", &state_->mesh)) {
        KAVO_LOG_ERROR("Failed to load model \"%s\"", s.mesh.c_str());
        return;
    }
    if (state_->mesh == nullptr) {
        // Read and parsed, yet nothing in it to draw (no face): said, not shown as a model.
        KAVO_LOG_ERROR("Failed to load model \"%s\": the file holds no faces", s.mesh.c_str());
        return;
    }
    // `textures` points to a factory pointer, so both levels are tested. With an empty texture
    // path the texture held so far stays.
    if (s.texture.empty() || state_->services.textures == nullptr || !*state_->services.textures) {
        return;
    }
    // Repeat lets texture coordinates leave 0..1, so 1.25 samples the same place as 0.25.
    state_->texture = std::make_shared<Texture>(state_->services.textures->instanceFromPath(
        state_->fullPath(s.texture), "texture", TextureFilter::LinearMipmap, TextureWrap::Repeat, TextureWrap::Repeat,
        true));
}

void ObjModel::doDraw(DrawParameters* /*params*/, const Mat4* model, const Mat4* viewProjection) {
    State& s = *state_;
    if (!s.shader.isValid()) {
        return;
    }
    s.shader.setMat4("mvp", *viewProjection * *model);
    Texture texture = hasTexture() ? *s.texture : Texture();
    if (!texture.isValid() && s.services.graphics != nullptr) {
        texture = s.services.graphics->getPlaceholderTexture();
    }
    s.shader.setTexture("tex", texture);
    if (s.mesh != nullptr) {
        s.mesh->draw(s.shader);
    }
}

void ObjModel::doDrawGuiProperties(GuiParameters* /*gui*/) {
    if (getSettings() == nullptr) {
        return;
    }
    Config::ObjModelSettings& s = getSettings()->typeData.model;
    // Shared by both pickers, and read only after one of them has returned true.
    KavoPickedPath picked;
    if (KavoFilePicker("Open Model", "obj", state_->meshDialog, &picked)) {
        s.mesh = picked.relativePath.empty() ? picked.path : picked.relativePath;
        loadObj();
    }
    if (s.mesh.empty()) {
        ImGui::TextColored(im(color_grey()), "No model loaded");
    } else {
        ImGui::TextColored(im(color_text()), "%s", s.mesh.c_str());
    }
    // Picking a texture loads the mesh again too. While no mesh is chosen the texture path is
    // merely stored, and it takes effect once a mesh is picked.
    if (KavoFilePicker("Open Texture", "png,jpg,jpeg,bmp", state_->textureDialog, &picked)) {
        s.texture = picked.relativePath.empty() ? picked.path : picked.relativePath;
        loadObj();
    }
    if (s.texture.empty()) {
        ImGui::TextColored(im(color_grey()), "No texture loaded");
    } else {
        ImGui::TextColored(im(color_text()), "%s", s.texture.c_str());
    }
}

void register_obj_model_entity_kind(GltfModelServices services) {
    // The lambda holds its own copy of the services and passes a further copy to each entity it
    // makes, so the argument itself may go away after registration.
    register_entity_kind(Config::EntityType::model,
                         [services](SceneHost* host, Config::EntitySettings* record) -> std::unique_ptr<Entity> {
                             return std::make_unique<ObjModel>(host, record, services);
                         });
}

} // namespace Kavo
