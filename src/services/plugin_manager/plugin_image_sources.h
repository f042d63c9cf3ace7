#pragma once
// What the image functions of plug-ins read from entities, as small
// interfaces their owners implement (tests use fakes): the current texture of
// an entity's video stream, and the image a render entity read back. Render
// thread, with the program's GL context current.

#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

// An entity with video captures.
class PluginVideoSource {
public:
    virtual ~PluginVideoSource() = default;
    // The current texture of the capture serving the stream with its image
    // transfer settings; empty when no capture serves it or it has no picture.
    virtual Texture currentTexture(u32 streamId) = 0;
};

// An entity that reads its rendered image back to memory.
class PluginDownloadSource {
public:
    virtual ~PluginDownloadSource() = default;
    // The last downloaded image (owned by the entity); false without one.
    virtual bool downloadedImage(const void** pixels, Vec2i* size) = 0;
    // Origin and direction of the view ray through an image coordinate.
    virtual bool rayForImageCoord(r32 x, r32 y, r32 ray[6]) = 0;
};

} // namespace Kavo
