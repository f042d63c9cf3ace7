#pragma once
// Kavo::Image ("2D Image"): a still picture file (PNG or JPEG) as a flat
// rectangle in the scene, as wide as the entity's unit quad (-1..1) and as
// high as the picture's aspect asks, optionally framed by a border. Fully
// transparent texels are discarded, so they write neither colour nor depth.
// The picture is loaded through the host's texture factory when the entity is
// made and when the panel picks a file. Render thread only.
//
// Entry points: register_image_entity_kind (the factory makes the kind from
// the `image` member of the entity union), Kavo::Image.

#include <memory>

#include "entity/entity.h"
#include "graphics/texture/texture.h"

namespace Kavo {

class Image : public Entity {
public:
    Image(SceneHost* host, Config::EntitySettings* settings);
    ~Image() override;

    const char* getTypeName() override { return "2D Image"; }
    const char* getIcon() override;
    bool showsPostRotation() override { return true; }
    void doDrawGuiProperties(GuiParameters* gui) override;

    // The picture's texture (empty until a file was asked for).
    Texture getTexture() const;
    // Asks the texture factory for `texture` of the settings, joined to the
    // open project's folder when relative; replaces the texture held so far.
    void loadTexture();

protected:
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

void register_image_entity_kind();

} // namespace Kavo
