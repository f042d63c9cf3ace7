#pragma once
// Kavo::GltfModel: the scene entity of kind `gltf_model` ("Model"). Loads a
// glTF model (gltf_model_loading.h) into GPU meshes, joint buffers and
// textures, plays all of its animations in a loop, draws it with the
// "gltf_model" program lit by the scene's model light sources (four default
// lights without any) and optionally by a light probe of its surroundings,
// and carries collision shapes for plug-ins. A clone (`clone_model` set)
// shows its source's model at its own place: the source draws itself and
// every clone that updated this frame in one instanced draw per primitive.
//
// Files: gltf_model.cpp (creation, loading, update, clones),
// gltf_model_draw.cpp (drawing), gltf_model_gui.cpp (property panel).
// Registration: register_gltf_model_entity_kind(services) once at start-up.
// Render thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entity/entity.h"
#include "entity/gltf_model_loading.h"
#include "graphics/texture/texture.h"
#include "utils/mutex.h"

namespace Kavo {

class ImageTransferHost;
class TextureFactory;
class Shader;
class Ssbo;

struct GltfModelServices {
    ImageTransferHost* graphics = nullptr; // shader and mesh factories; null: nothing is drawn
    TextureFactory* textures = nullptr;    // material images; null: placeholders are drawn
    // Folder of the open project, joined with relative `file` paths ("" without one).
    std::function<std::string()> projectDirectory;
};

// The project folder joined with a settings path (absolute paths unchanged).
std::string model_entity_path(const GltfModelServices& services, const std::string& file);

// Makes instantiate_entity build GltfModel for `gltf_model` records.
void register_gltf_model_entity_kind(GltfModelServices services);

using GltfTextureList = Mutex<std::vector<Texture>>;

// Loads the file into the model (appending) and the texture list: the CPU
// records (load_gltf_model), then meshes, joint buffers and one texture per
// material texture reference. False when the file is refused (nothing added).
bool parse_gltf(const GltfModelServices& services, const std::string& path, GltfModelData* model,
                const std::shared_ptr<GltfTextureList>& textures);
// The GL side of loaded records: meshes from the CPU vertex arrays (which are
// then dropped), joint buffers, textures from the sources.
void upload_gltf_model(const GltfModelServices& services, GltfLoadResult* loaded, GltfTextureList* textures);

class GltfModel : public Entity {
public:
    GltfModel(SceneHost* host, Config::EntitySettings* settings, GltfModelServices services);
    ~GltfModel() override;

    const char* getTypeName() override { return "Model"; }
    const char* getIcon() override { return "\xEF\x86\xB3"; }

    // The plug-in reload call: `path` relative to the project. False, nothing
    // changed, when no file is there.
    bool loadModelFile(const std::string& path);
    // The colliders and `dynamic` of the end of the clone chain (the source);
    // a chain that loops or leaves the register answers with the last model reached.
    const std::vector<Config::GltfModelCollider>* sourceColliders();
    bool sourceDynamic();
    void addClone(GltfModel* clone);
    void removeClone(GltfModel* clone);

    GltfModelData& getModel();
    std::shared_ptr<GltfTextureList> getTextures();
    r64 getAnimationClock() const;
    bool isClone() const;
    size_t drawnCloneCount() const;
    void setShowCollisionMeshes(bool show);
    // Draws done by the last doDraw (primitives x instanced calls); for tests.
    i32 lastDrawCalls() const;

    void doDrawGuiProperties(GuiParameters* gui) override;

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;

private:
    void reload(const std::string& fullPath);
    GltfModel* findModel(const Uuid& uuid);
    void drawNode(i32 nodeIndex, const std::vector<Mat4>& parents, const Mat4& viewProjection, bool blendAll,
                  i32 depth);

    std::unique_ptr<Impl> impl_;
};

// Collider panel arithmetic: the extent (lo, hi) of one axis and back.
Vec2 gltf_collider_extent(r32 offset, r32 size);
void gltf_collider_set_extent(Vec2 extent, r32* offset, r32* size);
r32 gltf_colliders_total_weight(const std::vector<Config::GltfModelCollider>& colliders);
// The tree label of a collider: "Box"/"Cylinder", ": " and the id when it has
// one, then the identity "###_gtlf_collision_mesh_" + index (stable while the id is edited).
std::string gltf_collider_title(const Config::GltfModelCollider& collider, size_t index);
// The "Collision Meshes" tree (inside a Dear ImGui frame).
void gltf_colliders_panel(std::vector<Config::GltfModelCollider>* colliders, bool* dynamic, bool* showMeshes);

} // namespace Kavo
