#pragma once
// Kavo::CalibrationSphere ("Calibration Sphere"): a wire grid around the
// entity's position for calibration work: a sphere with a fine grid, a coarse
// grid and centre lines (the equator and four meridians), or a cylinder. Grid
// angles and segment counts are clamped to the panel's ranges before any mesh
// is made, so values from a file cannot divide by zero. Without settings
// (made as another entity's child) the built-in values are used. Render
// thread only.

#include <memory>

#include "entity/entity.h"
#include "graphics/mesh/mesh_factory.h"

namespace Kavo {

// The generators the settings ask for (null settings: the built-in values).
struct CalibrationSphereMeshes {
    bool cylinder = false;
    bool fine = false;
    bool coarse = false;
    bool centerLines = false;
    MeshGenerator fineGenerator;
    MeshGenerator coarseGenerator;
    MeshGenerator mainGenerator; // the cylinder, or the centre lines
};
CalibrationSphereMeshes calibration_sphere_meshes(const Config::CalibrationSphereSettings* settings);

class CalibrationSphere : public Entity {
public:
    // Without graphics on the host the sphere exists but draws nothing.
    static std::unique_ptr<CalibrationSphere> create(SceneHost* host, Config::EntitySettings* settings);
    ~CalibrationSphere() override;

    const char* getTypeName() override { return "Calibration Sphere"; }
    const char* getIcon() override;
    void rebuildMeshes(const Config::CalibrationSphereSettings* settings);
    void doDrawGuiProperties(GuiParameters* gui) override;

    struct Impl;

protected:
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) override;

private:
    CalibrationSphere(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

void register_calibration_sphere_entity_kind();

} // namespace Kavo
