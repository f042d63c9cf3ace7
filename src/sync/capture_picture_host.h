#pragma once
// What the video renderers ask of the engine's GL side: the shader and mesh
// factories and the placeholder texture (GraphicsHost), and the pictures of
// the program's captures by uuid (the entity register's lookup). The engine
// implements it as part of its ImageTransferHost; tests with a small fake.
// Render thread.

#include <string>
#include <utility>
#include <vector>

#include "graphics/graphics_host.h"
#include "utils/uuid.h"

namespace Kavo {

class ImageTransferApi;
class ImageTransferHost;

class CapturePictureHost : public GraphicsHost {
public:
    // The image transfer of the capture registered under the uuid; null for
    // a nil or unknown uuid or a capture without owner.
    virtual ImageTransferApi* getVideoCaptureWithOwner(const Uuid& captureUuid) = 0;
    // Every video capture of the program (capture uuid, display name), in the
    // register's order: the choices of an input's coherence master.
    virtual std::vector<std::pair<Uuid, std::string>> getVideoCaptureChoices() { return {}; }
    // The register's display name of any uuid (scene, entity or capture; ""
    // when it names nothing).
    virtual std::string getDisplayName(const Uuid&) { return {}; }
};

// The engine's full host as renderers see it, for code that knows the full
// host by name only (null stays null).
CapturePictureHost* capture_picture_host(ImageTransferHost* host);

} // namespace Kavo
