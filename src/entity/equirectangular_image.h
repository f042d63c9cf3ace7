#pragma once
// Kavo::EquirectangularImage ("Equirectangular Image"): an image file in
// equirectangular projection on a sphere of radius 20 around the entity. The
// picture loads through the capture engine's texture loader (a relative path
// is taken from the open project's folder) and shows once its GL object
// exists. Render thread only.

#include <memory>
#include <string>

#include "entity/entity.h"
#include "graphics/texture/texture.h"

namespace Kavo {

class EquirectangularImage : public Entity {
public:
    static std::unique_ptr<EquirectangularImage> create(SceneHost* host, Config::EntitySettings* settings);
    ~EquirectangularImage() override;

    const char* getTypeName() override { return "Equirectangular Image"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;
    // Replaces the held texture by the picture at the path (an empty path:
    // an empty texture).
    void loadTexture(const std::string& path);
    Texture getTexture() const;

    struct Impl;

protected:
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) override;

private:
    EquirectangularImage(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

void register_equirectangular_image_entity_kind();

} // namespace Kavo
