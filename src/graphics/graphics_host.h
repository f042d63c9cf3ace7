#pragma once
// What GL users below the engine ask of it: the shader and mesh factories and
// the placeholder texture. The engine implements it (as part of the image
// transfers' ImageTransferHost), tests with a small fake. Render thread.

#include "graphics/texture/texture.h"

namespace Kavo {

class ShaderFactory;
class MeshFactory;

class GraphicsHost {
public:
    virtual ~GraphicsHost() = default;

    virtual ShaderFactory& getShaderFactory() = 0;
    virtual MeshFactory& getMeshFactory() = 0;
    // The engine's 1 x 1 RGBA placeholder (bytes 0, 0, 0, 1).
    virtual Texture getPlaceholderTexture() = 0;
};

} // namespace Kavo
