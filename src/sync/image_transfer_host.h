#pragma once
// What image transfers and decoders use of the engine, as one interface the
// engine implements (tests implement it with a small fake): what renderers
// use of it (CapturePictureHost: the GL services of GraphicsHost and the
// entity register's lookup of a capture's image transfer, for frame group
// coherence too), and the values the decoder factory chooses by.

#include <functional>
#include <memory>

#include "graphics/gl/global.h"
#include "graphics/texture/texture.h"
#include "sync/capture_picture_host.h"

namespace Kavo {

class TextureFactory;
class GlContext;
class CudaDevice;
class NvdecConvertKernels;

// The application setting `preferred_hwdec_api` (values of its settings enum).
enum class PreferredHwdecApi : i32 { Default = 0, Native = 1, Vaapi = 2, D3d11 = 3 };

class ImageTransferHost : public CapturePictureHost {
public:
    virtual ~ImageTransferHost() = default;

    // The asynchronous image loader (files and encoded bytes); null where
    // the host has none (entities then load nothing).
    virtual TextureFactory* getTextureFactory() { return nullptr; }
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
    // Runs `work` on the render thread once the frame has been handed on
    // (after the output's read-back and the buffer swap), off the path from
    // a new picture to the output; a host without such a point runs it now.
    virtual void atFrameEnd(std::function<void()> work) { work(); }
};

} // namespace Kavo
