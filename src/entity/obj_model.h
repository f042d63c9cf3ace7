#pragma once
// Kavo::ObjModel: the scene entity of kind `model` ("Model (OBJ)"): a
// Wavefront OBJ mesh with one texture and fixed, light-independent faceted
// shading (program "model"). Loaded at creation and on each choice in its
// panel's pickers; paths relative to the project. Registration:
// register_obj_model_entity_kind(services) once at start-up. Render thread.

#include <memory>

#include "entity/entity.h"
#include "entity/gltf_model.h"

namespace Kavo {

class ObjModel : public Entity {
public:
    // The services are the model entities' (gltf_model.h).
    ObjModel(SceneHost* host, Config::EntitySettings* settings, GltfModelServices services);
    ~ObjModel() override;
    const char* getTypeName() override { return "Model (OBJ)"; }
    // Loads `mesh` and, with one, `texture`. An empty mesh path loads nothing;
    // an unreadable mesh logs "Failed to load model" and keeps the texture.
    void loadObj();
    bool hasMesh() const;
    bool hasTexture() const;
    void doDrawGuiProperties(GuiParameters* gui) override;

    struct State;

protected:
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;

private:
    std::unique_ptr<State> state_;
};

void register_obj_model_entity_kind(GltfModelServices services);

} // namespace Kavo
