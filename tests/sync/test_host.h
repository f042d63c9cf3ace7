#pragma once
// The engine as image transfers and decoders see it, for tests: real shader
// and mesh factories on the graphics tests' GL context, a placeholder
// texture, a map of captures for frame group coherence, and the GPU vendor
// and decoder preference as plain fields. Also: the render-thread role for
// the test's main thread and a texture read-back.

#include <map>
#include <vector>

#include "graphics/gl/gl_context.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "sync/image_transfer_host.h"

namespace Kavo::test {

class TestHost : public ImageTransferHost {
public:
    TestHost();
    ~TestHost() override;
    ShaderFactory& getShaderFactory() override { return shaders; }
    MeshFactory& getMeshFactory() override { return meshes; }
    Texture getPlaceholderTexture() override { return placeholder; }
    ImageTransferApi* getVideoCaptureWithOwner(const Uuid& uuid) override;
    GpuVendor getGpuVendor() override { return vendor; }
    i32 getPreferredHwdecApi() override { return preferredHwdecApi; }
    std::unique_ptr<GlContext> createSharedContext() override;
    const CudaDevice* getCudaDevice() override { return cuda; }
    const NvdecConvertKernels* getNvdecConvertKernels() override { return nvdecKernels; }

    ShaderFactory shaders;
    MeshFactory meshes;
    Texture placeholder;
    std::map<u64, ImageTransferApi*> captures; // by the uuid's low word
    GpuVendor vendor = GpuVendor::Other;
    i32 preferredHwdecApi = 0;
    const CudaDevice* cuda = nullptr;
    const NvdecConvertKernels* nvdecKernels = nullptr;
};

// Makes the GL context current and marks the calling thread as the render thread (once).
bool render_thread_with_gl();
// Level 0 of an RGB or RGBA texture, first row first, as RGBA bytes.
std::vector<u8> read_rgba(Texture texture);

} // namespace Kavo::test
