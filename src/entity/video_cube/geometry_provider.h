#pragma once
// Kavo::GeometryProvider: the 3D geometry a stitched panorama projects its
// camera pictures onto, as meshes with model matrices and an optional depth
// texture that bends a sphere vertex by vertex. The providers:
//  - Kavo::Sphere ("Sphere"): the unit equirectangular sphere (20 bands, 40
//    segments) scaled by `stitch_distance`;
//  - Kavo::ModelGeometry ("Model"): the entries of `model_geometry_settings`
//    (OBJ files resolved against the project folder, built-in box, sphere
//    and quad), each with its own matrix;
//  - Kavo::ExternalGeometry ("External from Plugin"): a triangle list handed
//    in by a plug-in.
// Render thread.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/panorama_video_settings.h"
#include "entity/update_parameters.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"
#include "renderer/renderer_env.h"

namespace Kavo {

class Entity;

struct MeshWithTransform {
    std::shared_ptr<MeshHandleBase> mesh; // may be empty
    Mat4 transform;
};

struct GeometryProviderInfo {
    const char* name = "";
    GeometryType type = GeometryType::sphere;
};

class GeometryProvider {
public:
    virtual ~GeometryProvider() = default;
    virtual void update(UpdateParameters* params, Config::PanoramaVideoSettings* settings, const Mat4& world,
                        std::vector<Texture> textures, Entity* owner) = 0;
    virtual Texture getDepthTexture() = 0;
    virtual std::vector<MeshWithTransform> getMeshWithTransforms(Config::PanoramaVideoSettings* settings) = 0;
    virtual void drawGui(Config::PanoramaVideoSettings* settings) = 0;
    virtual void drawAdvancedGui(Config::PanoramaVideoSettings* /*settings*/) {}
    virtual GeometryProviderInfo getInfo() = 0;
    virtual void drawDebug(const Mat4& viewProjection) = 0;
    virtual bool isValid() = 0;
};

class Sphere final : public GeometryProvider {
public:
    static std::unique_ptr<Sphere> create(RendererEnv env, const Config::PanoramaVideoSettings& settings);
    void update(UpdateParameters* params, Config::PanoramaVideoSettings* settings, const Mat4& world,
                std::vector<Texture> textures, Entity* owner) override;
    Texture getDepthTexture() override { return Texture(); }
    std::vector<MeshWithTransform> getMeshWithTransforms(Config::PanoramaVideoSettings* settings) override;
    void drawGui(Config::PanoramaVideoSettings* settings) override;
    GeometryProviderInfo getInfo() override { return {"Sphere", GeometryType::sphere}; }
    void drawDebug(const Mat4&) override {}
    bool isValid() override { return entry_.mesh != nullptr; }

private:
    MeshWithTransform entry_;
};

class ExternalGeometry final : public GeometryProvider {
public:
    static std::unique_ptr<ExternalGeometry> create(RendererEnv env);
    void update(UpdateParameters*, Config::PanoramaVideoSettings*, const Mat4&, std::vector<Texture>,
                Entity*) override {}
    Texture getDepthTexture() override { return Texture(); }
    std::vector<MeshWithTransform> getMeshWithTransforms(Config::PanoramaVideoSettings* settings) override;
    void drawGui(Config::PanoramaVideoSettings*) override {}
    GeometryProviderInfo getInfo() override { return {"External from Plugin", GeometryType::external}; }
    void drawDebug(const Mat4&) override {}
    bool isValid() override { return valid_; }
    // A triangle list, x y z per vertex; refused (false, mesh kept) unless the
    // count is a non-zero multiple of 9.
    bool setVertices(Slice<const r32> vertices);

private:
    RendererEnv env_;
    bool valid_ = false;
    std::shared_ptr<MeshHandleBase> mesh_;
};

class ModelGeometry final : public GeometryProvider {
public:
    static std::unique_ptr<ModelGeometry> create(RendererEnv env, const Config::PanoramaVideoSettings& settings);
    void update(UpdateParameters*, Config::PanoramaVideoSettings*, const Mat4&, std::vector<Texture>,
                Entity*) override {}
    Texture getDepthTexture() override { return Texture(); }
    std::vector<MeshWithTransform> getMeshWithTransforms(Config::PanoramaVideoSettings* settings) override;
    void drawGui(Config::PanoramaVideoSettings* settings) override;
    GeometryProviderInfo getInfo() override { return {"Model", GeometryType::model}; }
    void drawDebug(const Mat4&) override {}
    bool isValid() override { return valid_; }

    // Loads every `model` entry not yet cached (keyed by the stored path).
    void loadMeshes(const std::vector<Config::ModelGeometryModelSettings>& models);
    const std::vector<ObjTriangle>* getModelTriangles(const std::string& path) const;
    // How many OBJ files were read successfully (tests: a shared path is read once).
    i32 filesLoaded() const { return filesLoaded_; }

private:
    RendererEnv env_;
    bool valid_ = false;
    std::shared_ptr<MeshHandleBase> cube_;
    std::shared_ptr<MeshHandleBase> sphere_;
    std::shared_ptr<MeshHandleBase> quad_;
    std::unordered_map<std::string, std::shared_ptr<MeshHandleBase>> models_;
    std::unordered_map<std::string, std::vector<ObjTriangle>> triangles_;
    i32 filesLoaded_ = 0;
    std::string pathEdit_;
};

} // namespace Kavo
