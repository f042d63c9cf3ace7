#pragma once
// The private state of Kavo::GltfModel, shared by its three sources
// (gltf_model.cpp, gltf_model_draw.cpp, gltf_model_gui.cpp).

#include <memory>
#include <unordered_set>

#include "entity/gltf_model.h"
#include "graphics/environment/light_probe.h"
#include "graphics/gl/buffers.h"
#include "graphics/shader/shader.h"
#include "gui/gui_open_file.h"

namespace Kavo {

struct GltfModel::Impl {
    GltfModelServices services;
    std::shared_ptr<GltfModelData> model;
    std::shared_ptr<GltfTextureList> textures;
    Texture placeholder;     // 1 x 1 RGBA: every material slot a primitive leaves empty
    Texture placeholderCube; // both environment slots while environment lighting is off
    r64 clock = 0.0;         // animation clock, seconds
    std::unique_ptr<Shader> shader;
    Texture brdfLut;
    GuiOpenFile fileDialog;
    std::unique_ptr<LightProbe> lightProbe;
    std::unordered_set<GltfModel*> clonesThisFrame;
    std::unordered_set<GltfModel*> clones;
    bool showCollisionMeshes = false;
    Ssbo instanceModels;
    Ssbo instanceNormals;
    bool noiseDefine = false;
    bool fogDefine = false;
    i32 lastDrawCalls = 0;
    const std::vector<Texture>* drawTextures = nullptr; // the locked list during a draw

    std::string fullPath(const std::string& file) const;
    void buildShader(bool noise, bool fog);
    void createLightProbe();
    void bindMaterialTextures(const GltfPrimitive& p);
};

} // namespace Kavo
