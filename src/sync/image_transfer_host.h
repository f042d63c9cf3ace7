#pragma once
// What image transfers and decoders use of the engine, as one interface the
// engine implements (tests implement it with a small fake): the GL services
// of GraphicsHost (shader and mesh factories, placeholder texture), the
// entity register's lookup of a capture's image transfer (frame group
// coherence) and the two values the decoder factory chooses by.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graphics/gl/global.h"
#include "graphics/graphics_host.h"
#include "graphics/texture/texture.h"
#include "utils/uuid.h"

namespace Kavo {

class TextureFactory;
class ImageTransferApi;
class GlContext;
class CudaDevice;
class NvdecConvertKernels;

// The application setting `preferred_hwdec_api` (values of its settings enum).
enum class PreferredHwdecApi : i32 { Default = 0, Native = 1, Vaapi = 2, D3d11 = 3 };

class ImageTransferHost : public GraphicsHost {
public:
    virtual ~ImageTransferHost() = default;

    // The asynchronous image loader (files and encoded bytes); null where
    // the host has none (entities then load nothing).
    virtual TextureFactory* getTextureFactory() { return nullptr; }
    // The image transfer of the capture registered under the uuid; null for
    // a nil or unknown uuid or a capture without owner.
    virtual ImageTransferApi* getVideoCaptureWithOwner(const Uuid& captureUuid) = 0;
    // GPU vendor detected at graphics start-up.
    virtual GpuVendor getGpuVendor() = 0;
    // `preferred_hwdec_api` of the application settings' window group, read
    // each time a decoder is made.
    virtual i32 getPreferredHwdecApi() = 0;
    // A second GL context sharing objects with the render thread's (the
    // texture downloader's thread); null when none can be made.
    virtual std::unique_ptr<GlContext> createSharedContext() = 0;
    // The engine's CUDA device and the NVDEC decoder's conversion kernels;
    // null when there are none (then NVDEC cannot run).
    virtual const CudaDevice* getCudaDevice() { return nullptr; }
    virtual const NvdecConvertKernels* getNvdecConvertKernels() { return nullptr; }
    // Every video capture of the program (capture uuid, display name), in the
    // register's order: the choices of an input's coherence master.
    virtual std::vector<std::pair<Uuid, std::string>> getVideoCaptureChoices() { return {}; }
    // The register's display name of any uuid (scene, entity or capture; ""
    // when it names nothing).
    virtual std::string getDisplayName(const Uuid&) { return {}; }
    // Runs `work` on the render thread once the frame has been handed on
    // (after the output's read-back and the buffer swap), off the path from
    // a new picture to the output; a host without such a point runs it now.
    virtual void atFrameEnd(std::function<void()> work) { work(); }
};

} // namespace Kavo
